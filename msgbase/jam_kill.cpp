// Killing a JAM message: out of the index, its header marked deleted, and
// the reply chain it was in mended.
#include "msgbase/jam_base.h"
#include "msgbase/jam_update.h"

namespace msgbase {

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

bool JamBase::killHere(std::uint32_t number) {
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
