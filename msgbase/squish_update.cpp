// The steps every Squish update shares: the look under the lock, the base
// header written, chain links set, the message an update goes by.
#include "msgbase/squish_update.h"

#include <algorithm>

#include "msgbase/squish_base.h"
#include "platform/fields.h"

namespace msgbase {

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

}  // namespace msgbase
