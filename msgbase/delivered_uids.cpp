/*
 * Keeps UIDs in a vector indexed by position minus one, with 0 for nothing known, and edits it as
 * messages are delivered, killed, moved or renumbered. Only note() lengthens it and only killed()
 * shortens it.
 */
#include "msgbase/delivered_uids.h"

#include <algorithm>
#include <new>

namespace msgbase {
namespace {

// Far beyond any real area (a Squish base holds at most 2^24 messages in
// practice); a record this long would cost 64 MB.
constexpr std::uint32_t kMostPositions = 1u << 24;

}  // namespace

void DeliveredUids::note(std::uint32_t position, std::uint32_t uid) {
  if (position == 0 || position > kMostPositions) return;
  if (position > uids_.size()) {
    // at() already answers 0 past the end, so a 0 needs no growth.
    if (uid == 0) return;
    try {
      uids_.resize(position, 0);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  uids_[position - 1] = uid;
}

std::uint32_t DeliveredUids::at(std::uint32_t position) const {
  if (position == 0 || position > uids_.size()) return 0;
  return uids_[position - 1];
}

void DeliveredUids::killed(std::uint32_t position, std::uint32_t uid) {
  // Clears by value first, as uid may stand at other positions too: 5, 7, 9 after killed(2, 7) is
  // 5, 0, 9, then 5, 9.
  if (uid != 0) std::replace(uids_.begin(), uids_.end(), uid, 0u);
  if (position != 0 && position <= uids_.size())
    uids_.erase(uids_.begin() + (position - 1));
}

void DeliveredUids::moved(std::uint32_t from, std::uint32_t to) {
  if (from == to) return;
  if (const std::uint32_t uid = at(from); uid != 0) note(to, uid);
}

void DeliveredUids::renamed(std::uint32_t uid, std::uint32_t renamedTo) {
  if (uid != 0 && uid != renamedTo)
    std::replace(uids_.begin(), uids_.end(), uid, renamedTo);
}

}  // namespace msgbase
