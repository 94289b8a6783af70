// The *.MSG engine. Map:
//   AreaState   the directory, its scan cache and the area's settings,
//               shared by the area and its open messages
//   StoredFile  reading one message file: header, leading kludges, text
//   MsgMessage  a message handle (read, create/replace, header rewrite)
//   MsgArea     the area handle
#include "msgbase/msg_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "msgbase/file_names.h"
#include "msgbase/msg_directory.h"
#include "msgbase/msg_format.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::Error;

// Files larger than this are not messages anyone wrote: refusing them keeps
// a damaged or hostile file from making the caller allocate its size.
constexpr std::uint64_t kMaxFileBytes = 16u << 20;
// Leading kludge lines are read whole into memory; this caps that.
constexpr std::size_t kMaxKludgeBytes = 1u << 20;
constexpr std::size_t kFirstReadBytes = 4096;
constexpr std::uint32_t kMaxNumber = kMaxMessageNumber;
// Tossers keep 1.MSG for their high-water mark, so ours start at 2.
constexpr std::uint32_t kFirstNewNumber = 2;
// A writer holds its temporary file only while it writes, syncs and links
// it; one this much older than the clock was left by a writer that died.
constexpr std::int64_t kStaleTempSeconds = 60 * 60;

struct AreaState {
  AreaState(platform::FileSystem& f, platform::Clock& c, std::string path,
            bool e, std::uint16_t zone)
      : fs(f),
        clock(c),
        dir(f, c, std::move(path)),
        echo(e),
        defaultZone(zone) {}
  platform::FileSystem& fs;
  platform::Clock& clock;
  MsgDirectory dir;
  bool echo;
  std::uint16_t defaultZone;
  bool tempsSwept = false;  // stale temporary files looked for
  // Unnamed files could not be named here once (no /proc, say): new
  // messages go the temporary way from then on.
  bool unnamedRefused = false;

  std::string filePath(const std::string& name) const {
    return platform::JoinPath(dir.path(), name);
  }
  // Removes a file of ours from the area; the watch is told to expect it.
  Error removeOwn(const std::string& name) {
    const Error e = fs.remove(filePath(name));
    if (e == Error::kOk) dir.expect(platform::NameChange::kLeft, name);
    return e;
  }
};

// The file name of message number, rescanning once when the cache may be
// behind another process. afterCount: the caller has just counted (which
// looked at the directory), so the cache is as current as a look would
// make it, unless the lookup misses.
std::string FindMessage(AreaState& area, std::uint32_t number,
                        bool afterCount = false) {
  if (number == 0 || number > kMaxNumber) return {};
  const bool looked = afterCount && area.dir.takeRecentCount();
  if (!looked &&
      area.dir.refresh(MsgDirectory::Need::kUnlessChanged) != Error::kOk)
    return {};
  std::string name = area.dir.nameOf(number);
  if (name.empty() && looked &&
      area.dir.refresh(MsgDirectory::Need::kUnlessChanged) == Error::kOk)
    name = area.dir.nameOf(number);
  if (name.empty() && area.dir.lastScanRacy() &&
      area.dir.refresh(MsgDirectory::Need::kConfirmed) == Error::kOk)
    name = area.dir.nameOf(number);
  return name;
}

// A name for a temporary file in the area: unique between processes, and
// not ending in .MSG, so no reader or tosser takes it for a message.
std::string TempName(std::uint32_t attempt) {
  std::uint64_t r = 0;
  try {
    std::random_device rd;
    r = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  } catch (...) {
    // No entropy source: the exclusive create still keeps names apart.
  }
  static std::atomic<std::uint64_t> counter{0};
  r ^= (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull + attempt;
  static const char kHex[] = "0123456789abcdef";
  std::string name = ".ftnmsg-";
  for (int i = 0; i < 16; ++i) name.push_back(kHex[(r >> (4 * i)) & 0xF]);
  return name + ".tmp";
}

// Whether name has exactly the form TempName gives: nothing else in the
// directory is ours to remove.
bool IsTempName(const std::string& name) {
  static const std::string kPrefix = ".ftnmsg-";
  static const std::string kSuffix = ".tmp";
  if (name.size() != kPrefix.size() + 16 + kSuffix.size() ||
      name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  for (std::size_t i = kPrefix.size(); i < kPrefix.size() + 16; ++i)
    if (std::strchr("0123456789abcdef", name[i]) == nullptr || name[i] == '\0')
      return false;
  return true;
}

// Removes the temporary files that writers killed part-way left in the
// area (as the last scan saw them), once per open area, before its first
// write. Only files old enough that no live writer can still own them go;
// failures change nothing.
void SweepStaleTemps(AreaState& area) {
  if (area.tempsSwept) return;
  area.tempsSwept = true;
  const std::int64_t now = area.clock.secondsSince1970();
  for (const std::string& name : area.dir.otherFiles()) {
    if (!IsTempName(name)) continue;
    const std::string path = area.filePath(name);
    platform::FileInfo info;
    if (area.fs.stat(path, &info) != Error::kOk || info.isDirectory) continue;
    if (info.mtimeNs / 1000000000 + kStaleTempSeconds < now)
      area.removeOwn(name);
  }
}

bool SameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// How long a store waits, while another writer is at work, before it looks
// whether its file is still its own: a check-then-truncate create whose
// check came before our link opens the file a moment later.
constexpr auto kTakeoverSettle = std::chrono::milliseconds(2);
// Stores taken over in a row before the store gives up.
constexpr int kMaxTakeovers = 8;

// Whether the file we just linked as name was taken over by another writer
// since: truncated and written again (no longer our size and bytes), or
// another file put under the name. Only while another writer is at work;
// a name that is gone was taken on by someone (a tosser packing netmail),
// not overwritten.
bool TakenOver(AreaState& area, const std::string& name,
               const std::string& bytes, platform::File& ours) {
  if (!area.dir.othersAtWork()) return false;
  std::this_thread::sleep_for(kTakeoverSettle);
  // The name still ours: where the watch cannot vouch, the same identity
  // under it as our handle has.
  platform::FileInfo mine, there;
  if (!area.dir.nameStillOurs(name) && ours.info(&mine) == Error::kOk &&
      mine.inode != 0) {
    if (area.fs.stat(area.filePath(name), &there) != Error::kOk) return false;
    if (!SameFile(mine, there)) return true;
  }
  std::uint64_t size = 0;
  if (ours.size(&size) != Error::kOk) return false;
  if (size != bytes.size()) return true;
  std::string back(bytes.size(), '\0');
  std::size_t got = 0;
  if (ours.readAt(0, back.data(), back.size(), &got) != Error::kOk)
    return false;
  return got != bytes.size() || back != bytes;
}

// A file held open, so that its identity (device and inode) stays its own:
// a file another process writes under the same name after a kill can then
// never pass for it. Asked for only when a replace needs it: while the
// handle is open the answer cannot change.
class PinnedFile {
 public:
  void pin(std::unique_ptr<platform::File> f) {
    file_ = std::move(f);
    asked_ = false;
  }
  // The pinned file's identity; null when none is pinned or the file
  // system cannot tell.
  const platform::FileInfo* identity() {
    if (!file_) return nullptr;
    if (!asked_) {
      asked_ = true;
      if (file_->info(&info_) != Error::kOk) info_ = {};
    }
    return info_.inode != 0 ? &info_ : nullptr;
  }

 private:
  std::unique_ptr<platform::File> file_;
  platform::FileInfo info_;
  bool asked_ = false;
};

// Writes bytes to a fresh temporary file in the area, synced to disk;
// *path is its path, *name its name and *kept the handle, still open. On
// failure nothing is left behind.
Error WriteTempFile(AreaState& area, const std::string& bytes,
                    std::string* path, std::string* name,
                    std::unique_ptr<platform::File>* kept) {
  std::unique_ptr<platform::File> file;
  Error e = Error::kExists;
  for (std::uint32_t attempt = 0; attempt < 16 && e == Error::kExists;
       ++attempt) {
    *name = TempName(attempt);
    *path = area.filePath(*name);
    platform::OpenOptions options;
    options.write = true;
    options.create = platform::Create::kExclusive;
    e = area.fs.open(*path, options, &file);
  }
  if (e != Error::kOk) return e;
  area.dir.expect(platform::NameChange::kArrived, *name);
  e = file->writeAt(0, bytes.data(), bytes.size());
  if (e == Error::kOk) e = file->sync();
  if (e != Error::kOk) {
    file.reset();
    area.removeOwn(*name);
    return e;
  }
  *kept = std::move(file);
  return Error::kOk;
}

// What one stored file holds, read as far as the caller needs. The first
// read takes the header and what follows it up to kFirstReadBytes, which
// for most messages is the whole file: kludges, text end and text then come
// from that one read.
class StoredFile {
 public:
  // Opens and checks the file, reads its header and leading kludges.
  static std::unique_ptr<StoredFile> Open(AreaState& area,
                                          const std::string& name,
                                          bool forWrite) {
    auto f = std::unique_ptr<StoredFile>(new StoredFile());
    platform::OpenOptions options;
    options.write = forWrite;
    // A reader learns the size from its first read, which for most
    // messages reaches the end (a directory fails right there).
    options.measure = forWrite;
    if (area.dir.openFile(name, options, &f->file_) != Error::kOk)
      return nullptr;
    if (forWrite) {
      // The size the open measured: the same moment's truth as asking
      // again.
      if (f->file_->openedSize(&f->size_) != Error::kOk ||
          f->size_ < kMsgHeaderSize || f->size_ > kMaxFileBytes)
        return nullptr;
      if (!f->readHead()) return nullptr;
    } else if (!f->readHeadUnmeasured()) {
      return nullptr;
    }
    if (!f->readKludges()) return nullptr;
    DecodeMsgHeader(f->raw_, &f->header_);
    ApplyAddressKludges(f->ctrl_, area.defaultZone, &f->header_);
    return f;
  }

  const MsgHeader& header() const { return header_; }
  const unsigned char* raw() const { return raw_; }
  const std::string& ctrl() const { return ctrl_; }
  platform::File& file() { return *file_; }

  // The text's characters: from the end of the kludges to the first NUL or
  // the end of the file. Found on first use, so header reads never touch
  // the text.
  bool textChars(std::uint64_t* chars) {
    if (!textKnown_) {
      std::uint64_t pos = textStart_;
      const std::uint64_t headEnd = kMsgHeaderSize + head_.size();
      if (pos < headEnd) {
        const char* from = head_.data() + (pos - kMsgHeaderSize);
        const void* nul = std::memchr(from, '\0', headEnd - pos);
        if (nul != nullptr) {
          textEnd_ = pos + static_cast<std::uint64_t>(
                               static_cast<const char*>(nul) - from);
          textKnown_ = true;
        } else {
          pos = headEnd;
          // The first read ended short: so did the file.
          if (headShort_) {
            textEnd_ = pos;
            textKnown_ = true;
          }
        }
      }
      if (!textKnown_ && !scanText(pos)) return false;
    }
    *chars = textEnd_ - textStart_;
    return true;
  }

  // Copies up to n bytes of the text from offset into out; *copied is the
  // count.
  bool readText(std::uint64_t offset, char* out, std::size_t n,
                std::size_t* copied) {
    *copied = 0;
    std::uint64_t chars = 0;
    if (!textChars(&chars)) return false;
    if (offset >= chars) return true;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, chars - offset));
    const std::uint64_t at = textStart_ + offset;
    if (at + want <= kMsgHeaderSize + head_.size()) {
      // Up to the NUL found in these very bytes.
      std::memcpy(out, head_.data() + (at - kMsgHeaderSize), want);
      *copied = want;
      return true;
    }
    std::size_t got = 0;
    if (file_->readAt(at, out, want, &got) != Error::kOk) return false;
    // Bytes that changed under us must not reach past the NUL we found.
    *copied = platform::BoundedLength(out, got);
    return true;
  }

 private:
  StoredFile() = default;

  // The header and the bytes after it, as far as the first read reaches
  // and the size measured at the open allows.
  bool readHead() {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kMsgHeaderSize + kFirstReadBytes, size_));
    buffer_.reset(new char[want]);
    std::size_t got = 0;
    if (file_->readAt(0, buffer_.get(), want, &got) != Error::kOk ||
        got < kMsgHeaderSize)
      return false;
    keepHead(got, want);
    return true;
  }

  // The same for a file opened without measuring it: a first read that
  // ends short found the end, and the size is what it read; one that fills
  // its buffer asks the size.
  bool readHeadUnmeasured() {
    constexpr std::size_t kWant = kMsgHeaderSize + kFirstReadBytes;
    buffer_.reset(new char[kWant]);
    std::size_t got = 0;
    if (file_->readOnce(0, buffer_.get(), kWant, &got) != Error::kOk)
      return false;
    if (got < kWant)
      size_ = got;
    else if (file_->size(&size_) != Error::kOk)
      return false;
    if (got < kMsgHeaderSize || size_ < kMsgHeaderSize || size_ > kMaxFileBytes)
      return false;
    keepHead(got, kWant);
    return true;
  }

  // The first read, got of want bytes, stays in buffer_: the header is
  // copied out, the rest is the head.
  void keepHead(std::size_t got, std::size_t want) {
    std::memcpy(raw_, buffer_.get(), kMsgHeaderSize);
    headShort_ = got < want;
    const std::size_t kept = static_cast<std::size_t>(
        std::min<std::uint64_t>(got, size_) - kMsgHeaderSize);
    if (kMsgHeaderSize + kept >= size_) headShort_ = true;
    head_ = std::string_view(buffer_.get() + kMsgHeaderSize, kept);
  }

  // The text end past the first read: up to the first NUL, the measured
  // size or where the file now ends.
  bool scanText(std::uint64_t pos) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buffer;
    for (;;) {
      if (pos >= size_) break;
      if (!buffer) buffer.reset(new char[kChunk]);
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kChunk, size_ - pos));
      std::size_t got = 0;
      if (file_->readAt(pos, buffer.get(), want, &got) != Error::kOk)
        return false;
      if (got == 0) break;  // the file shrank under us: it ends here
      const void* nul = std::memchr(buffer.get(), '\0', got);
      if (nul != nullptr) {
        pos += static_cast<std::uint64_t>(static_cast<const char*>(nul) -
                                          buffer.get());
        break;
      }
      pos += got;
    }
    textEnd_ = pos;
    textKnown_ = true;
    return true;
  }

  bool readKludges() {
    // Most runs end inside the first read.
    KludgeRun first =
        ScanLeadingKludges(head_.data(), head_.size(), headShort_);
    if (first.complete) {
      ctrl_ = std::move(first.ctrl);
      textStart_ = kMsgHeaderSize + first.end;
      return true;
    }
    std::vector<char> bytes;
    std::size_t want = kFirstReadBytes * 4;
    for (;;) {
      const std::uint64_t available = size_ - kMsgHeaderSize;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(want, available));
      bytes.resize(n);
      std::size_t got = 0;
      if (n != 0 &&
          file_->readAt(kMsgHeaderSize, bytes.data(), n, &got) != Error::kOk)
        return false;
      bytes.resize(got);
      const bool atEnd = got < want;
      KludgeRun run = ScanLeadingKludges(bytes.data(), bytes.size(), atEnd);
      if (run.complete) {
        ctrl_ = std::move(run.ctrl);
        textStart_ = kMsgHeaderSize + run.end;
        return true;
      }
      if (want >= kMaxKludgeBytes) return false;  // absurd: not a message
      want = std::min(want * 4, kMaxKludgeBytes);
    }
  }

  std::unique_ptr<platform::File> file_;
  std::uint64_t size_ = 0;
  unsigned char raw_[kMsgHeaderSize] = {};
  std::unique_ptr<char[]> buffer_;  // the first read
  // The file from the header's end, as far as the first read reached.
  std::string_view head_;
  bool headShort_ = false;  // the first read reached the end of the file
  MsgHeader header_{};
  std::string ctrl_;
  std::uint64_t textStart_ = kMsgHeaderSize;
  std::uint64_t textEnd_ = 0;
  bool textKnown_ = false;
};

class MsgMessage final : public Message {
 public:
  enum class Kind { kRead, kCreate, kReplace, kRewriteHeader };

  MsgMessage(std::shared_ptr<AreaState> area, Kind kind, std::uint32_t number,
             std::string name, std::unique_ptr<StoredFile> stored,
             std::unique_ptr<platform::File> opened = nullptr)
      : area_(std::move(area)),
        kind_(kind),
        number_(number),
        name_(std::move(name)),
        stored_(std::move(stored)) {
    identity_.pin(std::move(opened));
  }

  std::int16_t closeMsg() override {
    stored_.reset();
    return kStatusOk;
  }

  std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                       std::uint32_t textBytes, char* text,
                       std::uint32_t ctrlBytes, char* ctrl) override {
    if (!stored_) return -1;
    if (header != nullptr) *header = stored_->header();
    if (ctrl != nullptr && ctrlBytes != 0) {
      const std::string& c = stored_->ctrl();
      const std::size_t n = std::min<std::size_t>(ctrlBytes, c.size());
      if (n != 0) std::memcpy(ctrl, c.data(), n);
      if (n < ctrlBytes) ctrl[n] = '\0';
    }
    std::int32_t copied = 0;
    if (text != nullptr && textBytes != 0) {
      std::size_t n = 0;
      if (!stored_->readText(textOffset, text, textBytes, &n)) return -1;
      if (n < textBytes) text[n] = '\0';
      copied = static_cast<std::int32_t>(n < textBytes ? n + 1 : n);
    }
    return copied;
  }

  std::int16_t writeMsg(int append, const MsgHeader* header, const char* text,
                        std::uint32_t textLen, std::uint32_t totalLen,
                        std::uint32_t ctrlLen, const char* ctrl) override {
    if (append != 0 || header == nullptr) return kStatusError;
    const bool headerOnly =
        text == nullptr && ctrl == nullptr && textLen == 0 && ctrlLen == 0;
    if (kind_ == Kind::kRead) return kStatusError;
    if (kind_ == Kind::kRewriteHeader) {
      if (!headerOnly) return kStatusError;
      return rewriteHeader(*header);
    }
    if (textLen != totalLen || (text == nullptr && textLen != 0) ||
        (ctrl == nullptr && ctrlLen != 0))
      return kStatusError;
    const std::string bytes =
        composeFile(*header, text, textLen, ctrl, ctrlLen);
    return kind_ == Kind::kCreate ? create(bytes) : replace(bytes);
  }

  std::uint32_t getTextLen() override {
    std::uint64_t chars = 0;
    if (!stored_ || !stored_->textChars(&chars)) return 0;
    return static_cast<std::uint32_t>(chars + 1);
  }

  std::uint32_t getCtrlLen() override {
    if (!stored_ || stored_->ctrl().empty()) return 0;
    return static_cast<std::uint32_t>(stored_->ctrl().size() + 1);
  }

  std::uint32_t uid() override { return number_; }

 private:
  std::string composeFile(const MsgHeader& header, const char* text,
                          std::uint32_t textLen, const char* ctrl,
                          std::uint32_t ctrlLen) const {
    std::string_view ctrlView;
    if (ctrl != nullptr)
      ctrlView = std::string_view(ctrl, platform::BoundedLength(ctrl, ctrlLen));
    std::string bytes(kMsgHeaderSize, '\0');
    EncodeMsgHeader(header, 0, 0,
                    reinterpret_cast<unsigned char*>(bytes.data()));
    // Zones and points live only in kludge lines, which echomail must not
    // carry.
    if (!area_->echo)
      bytes += AddressKludgeLines(header, ctrlView, area_->defaultZone);
    bytes += ControlLines(ctrlView);
    if (text != nullptr)
      bytes.append(text, platform::BoundedLength(text, textLen));
    bytes.push_back('\0');
    return bytes;
  }

  std::int16_t rewriteHeader(const MsgHeader& header) {
    if (!stored_) return kStatusError;
    // Words the header record has no place for stay as the file had them.
    const std::uint16_t timesRead =
        platform::LoadLe16(stored_->raw() + kMsgTimesReadOffset);
    const std::uint16_t cost =
        platform::LoadLe16(stored_->raw() + kMsgCostOffset);
    unsigned char raw[kMsgHeaderSize];
    EncodeMsgHeader(header, timesRead, cost, raw);
    if (stored_->file().writeAt(0, raw, kMsgHeaderSize) != Error::kOk)
      return kStatusError;
    return kStatusOk;
  }

  // A complete file is linked to the next free number; the link never
  // replaces a file, so a clash with another writer only moves us on. The
  // file is written without a name where the file system allows (nothing
  // to clean up should we be killed), else under a temporary one.
  //
  // Tossers and other libraries create by check-then-truncate (is N.MSG
  // there? then open it with O_CREAT|O_TRUNC): a link of ours that lands
  // between their check and their open is truncated and overwritten. While
  // such a writer is at work, a store takes no number it takes next and
  // checks its file before it reports success; one taken over is stored
  // again under a fresh number.
  std::int16_t create(const std::string& bytes) {
    for (int attempt = 0; attempt < kMaxTakeovers; ++attempt) {
      bool takenOver = false;
      const std::int16_t status = createOnce(bytes, &takenOver);
      if (!takenOver) return status;
    }
    return kStatusError;
  }

  // The number a new file gets: above every one the area holds, and while
  // another writer is at work one further, since a writer that read the
  // directory at the same moment takes the next one itself.
  std::uint32_t firstFreeNumber() const {
    const AreaState& area = *area_;
    const std::uint32_t gap = area.dir.othersAtWork() ? 2 : 1;
    const std::uint32_t highest = area.dir.highest();
    if (highest > kMaxNumber - gap) return kMaxNumber + 1;
    return std::max(highest + gap, kFirstNewNumber);
  }

  std::int16_t createOnce(const std::string& bytes, bool* takenOver) {
    AreaState& area = *area_;
    // A writer keeps track of what arrives, which answers the twin
    // question below without looking for each spelling.
    area.dir.watchArrivals();
    if (area.dir.refresh(MsgDirectory::Need::kUnlessChanged) != Error::kOk)
      return kStatusError;
    SweepStaleTemps(area);
    std::uint32_t number = firstFreeNumber();
    std::unique_ptr<platform::File> ours;
    if (!area.unnamedRefused &&
        area.fs.createUnnamed(area.dir.path(), &ours) == Error::kOk) {
      if (ours->writeAt(0, bytes.data(), bytes.size()) != Error::kOk ||
          ours->sync() != Error::kOk)
        return kStatusError;  // the file goes with its handle
      std::string name;
      const Error e = linkToFreeNumber(
          [&](const std::string& path) { return ours->linkAs(path); }, &number,
          &name);
      if (e == Error::kOk) {
        if (!hasTwin(number, name)) {
          if (TakenOver(area, name, bytes, *ours)) {
            // The file under that name is the other writer's message now,
            // and the area's.
            area.dir.noteAdded(number, name);
            *takenOver = true;
            return kStatusError;
          }
          adopt(number, name, std::move(ours));
          return kStatusOk;
        }
        // A file takes no second name this way once it had one: the next
        // number gets a copy under a temporary name.
        area.removeOwn(name);
        ++number;
      } else if (e == Error::kExists) {
        return kStatusError;  // no number left
      } else {
        // Any other refusal to link: the temporary way may still work.
        area.unnamedRefused = true;
      }
    }
    return createThroughTemp(bytes, number, takenOver);
  }

  std::int16_t createThroughTemp(const std::string& bytes, std::uint32_t number,
                                 bool* takenOver) {
    AreaState& area = *area_;
    std::string temp;
    std::string tempName;
    std::unique_ptr<platform::File> ours;
    if (WriteTempFile(area, bytes, &temp, &tempName, &ours) != Error::kOk)
      return kStatusError;
    std::int16_t status = kStatusError;
    for (;;) {
      std::string name;
      const Error e = linkToFreeNumber(
          [&](const std::string& path) {
            return area.fs.linkNoReplace(temp, path);
          },
          &number, &name);
      if (e != Error::kOk) break;
      if (hasTwin(number, name)) {
        area.removeOwn(name);
        ++number;
        continue;
      }
      if (TakenOver(area, name, bytes, *ours)) {
        // Only our temporary name goes; the message file is theirs, and
        // the area's.
        area.dir.noteAdded(number, name);
        *takenOver = true;
        break;
      }
      area.removeOwn(tempName);
      temp.clear();
      adopt(number, name, std::move(ours));
      status = kStatusOk;
      break;
    }
    if (!temp.empty()) area.removeOwn(tempName);
    return status;
  }

  // Links the complete file by link (which never replaces) to the first
  // free number from *number on; *number and *name say where it went.
  // kExists when the numbers ran out.
  Error linkToFreeNumber(const std::function<Error(const std::string&)>& link,
                         std::uint32_t* number, std::string* name) {
    AreaState& area = *area_;
    bool rescanned = false;
    while (*number <= kMaxNumber) {
      *name = area.dir.newName(*number);
      const Error e = link(area.filePath(*name));
      if (e == Error::kOk)
        area.dir.expect(platform::NameChange::kArrived, *name);
      if (e != Error::kExists) return e;
      // Someone else is creating here; a fresh scan skips what they took.
      area.dir.noteOthers();
      if (!rescanned &&
          area.dir.refresh(MsgDirectory::Need::kConfirmed) == Error::kOk) {
        rescanned = true;
        *number = std::max(*number + 1, firstFreeNumber());
      } else {
        ++*number;
      }
    }
    return Error::kExists;
  }

  // The new file is the message: made durable, noted and kept open as the
  // version a later replace may swap out.
  void adopt(std::uint32_t number, const std::string& name,
             std::unique_ptr<platform::File> ours) {
    AreaState& area = *area_;
    platform::SyncDirectory(area.fs, area.dir.path());
    // Noted after the last change we make, so the directory's time
    // afterwards stands for what the cache holds.
    area.dir.noteAdded(number, name);
    kind_ = Kind::kReplace;
    number_ = number;
    name_ = name;
    identity_.pin(std::move(ours));
  }

  // Every spelling of the extension counts: the area may follow one in
  // mixed case ("12.Msg"), and a twin in any case would hide one of the two.
  bool hasTwin(std::uint32_t number, const std::string& name) {
    if (area_->dir.knownWithoutTwin(number, name)) return false;
    static const char* const kLetters[3] = {"mM", "sS", "gG"};
    for (unsigned spelling = 0; spelling < 8; ++spelling) {
      std::string other = std::to_string(number) + ".";
      for (unsigned k = 0; k < 3; ++k)
        other.push_back(kLetters[k][(spelling >> k) & 1u]);
      platform::FileInfo info;
      if (other != name &&
          area_->fs.stat(area_->filePath(other), &info) == Error::kOk)
        return true;
    }
    return false;
  }

  // The complete new version takes the old one's place in one step. The
  // swap needs the old name to exist, so a message another process killed
  // since the open stays killed; and what comes out must be the file we
  // opened (or last wrote), else another process has put a different
  // message under the number since, and it is swapped back in.
  std::int16_t replace(const std::string& bytes) {
    AreaState& area = *area_;
    SweepStaleTemps(area);
    std::string temp;
    std::string tempName;
    std::unique_ptr<platform::File> ours;
    if (WriteTempFile(area, bytes, &temp, &tempName, &ours) != Error::kOk)
      return kStatusError;
    const std::string target = area.filePath(name_);
    const Error e = area.fs.exchange(temp, target);
    if (e == Error::kOk) {
      // A swap tells of both names leaving and arriving.
      for (const std::string* n : {&tempName, &name_}) {
        area.dir.expect(platform::NameChange::kLeft, *n);
        area.dir.expect(platform::NameChange::kArrived, *n);
      }
      platform::FileInfo out;
      const platform::FileInfo* pinned = identity_.identity();
      if (pinned != nullptr &&
          (area.fs.stat(temp, &out) != Error::kOk || !SameFile(out, *pinned))) {
        // Theirs goes back under its name. Should the name have gone
        // meanwhile, theirs is put back without the swap; failing that too
        // it stays under the temporary name rather than be removed.
        if (area.fs.exchange(temp, target) != Error::kOk &&
            area.fs.renameNoReplace(temp, target) != Error::kOk)
          return kStatusError;
        area.fs.remove(temp);
        return kStatusError;
      }
      area.removeOwn(tempName);  // now the old version
    } else if (e == Error::kNotFound) {
      area.removeOwn(tempName);
      return kStatusError;
    } else {
      // No swap on this file system: check, then rename, with a small
      // window between the two.
      platform::FileInfo now;
      const platform::FileInfo* pinned = identity_.identity();
      if (area.fs.stat(target, &now) != Error::kOk ||
          (pinned != nullptr && !SameFile(now, *pinned)) ||
          area.fs.replace(temp, target) != Error::kOk) {
        area.removeOwn(tempName);
        return kStatusError;
      }
      area.dir.expect(platform::NameChange::kLeft, tempName);
      area.dir.expect(platform::NameChange::kArrived, name_);
    }
    area.fs.syncDirectory(area.dir.path());
    area.dir.noteReplaced();
    stored_.reset();
    identity_.pin(std::move(ours));
    return kStatusOk;
  }

  std::shared_ptr<AreaState> area_;
  Kind kind_;
  std::uint32_t number_;
  std::string name_;
  std::unique_ptr<StoredFile> stored_;
  // The file a replace may swap out: the one found at the open, then each
  // version we put in.
  PinnedFile identity_;
};

class MsgArea final : public Area {
 public:
  explicit MsgArea(std::shared_ptr<AreaState> state)
      : state_(std::move(state)) {}

  std::int16_t closeArea() override { return kStatusOk; }

  std::uint32_t messageCount() override {
    // On a failed look the last known count is the best answer there is.
    state_->dir.refresh(MsgDirectory::Need::kCurrent);
    return state_->dir.count();
  }

  bool messageNumbers(std::vector<std::uint32_t>* numbers) override {
    state_->dir.numbers(numbers);
    return true;
  }

  void noteRenamed(const std::string& from, const std::string& to) override {
    std::uint32_t a = 0, b = 0;
    if (ParseMessageFileName(from, &a) && ParseMessageFileName(to, &b))
      state_->dir.noteRenamed(a, from, b, to);
  }

  bool findFile(std::string_view name, std::string* found) override {
    if (state_->dir.refresh(MsgDirectory::Need::kCurrent) != Error::kOk)
      return false;
    *found = state_->dir.otherFile(name);
    return true;
  }

  std::unique_ptr<Message> openMsg(std::uint16_t mode,
                                   std::uint32_t number) override {
    using Kind = MsgMessage::Kind;
    AreaState& area = *state_;
    if (mode == kOpenCreate && number == 0)
      return std::make_unique<MsgMessage>(state_, Kind::kCreate, 0,
                                          std::string(), nullptr);
    if (mode != kOpenCreate && mode != kOpenRead && mode != kOpenRewriteHeader)
      return nullptr;
    const std::string name = FindMessage(area, number, mode == kOpenRead);
    if (name.empty()) return nullptr;
    if (mode == kOpenCreate) {
      std::unique_ptr<platform::File> opened;
      if (area.dir.openFile(name, platform::OpenOptions(), &opened) !=
          Error::kOk)
        return nullptr;
      return std::make_unique<MsgMessage>(state_, Kind::kReplace, number, name,
                                          nullptr, std::move(opened));
    }
    std::string opened = name;
    auto stored = StoredFile::Open(area, opened, mode == kOpenRewriteHeader);
    if (!stored && mode == kOpenRead) {
      // Gone under that name since the count looked: a fresh look finds
      // where, if anywhere.
      opened = FindMessage(area, number);
      if (!opened.empty() && opened != name)
        stored = StoredFile::Open(area, opened, false);
    }
    if (!stored) return nullptr;
    return std::make_unique<MsgMessage>(
        state_, mode == kOpenRead ? Kind::kRead : Kind::kRewriteHeader, number,
        opened, std::move(stored));
  }

  std::int16_t killMsg(std::uint32_t number) override {
    AreaState& area = *state_;
    const std::string name = FindMessage(area, number);
    if (name.empty()) return kStatusError;
    if (area.fs.remove(area.filePath(name)) != Error::kOk) return kStatusError;
    area.dir.noteRemoved(number, name);
    return kStatusOk;
  }

  // The core converts *.MSG numbers itself; these give the file numbers as
  // they are, for completeness.
  std::uint32_t msgnToUid(std::uint32_t number) override {
    if (number == 0) return 0;
    return FindMessage(*state_, number).empty() ? 0 : number;
  }

  std::uint32_t uidToMsgn(std::uint32_t uid, std::uint16_t mode) override {
    if (uid == 0) return 0;
    if (state_->dir.refresh(MsgDirectory::Need::kCurrent) != Error::kOk)
      return 0;
    const std::uint32_t found =
        state_->dir.atOrBelow(std::min(uid, kMaxNumber));
    if (found == uid) return uid;
    return mode == kUidPrevious ? found : 0;
  }

 private:
  std::shared_ptr<AreaState> state_;
};

}  // namespace

std::unique_ptr<Area> OpenMsgArea(platform::FileSystem& fs,
                                  platform::Clock& clock,
                                  const std::string& path, bool create,
                                  bool echo, std::uint16_t defaultZone) {
  if (path.empty()) return nullptr;
  platform::FileInfo info;
  Error e = fs.stat(path, &info);
  if (e == Error::kNotFound && create) {
    e = fs.createDirectory(path);
    if (e == Error::kExists) e = Error::kOk;  // made by someone else meanwhile
    if (e == Error::kOk) e = fs.stat(path, &info);
  }
  if (e != Error::kOk || !info.isDirectory) return nullptr;
  auto state = std::make_shared<AreaState>(fs, clock, path, echo, defaultZone);
  // Watched from the start, so that a count or a read needs no look at the
  // directory while the watch tells that nothing changed.
  state->dir.watchArrivals();
  if (state->dir.refresh(MsgDirectory::Need::kCurrent) != Error::kOk)
    return nullptr;
  return std::make_unique<MsgArea>(std::move(state));
}

}  // namespace msgbase
