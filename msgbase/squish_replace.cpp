// Replacing a Squish message: a new version in another frame that the
// index switches to, or the header rewritten in place.
#include <algorithm>

#include "msgbase/squish_base.h"
#include "msgbase/squish_update.h"
#include "platform/fields.h"

namespace msgbase {

bool SquishBase::replaceHere(std::uint32_t uid, const MsgHeader& header,
                             SquishPart ctrl, SquishPart body) {
  Update u(*this);
  if (!prepare(u)) return false;
  std::uint32_t pos = 0;
  SquishStored old;
  if (!recordForUpdate(uid, &pos, &old)) return false;
  SquishHeader h = header_;
  const std::uint64_t need =
      std::uint64_t{kSquishXmsgSize} + ctrl.size() + body.size();
  if (need > kSquishMaxOffset) return false;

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
  if (!u.write(*sqi_, SquishIndexOffset(pos), now, sizeof now, was) ||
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

bool SquishBase::rewriteHeaderHere(std::uint32_t uid, const MsgHeader& header) {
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
  if (!u.write(*sqi_, SquishIndexOffset(pos) + 8, raw, sizeof raw, nullptr))
    u.markFailed();
  records_[pos].hash = hash;
  return true;
}

}  // namespace msgbase
