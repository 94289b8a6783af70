/*
 * Finds a stored message by its position in an area and moves only its header. The functions that
 * take a tag look the entry up and call core::FollowBase on it, then hand over to the entry-level
 * functions, which hold the api mutex from the range check until the message is closed. Marking a
 * message read is a header read followed by a header rewrite, each under its own hold of the
 * mutex. Alongside this, the area's record of delivered UIDs ties a position to the message last
 * handed out there.
 */
#include "read/header_access.h"

#include <memory>

#include "core/api.h"
#include "core/numbers.h"
#include "platform/fields.h"

namespace reading {
namespace {

// Whether msgn names a message the base can be asked for: in range, the
// area open, and a *.MSG area able to translate it to a file number.
// Requires apiMutex (the table is replaced under it).
bool Addressable(const AreaEntry& entry, std::uint32_t msgn) {
  // With msgCount 3, positions 1 to 3 pass and 0 and 4 do not; an empty area refuses every number.
  if (msgn == 0 || msgn > entry.msgCount) return false;
  // msgCount stays set after a close, so a number in range does not prove the area open. The
  // callers dereference AreaOf on the strength of this test.
  if (core::AreaOf(entry) == nullptr) return false;
  return entry.storageType != MSG_STORAGE_MSG || entry.msgNumbers != nullptr;
}

}  // namespace

std::uint32_t BaseNumber(const AreaEntry& entry, std::uint32_t msgn) {
  // The table counts from 0: with file numbers {3, 7, 9}, msgn 2 gives 7. Without a table or out
  // of range, msgn comes back as it is, so the result does not prove that the message exists.
  if (entry.storageType == MSG_STORAGE_MSG && entry.msgNumbers != nullptr &&
      msgn >= 1 && msgn <= entry.msgCount)
    return entry.msgNumbers[msgn - 1];
  return msgn;
}

std::uint32_t MeantPosition(const AreaEntry& entry, std::uint32_t msgn,
                            std::uint32_t* uid) {
  *uid = 0;
  msgbase::Area* area = core::AreaOf(entry);
  if (area == nullptr) return msgn;
  const std::uint32_t meant = area->delivered().at(msgn);
  if (meant == 0) return msgn;
  *uid = meant;
  // Here the UID is looked up as a file number. If 9 was delivered at position 3 and file 3 is
  // then killed, the table {7, 9} gives 2.
  if (entry.storageType == MSG_STORAGE_MSG)
    return entry.msgNumbers != nullptr
               ? core::TablePosition(entry.msgNumbers, entry.msgCount, meant,
                                     true)
               : 0;
  return area->uidToMsgn(meant, msgbase::kUidExact);
}

void NoteDelivered(const AreaEntry& entry, std::uint32_t msgn,
                   std::uint32_t uid) {
  // A closed area has no record to write to, so the call does nothing. A uid of 0, as passed after
  // a failed full read, is what MeantPosition takes for no delivery.
  if (msgbase::Area* area = core::AreaOf(entry))
    area->delivered().note(msgn, uid);
}

void EmptyHeaderNames(MsgHeader& header) {
  platform::CopyField(header.from, "");
  platform::CopyField(header.to, "");
  platform::CopyField(header.subject, "");
  header.orig = NetAddr{0, 0, 0, 0};
  header.dest = NetAddr{0, 0, 0, 0};
}

std::int32_t ReadEntryHeader(MsgHeader& header, AreaEntry& entry,
                             std::uint32_t msgn, bool deliver) {
  // The entry's position and count are shared with the caller's other
  // threads: read under the mutex too.
  core::ApiLock lock(core::ApiMutex());
  if (msgn == 0) msgn = entry.currentMsg;
  // Tested before the number and the storage type, so an empty area gives MSG_E_EMPTY whatever
  // msgn is.
  if (entry.msgCount == 0) {
    EmptyHeaderNames(header);
    return MSG_E_EMPTY;
  }
  if (!core::KnownStorage(entry)) return MSG_OK;
  if (!Addressable(entry, msgn)) return MSG_E_READ;
  std::unique_ptr<msgbase::Message> message =
      core::AreaOf(entry)->openMsg(msgbase::kOpenRead, BaseNumber(entry, msgn));
  if (!message) return MSG_E_READ;
  // The header alone: no text or control information is moved.
  (void)message->readMsg(&header, 0, 0, nullptr, 0, nullptr);
  // Filed under the caller's position, not the base's number, because MeantPosition looks it up by
  // position.
  if (deliver) NoteDelivered(entry, msgn, message->uid());
  (void)message->closeMsg();
  return MSG_OK;
}

std::int32_t WriteEntryHeader(const MsgHeader& header, AreaEntry& entry,
                              std::uint32_t msgn) {
  core::ApiLock lock(core::ApiMutex());
  if (msgn == 0) msgn = entry.currentMsg;
  if (!core::KnownStorage(entry)) return MSG_OK;
  // There is no separate test for an empty area: with msgCount 0 this refuses every number, so the
  // answer is MSG_E_CREATE, not MSG_E_EMPTY.
  if (!Addressable(entry, msgn)) return MSG_E_CREATE;
  std::unique_ptr<msgbase::Message> message = core::AreaOf(entry)->openMsg(
      msgbase::kOpenRewriteHeader, BaseNumber(entry, msgn));
  if (!message) return MSG_E_CREATE;
  const std::int16_t status =
      message->writeMsg(0, &header, nullptr, 0, 0, 0, nullptr);
  (void)message->closeMsg();
  return status == msgbase::kStatusOk ? MSG_OK : MSG_E_WRITE;
}

std::int32_t MarkEntryRead(AreaEntry& entry, std::uint32_t msgn) {
  {
    // Held only for this block, because the read and the write below take the mutex themselves. A
    // current position other than 0 is fixed here, so both use the same number even if another
    // thread steps currentMsg.
    core::ApiLock lock(core::ApiMutex());
    if (entry.msgCount == 0) return MSG_E_EMPTY;
    if (msgn == 0) msgn = entry.currentMsg;
  }
  // Zeroed because a read of an unknown storage type returns MSG_OK without filling it; attr is
  // then 0, and the write returns MSG_OK without writing.
  MsgHeader header{};
  if (ReadEntryHeader(header, entry, msgn) != MSG_OK) return MSG_E_READ;
  const std::uint32_t attr = header.attr;
  if ((attr & MSG_ATTR_READ) != 0) return MSG_OK;
  header.attr = attr | MSG_ATTR_READ;
  if (WriteEntryHeader(header, entry, msgn) != MSG_OK) return MSG_E_WRITE;
  return MSG_OK;
}

std::int32_t ReadHeader(MsgHeader* header, AreaEntry* list, const char* tag,
                        std::uint32_t msgn) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  // Done before the entry-level call, so that its range check sees the refreshed count.
  core::FollowBase(*entry);
  return ReadEntryHeader(*header, *entry, msgn, true);
}

std::int32_t WriteHeader(const MsgHeader* header, AreaEntry* list,
                         const char* tag, std::uint32_t msgn) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  core::FollowBase(*entry);
  return WriteEntryHeader(*header, *entry, msgn);
}

std::int32_t MarkRead(AreaEntry* list, const char* tag, std::uint32_t msgn) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  core::FollowBase(*entry);
  return MarkEntryRead(*entry, msgn);
}

}  // namespace reading
