#include "msgbase/jam_base.h"

#include <algorithm>
#include <cstring>

#include "msgbase/call_epoch.h"
#include "msgbase/file_names.h"
#include "msgbase/update_journal.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::Create;
using platform::Error;
using platform::File;

// Offsets and lengths are 32-bit on disk.
constexpr std::uint64_t kMaxFileOffset = 0xFFFFFFFFu;
// Index records read per call while loading the index.
constexpr std::uint64_t kRecordsPerRead = 4096;
// Lengths beyond these are damage, not mail: they are not allocated.
constexpr std::uint32_t kMaxSubfieldBytes = 16u << 20;
constexpr std::uint32_t kMaxTextBytes = 64u << 20;
// Where the attribute lies in a message header.
constexpr std::uint64_t kJamAttributeOffset = 52;
// Bytes read at once for one header: the fixed part and the subfields of
// most messages.
constexpr std::uint64_t kHeaderReadBytes = 1024;
// Texts up to this length are read without asking for the file's size.
constexpr std::uint32_t kTextReadUnchecked = 1u << 20;
// Bytes of the header file read at once when many headers are looked at.
constexpr std::uint64_t kHeaderSpanBytes = 256u << 10;
// How long after its stamp a file may still change without the stamp
// showing it (see JamBase::racy).
constexpr std::int64_t kCoarseStepNs = 10'000'000;
constexpr std::int64_t kFineRacyNs = 100'000'000;
constexpr std::int64_t kCoarseRacyNs = 3'000'000'000;

bool ReadExact(File& file, std::uint64_t offset, void* buffer, std::size_t n) {
  std::size_t got = 0;
  return file.readAt(offset, buffer, n, &got) == Error::kOk && got == n;
}

std::uint64_t RecordOffset(std::uint64_t pos) {
  return pos * kJamIndexRecordSize;
}

// Every subfield keeps its type and length: a write of the new bytes over
// the old, torn half-way, still parses into the same subfields.
bool SameShape(const std::vector<JamSubfield>& a,
               const std::vector<JamSubfield>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].loId != b[i].loId || a[i].hiId != b[i].hiId ||
        a[i].data.size() != b[i].data.size())
      return false;
  return true;
}

// Makes the files of a new, empty base: the index and the text file
// first, then the header file, which appears complete or not at all (made
// under a temporary name and linked into place), so that a concurrent
// opener never sees half a header and two creators cannot both win.
bool CreateBase(platform::FileSystem& fs, const std::string& jhrPath,
                const std::string& jdtPath, const std::string& jdxPath,
                std::uint32_t now) {
  for (const std::string* p : {&jdxPath, &jdtPath}) {
    std::unique_ptr<File> file;
    if (fs.open(*p, {true, Create::kIfMissing}, &file) != Error::kOk)
      return false;
  }
  const JamBaseHeader header = NewJamBaseHeader(now);
  return PublishNewFile(fs, jhrPath, header.raw.data(), header.raw.size());
}

}  // namespace

// One locked update of the base (see UpdateJournal). After commit() the
// change is in the base (the index says so) and later failures only leave a
// dead copy unmarked, a reply link stale or the base header's hints behind,
// none of which a reader trusts.
class JamBase::Update : public UpdateJournal {
 public:
  explicit Update(JamBase& base) : UpdateJournal(*base.jhr_), base_(base) {}
  ~Update() {
    // A change of ours is no change by another program: the files' times
    // are taken again, so that the next refresh does not re-read them all.
    switch (finish()) {
      case Outcome::kFailed:
        base_.forget();
        break;
      case Outcome::kWritten:
        base_.ownChange();
        break;
      case Outcome::kUntouched:
        break;
    }
  }

  // Sizes of the files, measured under the lock.
  std::uint64_t jhrSize = 0, jdtSize = 0;

 private:
  JamBase& base_;
};

// ---- Opening ---------------------------------------------------------------

JamBase::JamBase(platform::FileSystem& fs, platform::Clock& clock, bool echo)
    : fs_(fs), clock_(clock), echo_(echo) {}

JamBase::~JamBase() = default;

std::shared_ptr<JamBase> JamBase::Open(platform::FileSystem& fs,
                                       platform::Clock& clock,
                                       const std::string& path, bool create,
                                       bool echo) {
  std::shared_ptr<JamBase> base(new JamBase(fs, clock, echo));
  base->jhrPath_ = JamFilePath(fs, path, "jhr");
  base->jdtPath_ = JamFilePath(fs, path, "jdt");
  base->jdxPath_ = JamFilePath(fs, path, "jdx");
  platform::FileInfo info;
  if (create && fs.stat(base->jhrPath_, &info) == Error::kNotFound &&
      !CreateBase(fs, base->jhrPath_, base->jdtPath_, base->jdxPath_,
                  base->now()))
    return nullptr;
  // A file refused for writing is read only: the base can still be read.
  const auto open = [&](const std::string& p, std::unique_ptr<File>* f) {
    Error e = fs.open(p, {base->writable_, Create::kNever}, f);
    if (e == Error::kAccess && base->writable_) {
      e = fs.open(p, {false, Create::kNever}, f);
      if (e == Error::kOk) base->writable_ = false;
    }
    return e == Error::kOk;
  };
  if (!open(base->jhrPath_, &base->jhr_) ||
      !open(base->jdtPath_, &base->jdt_) || !open(base->jdxPath_, &base->jdx_))
    return nullptr;
  // A read-only file anywhere makes every file read only for us.
  if (!base->writable_) {
    for (auto* p : {&base->jhr_, &base->jdt_, &base->jdx_}) p->reset();
    if (!open(base->jhrPath_, &base->jhr_) ||
        !open(base->jdtPath_, &base->jdt_) ||
        !open(base->jdxPath_, &base->jdx_))
      return nullptr;
  }
  if (!base->refresh(false)) return nullptr;
  return base;
}

// ---- Keeping the index current ---------------------------------------------

std::uint32_t JamBase::now() {
  const platform::LocalTime t = clock_.localNow();
  return JamDateOf(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool JamBase::readBaseHeader(JamBaseHeader* out) {
  unsigned char raw[kJamBaseHeaderSize];
  if (!ReadExact(*jhr_, 0, raw, sizeof raw) || !JamSignatureAt(raw))
    return false;
  *out = DecodeJamBaseHeader(raw);
  return true;
}

bool JamBase::readIndex(std::uint64_t jdxSize,
                        std::vector<JamIndexRecord>* out) {
  // Whole records only: a partial one at the end is a torn write.
  const std::uint64_t n = jdxSize / kJamIndexRecordSize;
  out->clear();
  out->reserve(static_cast<std::size_t>(n));
  std::vector<unsigned char> buf;
  for (std::uint64_t done = 0; done < n;) {
    const std::uint64_t step = std::min(n - done, kRecordsPerRead);
    buf.resize(static_cast<std::size_t>(step * kJamIndexRecordSize));
    if (!ReadExact(*jdx_, RecordOffset(done), buf.data(), buf.size()))
      return false;
    for (std::size_t i = 0; i < step; ++i)
      out->push_back(
          DecodeJamIndexRecord(buf.data() + i * kJamIndexRecordSize));
    done += step;
  }
  return true;
}

void JamBase::markLive(const std::vector<std::uint32_t>& positions,
                       std::uint64_t jhrSize) {
  // Headers lie back to back in the order of their records: one read of a
  // span serves every header in it, where a read per header would cost a
  // call per message.
  std::unique_ptr<unsigned char[]> span;
  std::uint64_t spanStart = 0;
  std::size_t spanLength = 0;
  for (const std::uint32_t pos : positions) {
    const JamIndexRecord& record = records_[pos];
    const std::uint64_t ofs = record.hdrOffset;
    bool live = false;
    if (record.hdrOffset != kJamNone && ofs >= kJamBaseHeaderSize &&
        ofs + kJamMsgHeaderSize <= jhrSize) {
      if (ofs < spanStart || ofs + kJamMsgHeaderSize > spanStart + spanLength) {
        if (span == nullptr) span.reset(new unsigned char[kHeaderSpanBytes]);
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(kHeaderSpanBytes, jhrSize - ofs));
        if (jhr_->readAt(ofs, span.get(), n, &spanLength) != Error::kOk)
          spanLength = 0;
        spanStart = ofs;
      }
      // Other software counts a header of another layout as a message; it
      // just cannot be opened.
      if (ofs + kJamMsgHeaderSize <= spanStart + spanLength)
        live = (platform::LoadLe32(span.get() + (ofs - spanStart) +
                                   kJamAttributeOffset) &
                kJamAttrDeleted) == 0;
    }
    liveFlag_[pos] = live;
  }
}

void JamBase::rebuildLive() {
  live_.clear();
  live_.reserve(liveFlag_.size());
  for (std::size_t i = 0; i < liveFlag_.size(); ++i)
    if (liveFlag_[i]) live_.push_back(static_cast<std::uint32_t>(i));
}

bool JamBase::stampOf(File& file, const std::string& path, FileStamp* out) {
  platform::FileInfo info;
  if (file.info(&info) != Error::kOk && fs_.stat(path, &info) != Error::kOk)
    return false;
  *out = FileStamp{info.size, info.mtimeNs};
  return true;
}

void JamBase::stampFiles() {
  if (!stampOf(*jhr_, jhrPath_, &jhrStamp_) ||
      !stampOf(*jdx_, jdxPath_, &jdxStamp_))
    forget();
}

bool JamBase::racy(const FileStamp& stamp) {
  // File systems stamp with a coarse clock: a change that lands in the tick
  // of the time we saw leaves that time as it was. Whole 10 ms (or no
  // fraction at all) come from file systems that keep seconds or
  // hundredths, where the tick is up to two seconds.
  const std::int64_t now = clock_.nanosecondsSince1970();
  const std::int64_t margin =
      stamp.mtimeNs % kCoarseStepNs != 0 ? kFineRacyNs : kCoarseRacyNs;
  return stamp.mtimeNs + margin >= now;
}

bool JamBase::looked() const {
  const std::uint64_t epoch = CurrentCallEpoch();
  return known_ && epoch != 0 && epoch == lookEpoch_;
}

bool JamBase::refresh(bool force) {
  // Inside the exported call that looked last, that look (and what our own
  // updates since wrote into it) serves: the next call looks again.
  if (!force && looked()) return true;
  return look(force);
}

bool JamBase::look(bool force) {
  lookEpoch_ = 0;
  JamBaseHeader fresh;
  if (!readBaseHeader(&fresh)) return false;
  // The stamps before the index: a change while reading moves them on, and
  // the next look sees the difference.
  FileStamp jhr, jdx;
  if (!stampOf(*jhr_, jhrPath_, &jhr) || !stampOf(*jdx_, jdxPath_, &jdx))
    return false;
  if (!force && known_ && fresh.modCounter == header_.modCounter &&
      JamBaseNumber(fresh) == JamBaseNumber(header_) && jhr == jhrStamp_ &&
      jdx == jdxStamp_) {
    header_ = fresh;
    // Nobody has changed the base since we last read it, as far as the
    // counter and the stamps can tell; where the stamps cannot tell yet
    // (our own change is in the same tick), the index is read once the tick
    // is over, or after a run of our own changes.
    if (trust_ == Trust::kSettled ||
        (trust_ == Trust::kOwn && trustedLooks_ < kTrustedLooks &&
         (racy(jhr) || racy(jdx)))) {
      if (trust_ == Trust::kOwn) ++trustedLooks_;
      lookEpoch_ = CurrentCallEpoch();
      return true;
    }
  }
  if (!reread(fresh, jhr, jdx)) return false;
  lookEpoch_ = CurrentCallEpoch();
  return true;
}

bool JamBase::reread(const JamBaseHeader& fresh, const FileStamp& jhr,
                     const FileStamp& jdx) {
  std::vector<JamIndexRecord> records;
  if (!readIndex(jdx.size, &records)) {
    known_ = false;
    return false;
  }
  // Headers are looked at again only where something may have changed
  // them: a record that differs or is new. Every header is, unless the
  // other writers' changes were appends only: ModCounter raised once per
  // new record (a program that marks a header deleted in place raises it
  // without adding one), and a header file that did not shrink.
  const std::uint32_t changes = fresh.modCounter - header_.modCounter;
  const std::size_t added =
      records.size() > records_.size() ? records.size() - records_.size() : 0;
  const bool all = !known_ || records.size() < records_.size() ||
                   (changes != 0 && changes != added) ||
                   jhr.size < jhrStamp_.size;
  std::vector<std::uint32_t> check;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (all || i >= records_.size() || !(records_[i] == records[i]))
      check.push_back(static_cast<std::uint32_t>(i));
  if (!check.empty() || records.size() != records_.size()) {
    records_ = std::move(records);
    liveFlag_.resize(records_.size());
    markLive(check, jhr.size);
    rebuildLive();
  }
  header_ = fresh;
  jhrStamp_ = jhr;
  jdxStamp_ = jdx;
  // Read within the tick of a change, the index may miss a later change in
  // the same tick: the next look reads it again.
  trust_ = racy(jhr) || racy(jdx) ? Trust::kRacy : Trust::kSettled;
  trustedLooks_ = 0;
  known_ = true;
  return true;
}

void JamBase::ownChange() {
  stampFiles();
  if (known_) trust_ = Trust::kOwn;
}

std::uint32_t JamBase::count() {
  if (!refresh(false) && !known_) return 0;
  return static_cast<std::uint32_t>(live_.size());
}

std::uint32_t JamBase::uidOf(std::uint32_t number) {
  if (number == 0 || (!refresh(false) && !known_) || number > live_.size())
    return 0;
  const std::uint64_t uid =
      std::uint64_t{JamBaseNumber(header_)} + live_[number - 1];
  return uid > kMaxFileOffset ? 0 : static_cast<std::uint32_t>(uid);
}

std::uint32_t JamBase::numberOf(std::uint32_t uid, bool previous) {
  if (uid == 0 || (!refresh(false) && !known_)) return 0;
  const std::uint32_t base = JamBaseNumber(header_);
  if (uid < base) return 0;
  const std::uint32_t pos = uid - base;
  const auto above = std::upper_bound(live_.begin(), live_.end(), pos);
  const auto atOrBelow = static_cast<std::uint32_t>(above - live_.begin());
  if (previous) return atOrBelow;
  return atOrBelow > 0 && live_[atOrBelow - 1] == pos ? atOrBelow : 0;
}

// ---- Reading a message -----------------------------------------------------

bool JamBase::locate(std::uint32_t pos, const JamIndexRecord& record,
                     std::uint64_t jhrSize, JamStored* out) {
  const std::uint64_t ofs = record.hdrOffset;
  if (record.hdrOffset == kJamNone || ofs < kJamBaseHeaderSize ||
      ofs + kJamMsgHeaderSize > jhrSize)
    return false;
  // The fixed part and, in the same call, the subfields of most headers.
  std::string raw(static_cast<std::size_t>(
                      std::min<std::uint64_t>(kHeaderReadBytes, jhrSize - ofs)),
                  '\0');
  std::size_t got = 0;
  if (jhr_->readAt(ofs, raw.data(), raw.size(), &got) != Error::kOk ||
      got < kJamMsgHeaderSize)
    return false;
  const JamMsgHeader h =
      DecodeJamMsgHeader(reinterpret_cast<const unsigned char*>(raw.data()));
  if (!JamMsgHeaderKnown(h) || (h.attribute & kJamAttrDeleted) != 0)
    return false;
  if (h.subfieldLen > kMaxSubfieldBytes ||
      ofs + kJamMsgHeaderSize + h.subfieldLen > jhrSize)
    return false;
  const std::size_t total = kJamMsgHeaderSize + std::size_t{h.subfieldLen};
  raw.resize(total);
  if (got < total &&
      !ReadExact(*jhr_, ofs + got, raw.data() + got, total - got))
    return false;
  const std::uint64_t uid = std::uint64_t{JamBaseNumber(header_)} + pos;
  if (uid > kMaxFileOffset) return false;
  out->uid = static_cast<std::uint32_t>(uid);
  out->pos = pos;
  out->record = record;
  out->header = h;
  out->subfields = DecodeJamSubfields(
      reinterpret_cast<const unsigned char*>(raw.data()) + kJamMsgHeaderSize,
      h.subfieldLen);
  out->raw = std::move(raw);
  return true;
}

bool JamBase::load(std::uint32_t number, JamStored* out) {
  if (number == 0 || !refresh(false) || number > live_.size()) return false;
  // The record as held: a header that moves is appended to the header
  // file, whose size the look has just compared; one deleted in place is
  // marked so in the header, which is read now.
  const std::uint32_t pos = live_[number - 1];
  return locate(pos, records_[pos], jhrStamp_.size, out);
}

bool JamBase::loadText(const JamStored& m, std::string* text) {
  text->clear();
  const std::uint64_t start = m.header.txtOffset;
  if (m.header.txtLen > kMaxTextBytes) return false;
  if (m.header.txtLen == 0) return true;
  // A text that runs past the end of the file is read as far as it goes:
  // the read stops there. Only a length beyond any usual text is held
  // against the file's size first, so that it is not allocated for nothing.
  std::uint64_t size = kMaxFileOffset + std::uint64_t{kMaxTextBytes};
  if (m.header.txtLen > kTextReadUnchecked && jdt_->size(&size) != Error::kOk)
    return false;
  if (start >= size) return true;
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(m.header.txtLen, size - start));
  text->resize(n);
  std::size_t got = 0;
  if (jdt_->readAt(start, text->data(), n, &got) != Error::kOk) return false;
  text->resize(got);
  return true;
}

// ---- Updates ---------------------------------------------------------------

bool JamBase::prepare(Update& u, bool text) {
  // Under the lock nobody else writes: what the look finds stays so until
  // we unlock.
  if (!writable_ || !u.locked() || !look(false)) return false;
  u.jhrSize = jhrStamp_.size;
  return !text || jdt_->size(&u.jdtSize) == Error::kOk;
}

bool JamBase::confirmRecord(std::uint32_t pos, Update& u) {
  // The one record an update goes by, from the file: a writer that raises
  // no ModCounter may have changed it within the tick of our last change.
  unsigned char raw[kJamIndexRecordSize];
  if (ReadExact(*jdx_, RecordOffset(pos), raw, sizeof raw) &&
      DecodeJamIndexRecord(raw) == records_[pos])
    return true;
  if (!refresh(true)) return false;
  u.jhrSize = jhrStamp_.size;
  return true;
}

bool JamBase::locateForUpdate(std::uint32_t uid, JamStored* out, Update& u) {
  std::uint32_t base = JamBaseNumber(header_);
  if (uid < base || uid - base >= records_.size() ||
      !confirmRecord(uid - base, u))
    return false;
  // Where the index was read again, a packer may have moved the numbers.
  base = JamBaseNumber(header_);
  if (uid < base || uid - base >= records_.size()) return false;
  const std::uint32_t pos = uid - base;
  return liveFlag_[pos] && locate(pos, records_[pos], u.jhrSize, out);
}

bool JamBase::writeFixed(const JamStored& m, const JamMsgHeader& changed,
                         Update& u) {
  unsigned char bytes[kJamMsgHeaderSize];
  EncodeJamMsgHeader(changed, bytes);
  return u.write(*jhr_, m.record.hdrOffset, bytes, sizeof bytes, m.raw.data());
}

bool JamBase::writeRecord(std::uint32_t pos, const JamIndexRecord& now,
                          const JamIndexRecord* was, Update& u) {
  unsigned char a[kJamIndexRecordSize], b[kJamIndexRecordSize];
  EncodeJamIndexRecord(now, a);
  if (was != nullptr) EncodeJamIndexRecord(*was, b);
  return u.write(*jdx_, RecordOffset(pos), a, sizeof a,
                 was != nullptr ? b : nullptr);
}

bool JamBase::bumpBaseHeader(int activeDelta, Update& u) {
  // The base header as read under the lock: bytes other programs keep
  // there stay.
  JamBaseHeader h = header_;
  const JamBaseHeader before = h;
  h.modCounter += 1;
  if (activeDelta > 0) h.activeMsgs += 1;
  if (activeDelta < 0 && h.activeMsgs > 0) h.activeMsgs -= 1;
  EncodeJamBaseHeader(&h);
  if (!u.write(*jhr_, 0, h.raw.data(), h.raw.size(), before.raw.data()))
    return false;
  header_ = h;
  return true;
}

bool JamBase::moveHeader(const JamStored& old, const JamMsgHeader& header,
                         const std::string& subfields, std::uint32_t userCrc,
                         Update& u, std::uint32_t* newOffset) {
  if (u.jhrSize + kJamMsgHeaderSize + subfields.size() > kMaxFileOffset)
    return false;
  std::string bytes(kJamMsgHeaderSize, '\0');
  EncodeJamMsgHeader(header, reinterpret_cast<unsigned char*>(bytes.data()));
  bytes += subfields;
  const std::uint64_t at = u.jhrSize;
  if (!u.write(*jhr_, at, bytes.data(), bytes.size(), nullptr) ||
      !u.sync(*jhr_))
    return false;
  // The switch: from here on readers find the new copy.
  const JamIndexRecord record{userCrc, static_cast<std::uint32_t>(at)};
  if (!writeRecord(old.pos, record, &old.record, u) || !u.sync(*jdx_))
    return false;
  u.commit();
  records_[old.pos] = record;
  *newOffset = static_cast<std::uint32_t>(at);
  // The dead copy keeps no text, so that a packer does not keep the text
  // for it, nor drop the text the new copy uses.
  JamMsgHeader dead = old.header;
  dead.attribute |= kJamAttrDeleted;
  dead.txtLen = 0;
  if (!writeFixed(old, dead, u)) u.markFailed();
  return true;
}

bool JamBase::append(const MsgHeader& header, std::string_view ctrl,
                     std::string_view text, std::uint32_t* uid) {
  Update u(*this);
  if (!prepare(u, /*text=*/true)) return false;
  const auto pos = static_cast<std::uint32_t>(records_.size());
  const std::uint64_t number = std::uint64_t{JamBaseNumber(header_)} + pos;
  if (number > kMaxFileOffset) return false;

  const JamComposed c = ComposeJam(header, ctrl, text, echo_);
  JamMsgHeader fresh;
  fresh.attribute = echo_ ? kJamAttrTypeEcho : kJamAttrTypeNet;
  JamMsgHeader h = ApplyMsgHeader(fresh, header, c.subfields, now());
  h.dateReceived = 0;
  h.messageNumber = static_cast<std::uint32_t>(number);
  h.txtOffset = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(u.jdtSize, kMaxFileOffset));
  h.txtLen = static_cast<std::uint32_t>(c.text.size());
  const std::string subfields = EncodeJamSubfields(c.subfields);
  if (u.jdtSize + c.text.size() > kMaxFileOffset ||
      u.jhrSize + kJamMsgHeaderSize + subfields.size() > kMaxFileOffset)
    return false;

  // The text, then the header: nothing reaches either until the index does.
  if (!c.text.empty() &&
      !u.write(*jdt_, u.jdtSize, c.text.data(), c.text.size(), nullptr))
    return false;
  std::string bytes(kJamMsgHeaderSize, '\0');
  EncodeJamMsgHeader(h, reinterpret_cast<unsigned char*>(bytes.data()));
  bytes += subfields;
  if (!u.write(*jhr_, u.jhrSize, bytes.data(), bytes.size(), nullptr) ||
      !u.sync(*jdt_) || !u.sync(*jhr_))
    return false;
  // The index record makes it a message; it overwrites a torn partial
  // record that a crashed writer may have left at the end.
  const JamIndexRecord record{JamCrc(platform::FieldView(header.to)),
                              static_cast<std::uint32_t>(u.jhrSize)};
  if (!writeRecord(pos, record, nullptr, u)) return false;
  // Written, the record is what every reader goes by: the message is
  // there, and reporting a failure now would have the caller store it
  // twice. A failed sync only leaves its durability to the system.
  u.commit();
  if (!u.sync(*jdx_)) u.markFailed();
  if (uid != nullptr) *uid = static_cast<std::uint32_t>(number);
  records_.push_back(record);
  liveFlag_.push_back(true);
  live_.push_back(pos);
  if (!bumpBaseHeader(+1, u)) u.markFailed();
  return true;
}

bool JamBase::replace(std::uint32_t uid, const MsgHeader& header,
                      std::string_view ctrl, std::string_view text,
                      JamStored* result) {
  Update u(*this);
  if (!prepare(u, /*text=*/true)) return false;
  JamStored old;
  if (!locateForUpdate(uid, &old, u)) return false;
  const JamComposed c = ComposeJam(header, ctrl, text, echo_);
  JamMsgHeader h = ApplyMsgHeader(old.header, header, c.subfields, now());
  h.messageNumber = old.uid;
  h.txtOffset = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(u.jdtSize, kMaxFileOffset));
  h.txtLen = static_cast<std::uint32_t>(c.text.size());
  if (u.jdtSize + c.text.size() > kMaxFileOffset) return false;
  // The new text first, where nothing reaches it yet.
  if (!c.text.empty() &&
      (!u.write(*jdt_, u.jdtSize, c.text.data(), c.text.size(), nullptr) ||
       !u.sync(*jdt_)))
    return false;
  const std::string subfields = EncodeJamSubfields(c.subfields);
  std::uint32_t at = 0;
  if (!moveHeader(old, h, subfields, JamCrc(platform::FieldView(header.to)), u,
                  &at))
    return false;
  if (!bumpBaseHeader(0, u)) u.markFailed();
  if (result != nullptr) {
    *result = old;
    result->record = records_[old.pos];
    result->header = h;
    result->subfields = c.subfields;
  }
  return true;
}

bool JamBase::rewriteHeader(std::uint32_t uid, const MsgHeader& header,
                            JamStored* result) {
  Update u(*this);
  if (!prepare(u, /*text=*/false)) return false;
  JamStored old;
  if (!locateForUpdate(uid, &old, u)) return false;
  const std::vector<JamSubfield> subs =
      RewriteJamSubfields(old.subfields, header, echo_);
  const JamMsgHeader h = ApplyMsgHeader(old.header, header, subs, now());
  const std::string subfields = EncodeJamSubfields(subs);
  const std::uint32_t userCrc = JamCrc(platform::FieldView(header.to));
  // In place only when the bytes cover exactly the old ones and every
  // subfield keeps its length; otherwise the header moves.
  const bool inPlace = subfields.size() == old.header.subfieldLen &&
                       SameShape(old.subfields, subs);
  if (inPlace) {
    std::string bytes(kJamMsgHeaderSize, '\0');
    EncodeJamMsgHeader(h, reinterpret_cast<unsigned char*>(bytes.data()));
    bytes += subfields;
    if (!u.write(*jhr_, old.record.hdrOffset, bytes.data(), bytes.size(),
                 old.raw.data()) ||
        !u.sync(*jhr_))
      return false;
    u.commit();
    // A stale index CRC only slows a search by name; mended right after.
    if (old.record.userCrc != userCrc) {
      const JamIndexRecord record{userCrc, old.record.hdrOffset};
      if (writeRecord(old.pos, record, nullptr, u))
        records_[old.pos] = record;
      else
        u.markFailed();
    }
  } else {
    std::uint32_t at = 0;
    if (!moveHeader(old, h, subfields, userCrc, u, &at)) return false;
  }
  if (!bumpBaseHeader(0, u)) u.markFailed();
  if (result != nullptr) {
    *result = old;
    result->record = records_[old.pos];
    result->header = h;
    result->subfields = subs;
  }
  return true;
}

bool JamBase::unlinkReply(const JamStored& killed, Update& u) {
  const std::uint32_t parentUid = killed.header.replyTo;
  if (parentUid == 0 || parentUid == killed.uid) return true;
  // The chain the killed message leaves goes on with its next sibling.
  const std::uint32_t next =
      killed.header.replyNext == killed.uid ? 0 : killed.header.replyNext;
  JamStored parent;
  if (!locateForUpdate(parentUid, &parent, u)) return true;
  if (parent.header.reply1st == killed.uid) {
    JamMsgHeader h = parent.header;
    h.reply1st = next;
    return writeFixed(parent, h, u);
  }
  // Along the siblings; a chain longer than the index is a loop.
  std::uint32_t at = parent.header.reply1st;
  for (std::size_t steps = 0; at != 0 && steps <= records_.size(); ++steps) {
    JamStored sibling;
    if (at == killed.uid || !locateForUpdate(at, &sibling, u)) return true;
    if (sibling.header.replyNext == killed.uid) {
      JamMsgHeader h = sibling.header;
      h.replyNext = next;
      return writeFixed(sibling, h, u);
    }
    at = sibling.header.replyNext;
  }
  return true;
}

bool JamBase::kill(std::uint32_t number) {
  Update u(*this);
  if (!prepare(u, /*text=*/false)) return false;
  if (number == 0 || number > live_.size()) return false;
  std::uint32_t pos = live_[number - 1];
  if (!confirmRecord(pos, u)) return false;
  if (number > live_.size()) return false;
  pos = live_[number - 1];
  JamStored old;
  if (!locate(pos, records_[pos], u.jhrSize, &old)) {
    // A live message that cannot be read is still removed from the index.
    old = JamStored{};
    old.pos = pos;
    old.record = records_[pos];
  }
  const JamIndexRecord gone{kJamNone, kJamNone};
  if (!writeRecord(pos, gone, &records_[pos], u) || !u.sync(*jdx_))
    return false;
  u.commit();
  records_[pos] = gone;
  liveFlag_[pos] = false;
  live_.erase(live_.begin() + (number - 1));
  bool ok = true;
  if (!old.raw.empty()) {
    JamMsgHeader dead = old.header;
    dead.attribute |= kJamAttrDeleted;
    dead.txtLen = 0;
    ok = writeFixed(old, dead, u) && unlinkReply(old, u);
  }
  if (!ok || !bumpBaseHeader(-1, u)) u.markFailed();
  return true;
}

}  // namespace msgbase
