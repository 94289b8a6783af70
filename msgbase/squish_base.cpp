#include "msgbase/squish_base.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "msgbase/base_swap.h"
#include "msgbase/call_epoch.h"
#include "msgbase/file_names.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::Create;
using platform::Error;
using platform::File;

static_assert(sizeof(SquishRecord) == kSquishRecordSize &&
                  std::is_trivially_copyable_v<SquishRecord>,
              "index records are read straight into memory");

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

// ---- Opening -------------------------------------------------------------

SquishBase::SquishBase(std::unique_ptr<File> sqd, std::unique_ptr<File> sqi,
                       bool writable)
    : sqd_(std::move(sqd)), sqi_(std::move(sqi)), writable_(writable) {}

SquishBase::~SquishBase() = default;

std::shared_ptr<SquishBase> SquishBase::Open(platform::FileSystem& fs,
                                             const std::string& path,
                                             bool create) {
  std::shared_ptr<SquishBase> base = OpenFiles(fs, path, create);
  if (base) return base;
  // A dead header beside the marker of a swap: a repair or pack died while
  // it put the rebuilt files in place (or is doing it now). Finishing the
  // swap gives the base back.
  const std::vector<std::string> paths =
      SquishFilePaths(fs, path, {"sqd", "sqi"});
  if (!FinishInterruptedSwap(fs, path, SquishSwapFiles(paths[1], paths[0]),
                             kSquishDeadBytes))
    return nullptr;
  return OpenFiles(fs, path, create);
}

std::shared_ptr<SquishBase> SquishBase::OpenFiles(platform::FileSystem& fs,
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
  if (!platform::ReadExact(*sqd, 0, raw, sizeof raw) ||
      sqd->size(&size) != Error::kOk)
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
  base->fs_ = &fs;
  base->basePath_ = path;
  base->sqdPath_ = sqdPath;
  base->sqiPath_ = sqiPath;
  return base;
}

bool SquishBase::followReplaced() {
  if (updating_ || fs_ == nullptr) return false;
  FinishInterruptedSwap(*fs_, basePath_, SquishSwapFiles(sqiPath_, sqdPath_),
                        kSquishDeadBytes);
  if (!NamesAnotherFile(*fs_, *sqd_, sqdPath_)) return false;
  std::unique_ptr<File> sqd, sqi;
  if (fs_->open(sqdPath_, {writable_, Create::kNever}, &sqd) != Error::kOk)
    return false;
  const Error e = fs_->open(sqiPath_, {writable_, Create::kNever}, &sqi);
  if (e != Error::kOk && !(e == Error::kNotFound && !writable_)) return false;
  sqd_ = std::move(sqd);
  sqi_ = std::move(sqi);
  ++files_;
  forget();
  return true;
}

// ---- Updates ---------------------------------------------------------------

bool SquishBase::append(const MsgHeader& header, SquishPart ctrl,
                        SquishPart body, std::uint32_t* newUid) {
  return onCurrentFiles([&] { return appendHere(header, ctrl, body, newUid); });
}

bool SquishBase::replace(std::uint32_t uid, const MsgHeader& header,
                         SquishPart ctrl, SquishPart body) {
  return onCurrentFiles([&] { return replaceHere(uid, header, ctrl, body); });
}

bool SquishBase::rewriteHeader(std::uint32_t uid, const MsgHeader& header) {
  return onCurrentFiles([&] { return rewriteHeaderHere(uid, header); });
}

bool SquishBase::kill(std::uint32_t number) {
  if (killHere(number)) return true;
  // Numbers move when a pack drops messages, UIDs do not: the message the
  // number named in the index held is found again in the new files.
  if (number == 0 || number > records_.size()) return false;
  const std::uint32_t uid = records_[number - 1].uid;
  if (!followReplaced()) return false;
  const std::uint32_t now = numberOf(uid, false);
  return now != 0 && killHere(now);
}

// ---- Keeping the header and index current --------------------------------

bool SquishBase::readHeaderOnly(SquishHeader* header) {
  unsigned char raw[kSquishHeaderSize];
  if (!platform::ReadExact(*sqd_, 0, raw, sizeof raw)) return false;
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
  if (!looked()) return look(measure) || (followReplaced() && look(measure));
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
  if (sqi_ == nullptr ||
      !platform::ReadExact(*sqi_, SquishIndexOffset(pos), raw, sizeof raw))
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
  if (!platform::ReadExact(*sqi_, SquishIndexOffset(first), out->data(),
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
      CheckSquishHeader(fresh, kSquishHeaderSize) == HeaderUse::kDamaged) {
    if (followReplaced()) return count();
    return known_ ? withoutBlankTail(header_.numMsg) : 0;
  }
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

void SquishBase::offsetsChanged() {
  byOffset_.valid = false;
  byOffset_.passes = 0;
}

// ---- Reading a message ---------------------------------------------------

bool SquishBase::readFrame(std::uint32_t ofs, std::uint64_t limit,
                           SquishFrame* out) {
  unsigned char raw[kSquishFrameHeaderSize];
  if (ofs < kSquishHeaderSize || ofs >= header_.endFrame ||
      !platform::ReadExact(*sqd_, ofs, raw, sizeof raw))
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
  out->files = files_;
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
    // Located in files since replaced: its offset means nothing in these.
    if (m.files != files_) return false;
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

}  // namespace msgbase
