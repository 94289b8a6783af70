// Appending to a Squish base: where a new frame goes (a free frame that
// fits, or the end of the file), the frame written, then its index record
// and the base header that makes it a message.
#include <algorithm>
#include <cstring>

#include "msgbase/squish_base.h"
#include "msgbase/squish_update.h"

namespace msgbase {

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
      kSquishMaxOffset)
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

bool SquishBase::appendHere(const MsgHeader& header, SquishPart ctrl,
                            SquishPart body, std::uint32_t* newUid) {
  std::optional<Update> held;
  if (!prepareBesidePending(&held)) return false;
  Update& u = *held;
  SquishHeader h = header_;
  const std::uint64_t need =
      std::uint64_t{kSquishXmsgSize} + ctrl.size() + body.size();
  if (need > kSquishMaxOffset) return false;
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
  if (!u.write(*sqi_, SquishIndexOffset(h.numMsg), rec, sizeof rec, nullptr) ||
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

}  // namespace msgbase
