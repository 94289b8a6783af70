#include "read/reader.h"

#include <memory>

#include "core/api.h"
#include "core/numbers.h"
#include "read/header_access.h"
#include "read/record_buffer.h"
#include "read/text_form.h"

namespace reading {
namespace {

// Frees the record's buffers and clears all six fields, so that no path
// out of a read leaves a freed pointer or a stale length behind.
void EmptyRecord(FtnMessage& message) {
  RecordBuffer text(message.text), ctrl(message.ctrl);
  message.text = nullptr;
  message.ctrl = nullptr;
  message.seenBy = nullptr;
  message.textLen = 0;
  message.ctrlLen = 0;
  message.seenByLen = 0;
}

// Closes the message when the section ends, whichever way it ends.
struct MessageCloser {
  msgbase::Message* message;
  ~MessageCloser() { (void)message->closeMsg(); }
};

struct Delivered {
  RecordBuffer text, ctrl;
  MsgHeader header;
};

// Opens, measures and reads message number (as the base knows it) into
// *out. Requires apiMutex.
std::int32_t ReadFromBase(msgbase::Area& area, std::uint32_t number,
                          Delivered* out) {
  std::unique_ptr<msgbase::Message> message =
      area.openMsg(msgbase::kOpenRead, number);
  if (!message) return MSG_E_READ;
  MessageCloser closer{message.get()};
  const std::uint32_t textLen = message->getTextLen();
  const std::uint32_t ctrlLen = message->getCtrlLen();
  if (textLen > kMaxStoredLength || ctrlLen > kMaxStoredLength)
    return MSG_E_READ;
  // One byte more than asked for, NUL at both ends: whatever the base
  // copies, the texts end inside their buffers.
  out->text = AllocateRecordBuffer(std::size_t{textLen} + 1);
  out->ctrl = AllocateRecordBuffer(std::size_t{ctrlLen} + 1);
  if (!out->text || !out->ctrl) return MSG_E_READ;
  (void)message->readMsg(&out->header, 0, textLen, out->text.get(), ctrlLen,
                         out->ctrl.get());
  return MSG_OK;
}

std::int32_t AsLength(std::size_t n) {
  return static_cast<std::int32_t>(n + 1);
}

// Brings msgCount (and currentMsg, and a *.MSG area's table) up to what the
// base holds now, when that changed since they were last set.
void RefreshCount(AreaEntry& entry) {
  {
    // The engines are not safe to call concurrently, the count included
    // (a *.MSG area may rescan its directory for it); the entry's fields
    // are shared with the caller's other threads.
    core::ApiLock lock(core::ApiMutex());
    msgbase::Area* area = core::AreaOf(entry);
    if (area == nullptr) return;
    const std::uint32_t count = area->messageCount();
    if (count == entry.msgCount) return;
    if (entry.storageType != MSG_STORAGE_MSG) {
      entry.msgCount = count;
      if (entry.currentMsg > count) entry.currentMsg = count;
      return;
    }
  }
  // The rebuild sets msgCount and the table together (and lowers
  // currentMsg with them), so no position ever reaches past the table.
  // It takes the numbers the count just saw.
  (void)core::BuildCountedMsgNumbers(entry);
}

// Moves currentMsg one step (+1 or -1) when a message is there, then
// brings the count up to date; *msgn is the position to read. False when
// there is nothing in that direction.
bool Step(AreaEntry& entry, int direction, std::uint32_t* msgn) {
  {
    core::ApiLock lock(core::ApiMutex());
    if (direction > 0) {
      if (entry.msgCount <= entry.currentMsg) return false;
      entry.currentMsg = entry.currentMsg + 1;
    } else {
      if (entry.currentMsg <= 1) return false;
      entry.currentMsg = entry.currentMsg - 1;
    }
  }
  RefreshCount(entry);
  core::ApiLock lock(core::ApiMutex());
  *msgn = entry.currentMsg;
  return true;
}

std::uint32_t CurrentMsg(const AreaEntry& entry) {
  core::ApiLock lock(core::ApiMutex());
  return entry.currentMsg;
}

}  // namespace

std::int32_t ReadEntryMessage(FtnMessage& message, MsgHeader& header,
                              AreaEntry& entry, std::uint32_t msgn) {
  EmptyRecord(message);
  if (msgn == 0) msgn = 1;
  Delivered delivered;
  delivered.header = header;
  bool empty = false;
  {
    core::ApiLock lock(core::ApiMutex());
    empty = entry.msgCount == 0;
    if (!empty) {
      msgbase::Area* area = core::AreaOf(entry);
      if (msgn > entry.msgCount || area == nullptr) return MSG_E_READ;
      const std::int32_t rc =
          ReadFromBase(*area, BaseNumber(entry, msgn), &delivered);
      if (rc != MSG_OK) return rc;
    }
  }
  if (empty) {
    EmptyHeaderNames(header);
    return MSG_E_EMPTY;
  }

  // From here on only the record is worked on.
  ShapedText shaped;
  NetAddr origin = delivered.header.orig;
  const bool echo = (entry.areaFlags & echoArea) != 0;
  if (!ShapeMessage(delivered.text, delivered.ctrl, echo, &shaped, &origin))
    return MSG_E_READ;
  delivered.header.orig = origin;

  header = delivered.header;
  message.seenBy = shaped.seenBy;
  message.textLen = AsLength(shaped.textLength);
  message.ctrlLen = AsLength(shaped.ctrlLength);
  message.seenByLen = shaped.seenBy ? AsLength(shaped.seenByLength) : 0;
  message.text = delivered.text.release();
  message.ctrl = delivered.ctrl.release();
  return MSG_OK;
}

std::int32_t ReadAct(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                     const char* tag) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  return ReadEntryMessage(*message, *header, *entry, CurrentMsg(*entry));
}

std::int32_t ReadNum(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                     const char* tag, std::uint32_t msgn) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  // Reads at msgn without ever storing it in currentMsg, so the position
  // is the same before and after, whatever the result.
  return ReadEntryMessage(*message, *header, *entry, msgn);
}

std::int32_t ReadNext(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                      const char* tag) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_API;
  std::uint32_t msgn = 0;
  if (!Step(*entry, +1, &msgn)) return MSG_E_NO_NEXT;
  return ReadEntryMessage(*message, *header, *entry, msgn);
}

std::int32_t ReadPrev(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                      const char* tag) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_API;
  std::uint32_t msgn = 0;
  if (!Step(*entry, -1, &msgn)) return MSG_E_NO_PREV;
  return ReadEntryMessage(*message, *header, *entry, msgn);
}

}  // namespace reading
