#include "msgbase/squish_base.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "msgbase/call_epoch.h"
#include "msgbase/file_names.h"
#include "msgbase/update_journal.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::Create;
using platform::Error;
using platform::File;

static_assert(sizeof(SquishRecord) == kSquishRecordSize &&
                  std::is_trivially_copyable_v<SquishRecord>,
              "index records are read straight into memory");

// Frame offsets and lengths are 32-bit on disk.
constexpr std::uint64_t kMaxFileOffset = 0xFFFFFFFFu;

bool ReadExact(File& file, std::uint64_t offset, void* buffer, std::size_t n) {
  std::size_t got = 0;
  return file.readAt(offset, buffer, n, &got) == Error::kOk && got == n;
}

std::uint64_t RecordOffset(std::uint64_t pos) {
  return pos * kSquishRecordSize;
}

// Makes the files of a new, empty base. The index comes first: an index
// without its data file is no base, and the next create starts again. The
// data file appears complete or not at all, written under a temporary name
// and linked into place, so a concurrent opener never sees half a header
// and two creators cannot both win.
bool CreateBase(platform::FileSystem& fs, const std::string& sqdPath,
                const std::string& sqiPath) {
  std::unique_ptr<File> sqi;
  if (fs.open(sqiPath, {true, Create::kIfMissing}, &sqi) != Error::kOk)
    return false;
  sqi.reset();
  const SquishHeader header = NewSquishHeader();
  return PublishNewFile(fs, sqdPath, header.raw.data(), header.raw.size());
}

}  // namespace

// One locked update of the base (see UpdateJournal). Writes made before
// commit() that change structures other software may follow are kept with
// their old bytes; after commit() the message is in the base and later
// failures only leave space unlinked or a chain link stale, which nothing
// that reads through the index depends on.
class SquishBase::Update : public UpdateJournal {
 public:
  explicit Update(SquishBase& base) : UpdateJournal(*base.sqd_), base_(base) {}
  ~Update() {
    if (finish() == Outcome::kFailed) base_.forget();
  }

  // The base header as it is on disk now.
  std::array<unsigned char, kSquishHeaderSize> diskHeader{};

 private:
  SquishBase& base_;
};

// ---- Opening -------------------------------------------------------------

SquishBase::SquishBase(std::unique_ptr<File> sqd, std::unique_ptr<File> sqi,
                       bool writable)
    : sqd_(std::move(sqd)), sqi_(std::move(sqi)), writable_(writable) {}

SquishBase::~SquishBase() = default;

std::shared_ptr<SquishBase> SquishBase::Open(platform::FileSystem& fs,
                                             const std::string& path,
                                             bool create) {
  // One listing names all three files; the lastread one is looked up by
  // the caller right after the open.
  const std::vector<std::string> paths =
      SquishFilePaths(fs, path, {"sqd", "sqi", "sql"});
  const std::string& sqdPath = paths[0];
  const std::string& sqiPath = paths[1];
  std::unique_ptr<File> sqd;
  bool writable = true;
  Error e = fs.open(sqdPath, {true, Create::kNever}, &sqd);
  if (e == Error::kNotFound && create) {
    if (!CreateBase(fs, sqdPath, sqiPath)) return nullptr;
    e = fs.open(sqdPath, {true, Create::kNever}, &sqd);
  }
  if (e == Error::kAccess) {
    writable = false;
    e = fs.open(sqdPath, {false, Create::kNever}, &sqd);
  }
  if (e != Error::kOk) return nullptr;

  unsigned char raw[kSquishHeaderSize];
  std::uint64_t size = 0;
  // Header before size, as readHeader measures them.
  if (!ReadExact(*sqd, 0, raw, sizeof raw) || sqd->size(&size) != Error::kOk)
    return nullptr;
  const SquishHeader header = DecodeSquishHeader(raw);
  if (CheckSquishHeader(header, size) == HeaderUse::kDamaged) return nullptr;

  // A missing index is made only for an empty base: for one with messages
  // that would be a repair, and its messages stay unreadable instead.
  std::unique_ptr<File> sqi;
  const Create sqiCreate =
      create && header.numMsg == 0 ? Create::kIfMissing : Create::kNever;
  e = fs.open(sqiPath, {writable, sqiCreate}, &sqi);
  if (e == Error::kAccess && writable) {
    writable = false;
    e = fs.open(sqiPath, {false, Create::kNever}, &sqi);
  }
  if (e == Error::kNotFound) {
    writable = false;
  } else if (e != Error::kOk) {
    return nullptr;  // e.g. no free handle: not a base without an index
  }
  std::shared_ptr<SquishBase> base(
      new SquishBase(std::move(sqd), std::move(sqi), writable));
  // The header just read serves: read again, it would say the same but for
  // a writer that came in between, whom the next look sees.
  if (!base->adopt(header, &size)) return nullptr;
  base->noteSize();
  base->lookEpoch_ = CurrentCallEpoch();
  base->lastreadPath_ = paths[2];
  return base;
}

// ---- Keeping the header and index current --------------------------------

bool SquishBase::readHeaderOnly(SquishHeader* header) {
  unsigned char raw[kSquishHeaderSize];
  if (!ReadExact(*sqd_, 0, raw, sizeof raw)) return false;
  *header = DecodeSquishHeader(raw);
  return true;
}

bool SquishBase::looked() const {
  const std::uint64_t epoch = CurrentCallEpoch();
  return known_ && epoch != 0 && epoch == lookEpoch_;
}

bool SquishBase::sizeKnown() const {
  return sized_ && header_.raw == sizedHeader_;
}

void SquishBase::noteSize() {
  sized_ = fileSize_ >= header_.endFrame;
  sizedHeader_ = header_.raw;
}

bool SquishBase::refresh(bool measure) {
  if (!looked()) return look(measure);
  if (!measure || sizeKnown()) return true;
  // The header this call looked at first, the size now, as look does.
  std::uint64_t size = 0;
  if (sqd_->size(&size) != Error::kOk) {
    lookEpoch_ = 0;
    return false;
  }
  fileSize_ = size;
  noteSize();
  return true;
}

bool SquishBase::look(bool measure) {
  lookEpoch_ = 0;
  SquishHeader fresh;
  if (!readHeaderOnly(&fresh)) return false;
  // The header first, the size after: writers grow the file before they
  // commit a header that reaches the new end, so measured in this order
  // another process's append can never look like a header past the file.
  // Under the header it was last seen to reach, the size is known.
  std::uint64_t size = fileSize_;
  const bool sized = measure && sized_ && fresh.raw == sizedHeader_;
  if (measure && !sized && sqd_->size(&size) != Error::kOk) return false;
  if (!adopt(fresh, measure ? &size : nullptr)) return false;
  if (measure) noteSize();
  lookEpoch_ = CurrentCallEpoch();
  return true;
}

bool SquishBase::adopt(const SquishHeader& fresh, const std::uint64_t* size) {
  // Unmeasured, the file reached at least past the header just read whole,
  // and only that part of its size decides whether the header is damaged.
  if (CheckSquishHeader(fresh, size != nullptr ? *size : kSquishHeaderSize) ==
      HeaderUse::kDamaged)
    return false;
  if (size != nullptr) fileSize_ = *size;
  if (known_ && fresh.sameLayout(header_)) {
    header_ = fresh;  // purge limits and the like may have changed
    return true;
  }
  freeState_ = FreeState::kUnknown;
  freeFrames_.clear();
  if (!reloadIndex(fresh)) {
    known_ = false;
    return false;
  }
  header_ = fresh;
  known_ = true;
  return true;
}

std::uint64_t SquishBase::indexRecordsOnDisk() {
  std::uint64_t size = 0;
  if (sqi_ == nullptr || sqi_->size(&size) != Error::kOk) return 0;
  return size / kSquishRecordSize;
}

bool SquishBase::reloadIndex(const SquishHeader& fresh) {
  const auto want = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(fresh.numMsg, indexRecordsOnDisk()));
  // Another writer only added messages: the records held stay, and only
  // the new ones are read. The last one held, re-read, proves that nothing
  // before it moved (a kill shifts every later record down).
  if (known_ && records_.size() == header_.numMsg &&
      fresh.numMsg > header_.numMsg && fresh.uid > header_.uid &&
      want > records_.size()) {
    bool unchanged = records_.empty();
    if (!unchanged) {
      SquishRecord last;
      const auto lastPos = static_cast<std::uint32_t>(records_.size() - 1);
      unchanged = readRecord(lastPos, &last) &&
                  last.ofs == records_.back().ofs &&
                  last.uid == records_.back().uid;
    }
    if (unchanged) {
      SquishRecords tail;
      const auto held = static_cast<std::uint32_t>(records_.size());
      if (!readRecords(held, want - held, &tail)) return false;
      records_.insert(records_.end(), tail.begin(), tail.end());
      offsetsChanged();
      return true;
    }
  }
  SquishRecords all;
  if (!readRecords(0, want, &all)) return false;
  records_ = std::move(all);
  offsetsChanged();
  return true;
}

bool SquishBase::readRecord(std::uint32_t pos, SquishRecord* out) {
  unsigned char raw[kSquishRecordSize];
  if (sqi_ == nullptr || !ReadExact(*sqi_, RecordOffset(pos), raw, sizeof raw))
    return false;
  *out = DecodeSquishRecord(raw);
  return true;
}

bool SquishBase::readRecords(std::uint32_t first, std::uint32_t n,
                             SquishRecords* out) {
  out->clear();
  if (n == 0) return true;
  if (sqi_ == nullptr) return false;
  // The records are read straight into the table, in one read: on a
  // little-endian host a record in memory is the record on disk.
  out->resize(n);
  if (!ReadExact(*sqi_, RecordOffset(first), out->data(),
                 std::size_t{n} * kSquishRecordSize)) {
    out->clear();
    return false;
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (SquishRecord& r : *out) {
      unsigned char raw[kSquishRecordSize];
      std::memcpy(raw, &r, sizeof raw);
      r = DecodeSquishRecord(raw);
    }
  }
  return true;
}

void SquishBase::forget() {
  known_ = false;
  offsetsChanged();
  sized_ = false;
  lookEpoch_ = 0;
  tailEpoch_ = 0;
  appendedFrame_ = 0;
  freeState_ = FreeState::kUnknown;
  freeFrames_.clear();
}

std::uint32_t SquishBase::count() {
  if (looked()) return countedTail();
  lookEpoch_ = 0;
  SquishHeader fresh;
  // The header alone: read whole, the file reaches past it, and no more of
  // its size decides whether the header is damaged.
  if (!readHeaderOnly(&fresh) ||
      CheckSquishHeader(fresh, kSquishHeaderSize) == HeaderUse::kDamaged)
    return known_ ? withoutBlankTail(header_.numMsg) : 0;
  // Taken as this call's look, so that the read that usually follows a
  // count does not read the header again.
  if (!adopt(fresh, nullptr)) return withoutBlankTail(fresh.numMsg);
  lookEpoch_ = CurrentCallEpoch();
  return countedTail();
}

std::uint32_t SquishBase::countedTail() {
  const std::uint64_t epoch = CurrentCallEpoch();
  if (epoch == 0 || tailEpoch_ != epoch || tailFor_ != header_.numMsg) {
    tailCount_ = withoutBlankTail(header_.numMsg);
    tailFor_ = header_.numMsg;
    tailEpoch_ = epoch;
  }
  return tailCount_;
}

// A kill cut short (the process ended) after the index records moved down
// and before the header followed leaves a blank record at the end of the
// count: it holds no message, and is not counted. A blank record inside the
// count is damage, and stays counted (and unreadable).
std::uint32_t SquishBase::withoutBlankTail(std::uint32_t n) {
  for (int step = 0; step < 64 && n > 0; ++step) {
    SquishRecord last;
    if (!readRecord(n - 1, &last) || last.uid != kSquishBlankUid ||
        last.ofs != 0)
      break;
    --n;
  }
  return n;
}

std::uint32_t SquishBase::uidOf(std::uint32_t number) {
  if (number == 0 || !refresh()) return 0;
  if (number > header_.numMsg || number > records_.size()) return 0;
  const std::uint32_t uid = records_[number - 1].uid;
  return uid == kSquishBlankUid ? 0 : uid;
}

std::uint32_t SquishBase::numberOf(std::uint32_t uid, bool previous) {
  if (uid == 0 || !refresh()) return 0;
  // Blank records carry the highest value; no real UID reaches it.
  if (uid == kSquishBlankUid && !previous) return 0;
  uid = std::min(uid, kSquishBlankUid - 1);
  const auto n = std::min<std::size_t>(records_.size(), header_.numMsg);
  const auto end = records_.begin() + static_cast<std::ptrdiff_t>(n);
  const auto above = std::upper_bound(
      records_.begin(), end, uid,
      [](std::uint32_t u, const SquishRecord& r) { return u < r.uid; });
  const auto atOrBelow = static_cast<std::uint32_t>(above - records_.begin());
  if (previous) return atOrBelow;
  return atOrBelow > 0 && records_[atOrBelow - 1].uid == uid ? atOrBelow : 0;
}

std::int64_t SquishBase::find(std::uint32_t uid) const {
  const auto n = std::min<std::size_t>(records_.size(), header_.numMsg);
  const auto end = records_.begin() + static_cast<std::ptrdiff_t>(n);
  const auto it = std::lower_bound(
      records_.begin(), end, uid,
      [](const SquishRecord& r, std::uint32_t u) { return r.uid < u; });
  if (it == end || it->uid != uid) return -1;
  return it - records_.begin();
}

// ---- Reading a message ---------------------------------------------------

bool SquishBase::readFrame(std::uint32_t ofs, std::uint64_t limit,
                           SquishFrame* out) {
  unsigned char raw[kSquishFrameHeaderSize];
  if (ofs < kSquishHeaderSize || ofs >= header_.endFrame ||
      !ReadExact(*sqd_, ofs, raw, sizeof raw))
    return false;
  *out = DecodeSquishFrame(raw);
  return SquishFrameInBounds(*out, ofs, header_, limit);
}

bool SquishBase::locate(const SquishRecord& record, std::uint64_t limit,
                        SquishStored* out, std::uint32_t readAhead) {
  if (record.ofs == 0 || record.uid == 0 || record.uid == kSquishBlankUid ||
      record.uid >= header_.uid)
    return false;
  if (record.ofs < kSquishHeaderSize || record.ofs >= header_.endFrame)
    return false;
  const std::size_t headerSize = header_.frameHeaderSize;
  const std::size_t least = headerSize + kSquishXmsgSize;
  ReadBuffer& raw = out->bytes;
  raw.resize(std::max<std::size_t>(least, readAhead));
  std::size_t got = 0;
  if (sqd_->readAt(record.ofs, raw.data(), raw.size(), &got) != Error::kOk ||
      got < least) {
    raw.clear();
    return false;
  }
  raw.resize(got);
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  const SquishFrame frame = DecodeSquishFrame(bytes);
  if (readAhead != 0) {
    // The frame must end inside the file: shown by the read itself when it
    // reached that far, else by the file's size now.
    const std::uint64_t end =
        std::uint64_t{record.ofs} + headerSize + frame.frameLength;
    std::uint64_t size = std::uint64_t{record.ofs} + got;
    if (end > size && got == std::max<std::size_t>(least, readAhead) &&
        sqd_->size(&size) != Error::kOk)
      size = 0;
    limit = std::min<std::uint64_t>(header_.endFrame, size);
  }
  if (!SquishFrameInBounds(frame, record.ofs, header_, limit) ||
      !SquishMessageFrameValid(frame)) {
    raw.clear();
    return false;
  }
  const unsigned char* xmsg = bytes + headerSize;
  std::uint32_t claimed = 0;
  if (XmsgUid(xmsg, &claimed) && claimed != record.uid) {
    raw.clear();
    return false;
  }
  out->uid = record.uid;
  out->ofs = record.ofs;
  out->frame = frame;
  out->frameHeaderSize = header_.frameHeaderSize;
  std::memcpy(out->xmsg, xmsg, kSquishXmsgSize);
  return true;
}

std::uint32_t SquishBase::readAheadFor(std::uint32_t pos) const {
  // Enough for a message of a few lines when the layout gives no hint;
  // never more than a large message, so a header-only read stays cheap.
  constexpr std::uint32_t kDefault = 4096;
  constexpr std::uint32_t kMost = 64 * 1024;
  const std::uint32_t ofs = records_[pos].ofs;
  const std::uint32_t next = pos + 1 < records_.size() &&
                                     pos + 1 < header_.numMsg &&
                                     records_[pos + 1].ofs > ofs
                                 ? records_[pos + 1].ofs
                                 : header_.endFrame;
  if (next <= ofs) return kDefault;
  return std::min(next - ofs, kMost);
}

bool SquishBase::load(std::uint32_t number, SquishStored* out) {
  if (number == 0 || !refresh()) return false;
  if (number > header_.numMsg || number > records_.size()) return false;
  const std::uint32_t pos = number - 1;
  const std::uint64_t limit = header_.endFrame;
  const std::uint32_t ahead = readAheadFor(pos);
  std::uint32_t claimed = 0;
  const bool found = locate(records_[pos], limit, out, ahead);
  if (found && XmsgUid(out->xmsg, &claimed)) return true;
  // A writer may have moved this one message without changing the header
  // fields compared on refresh, or before adding others (the held index is
  // then only extended): look at its record once more. A frame whose XMSG
  // claims no UID could be another message that took the old frame, so
  // its record is checked too.
  SquishRecord fresh;
  if (!readRecord(pos, &fresh) || fresh == records_[pos]) return found;
  if (fresh.ofs != records_[pos].ofs) offsetsChanged();
  records_[pos] = fresh;
  return locate(fresh, limit, out, readAheadFor(pos));
}

bool SquishBase::loadContent(const SquishStored& m, std::string_view* ctrl,
                             std::string_view* body, ReadBuffer* storage) {
  const std::size_t skip = std::size_t{m.frameHeaderSize} + kSquishXmsgSize;
  const std::size_t n = m.frame.msgLength - kSquishXmsgSize;
  const char* data = nullptr;
  std::size_t got = 0;
  if (m.bytes.size() >= skip + n) {
    // Read with the frame's header.
    data = m.bytes.data() + skip;
    got = n;
  } else {
    storage->resize(n);
    if (sqd_->readAt(std::uint64_t{m.ofs} + skip, storage->data(), n, &got) !=
        Error::kOk)
      return false;
    data = storage->data();
  }
  // A file cut short since the message was located gives what is left.
  const std::size_t clen = std::min<std::size_t>(m.frame.clen, got);
  *ctrl = std::string_view(data, platform::BoundedLength(data, clen));
  const char* text = data + clen;
  *body = std::string_view(text, platform::BoundedLength(text, got - clen));
  return true;
}

// ---- Updates -------------------------------------------------------------

bool SquishBase::canUpdate() {
  if (!writable_) return false;
  if (refresh(/*measure=*/true) &&
      CheckSquishHeader(header_, fileSize_) == HeaderUse::kWritable &&
      records_.size() >= header_.numMsg)
    return true;
  // Read without the lock, the header may have been half written by
  // another process just then: decide again under the lock.
  Update u(*this);
  return prepare(u);
}

bool SquishBase::prepare(Update& u) {
  if (!writable_ || !u.locked() || !look(/*measure=*/true)) return false;
  if (CheckSquishHeader(header_, fileSize_) != HeaderUse::kWritable)
    return false;
  // Records missing under the count: a write would only bury the damage.
  if (records_.size() < header_.numMsg) return false;
  u.diskHeader = header_.raw;
  return finishCutKill(u);
}

// Under the lock, before any update: ends a kill that a crash cut short
// after the index records moved down. The blank records at the end of the
// count leave it, and a first or last frame that no record names any more
// (the killed one, already out of the chain) gives way to the first or last
// record's. The killed frame stays outside both chains, for a packer.
bool SquishBase::finishCutKill(Update& u) {
  std::uint32_t n = header_.numMsg;
  while (n > 0 && records_[n - 1].uid == kSquishBlankUid &&
         records_[n - 1].ofs == 0)
    --n;
  if (n == header_.numMsg) return true;
  SquishHeader h = header_;
  h.numMsg = n;
  h.highMsg = n;
  const auto named = [this, n](std::uint32_t ofs) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (records_[i].ofs == ofs) return true;
    return false;
  };
  // The chain runs in index order: its ends are the first and last
  // records'.
  if (!named(h.beginFrame)) h.beginFrame = n > 0 ? records_[0].ofs : 0;
  if (!named(h.lastFrame)) h.lastFrame = n > 0 ? records_[n - 1].ofs : 0;
  if (!writeHeader(&h, u) || !u.sync(*sqd_)) return false;
  header_ = h;
  noteSize();
  records_.resize(n);
  offsetsChanged();
  return true;
}

bool SquishBase::writeHeader(SquishHeader* header, Update& u) {
  EncodeSquishHeader(header);
  const auto before = u.diskHeader;
  if (!u.write(*sqd_, 0, header->raw.data(), header->raw.size(), before.data()))
    return false;
  u.diskHeader = header->raw;
  return true;
}

bool SquishBase::linkForward(std::uint32_t frameOfs, std::uint32_t value,
                             bool ours, Update& u) {
  if (!ours || frameOfs == value)
    return setLink(frameOfs, kSquishNextField, kSquishFrameMessage, 0, value,
                   u);
  unsigned char now[4];
  const unsigned char old[4] = {};
  platform::StoreLe32(now, value);
  return u.write(*sqd_, std::uint64_t{frameOfs} + kSquishNextField, now, 4,
                 old);
}

bool SquishBase::setLink(std::uint32_t frameOfs, std::uint32_t field,
                         std::uint16_t type, std::uint32_t expected,
                         std::uint32_t value, Update& u) {
  // A frame never links to itself; a chain that would make it do so is
  // already looped, and is left as it is.
  if (frameOfs == 0 || frameOfs == value) return true;
  const std::uint64_t limit =
      std::min<std::uint64_t>(header_.endFrame, fileSize_);
  SquishFrame frame;
  if (!readFrame(frameOfs, limit, &frame) || frame.type != type) return true;
  const std::uint32_t current =
      field == kSquishNextField ? frame.next : frame.prev;
  // A link that does not point where it should is left alone: fixing it
  // would be a guess about a chain some earlier writer broke.
  if (current != expected) return true;
  unsigned char now[4], old[4];
  platform::StoreLe32(now, value);
  platform::StoreLe32(old, expected);
  return u.write(*sqd_, std::uint64_t{frameOfs} + field, now, 4, old);
}

bool SquishBase::buildFreeList(std::uint64_t limit) {
  freeFrames_.clear();
  freeState_ = FreeState::kUnusable;
  // Every frame takes at least a frame header: more steps than that mean
  // a loop.
  const std::uint64_t maxFrames =
      (limit - kSquishHeaderSize) / kSquishFrameHeaderSize + 1;
  std::uint32_t prev = 0;
  std::uint32_t ofs = header_.freeFrame;
  for (std::uint64_t steps = 0; ofs != 0; ++steps) {
    SquishFrame frame;
    if (steps >= maxFrames || !readFrame(ofs, limit, &frame) ||
        frame.type != kSquishFrameFree || frame.prev != prev) {
      freeFrames_.clear();
      return false;
    }
    freeFrames_.push_back({ofs, frame.frameLength});
    prev = ofs;
    ofs = frame.next;
  }
  if (prev != header_.lastFreeFrame) {
    freeFrames_.clear();
    return false;
  }
  freeState_ = FreeState::kKnown;
  return true;
}

void SquishBase::offsetsChanged() {
  byOffset_.valid = false;
  byOffset_.passes = 0;
}

bool SquishBase::coversMessage(const FreeFrame& f) {
  const std::uint64_t end =
      std::uint64_t{f.ofs} + kSquishFrameHeaderSize + f.capacity;
  const auto inside = [&](std::uint32_t ofs) {
    return ofs > f.ofs && ofs < end;
  };
  for (const FreeFrame& other : freeFrames_)
    if (inside(other.ofs)) return true;
  const auto n = std::min<std::size_t>(records_.size(), header_.numMsg);
  // The offsets in file order answer in one search; they are sorted once
  // the index has held still for a few reuses (a sort costs several passes,
  // and another writer's change makes them sort again), and kept current
  // through this process's own appends and kills.
  constexpr int kPassesBeforeSort = 2;
  if (!byOffset_.valid && ++byOffset_.passes > kPassesBeforeSort) {
    byOffset_.sorted.resize(n);
    for (std::size_t i = 0; i < n; ++i) byOffset_.sorted[i] = records_[i].ofs;
    std::sort(byOffset_.sorted.begin(), byOffset_.sorted.end());
    byOffset_.valid = true;
  }
  if (byOffset_.valid && byOffset_.sorted.size() == n) {
    const auto& ofs = byOffset_.sorted;
    const auto after = std::upper_bound(ofs.begin(), ofs.end(), f.ofs);
    return after != ofs.end() && *after < end;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (inside(records_[i].ofs)) return true;
  return false;
}

SquishBase::Take SquishBase::takeFreeFrame(std::uint64_t need, SquishHeader* h,
                                           Update& u, FreeFrame* taken,
                                           SquishFrame* before) {
  if (h->freeFrame == 0) return Take::kNone;
  const std::uint64_t limit =
      std::min<std::uint64_t>(header_.endFrame, fileSize_);
  if (freeState_ == FreeState::kUnknown) buildFreeList(limit);
  if (freeState_ != FreeState::kKnown) return Take::kNone;
  // The smallest frame that fits wastes the least; frames are never split.
  std::size_t best = freeFrames_.size();
  for (;;) {
    best = freeFrames_.size();
    for (std::size_t i = 0; i < freeFrames_.size(); ++i) {
      if (freeFrames_[i].capacity < need) continue;
      if (best == freeFrames_.size() ||
          freeFrames_[i].capacity < freeFrames_[best].capacity)
        best = i;
    }
    if (best == freeFrames_.size()) return Take::kNone;
    // A stored length that reaches over a message the index names, or
    // over another free frame, is damage: writing there would overwrite
    // it. The frame is left as it is and not offered again from this list.
    if (!coversMessage(freeFrames_[best])) break;
    freeFrames_.erase(freeFrames_.begin() + static_cast<std::ptrdiff_t>(best));
  }
  const FreeFrame chosen = freeFrames_[best];

  // Its neighbours must point back at it, or unlinking would cut the chain.
  SquishFrame frame, prev, next;
  bool ok = readFrame(chosen.ofs, limit, &frame) &&
            frame.type == kSquishFrameFree &&
            frame.frameLength == chosen.capacity;
  if (ok)
    ok = frame.prev == 0
             ? h->freeFrame == chosen.ofs
             : readFrame(frame.prev, limit, &prev) &&
                   prev.type == kSquishFrameFree && prev.next == chosen.ofs;
  if (ok)
    ok = frame.next == 0
             ? h->lastFreeFrame == chosen.ofs
             : readFrame(frame.next, limit, &next) &&
                   next.type == kSquishFrameFree && next.prev == chosen.ofs;
  if (!ok) {
    freeState_ = FreeState::kUnusable;
    freeFrames_.clear();
    return Take::kNone;
  }
  // Unlinked first, and the header written: a crash from here on only
  // leaves this frame outside both chains.
  if (!setLink(frame.prev, kSquishNextField, kSquishFrameFree, chosen.ofs,
               frame.next, u) ||
      !setLink(frame.next, kSquishPrevField, kSquishFrameFree, chosen.ofs,
               frame.prev, u))
    return Take::kFailed;
  const SquishHeader old = *h;
  if (frame.prev == 0) h->freeFrame = frame.next;
  if (frame.next == 0) h->lastFreeFrame = frame.prev;
  if (!h->sameLayout(old) && !writeHeader(h, u)) return Take::kFailed;
  freeFrames_.erase(freeFrames_.begin() + static_cast<std::ptrdiff_t>(best));
  *taken = chosen;
  *before = frame;
  return Take::kTaken;
}

bool SquishBase::placeFrame(std::uint64_t need, SquishHeader* h, Update& u,
                            Placement* place) {
  FreeFrame taken{};
  SquishFrame before;
  switch (takeFreeFrame(need, h, u, &taken, &before)) {
    case Take::kFailed:
      return false;
    case Take::kTaken:
      place->ofs = taken.ofs;
      place->capacity = taken.capacity;
      place->reused = true;
      EncodeSquishFrame(before, place->oldHeader);
      return true;
    case Take::kNone:
      break;
  }
  if (std::uint64_t{h->endFrame} + kSquishFrameHeaderSize + need >
      kMaxFileOffset)
    return false;
  place->ofs = h->endFrame;
  place->capacity = static_cast<std::uint32_t>(need);
  place->reused = false;
  return true;
}

bool SquishBase::writeFrame(const Placement& place, const SquishFrame& frame,
                            const MsgHeader& header, std::uint32_t uid,
                            SquishPart ctrl, SquishPart body, Update& u) {
  // Every byte is set below: frame header, XMSG (cleared first: its
  // fields need not cover it), the parts (msgLength covers exactly those).
  std::vector<unsigned char, UninitializedAllocator<unsigned char>> buf(
      kSquishFrameHeaderSize + frame.msgLength);
  EncodeSquishFrame(frame, buf.data());
  unsigned char* p = buf.data() + kSquishFrameHeaderSize;
  std::memset(p, 0, kSquishXmsgSize);
  HeaderToXmsg(header, uid, p);
  p += kSquishXmsgSize;
  for (const SquishPart& part : {ctrl, body}) {
    if (!part.bytes.empty())
      std::memcpy(p, part.bytes.data(), part.bytes.size());
    p += part.bytes.size();
    if (part.nul) *p++ = 0;
  }
  // A reused frame gets its old header back if the update fails; what it
  // held beyond that was free space.
  return u.write(*sqd_, place.ofs, buf.data(), buf.size(),
                 place.reused ? place.oldHeader : nullptr,
                 sizeof place.oldHeader);
}

bool SquishBase::releaseFrame(std::uint32_t ofs, const SquishFrame& frame,
                              SquishHeader* h, Update& u) {
  SquishFrame freed = frame;
  freed.type = kSquishFrameFree;
  freed.msgLength = 0;
  freed.clen = 0;
  freed.next = 0;
  freed.prev = 0;
  const std::uint64_t limit =
      std::min<std::uint64_t>(header_.endFrame, fileSize_);
  const std::uint32_t tail = h->lastFreeFrame;
  bool link = true;
  if (tail != 0) {
    SquishFrame last;
    link = tail != ofs && readFrame(tail, limit, &last) &&
           last.type == kSquishFrameFree && last.next == 0;
    if (link) freed.prev = tail;
  }
  unsigned char now[kSquishFrameHeaderSize], old[kSquishFrameHeaderSize];
  EncodeSquishFrame(freed, now);
  EncodeSquishFrame(frame, old);
  if (!u.write(*sqd_, ofs, now, sizeof now, old)) return false;
  // A tail that is not a proper end leaves the frame outside the chain: a
  // packer recovers the space, and the chain stays as it was.
  if (!link) return true;
  if (tail != 0) {
    // Just read under the lock as a free frame with no forward link: it
    // gets this one without being read again.
    unsigned char link4[4];
    const unsigned char empty[4] = {};
    platform::StoreLe32(link4, ofs);
    if (!u.write(*sqd_, std::uint64_t{tail} + kSquishNextField, link4,
                 sizeof link4, empty))
      return false;
  } else {
    h->freeFrame = ofs;
  }
  h->lastFreeFrame = ofs;
  if (freeState_ == FreeState::kKnown)
    freeFrames_.push_back({ofs, frame.frameLength});
  return true;
}

bool SquishBase::recordForUpdate(std::uint32_t uid, std::uint32_t* pos,
                                 SquishStored* out) {
  const std::int64_t found = find(uid);
  if (found < 0) return false;
  const auto p = static_cast<std::uint32_t>(found);
  SquishRecord disk;
  if (!readRecord(p, &disk) || disk.uid != uid) return false;
  if (disk.ofs != records_[p].ofs) offsetsChanged();
  records_[p] = disk;
  const std::uint64_t limit =
      std::min<std::uint64_t>(header_.endFrame, fileSize_);
  if (!locate(disk, limit, out)) return false;
  *pos = p;
  return true;
}

bool SquishBase::append(const MsgHeader& header, SquishPart ctrl,
                        SquishPart body, std::uint32_t* newUid) {
  Update u(*this);
  if (!prepare(u)) return false;
  SquishHeader h = header_;
  const std::uint64_t need =
      std::uint64_t{kSquishXmsgSize} + ctrl.size() + body.size();
  if (need > kMaxFileOffset) return false;
  const std::uint32_t uid = h.uid;
  // The base header as this process's last append left it: the last frame
  // is still the one written then, and its forward link still empty.
  const bool before = appendedFrame_ != 0 && u.diskHeader == appendedHeader_ &&
                      h.lastFrame == appendedFrame_;

  Placement place;
  if (!placeFrame(need, &h, u, &place)) return false;
  SquishFrame frame;
  frame.prev = h.lastFrame == place.ofs ? 0 : h.lastFrame;
  frame.frameLength = place.capacity;
  frame.msgLength = static_cast<std::uint32_t>(need);
  frame.clen = static_cast<std::uint32_t>(ctrl.size());
  // The whole frame first: nothing points to it yet.
  if (!writeFrame(place, frame, header, uid, ctrl, body, u) || !u.sync(*sqd_))
    return false;
  // Then its record past the count, which readers ignore until the header
  // covers it.
  const SquishRecord record{place.ofs, uid, SquishIndexHash(header)};
  unsigned char rec[kSquishRecordSize];
  EncodeSquishRecord(record, rec);
  if (!u.write(*sqi_, RecordOffset(h.numMsg), rec, sizeof rec, nullptr) ||
      !u.sync(*sqi_))
    return false;
  // The header makes it a message.
  const std::uint32_t oldLast = h.lastFrame;
  h.numMsg += 1;
  h.highMsg += 1;
  h.uid += 1;
  h.lastFrame = place.ofs;
  if (h.beginFrame == 0) h.beginFrame = place.ofs;
  if (!place.reused)
    h.endFrame = place.ofs + kSquishFrameHeaderSize + place.capacity;
  if (!writeHeader(&h, u)) return false;
  u.commit();
  // Last the forward link; until it is there the message is still reached
  // through the index and by walking backwards.
  if (!u.sync(*sqd_) || !linkForward(oldLast, place.ofs, before, u)) {
    u.markFailed();
  } else {
    appendedHeader_ = h.raw;
    appendedFrame_ = place.ofs;
  }
  header_ = h;
  fileSize_ = std::max<std::uint64_t>(fileSize_, h.endFrame);
  records_.push_back(record);
  if (byOffset_.valid) {
    auto& ofs = byOffset_.sorted;
    ofs.insert(std::upper_bound(ofs.begin(), ofs.end(), record.ofs),
               record.ofs);
  }
  if (known_) {
    // The frame written reaches the end frame, and the last record is
    // this one: a count later in this call reads neither again.
    noteSize();
    tailEpoch_ = lookEpoch_;
    tailFor_ = tailCount_ = h.numMsg;
  }
  if (newUid != nullptr) *newUid = uid;
  return true;
}

bool SquishBase::replace(std::uint32_t uid, const MsgHeader& header,
                         SquishPart ctrl, SquishPart body) {
  Update u(*this);
  if (!prepare(u)) return false;
  std::uint32_t pos = 0;
  SquishStored old;
  if (!recordForUpdate(uid, &pos, &old)) return false;
  SquishHeader h = header_;
  const std::uint64_t need =
      std::uint64_t{kSquishXmsgSize} + ctrl.size() + body.size();
  if (need > kMaxFileOffset) return false;

  // The new version goes into another frame: the old one stays a complete
  // message until nothing points to it.
  Placement place;
  if (!placeFrame(need, &h, u, &place)) return false;
  // Its links are the old frame's; in a chain some earlier writer looped
  // they could name the new frame itself, which no frame may.
  SquishFrame frame;
  frame.prev = old.frame.prev == place.ofs ? 0 : old.frame.prev;
  frame.next = old.frame.next == place.ofs ? 0 : old.frame.next;
  frame.frameLength = place.capacity;
  frame.msgLength = static_cast<std::uint32_t>(need);
  frame.clen = static_cast<std::uint32_t>(ctrl.size());
  if (!writeFrame(place, frame, header, uid, ctrl, body, u) || !u.sync(*sqd_))
    return false;
  // end_frame moves before anything points past the old end.
  if (!place.reused) {
    h.endFrame = place.ofs + kSquishFrameHeaderSize + place.capacity;
    if (!writeHeader(&h, u) || !u.sync(*sqd_)) return false;
  }
  // The switch: readers that go through the index now see the new version.
  const SquishRecord record{place.ofs, uid, SquishIndexHash(header)};
  unsigned char now[kSquishRecordSize], was[kSquishRecordSize];
  EncodeSquishRecord(record, now);
  EncodeSquishRecord(records_[pos], was);
  if (!u.write(*sqi_, RecordOffset(pos), now, sizeof now, was) ||
      !u.sync(*sqi_))
    return false;
  u.commit();
  records_[pos] = record;
  offsetsChanged();

  // Then the chain, and only then is the old frame freed.
  bool ok = setLink(old.frame.prev, kSquishNextField, kSquishFrameMessage,
                    old.ofs, place.ofs, u) &&
            setLink(old.frame.next, kSquishPrevField, kSquishFrameMessage,
                    old.ofs, place.ofs, u);
  if (ok && (h.beginFrame == old.ofs || h.lastFrame == old.ofs)) {
    if (h.beginFrame == old.ofs) h.beginFrame = place.ofs;
    if (h.lastFrame == old.ofs) h.lastFrame = place.ofs;
    ok = writeHeader(&h, u);
  }
  ok = ok && u.sync(*sqd_) && releaseFrame(old.ofs, old.frame, &h, u) &&
       writeHeader(&h, u);
  if (!ok) u.markFailed();
  header_ = h;
  fileSize_ = std::max<std::uint64_t>(fileSize_, h.endFrame);
  noteSize();
  return true;
}

bool SquishBase::rewriteHeader(std::uint32_t uid, const MsgHeader& header) {
  Update u(*this);
  if (!prepare(u)) return false;
  std::uint32_t pos = 0;
  SquishStored old;
  if (!recordForUpdate(uid, &pos, &old)) return false;
  unsigned char xmsg[kSquishXmsgSize];
  HeaderToXmsg(header, uid, xmsg);
  if (!u.write(*sqd_, std::uint64_t{old.ofs} + kSquishFrameHeaderSize, xmsg,
               sizeof xmsg, old.xmsg))
    return false;
  u.commit();
  // A stale hash only slows a search by name; it is fixed here right after.
  const std::uint32_t hash = SquishIndexHash(header);
  unsigned char raw[4];
  platform::StoreLe32(raw, hash);
  if (!u.write(*sqi_, RecordOffset(pos) + 8, raw, sizeof raw, nullptr))
    u.markFailed();
  records_[pos].hash = hash;
  return true;
}

bool SquishBase::kill(std::uint32_t number) {
  Update u(*this);
  if (!prepare(u)) return false;
  SquishHeader h = header_;
  if (number == 0 || number > h.numMsg) return false;
  const std::uint32_t pos = number - 1;
  const std::uint32_t moved = h.numMsg - pos;
  const std::size_t bytes = std::size_t{moved} * kSquishRecordSize;
  // The records from this one to the last, as they are on disk now (and
  // so what a failed update puts back), then a blank one: from its second
  // record on, the buffer holds the tail as the kill leaves it.
  std::vector<unsigned char, UninitializedAllocator<unsigned char>>& was =
      killTail_;
  was.resize(bytes + kSquishRecordSize);
  if (sqi_ == nullptr ||
      !ReadExact(*sqi_, RecordOffset(pos), was.data(), bytes))
    return false;
  EncodeSquishRecord(kSquishBlankRecord, was.data() + bytes);
  const unsigned char* const now = was.data() + kSquishRecordSize;
  const auto recordAt = [&was](std::uint32_t i) {
    return DecodeSquishRecord(was.data() + std::size_t{i} * kSquishRecordSize);
  };
  SquishStored old;
  const std::uint64_t limit =
      std::min<std::uint64_t>(header_.endFrame, fileSize_);
  if (!locate(recordAt(0), limit, &old)) return false;

  // The chain runs in index order, so the records name the neighbours: a
  // frame's own links may be stale (an append cut short before its
  // forward link leaves the last frame's next at 0).
  const std::uint32_t before = pos > 0 ? records_[pos - 1].ofs : 0;
  const std::uint32_t after = moved > 1 ? recordAt(1).ofs : 0;
  // Out of the chain first: the index still reaches it meanwhile.
  if (!setLink(before, kSquishNextField, kSquishFrameMessage, old.ofs, after,
               u) ||
      !setLink(after, kSquishPrevField, kSquishFrameMessage, old.ofs, before,
               u))
    return false;
  // Then out of the index in one write: later records move down one, and
  // the freed last slot is blanked.
  if (!u.writeOverKept(*sqi_, RecordOffset(pos), now, bytes, was.data()) ||
      !u.sync(*sqi_))
    return false;
  h.numMsg -= 1;
  h.highMsg -= 1;
  if (h.beginFrame == old.ofs) h.beginFrame = pos > 0 ? records_[0].ofs : after;
  if (h.lastFrame == old.ofs)
    h.lastFrame = moved > 1 ? recordAt(moved - 1).ofs : before;
  if (!releaseFrame(old.ofs, old.frame, &h, u) || !writeHeader(&h, u))
    return false;
  u.commit();
  if (!u.sync(*sqd_)) u.markFailed();
  header_ = h;
  noteSize();
  // The table takes the moved records as they were read.
  if (byOffset_.valid) {
    auto& ofs = byOffset_.sorted;
    const auto at = std::lower_bound(ofs.begin(), ofs.end(), old.ofs);
    if (at != ofs.end() && *at == old.ofs)
      ofs.erase(at);
    else
      offsetsChanged();
  }
  records_.resize(h.numMsg);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(records_.data() + pos, now, bytes - kSquishRecordSize);
  } else {
    for (std::uint32_t i = 1; i < moved; ++i)
      records_[pos + i - 1] = recordAt(i);
  }
  return true;
}

}  // namespace msgbase
