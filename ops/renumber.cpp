// Renumbering. The run has two phases, as the progress messages show them.
// Links: every header is read once; links that name no message are cleared
// (after renumbering they would name whichever message takes that number),
// and for each message the messages whose links name it are noted.
// Files: in ascending order, each message file is renamed to its new
// number, and right after that the links naming it are rewritten. Before a
// file moves, the lastread records and the high-water mark that resolve to
// the message in front of it are rewritten.
//
// Why this order is safe wherever the run stops: the new numbers are never
// above the old ones and are taken in ascending order, so a target name is
// always free (a no-replace rename checks it anyway). Between a rename and
// the rewrite of the links naming that message, those links hold the old
// number, which now names no file; no later message moves into it before
// the links are rewritten. So a link never names a wrong message. Lastread
// records and the high-water mark are read as "this message or the
// nearest one below it", which stays true of a not yet rewritten record
// until the message behind it moves, and they are rewritten before that.
#include "ops/renumber.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/areas.h"
#include "core/lastread.h"
#include "core/numbers.h"
#include "msgbase/file_names.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "read/header_access.h"

namespace ops {
namespace {

using core::kReplySlots;
using platform::Error;

// Senders of the high-water mark message tossers keep as 1.MSG: its
// replyTo is the highest message number already exported, not a link.
constexpr std::string_view kHighWaterSenders[] = {"-=| SquishMail |=-",
                                                  "CrashMail II"};
// Larger lastread files are not translated (4 bytes per user).
constexpr std::uint64_t kMaxLastreadBytes = 4u << 20;

struct MessageFile {
  std::uint32_t number;
  std::string name;
};

// The message files of directory by number. False when it cannot be
// listed; *twins is set when two names give one number.
bool ListMessageFiles(platform::FileSystem& fs, const std::string& directory,
                      std::vector<MessageFile>* files, bool* twins) {
  std::vector<platform::DirEntry> entries;
  if (fs.listDirectory(directory, &entries) != Error::kOk) return false;
  for (auto& e : entries) {
    std::uint32_t n = 0;
    if (e.isDirectory || e.isHidden) continue;
    if (msgbase::ParseMessageFileName(e.name, &n))
      files->push_back(MessageFile{n, std::move(e.name)});
  }
  std::sort(files->begin(), files->end(),
            [](const MessageFile& a, const MessageFile& b) {
              return a.number < b.number;
            });
  *twins = std::adjacent_find(files->begin(), files->end(),
                              [](const MessageFile& a, const MessageFile& b) {
                                return a.number == b.number;
                              }) != files->end();
  return true;
}

std::vector<std::uint32_t> CopyTable(const AreaEntry& entry) {
  core::ApiLock lock(core::ApiMutex());
  if (entry.msgNumbers == nullptr) return {};
  return std::vector<std::uint32_t>(entry.msgNumbers,
                                    entry.msgNumbers + entry.msgCount);
}

bool SameNumbers(const std::vector<std::uint32_t>& table,
                 const std::vector<MessageFile>& files) {
  return std::equal(
      table.begin(), table.end(), files.begin(), files.end(),
      [](std::uint32_t n, const MessageFile& f) { return n == f.number; });
}

// ".MSG" in the spelling the file has.
std::string Extension(const std::string& name) {
  return name.substr(name.size() - 4);
}

bool IsHighWaterMark(const MsgHeader& h) {
  const std::string_view from = platform::FieldView(h.from);
  return std::find(std::begin(kHighWaterSenders), std::end(kHighWaterSenders),
                   from) != std::end(kHighWaterSenders);
}

// The lastread file's records, rewritten in place one 4-byte record at a
// time, never truncated.
struct LastreadFile {
  std::unique_ptr<platform::File> file;
  std::vector<std::uint32_t> records;
};

// Reads the area's lastread file into *lr. False when there is one that
// cannot be read or written: its records would name other messages after
// the run. No file (or one too large to be ours) is left alone.
bool OpenLastread(platform::FileSystem& fs, const AreaEntry& entry,
                  LastreadFile* lr) {
  std::string path;
  platform::FileInfo info;
  if (!core::LastreadPath(fs, entry, &path) ||
      fs.stat(path, &info) != Error::kOk || info.isDirectory ||
      info.size > kMaxLastreadBytes)
    return true;
  std::unique_ptr<platform::File> file;
  std::uint64_t size = 0;
  if (fs.open(path, platform::OpenOptions{true, platform::Create::kNever},
              &file) != Error::kOk ||
      file->size(&size) != Error::kOk || size > kMaxLastreadBytes)
    return false;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (!bytes.empty() &&
      file->readAt(0, bytes.data(), bytes.size(), &got) != Error::kOk)
    return false;
  for (std::size_t at = 0; at + 4 <= got; at += 4)
    lr->records.push_back(platform::LoadLe32(bytes.data() + at));
  lr->file = std::move(file);
  return true;
}

class Renumbering {
 public:
  Renumbering(AreaEntry& entry, const MsgWindow* window)
      : entry_(entry),
        window_(window),
        fs_(*core::CurrentEnvironment().fs),
        directory_(platform::FieldView(entry.path)) {}

  std::int32_t run() {
    if (const std::int32_t rc = prepare(); rc != MSG_OK) return rc;
    const auto count = static_cast<std::uint32_t>(from_.size());
    if (count == 0) return MSG_OK;
    if (!OpenLastread(fs_, entry_, &lastread_)) return MSG_E_WRITE;
    post(WM_RENUMBER_PHASE, 0, 0);
    for (std::uint32_t k = 1; k <= count; ++k) {
      post(WM_RENUMBER_STEP, k, count);
      if (!noteLinks(k)) return MSG_E_WRITE;
    }
    groupRecords();
    post(WM_RENUMBER_PHASE, 1, 0);
    for (std::uint32_t i = 1; i <= count; ++i) {
      post(WM_RENUMBER_STEP, i, count);
      if (!rewriteRecords(i - 1) || !move(i)) return MSG_E_WRITE;
    }
    if (!rewriteRecords(count)) return MSG_E_WRITE;
    (void)fs_.syncDirectory(directory_);
    return MSG_OK;
  }

 private:
  // The files and the table must agree before anything moves.
  std::int32_t prepare() {
    bool twins = false;
    std::vector<MessageFile> files;
    if (directory_.empty() ||
        !ListMessageFiles(fs_, directory_, &files, &twins))
      return MSG_E_READ;
    // Moving one of two names of a number would bring the other to light
    // as a message of its own.
    if (twins) return MSG_E_WRITE;
    from_ = CopyTable(entry_);
    if (!SameNumbers(from_, files)) {
      // Another process changed the area since the table was built.
      (void)core::BuildMsgNumbers(entry_);
      from_ = CopyTable(entry_);
      if (!SameNumbers(from_, files)) return MSG_E_READ;
    }
    names_.clear();
    for (auto& f : files) names_.push_back(std::move(f.name));
    // 1.MSG stays; the rest follow from 2.
    const std::uint32_t first = !from_.empty() && from_[0] == 1 ? 1 : 2;
    to_.clear();
    for (std::size_t i = 0; i < from_.size(); ++i)
      to_.push_back(first + static_cast<std::uint32_t>(i));
    referrers_.assign(from_.size(), {});
    return MSG_OK;
  }

  void post(std::uint32_t message, std::uint32_t p1, std::uint32_t p2) {
    platform::PostToWindow(window_, message, p1, p2);
  }

  std::uint32_t count() const {
    return static_cast<std::uint32_t>(from_.size());
  }

  // The position of the message with file number n, 0 for none.
  std::uint32_t exact(std::uint32_t n) const {
    return core::TablePosition(from_.data(), count(), n, true);
  }
  // Where a "this message or the nearest below" value points: 0 for none.
  std::uint32_t nearest(std::uint32_t n) const {
    return core::TablePosition(from_.data(), count(), n, false);
  }
  std::uint32_t translate(std::uint32_t n) const {
    const std::uint32_t p = nearest(n);
    return p == 0 ? 0 : to_[p - 1];
  }

  // Reads the links of message k: notes who it names, clears those that
  // name no message. False when a needed rewrite was refused.
  bool noteLinks(std::uint32_t k) {
    MsgHeader h{};
    // A header we cannot read keeps its links as they are.
    if (reading::ReadEntryHeader(h, entry_, k) != MSG_OK) return true;
    if (k == 1 && from_[0] == 1 && IsHighWaterMark(h)) {
      highWater_ = h.replyTo;
      hasHighWater_ = true;
      return true;
    }
    bool changed = false;
    auto note = [&](std::uint32_t link) {
      if (link == 0) return true;
      const std::uint32_t p = exact(link);
      if (p == 0) {
        changed = true;
        return false;
      }
      std::vector<std::uint32_t>& r = referrers_[p - 1];
      if (r.empty() || r.back() != k) r.push_back(k);
      return true;
    };
    if (!note(h.replyTo)) h.replyTo = 0;
    std::uint32_t kept[kReplySlots] = {};
    std::size_t n = 0;
    for (std::size_t s = 0; s < kReplySlots; ++s)
      if (const std::uint32_t r = h.replies[s]; r != 0 && note(r))
        kept[n++] = r;
    for (std::size_t s = 0; s < kReplySlots; ++s) h.replies[s] = kept[s];
    if (!changed) return true;
    return reading::WriteEntryHeader(h, entry_, k) == MSG_OK;
  }

  // Which lastread records resolve to which message (0: none).
  void groupRecords() {
    byGroup_.assign(from_.size() + 1, {});
    for (std::size_t i = 0; i < lastread_.records.size(); ++i)
      byGroup_[nearest(lastread_.records[i] & 0xFFFFu)].push_back(i);
    highWaterGroup_ = hasHighWater_ ? nearest(highWater_) : 0;
    {
      core::ApiLock lock(core::ApiMutex());
      home_ = entry_.homeUid;
    }
    homeGroup_ = nearest(home_);
  }

  // Rewrites the records that resolve to message group (0: to none), now
  // that it has its new number and before the message behind it moves.
  bool rewriteRecords(std::uint32_t group) {
    if (home_ != 0 && homeGroup_ == group) {
      // The home message is known by the lastread value of the first load.
      core::ApiLock lock(core::ApiMutex());
      entry_.homeUid = translate(home_);
    }
    if (lastread_.file) {
      for (std::size_t i : byGroup_[group]) {
        const std::uint32_t old = lastread_.records[i];
        const std::uint32_t now =
            (translate(old & 0xFFFFu) & 0xFFFFu) | (translate(old >> 16) << 16);
        if (now == old) continue;
        unsigned char bytes[4];
        platform::StoreLe32(bytes, now);
        // Going on would make the record name another message.
        if (lastread_.file->writeAt(4 * static_cast<std::uint64_t>(i), bytes,
                                    sizeof bytes) != Error::kOk)
          return false;
      }
    }
    if (!hasHighWater_ || highWaterGroup_ != group) return true;
    const std::uint32_t now = translate(highWater_);
    if (now == highWater_) return true;
    MsgHeader h{};
    if (reading::ReadEntryHeader(h, entry_, 1) != MSG_OK) return false;
    h.replyTo = now;
    return reading::WriteEntryHeader(h, entry_, 1) == MSG_OK;
  }

  // Entry i of the table becomes number, the file from having been renamed
  // to: the area's engine is told too, so the header reads and writes of
  // the links that follow find its look at the directory current instead
  // of listing it again after every rename.
  void setTable(std::uint32_t i, std::uint32_t number, const std::string& from,
                const std::string& to) {
    core::ApiLock lock(core::ApiMutex());
    std::uint32_t old = 0;
    if (entry_.msgNumbers != nullptr && i <= entry_.msgCount) {
      old = entry_.msgNumbers[i - 1];
      entry_.msgNumbers[i - 1] = number;
    }
    if (msgbase::Area* area = core::AreaOf(entry_)) {
      area->noteRenamed(from, to);
      // What the caller read as old is that message still.
      area->delivered().renamed(old, number);
    }
  }

  // Replaces every link of message k equal to before by after.
  bool relink(std::uint32_t k, std::uint32_t before, std::uint32_t after) {
    MsgHeader h{};
    if (reading::ReadEntryHeader(h, entry_, k) != MSG_OK) return false;
    if (h.replyTo == before) h.replyTo = after;
    for (std::size_t s = 0; s < kReplySlots; ++s)
      if (h.replies[s] == before) h.replies[s] = after;
    return reading::WriteEntryHeader(h, entry_, k) == MSG_OK;
  }

  // Moves message i to its new number, then the links that name it.
  bool move(std::uint32_t i) {
    const std::uint32_t before = from_[i - 1], after = to_[i - 1];
    if (before == after) return true;
    const std::string& name = names_[i - 1];
    // The new name keeps the case of the old one's extension.
    const std::string newName = std::to_string(after) + Extension(name);
    const std::string oldPath = platform::JoinPath(directory_, name);
    const std::string newPath = platform::JoinPath(directory_, newName);
    if (fs_.renameNoReplace(oldPath, newPath) != Error::kOk) return false;
    setTable(i, after, name, newName);
    const std::vector<std::uint32_t>& refs = referrers_[i - 1];
    for (std::size_t r = 0; r < refs.size(); ++r) {
      if (relink(refs[r], before, after)) continue;
      // Put the message and the links done so far back, so the run stops
      // with everything still agreeing. Should the file not go back, the
      // links already rewritten name it where it is.
      if (fs_.renameNoReplace(newPath, oldPath) == Error::kOk) {
        setTable(i, before, newName, name);
        for (std::size_t u = 0; u < r; ++u)
          (void)relink(refs[u], after, before);
      }
      return false;
    }
    return true;
  }

  AreaEntry& entry_;
  const MsgWindow* window_;
  platform::FileSystem& fs_;
  const std::string directory_;
  std::vector<std::uint32_t> from_, to_;
  std::vector<std::string> names_;
  std::vector<std::vector<std::uint32_t>> referrers_;
  LastreadFile lastread_;
  std::vector<std::vector<std::size_t>> byGroup_;
  std::uint32_t home_ = 0, homeGroup_ = 0;
  bool hasHighWater_ = false;
  std::uint32_t highWater_ = 0, highWaterGroup_ = 0;
};

}  // namespace

std::int32_t RenumberArea(AreaEntry* list, const char* tag,
                          const MsgWindow* window, std::int32_t userIndex) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  if (entry->storageType != MSG_STORAGE_MSG) return MSG_E_API;
  bool open = false;
  {
    core::ApiLock lock(core::ApiMutex());
    open = entry->areaHandle != nullptr;
  }
  if (!open && core::OpenArea(list, tag, userIndex) != MSG_OK)
    return MSG_E_AREA_OPEN;
  std::int32_t rc = MSG_OK;
  try {
    rc = Renumbering(*entry, window).run();
  } catch (...) {
    // Closed again below all the same; the caller learns it failed.
    rc = MSG_E_WRITE;
  }
  // Saved with the new numbers, as a caller's own close would.
  if (!open) (void)core::CloseEntry(*entry, true, userIndex);
  return rc;
}

}  // namespace ops
