// The steps every Squish update shares: the look under the lock, the base
// header written, chain links set, the message an update goes by.
#include "msgbase/squish_update.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "msgbase/squish_base.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

// Another writer reserves its record at the end of the count; a few
// writers at once may each hold one.
constexpr std::size_t kPendingLook = 16;
// The waits for a pending record to fill: 1 ms, doubling, about a second
// in all. A record still pending then belongs to a writer that died; the
// update goes ahead, and the record is damage for a check.
constexpr int kPendingWaits = 10;
constexpr std::chrono::milliseconds kFirstPendingWait{1};

bool IsPending(const SquishRecord& r) {
  return r.ofs == 0 && r.uid != 0 && r.uid != kSquishBlankUid;
}

}  // namespace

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

bool SquishBase::pendingAtEnd() {
  const std::size_t n = std::min<std::size_t>(records_.size(), header_.numMsg);
  bool pending = false;
  for (std::size_t i = n > kPendingLook ? n - kPendingLook : 0; i < n; ++i) {
    if (!IsPending(records_[i])) continue;
    SquishRecord fresh;
    if (readRecord(static_cast<std::uint32_t>(i), &fresh) &&
        fresh != records_[i]) {
      if (fresh.ofs != records_[i].ofs) offsetsChanged();
      records_[i] = fresh;
    }
    pending = pending || IsPending(records_[i]);
  }
  return pending;
}

bool SquishBase::prepareBesidePending(std::optional<Update>* u) {
  std::chrono::milliseconds wait = kFirstPendingWait;
  for (int waits = 0;; ++waits) {
    u->emplace(*this);
    if (!prepare(**u)) return false;
    if (waits == kPendingWaits || !pendingAtEnd()) return true;
    // The other writer needs the lock once more to link its frame.
    u->reset();
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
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
