#include "msgbase/jam_base.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "msgbase/base_swap.h"
#include "msgbase/call_epoch.h"
#include "msgbase/file_names.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::Create;
using platform::Error;
using platform::File;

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
// The closed bases whose tables are kept for their next open, and the
// index records they may hold together (13 bytes each).
constexpr std::size_t kKeptBases = 4;
constexpr std::size_t kKeptRecords = 256u << 10;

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

// ---- Opening ---------------------------------------------------------------

JamBase::JamBase(platform::FileSystem& fs, platform::Clock& clock, bool echo)
    : fs_(fs), clock_(clock), echo_(echo) {}

JamBase::~JamBase() { keepTables(); }

// ---- Tables kept between a close and the next open -------------------------
//
// An editor opens again and again the areas it lists; reading every header
// for its deleted mark at each open would cost a read of the whole header
// file each time. The tables of a closed base stay with its paths instead,
// and the next open's first look takes them by the same rule every look
// goes by (the base header's counter, the files' identities, sizes and
// times), reading again what that rule cannot vouch for.

struct JamBase::Kept {
  std::string jhrPath, jdxPath;
  JamBaseHeader header;
  FileStamp jhrStamp, jdxStamp;
  Trust trust = Trust::kRacy;
  int trustedLooks = 0;
  std::vector<JamIndexRecord> records;
  std::vector<bool> liveFlag;
  std::vector<std::uint32_t> live;
};

namespace {

// The kept tables, newest last, under their mutex: bases open and close on
// any thread. Kept until exit.
struct KeptTables {
  std::mutex mutex;
  std::vector<std::unique_ptr<JamBase::Kept>> bases;
};

KeptTables& KeptSets() {
  static auto* kept = new KeptTables();
  return *kept;
}

}  // namespace

void JamBase::keepTables() {
  // Only tables that match the files as they are now, past the tick of
  // their last change: a later change then moves a stamp or the base
  // header, which the next open compares.
  if (!known_ || trust_ != Trust::kSettled || records_.size() > kKeptRecords)
    return;
  FileStamp jhr, jdx;
  JamBaseHeader now;
  if (!stampOf(*jhr_, jhrPath_, &jhr) || !stampOf(*jdx_, jdxPath_, &jdx) ||
      !(jhr == jhrStamp_) || !(jdx == jdxStamp_) || jhr.ctimeNs == 0 ||
      jdx.ctimeNs == 0 || racy(FileStamp{0, jhr.ctimeNs}) ||
      racy(FileStamp{0, jdx.ctimeNs}) || !readBaseHeader(&now) ||
      now.raw != header_.raw)
    return;
  jhrStamp_.ctimeNs = jhr.ctimeNs;
  jdxStamp_.ctimeNs = jdx.ctimeNs;
  try {
    auto k = std::make_unique<JamBase::Kept>();
    k->jhrPath = jhrPath_;
    k->jdxPath = jdxPath_;
    k->header = header_;
    k->jhrStamp = jhrStamp_;
    k->jdxStamp = jdxStamp_;
    k->trust = trust_;
    k->trustedLooks = trustedLooks_;
    k->records = std::move(records_);
    k->liveFlag = std::move(liveFlag_);
    k->live = std::move(live_);
    KeptTables& kept = KeptSets();
    std::lock_guard<std::mutex> lock(kept.mutex);
    auto& bases = kept.bases;
    // One set per path: this close's replaces an older one.
    std::erase_if(bases, [&](const auto& b) {
      return b->jhrPath == k->jhrPath && b->jdxPath == k->jdxPath;
    });
    bases.push_back(std::move(k));
    // The oldest go first, down to the limits.
    std::size_t records = 0;
    for (const auto& b : bases) records += b->records.size();
    while (bases.size() > kKeptBases || records > kKeptRecords) {
      records -= bases.front()->records.size();
      bases.erase(bases.begin());
    }
  } catch (const std::bad_alloc&) {
    // Not kept: the next open reads the files.
  }
}

void JamBase::adoptTables() {
  std::unique_ptr<JamBase::Kept> k;
  {
    KeptTables& kept = KeptSets();
    std::lock_guard<std::mutex> lock(kept.mutex);
    auto& bases = kept.bases;
    for (auto it = bases.begin(); it != bases.end(); ++it) {
      if ((*it)->jhrPath == jhrPath_ && (*it)->jdxPath == jdxPath_) {
        k = std::move(*it);
        bases.erase(it);
        break;
      }
    }
  }
  if (k == nullptr) return;
  header_ = k->header;
  jhrStamp_ = k->jhrStamp;
  jdxStamp_ = k->jdxStamp;
  trust_ = k->trust;
  trustedLooks_ = k->trustedLooks;
  records_ = std::move(k->records);
  liveFlag_ = std::move(k->liveFlag);
  live_ = std::move(k->live);
  known_ = true;
  adopted_ = true;
  lookEpoch_ = 0;
}

std::shared_ptr<JamBase> JamBase::Open(platform::FileSystem& fs,
                                       platform::Clock& clock,
                                       const std::string& path, bool create,
                                       bool echo) {
  std::shared_ptr<JamBase> base = OpenFiles(fs, clock, path, create, echo);
  if (base) return base;
  // A dead header beside the marker of a swap: a repair or pack died while
  // it put the rebuilt files in place (or is doing it now). Finishing the
  // swap gives the base back.
  const std::vector<std::string> paths =
      JamFilePaths(fs, path, {"jhr", "jdt", "jdx"});
  if (!FinishInterruptedSwap(
          fs, path, JamSwapFiles(paths[1], paths[2], paths[0]), kJamDeadBytes))
    return nullptr;
  return OpenFiles(fs, clock, path, create, echo);
}

std::shared_ptr<JamBase> JamBase::OpenFiles(platform::FileSystem& fs,
                                            platform::Clock& clock,
                                            const std::string& path,
                                            bool create, bool echo) {
  std::shared_ptr<JamBase> base(new JamBase(fs, clock, echo));
  // One listing names the four files; the lastread one is looked up by the
  // caller right after the open.
  const std::vector<std::string> paths =
      JamFilePaths(fs, path, {"jhr", "jdt", "jdx", "jlr"});
  base->basePath_ = path;
  base->jhrPath_ = paths[0];
  base->jdtPath_ = paths[1];
  base->jdxPath_ = paths[2];
  base->jlrPath_ = paths[3];
  // A file refused for writing is read only: the base can still be read.
  // Opened for writing, a directory fails at the open: the files need not
  // be measured as well (the first look stamps them).
  const auto tryOpen = [&](const std::string& p, std::unique_ptr<File>* f) {
    Error e =
        fs.open(p, {base->writable_, Create::kNever, !base->writable_}, f);
    if (e == Error::kAccess && base->writable_) {
      e = fs.open(p, {false, Create::kNever}, f);
      if (e == Error::kOk) base->writable_ = false;
    }
    return e;
  };
  const auto open = [&](const std::string& p, std::unique_ptr<File>* f) {
    return tryOpen(p, f) == Error::kOk;
  };
  Error e = tryOpen(base->jhrPath_, &base->jhr_);
  if (e == Error::kNotFound && create) {
    if (!CreateBase(fs, base->jhrPath_, base->jdtPath_, base->jdxPath_,
                    base->now()))
      return nullptr;
    e = tryOpen(base->jhrPath_, &base->jhr_);
  }
  if (e != Error::kOk || !open(base->jdtPath_, &base->jdt_) ||
      !open(base->jdxPath_, &base->jdx_))
    return nullptr;
  // A read-only file anywhere makes every file read only for us.
  if (!base->writable_) {
    for (auto* p : {&base->jhr_, &base->jdt_, &base->jdx_}) p->reset();
    if (!open(base->jhrPath_, &base->jhr_) ||
        !open(base->jdtPath_, &base->jdt_) ||
        !open(base->jdxPath_, &base->jdx_))
      return nullptr;
  }
  base->adoptTables();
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
  if (!platform::ReadExact(*jhr_, 0, raw, sizeof raw) || !JamSignatureAt(raw))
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
    if (!platform::ReadExact(*jdx_, JamIndexOffset(done), buf.data(),
                             buf.size()))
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
  *out =
      FileStamp{info.size, info.mtimeNs, info.device, info.inode, info.ctimeNs};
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

bool JamBase::headerUntouched(const FileStamp& jhr) {
  // Every write to the header file, and every setting of its times, moves
  // its status-change time; one past its tick that has not moved means the
  // base header is as we read or wrote it. Where the file system cannot
  // promise that, or the table is another base's, it is read.
  return known_ && !adopted_ && jhr == jhrStamp_ && jhr.ctimeNs != 0 &&
         jhr.ctimeNs == jhrStamp_.ctimeNs && !racy(FileStamp{0, jhr.ctimeNs}) &&
         jhr_->stampedByEveryChange();
}

bool JamBase::looked() const {
  const std::uint64_t epoch = CurrentCallEpoch();
  return known_ && epoch != 0 && epoch == lookEpoch_;
}

bool JamBase::refresh(bool force) {
  // Inside the exported call that looked last, that look (and what our own
  // updates since wrote into it) serves: the next call looks again.
  if (!force && looked()) return true;
  return look(force) || (followReplaced() && look(force));
}

bool JamBase::followReplaced() {
  if (updating_) return false;
  FinishInterruptedSwap(fs_, basePath_,
                        JamSwapFiles(jdtPath_, jdxPath_, jhrPath_),
                        kJamDeadBytes);
  if (!NamesAnotherFile(fs_, *jhr_, jhrPath_)) return false;
  const platform::OpenOptions options{writable_, Create::kNever, !writable_};
  std::unique_ptr<File> jhr, jdt, jdx;
  if (fs_.open(jhrPath_, options, &jhr) != Error::kOk ||
      fs_.open(jdtPath_, options, &jdt) != Error::kOk ||
      fs_.open(jdxPath_, options, &jdx) != Error::kOk)
    return false;
  jhr_ = std::move(jhr);
  jdt_ = std::move(jdt);
  jdx_ = std::move(jdx);
  ++files_;
  forget();
  return true;
}

bool JamBase::look(bool force) {
  lookEpoch_ = 0;
  // The stamps before the base header and the index: a change while
  // reading moves them on, and the next look sees the difference.
  FileStamp jhr, jdx;
  if (!stampOf(*jhr_, jhrPath_, &jhr) || !stampOf(*jdx_, jdxPath_, &jdx))
    return false;
  JamBaseHeader fresh;
  if (!force && headerUntouched(jhr))
    fresh = header_;
  else if (!readBaseHeader(&fresh))
    return false;
  // Tables kept from a closed base serve only files that nobody has
  // touched since, not even to set a time back: else the files are read
  // as by any open.
  if (adopted_) {
    adopted_ = false;
    if (!(jhr == jhrStamp_) || !(jdx == jdxStamp_) ||
        jhr.ctimeNs != jhrStamp_.ctimeNs || jdx.ctimeNs != jdxStamp_.ctimeNs ||
        fresh.raw != header_.raw)
      forget();
  }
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
  // Files renamed over ours are other files, whatever they hold.
  const bool same = known_ && jhr.device == jhrStamp_.device &&
                    jhr.inode == jhrStamp_.inode &&
                    jdx.device == jdxStamp_.device &&
                    jdx.inode == jdxStamp_.inode;
  const bool all = !same || records.size() < records_.size() ||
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
  return uid > kJamMaxOffset ? 0 : static_cast<std::uint32_t>(uid);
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

// ---- Updates ---------------------------------------------------------------

bool JamBase::append(const MsgHeader& header, std::string_view ctrl,
                     std::string_view text, std::uint32_t* uid) {
  return onCurrentFiles([&] { return appendHere(header, ctrl, text, uid); });
}

bool JamBase::replace(std::uint32_t uid, const MsgHeader& header,
                      std::string_view ctrl, std::string_view text,
                      JamStored* result) {
  return onCurrentFiles(
      [&] { return replaceHere(uid, header, ctrl, text, result); });
}

bool JamBase::rewriteHeader(std::uint32_t uid, const MsgHeader& header,
                            JamStored* result) {
  return onCurrentFiles([&] { return rewriteHeaderHere(uid, header, result); });
}

bool JamBase::kill(std::uint32_t number) {
  if (killHere(number)) return true;
  // Numbers move when a pack drops messages, UIDs do not: the message the
  // number named in the tables held is found again in the new files.
  if (number == 0 || number > live_.size()) return false;
  const std::uint64_t uid =
      std::uint64_t{JamBaseNumber(header_)} + live_[number - 1];
  if (uid > kJamMaxOffset || !followReplaced()) return false;
  const std::uint32_t now = numberOf(static_cast<std::uint32_t>(uid), false);
  return now != 0 && killHere(now);
}

// ---- Reading a message -----------------------------------------------------

bool JamBase::locate(std::uint32_t pos, const JamIndexRecord& record,
                     std::uint64_t jhrSize, JamStored* out) {
  const std::uint64_t ofs = record.hdrOffset;
  if (record.hdrOffset == kJamNone || ofs < kJamBaseHeaderSize ||
      ofs + kJamMsgHeaderSize > jhrSize)
    return false;
  // The fixed part and, in the same call, the subfields of most headers:
  // headers lie back to back in the order of their records, so the next
  // record's header usually starts where this one ends, and no more is
  // read (a header that turns out longer is read on below).
  std::uint64_t want = std::min<std::uint64_t>(kHeaderReadBytes, jhrSize - ofs);
  if (pos + 1 < records_.size() && records_[pos + 1].hdrOffset != kJamNone &&
      records_[pos + 1].hdrOffset >= ofs + kJamMsgHeaderSize)
    want = std::min<std::uint64_t>(want, records_[pos + 1].hdrOffset - ofs);
  std::string raw(static_cast<std::size_t>(want), '\0');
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
      !platform::ReadExact(*jhr_, ofs + got, raw.data() + got, total - got))
    return false;
  const std::uint64_t uid = std::uint64_t{JamBaseNumber(header_)} + pos;
  if (uid > kJamMaxOffset) return false;
  out->uid = static_cast<std::uint32_t>(uid);
  out->pos = pos;
  out->record = record;
  out->header = h;
  out->subfields = DecodeJamSubfields(
      reinterpret_cast<const unsigned char*>(raw.data()) + kJamMsgHeaderSize,
      h.subfieldLen);
  out->raw = std::move(raw);
  out->files = files_;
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
  // Located in files since replaced: its offsets mean nothing in these.
  if (m.files != files_) return false;
  const std::uint64_t start = m.header.txtOffset;
  if (m.header.txtLen > kMaxTextBytes) return false;
  if (m.header.txtLen == 0) return true;
  // A text that runs past the end of the file is read as far as it goes:
  // the read stops there. Only a length beyond any usual text is held
  // against the file's size first, so that it is not allocated for nothing.
  std::uint64_t size = kJamMaxOffset + std::uint64_t{kMaxTextBytes};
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

}  // namespace msgbase
