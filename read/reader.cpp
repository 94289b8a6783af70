#include "read/reader.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/api.h"
#include "core/numbers.h"
#include "read/header_access.h"
#include "read/record_buffer.h"
#include "read/text_form.h"

namespace reading {
namespace {

// Takes the record's buffers for the read to reuse and clears all six
// fields, so that no path out of a read leaves a freed pointer or a stale
// length behind: what the read does not hand back is freed.
struct Previous {
  RecordBuffer text, ctrl;
};
Previous TakeRecord(FtnMessage& message) {
  Previous previous{RecordBuffer(message.text), RecordBuffer(message.ctrl)};
  message.text = nullptr;
  message.ctrl = nullptr;
  message.seenBy = nullptr;
  message.textLen = 0;
  message.ctrlLen = 0;
  message.seenByLen = 0;
  return previous;
}

// Closes the message when the section ends, whichever way it ends.
struct MessageCloser {
  msgbase::Message* message;
  ~MessageCloser() { (void)message->closeMsg(); }
};

struct Delivered {
  RecordBuffer text, ctrl;
  MsgHeader header;
  std::uint32_t uid = 0;
};

// bytes bytes in the buffer a read gave up (grown or cut to size, so a run
// of reads allocates next to nothing), or in a new one; the first and the
// last byte NUL. Null when the memory cannot be had (the old buffer is
// then freed).
RecordBuffer ReuseRecordBuffer(RecordBuffer old, std::size_t bytes) {
  if (!old) return AllocateRecordBuffer(bytes);
  if (!GrowRecordBuffer(old, bytes)) return RecordBuffer();
  old.get()[0] = '\0';
  old.get()[bytes - 1] = '\0';
  return old;
}

// Opens, measures and reads message number (as the base knows it) into
// *out, in the buffers of previous where it can. Requires apiMutex.
std::int32_t ReadFromBase(msgbase::Area& area, std::uint32_t number,
                          Previous& previous, Delivered* out) {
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
  out->text =
      ReuseRecordBuffer(std::move(previous.text), std::size_t{textLen} + 1);
  out->ctrl =
      ReuseRecordBuffer(std::move(previous.ctrl), std::size_t{ctrlLen} + 1);
  if (!out->text || !out->ctrl) return MSG_E_READ;
  (void)message->readMsg(&out->header, 0, textLen, out->text.get(), ctrlLen,
                         out->ctrl.get());
  out->uid = message->uid();
  return MSG_OK;
}

std::int32_t AsLength(std::size_t n) {
  return static_cast<std::int32_t>(n + 1);
}

// Message msgn of entry from the base: 0 read, 7 the area is empty, 11 as
// ReadEntryMessage says. Requires apiMutex.
std::int32_t TakeFromBase(AreaEntry& entry, std::uint32_t msgn,
                          Previous& previous, Delivered* out) {
  if (msgn == 0) msgn = 1;
  if (entry.msgCount == 0) return MSG_E_EMPTY;
  msgbase::Area* area = core::AreaOf(entry);
  if (msgn > entry.msgCount || area == nullptr) return MSG_E_READ;
  const std::int32_t rc =
      ReadFromBase(*area, BaseNumber(entry, msgn), previous, out);
  // A failed read hands the caller nothing: the position is as it is.
  NoteDelivered(entry, msgn, rc == MSG_OK ? out->uid : 0);
  return rc;
}

// Puts what TakeFromBase gave (rc) into the record and header, shaped for
// display. Works on the record only: the api mutex is not needed.
std::int32_t Deliver(std::int32_t rc, FtnMessage& message, MsgHeader& header,
                     const AreaEntry& entry, Delivered& delivered) {
  if (rc == MSG_E_EMPTY) {
    EmptyHeaderNames(header);
    return MSG_E_EMPTY;
  }
  if (rc != MSG_OK) return rc;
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

using UniqueApiLock = std::unique_lock<platform::Mutex>;

// Moves currentMsg one step (+1 or -1) when a message is there, brings the
// count up to date and reads the message at the position then current,
// all in one hold of the api mutex unless a *.MSG table must be rebuilt
// between the count and the read. none when there is nothing in that
// direction (record and header untouched).
std::int32_t StepAndRead(FtnMessage& message, MsgHeader& header,
                         AreaEntry& entry, int direction, std::int32_t none) {
  UniqueApiLock lock(core::ApiMutex());
  if (direction > 0 && entry.msgCount <= entry.currentMsg) {
    // At the end as we know it: another process may have added since (to
    // an area opened empty, too), so the base is asked before the answer
    // is that nothing follows.
    lock.unlock();
    core::FollowBase(entry);
    lock.lock();
  }
  if (direction > 0) {
    if (entry.msgCount <= entry.currentMsg) return none;
    entry.currentMsg = entry.currentMsg + 1;
  } else {
    if (entry.currentMsg <= 1) return none;
    entry.currentMsg = entry.currentMsg - 1;
  }
  if (!core::FollowBaseLocked(entry)) {
    lock.unlock();
    // The rebuild lowers currentMsg with the count, so no position ever
    // reaches past the table. It takes the numbers the count just saw.
    (void)core::BuildCountedMsgNumbers(entry);
    lock.lock();
  }
  Previous previous = TakeRecord(message);
  Delivered delivered;
  delivered.header = header;
  const std::int32_t rc =
      TakeFromBase(entry, entry.currentMsg, previous, &delivered);
  lock.unlock();
  return Deliver(rc, message, header, entry, delivered);
}

std::uint32_t CurrentMsg(const AreaEntry& entry) {
  core::ApiLock lock(core::ApiMutex());
  return entry.currentMsg;
}

}  // namespace

std::int32_t ReadEntryMessage(FtnMessage& message, MsgHeader& header,
                              AreaEntry& entry, std::uint32_t msgn) {
  Previous previous = TakeRecord(message);
  Delivered delivered;
  delivered.header = header;
  std::int32_t rc = MSG_OK;
  {
    core::ApiLock lock(core::ApiMutex());
    rc = TakeFromBase(entry, msgn, previous, &delivered);
  }
  return Deliver(rc, message, header, entry, delivered);
}

std::int32_t ReadAct(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                     const char* tag) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  core::FollowBase(*entry);
  return ReadEntryMessage(*message, *header, *entry, CurrentMsg(*entry));
}

std::int32_t ReadNum(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                     const char* tag, std::uint32_t msgn) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  core::FollowBase(*entry);
  // Reads at msgn without ever storing it in currentMsg, so the position
  // is the same before and after, whatever the result.
  return ReadEntryMessage(*message, *header, *entry, msgn);
}

std::int32_t ReadNext(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                      const char* tag) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_API;
  return StepAndRead(*message, *header, *entry, +1, MSG_E_NO_NEXT);
}

std::int32_t ReadPrev(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                      const char* tag) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_API;
  return StepAndRead(*message, *header, *entry, -1, MSG_E_NO_PREV);
}

}  // namespace reading
