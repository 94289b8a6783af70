// Killing a Squish message: out of the chain, out of the index, its frame
// onto the free chain; and the end of a kill a crash cut short.
#include <algorithm>
#include <bit>
#include <cstring>

#include "msgbase/squish_base.h"
#include "msgbase/squish_update.h"
#include "platform/fields.h"

namespace msgbase {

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
  // A record without an offset (another writer's, not filled) names no
  // frame: never the chain's end.
  const auto named = [this, n](std::uint32_t ofs) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (ofs != 0 && records_[i].ofs == ofs) return true;
    return false;
  };
  // The chain runs in index order: its ends are the first and last
  // records' that name a frame.
  std::uint32_t first = 0, last = 0;
  for (std::uint32_t i = 0; i < n && first == 0; ++i) first = records_[i].ofs;
  for (std::uint32_t i = n; i > 0 && last == 0; --i) last = records_[i - 1].ofs;
  if (!named(h.beginFrame)) h.beginFrame = first;
  if (!named(h.lastFrame)) h.lastFrame = last;
  if (!writeHeader(&h, u) || !u.sync(*sqd_)) return false;
  header_ = h;
  noteSize();
  records_.resize(n);
  offsetsChanged();
  return true;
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

bool SquishBase::killHere(std::uint32_t number) {
  std::optional<Update> held;
  if (!prepareBesidePending(&held)) return false;
  Update& u = *held;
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
      !platform::ReadExact(*sqi_, SquishIndexOffset(pos), was.data(), bytes))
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
  // forward link leaves the last frame's next at 0). A record another
  // writer reserved and never filled names no frame: the frame's own link
  // stands in for it (its frame, if it was linked at all, is there).
  const auto frameOf = [](const SquishRecord& r, std::uint32_t otherwise) {
    return r.ofs != 0 ? r.ofs : otherwise;
  };
  const std::uint32_t before =
      pos > 0 ? frameOf(records_[pos - 1], old.frame.prev) : 0;
  const std::uint32_t after =
      moved > 1 ? frameOf(recordAt(1), old.frame.next) : 0;
  // Out of the chain first: the index still reaches it meanwhile.
  if (!setLink(before, kSquishNextField, kSquishFrameMessage, old.ofs, after,
               u) ||
      !setLink(after, kSquishPrevField, kSquishFrameMessage, old.ofs, before,
               u))
    return false;
  // Then out of the index in one write: later records move down one, and
  // the freed last slot is blanked.
  if (!u.writeOverKept(*sqi_, SquishIndexOffset(pos), now, bytes, was.data()) ||
      !u.sync(*sqi_))
    return false;
  h.numMsg -= 1;
  h.highMsg -= 1;
  if (h.beginFrame == old.ofs)
    h.beginFrame = pos > 0 ? frameOf(records_[0], after) : after;
  // The last frame of the chain killed: a pending record after it has no
  // frame in the chain yet, so the one before it is the last now.
  if (h.lastFrame == old.ofs)
    h.lastFrame = moved > 1 ? frameOf(recordAt(moved - 1), before) : before;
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
