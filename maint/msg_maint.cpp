// *.MSG areas: the check looks at every name with the .MSG extension
// (numbers outside the numbering, leading zeros, two spellings of one
// number),
// at every message file's size and readability, and at the lastread file.
// Repair gives a stray name that holds a message the next free number
// (never replacing a file), moves a file too short to be a message into
// the directory DIR.lost beside the area, and sets lastread entries past the
// end to the last message. Pack removes what the limits purge, oldest
// number first; the high-water mark a tosser keeps as 1.MSG is left alone.
// Every step is one rename or removal of one file, so any point a crash
// stops at is an area that reads.
#include <algorithm>
#include <map>

#include "maint/maint_internal.h"
#include "msgbase/file_names.h"
#include "msgbase/jam_format.h"
#include "msgbase/msg_format.h"
#include "platform/fields.h"

namespace ftnmsg_maint {

using platform::Error;
using platform::File;

namespace {

// Compared whole and with case against the from field at the start of a message file. A match
// exempts a file from pack's limits when the file is also number 1.
constexpr std::string_view kHighWaterSenders[] = {"-=| SquishMail |=-",
                                                  "CrashMail II"};

struct Entry {
  std::string name;
  std::uint32_t number = 0;  // 0: a stray name
  std::uint64_t size = 0;
  // Goes false when stat fails, and the size then stays 0, so such an entry also fails each test
  // for a full header.
  bool readable = true;
  bool twin = false;  // a second spelling of a number
};

struct Area {
  std::vector<Entry> files;  // the .MSG names, by number then name
  std::string lastread;      // its name, "" when none
  Bytes lastreadBytes;
  // Stays 0 when no file has a valid number. Stray names do not count towards it.
  std::uint32_t highest = 0;
};

// Asking for more than four characters means something must stand before the extension, and it
// keeps size() - 4 from wrapping on short names.
bool HasMsgExtension(std::string_view name) {
  return name.size() > 4 &&
         msgbase::EqualsIgnoringAsciiCase(name.substr(name.size() - 4), ".msg");
}
bool DigitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// Fails only when the directory cannot be listed. A file whose stat fails stays in the list as
// unreadable, so that Judge can name it and repair can move it.
bool ReadArea(platform::FileSystem& fs, const std::string& dir, Area* area,
              Result* r) {
  std::vector<platform::DirEntry> entries;
  if (fs.listDirectory(dir, &entries) != Error::kOk) {
    r->error = "cannot list " + dir;
    return false;
  }
  for (const auto& e : entries) {
    if (e.isDirectory) continue;
    // A case-sensitive directory can hold several spellings. Taking the lowest in byte order makes
    // the choice independent of the listing order: LASTREAD wins over lastread.
    if (msgbase::EqualsIgnoringAsciiCase(e.name, "LASTREAD") &&
        (area->lastread.empty() || e.name < area->lastread))
      area->lastread = e.name;
    // A name such as notes.msg or 12a.msg is no part of the area: it is neither reported nor
    // moved. Strays are all-digit names that the parser below refuses.
    if (!HasMsgExtension(e.name) ||
        !DigitsOnly(std::string_view(e.name).substr(0, e.name.size() - 4)))
      continue;
    Entry f;
    f.name = e.name;
    if (!msgbase::ParseMessageFileName(e.name, &f.number)) f.number = 0;
    platform::FileInfo info;
    if (fs.stat(platform::JoinPath(dir, e.name), &info) == Error::kOk)
      f.size = info.size;
    else
      f.readable = false;
    area->files.push_back(std::move(f));
  }
  // Sorting by number puts the strays (number 0) first and brings the spellings of one number
  // together. The name breaks ties, so 6.MSG comes before 6.msg and the latter is the twin on
  // every run.
  std::sort(area->files.begin(), area->files.end(),
            [](const Entry& a, const Entry& b) {
              if (a.number != b.number) return a.number < b.number;
              return a.name < b.name;
            });
  // Comparing neighbours is enough after the sort; three spellings of one number give two twins.
  // Number 0 is left out because all strays share it.
  for (std::size_t i = 1; i < area->files.size(); ++i)
    if (area->files[i].number != 0 &&
        area->files[i].number == area->files[i - 1].number)
      area->files[i].twin = true;
  for (const Entry& f : area->files)
    if (f.number != 0) area->highest = std::max(area->highest, f.number);
  // The result is not looked at: with no bytes read, Judge finds no entries and repair leaves the
  // file alone.
  if (!area->lastread.empty())
    ReadPath(fs, platform::JoinPath(dir, area->lastread), &area->lastreadBytes);
  return true;
}

// What is wrong; the same list repair works through.
void Judge(const Area& area, Result* r) {
  // One file can get two findings, for its name and for its size, as the two tests are
  // independent.
  for (const Entry& f : area.files) {
    if (f.number == 0)
      Add(r, "stray-name", f.name,
          "a .MSG name outside the numbering (1 to " +
              std::to_string(msgbase::kMaxMessageNumber) +
              ", no leading zero)");
    else if (f.twin)
      Add(r, "stray-name", f.name,
          "a second file of message " + std::to_string(f.number));
    if (!f.readable)
      Add(r, "unreadable", f.name, "the file cannot be read");
    else if (f.size < msgbase::kMsgHeaderSize)
      Add(r, "short-file", f.name,
          std::to_string(f.size) + " bytes, shorter than a message header");
  }
  const Bytes& lr = area.lastreadBytes;
  // An entry is two 16-bit words, low byte first. Entry 1 starts at byte 4, and a partial entry at
  // the end is skipped.
  for (std::size_t i = 0; i + 4 <= lr.size(); i += 4) {
    const std::uint16_t current = platform::LoadLe16(lr.data() + i);
    const std::uint16_t high = platform::LoadLe16(lr.data() + i + 2);
    // A word holds at most 65535, so with a highest number of 70000 no entry counts as past the
    // end. In an area with no numbered file, top is 0 and any non-zero word is reported.
    const std::uint32_t top = std::min<std::uint32_t>(area.highest, 0xFFFF);
    if (current > top || high > top)
      Add(r, "lastread-past-end",
          area.lastread + " entry " + std::to_string(i / 4),
          "names file " + std::to_string(std::max(current, high)) +
              ", past the last (" + std::to_string(area.highest) + ")");
  }
}

// A file that cannot be read, or is shorter than a header, is not a mark, and so falls under the
// limits like other messages.
bool IsHighWater(platform::FileSystem& fs, const std::string& path) {
  Bytes raw;
  if (ReadPath(fs, path, &raw) != Error::kOk ||
      raw.size() < msgbase::kMsgHeaderSize)
    return false;
  const std::string_view from(
      reinterpret_cast<const char*>(raw.data()),
      platform::BoundedLength(reinterpret_cast<const char*>(raw.data()), 36));
  for (std::string_view s : kHighWaterSenders)
    if (from == s) return true;
  return false;
}

// Gives the arrival date, or the written date where arrival converts to 0. The result is 0, an
// unknown date, when the header cannot be read whole.
std::int64_t AgeOf(platform::FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file;
  if (fs.open(path, {}, &file) != Error::kOk) return 0;
  unsigned char raw[msgbase::kMsgHeaderSize];
  std::size_t got = 0;
  if (file->readAt(0, raw, sizeof raw, &got) != Error::kOk || got != sizeof raw)
    return 0;
  MsgHeader h{};
  msgbase::DecodeMsgHeader(raw, &h);
  std::uint32_t d = msgbase::StampToJamDate(h.dateArrived);
  if (d == 0) d = msgbase::StampToJamDate(h.dateWritten);
  return d;
}

}  // namespace

// Changes nothing on disk. Findings do not clear ok; it stays false only when the directory cannot
// be listed.
Result CheckMsg(platform::FileSystem& fs, const std::string& path,
                const Options& options) {
  Result r;
  Area area;
  if (options.progress) options.progress("reading", 0, 1);
  if (!ReadArea(fs, path, &area, &r)) return r;
  Judge(area, &r);
  // Strays and twins are left out even if they hold a message, so the count can rise after a
  // repair gives them numbers.
  for (const Entry& f : area.files)
    if (f.number != 0 && !f.twin && f.size >= msgbase::kMsgHeaderSize)
      ++r.messages;
  if (options.progress) options.progress("reading", 1, 1);
  r.ok = true;
  return r;
}

// Pack runs the whole repair first and then purges. On an error the steps already taken stay in
// place, and actions lists the moves and renames among them.
Result RepairMsg(platform::FileSystem& fs, const std::string& path,
                 const Options& options, bool pack) {
  Result r;
  Area area;
  if (!ReadArea(fs, path, &area, &r)) return r;
  Judge(area, &r);
  const std::string lostDir = path + ".lost";
  std::uint32_t next = area.highest + 1;
  bool lostMade = false;
  // Moves one file into the lost directory, which is made when first needed, so a repair that
  // loses nothing leaves none behind. An existing directory from an earlier run is used again.
  const auto intoLost = [&](const Entry& f) {
    if (!lostMade) {
      platform::FileInfo info;
      if (fs.stat(lostDir, &info) != Error::kOk &&
          fs.createDirectory(lostDir) != Error::kOk)
        return false;
      lostMade = true;
    }
    // A taken name gets a suffix, so earlier lost files are not replaced: 9.msg, then 9.msg.1, up
    // to 9.msg.999, after which the move fails.
    for (int n = 0; n < 1000; ++n) {
      const std::string to = platform::JoinPath(
          lostDir, n == 0 ? f.name : f.name + "." + std::to_string(n));
      const Error e = fs.renameNoReplace(platform::JoinPath(path, f.name), to);
      if (e == Error::kExists) continue;
      if (e != Error::kOk) return false;
      r.actions.push_back("moved " + f.name + " to " + to);
      ++r.lost;
      r.lostPath = lostDir;
      return true;
    }
    return false;
  };
  for (const Entry& f : area.files) {
    const bool stray = f.number == 0 || f.twin;
    if (f.readable && f.size >= msgbase::kMsgHeaderSize && !stray) continue;
    // Size is judged before the name: a stray too short for a header goes to the lost directory
    // and uses up no number.
    if (!f.readable || f.size < msgbase::kMsgHeaderSize) {
      if (!intoLost(f)) {
        r.error = "cannot move " + f.name + " to " + lostDir;
        return r;
      }
      continue;
    }
    // A stray name holding a message: the next free number, never over a
    // file that is there.
    bool moved = false;
    // Numbers start past the highest in use and go up after each try, taken or not. With 8 the
    // highest, 0.msg becomes 9.msg and 100000000.MSG becomes 10.MSG, each keeping its own spelling
    // of the extension.
    while (next <= msgbase::kMaxMessageNumber && !moved) {
      const std::string to =
          std::to_string(next) + f.name.substr(f.name.size() - 4);
      const Error e = fs.renameNoReplace(platform::JoinPath(path, f.name),
                                         platform::JoinPath(path, to));
      ++next;
      if (e == Error::kExists) continue;
      if (e != Error::kOk) break;
      r.actions.push_back("renamed " + f.name + " to " + to);
      // The counter has already moved on, so the number just given is one less. The lastread step
      // below needs this new highest number as its bound.
      area.highest = next - 1;
      moved = true;
    }
    if (!moved) {
      r.error = "cannot give " + f.name + " a message number";
      return r;
    }
  }
  if (!area.lastread.empty() && !area.lastreadBytes.empty()) {
    std::unique_ptr<File> lr;
    const std::string lrPath = platform::JoinPath(path, area.lastread);
    if (fs.open(lrPath, {true, platform::Create::kNever}, &lr) == Error::kOk) {
      const Bytes& b = area.lastreadBytes;
      for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        const std::uint16_t current = platform::LoadLe16(b.data() + i);
        const std::uint16_t high = platform::LoadLe16(b.data() + i + 2);
        // The entries are words: a number past them cannot be named.
        const auto top = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(area.highest, 0xFFFF));
        // With 8 the last message, the entry (3, 5) is not written and (20, 40) becomes (8, 8).
        // Each word is lowered on its own, so one in range keeps its value.
        if (current <= top && high <= top) continue;
        unsigned char raw[4];
        platform::StoreLe16(raw, std::min(current, top));
        platform::StoreLe16(raw + 2, std::min(high, top));
        if (lr->writeAt(i, raw, 4) == Error::kOk)
          r.actions.push_back("set " + area.lastread + " entry " +
                              std::to_string(i / 4) + " to the last message");
      }
    }
  }

  if (pack) {
    // The area as it is now: message files by number, one each.
    Area now;
    Result scratch;
    if (!ReadArea(fs, path, &now, &scratch)) {
      r.error = scratch.error;
      return r;
    }
    std::vector<const Entry*> messages;
    // Pointers into now.files stay valid because that list is not changed again. Its number order
    // is the base order SelectKept expects.
    for (const Entry& f : now.files)
      if (f.number != 0 && !f.twin) messages.push_back(&f);
    std::vector<std::int64_t> dates;
    std::vector<bool> exempt;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (options.progress && i % 256 == 0)
        options.progress("reading", i, messages.size());
      const std::string p = platform::JoinPath(path, messages[i]->name);
      dates.push_back(AgeOf(fs, p));
      // The number is tested first, so no file but number 1 is read whole for this.
      exempt.push_back(messages[i]->number == 1 && IsHighWater(fs, p));
    }
    Limits limits = options.limits;
    // No messages at the start are spared by count here; the high-water mark is spared through
    // exempt instead.
    limits.skipMsgs = 0;
    const auto keep = SelectKept(
        dates, limits, options.now != 0 ? options.now : LocalNow(), exempt);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (options.progress && i % 256 == 0)
        options.progress("purging", i, messages.size());
      if (keep[i]) {
        // The high-water mark stays on disk but is not counted as a message.
        if (!exempt[i]) ++r.messages;
        continue;
      }
      // A failed removal ends the pack. Files removed before it stay removed, and the rest are
      // still whole messages.
      if (fs.remove(platform::JoinPath(path, messages[i]->name)) !=
          Error::kOk) {
        r.error = "cannot remove " + messages[i]->name;
        return r;
      }
      ++r.purged;
    }
    if (r.purged != 0)
      r.actions.push_back("purged " + std::to_string(r.purged) +
                          " messages by the area's limits");
  } else {
    // Counted from a new listing, because the entries in area still carry the names and numbers
    // from before the renames.
    Result after;
    Area now;
    if (ReadArea(fs, path, &now, &after))
      for (const Entry& f : now.files)
        if (f.number != 0 && !f.twin && f.size >= msgbase::kMsgHeaderSize)
          ++r.messages;
  }
  // Done after the last rename or removal, so that one sync covers them all.
  platform::SyncDirectory(fs, path);
  if (r.actions.empty())
    r.actions.push_back(pack ? "nothing to purge" : "nothing to repair");
  r.ok = true;
  return r;
}

}  // namespace ftnmsg_maint
