// The steps every JAM update shares: the look under the lock, the record
// an update goes by confirmed, headers and index records written, and the
// base header's counter raised last.
#include "msgbase/jam_update.h"

#include "msgbase/jam_base.h"

namespace msgbase {

using platform::Error;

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
  if (platform::ReadExact(*jdx_, JamIndexOffset(pos), raw, sizeof raw) &&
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
  return u.write(*jdx_, JamIndexOffset(pos), a, sizeof a,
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

}  // namespace msgbase
