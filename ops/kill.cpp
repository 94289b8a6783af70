#include "ops/kill.h"

#include <algorithm>
#include <memory>

#include "core/api.h"
#include "core/numbers.h"
#include "read/header_access.h"
#include "read/reader.h"

namespace ops {
namespace {

using core::kReplySlots;

// Kills the message the caller means by msgn (MeantPosition) in the base
// and drops it from the entry: count, position and the *.MSG table entry,
// in one section so no reader sees them disagree. *uid receives the killed
// message's UID. False when it is gone, the base refused, or the message
// cannot be addressed; nothing has changed then.
bool KillInBase(AreaEntry& entry, std::uint32_t msgn, std::uint32_t* uid) {
  core::ApiLock lock(core::ApiMutex());
  msgbase::Area* area = core::AreaOf(entry);
  const bool isMsg = entry.storageType == MSG_STORAGE_MSG;
  const std::uint32_t asked = msgn;
  msgn = reading::MeantPosition(entry, asked, uid);
  const std::uint32_t count = entry.msgCount;
  if (area == nullptr || msgn == 0 || msgn > count ||
      (isMsg && entry.msgNumbers == nullptr))
    return false;
  const std::uint32_t atMsgn =
      isMsg ? entry.msgNumbers[msgn - 1] : area->msgnToUid(msgn);
  if (*uid != 0 && atMsgn != *uid) return false;
  *uid = atMsgn;
  if (area->killMsg(reading::BaseNumber(entry, msgn)) != msgbase::kStatusOk)
    return false;
  const std::uint32_t left = count - 1;
  if (isMsg) {
    std::uint32_t* table = entry.msgNumbers;
    // Entry p again holds the file number of the message at position p.
    std::copy(table + msgn, table + count, table + msgn - 1);
    // An empty area has no table.
    if (left == 0) core::FreeMsgNumbers(entry);
  }
  area->delivered().killed(msgn, *uid);
  entry.msgCount = left;
  // The current message was killed where it stands now (other processes'
  // kills may have moved it forward): the one that followed it is current.
  if (asked == entry.currentMsg && msgn < asked) entry.currentMsg = msgn;
  if (entry.currentMsg > left) entry.currentMsg = left;
  return true;
}

// The links that named the killed message uid, found by UID now that the
// positions behind it have moved: its answers no longer answer it, and its
// parent no longer lists it. Failures are skipped; the kill stands.
void RepairLinks(AreaEntry& entry, const MsgHeader& killed, std::uint32_t uid) {
  for (std::size_t i = 0; i < kReplySlots; ++i) {
    const std::uint32_t answer = killed.replies[i];
    if (answer == 0) break;
    const std::uint32_t pos = core::EntryUidToMsgn(entry, answer, true);
    MsgHeader h{};
    if (pos == 0 || reading::ReadEntryHeader(h, entry, pos) != MSG_OK) continue;
    // An answer that names another parent keeps its link.
    if (h.replyTo != uid) continue;
    h.replyTo = 0;
    (void)reading::WriteEntryHeader(h, entry, pos);
  }
  const std::uint32_t parentUid = killed.replyTo;
  if (parentUid == 0) return;
  const std::uint32_t pos = core::EntryUidToMsgn(entry, parentUid, true);
  MsgHeader parent{};
  if (pos == 0 || reading::ReadEntryHeader(parent, entry, pos) != MSG_OK)
    return;
  std::uint32_t replies[kReplySlots];
  for (std::size_t i = 0; i < kReplySlots; ++i) replies[i] = parent.replies[i];
  std::uint32_t* found = std::find(replies, replies + kReplySlots, uid);
  if (found == replies + kReplySlots) return;
  std::copy(found + 1, replies + kReplySlots, found);
  replies[kReplySlots - 1] = 0;
  for (std::size_t i = 0; i < kReplySlots; ++i) parent.replies[i] = replies[i];
  (void)reading::WriteEntryHeader(parent, entry, pos);
}

}  // namespace

std::int32_t KillEntryMessage(FtnMessage& message, MsgHeader& header,
                              AreaEntry& entry, std::uint32_t msgn) {
  if (msgn == 0) msgn = entry.currentMsg;
  if (msgn == 0) return MSG_E_EMPTY;
  if (!core::KnownStorage(entry)) return MSG_OK;

  // The message the caller read at msgn, wherever it stands now; gone
  // (another process killed it), nothing is killed.
  std::uint32_t meant = 0;
  std::uint32_t at = 0;
  {
    core::ApiLock lock(core::ApiMutex());
    at = reading::MeantPosition(entry, msgn, &meant);
  }
  if (at == 0) return MSG_E_KILL;
  MsgHeader killed{};
  const bool haveLinks = reading::ReadEntryHeader(killed, entry, at) == MSG_OK;
  std::uint32_t uid = 0;
  if (!KillInBase(entry, msgn, &uid)) return MSG_E_KILL;
  // Only a kill that happened changes other messages' links.
  if (haveLinks) RepairLinks(entry, killed, uid);
  return reading::ReadEntryMessage(message, header, entry, entry.currentMsg);
}

std::int32_t KillMessage(FtnMessage* message, MsgHeader* header,
                         AreaEntry* list, const char* tag, std::uint32_t msgn) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  core::FollowBase(*entry);
  return KillEntryMessage(*message, *header, *entry, msgn);
}

}  // namespace ops
