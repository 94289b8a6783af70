#include "ops/copy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/numbers.h"
#include "ops/kill.h"
#include "platform/fields.h"
#include "read/header_access.h"

namespace ops {
namespace {

using core::kReplySlots;

// The copy is a new local message of its area: it answers nothing there,
// nothing answers it, and no tosser has exported it yet. Outside echo areas
// the sent mark stays as the caller gives it: a copy of mail that went out
// (or that was never meant to go) must not be sent as new netmail.
MsgHeader CopyHeader(const MsgHeader& header, const AreaEntry& dest) {
  MsgHeader h = header;
  const std::uint32_t attr = header.attr;
  const bool echo = (dest.areaFlags & echoArea) != 0;
  h.attr = (attr & ~(echo ? MSG_ATTR_SENT | MSG_ATTR_SCANNED
                          : std::uint32_t{MSG_ATTR_SCANNED})) |
           MSG_ATTR_LOCAL;
  h.replyTo = 0;
  for (std::size_t i = 0; i < kReplySlots; ++i) h.replies[i] = 0;
  return h;
}

// The stored form: line feeds become carriage returns. The text ends at
// its NUL, which is where a read cut off the SEEN-BY or Via block.
std::string StoredText(const char* text) {
  std::string s = text != nullptr ? std::string(text) : std::string();
  std::replace(s.begin(), s.end(), '\n', '\r');
  return s;
}

}  // namespace

std::int32_t CopyToEntry(const FtnMessage& message, const MsgHeader& header,
                         AreaEntry& dest, bool* stored) {
  *stored = false;
  const MsgHeader copy = CopyHeader(header, dest);
  const std::string text = StoredText(message.text);
  const std::string ctrl = message.ctrl != nullptr ? message.ctrl : "";
  if (!core::KnownStorage(dest)) return MSG_OK;

  core::ApiLock lock(core::ApiMutex());
  msgbase::Area* area = core::AreaOf(dest);
  if (area == nullptr) return MSG_E_CREATE;
  std::unique_ptr<msgbase::Message> created =
      area->openMsg(msgbase::kOpenCreate, 0);
  if (!created) return MSG_E_CREATE;
  const auto textLen = static_cast<std::uint32_t>(text.size() + 1);
  const auto ctrlLen =
      ctrl.empty() ? 0u : static_cast<std::uint32_t>(ctrl.size() + 1);
  const std::int16_t status =
      created->writeMsg(0, &copy, text.c_str(), textLen, textLen, ctrlLen,
                        ctrl.empty() ? nullptr : ctrl.c_str());
  const std::uint32_t uid = status == msgbase::kStatusOk ? created->uid() : 0;
  (void)created->closeMsg();
  // A refused write leaves no message behind: the engines store a message
  // whole or not at all, so count and table stay as they are.
  if (status != msgbase::kStatusOk) return MSG_E_WRITE;
  *stored = true;
  if (dest.storageType == MSG_STORAGE_MSG) {
    // The table gains the one file; the directory is not listed again. If
    // it cannot, the count stays behind the base's, and the next step
    // through the area rebuilds the table.
    (void)core::AppendMsgNumber(dest, uid);
  } else {
    dest.msgCount = area->messageCount();
  }
  return MSG_OK;
}

std::int32_t CopyMessage(const FtnMessage* message, const MsgHeader* header,
                         AreaEntry* list, const char* destTag) {
  AreaEntry* dest = core::FindArea(list, destTag);
  if (dest == nullptr) return MSG_E_TAG;
  bool stored = false;
  return CopyToEntry(*message, *header, *dest, &stored);
}

namespace {

// Whether the *.MSG file at position msgn of entry is in the directory
// now; true for other kinds, whose positions follow the base. Requires
// apiMutex.
bool FileStillThere(const AreaEntry& entry, std::uint32_t msgn) {
  msgbase::Area* area = core::AreaOf(entry);
  if (entry.storageType != MSG_STORAGE_MSG || area == nullptr ||
      msgn > entry.msgCount)
    return true;
  (void)area->messageCount();
  std::vector<std::uint32_t> numbers;
  if (!area->messageNumbers(&numbers)) return true;
  return std::binary_search(numbers.begin(), numbers.end(),
                            reading::BaseNumber(entry, msgn));
}

}  // namespace

std::int32_t MoveMessage(FtnMessage* message, MsgHeader* header,
                         AreaEntry* list, const char* sourceTag,
                         const char* destTag, std::uint32_t msgn) {
  AreaEntry* dest = core::FindArea(list, destTag);
  if (dest == nullptr) return MSG_E_TAG;
  // Checked before storing: a copy whose source cannot be killed would
  // leave the message in both areas.
  AreaEntry* source = core::FindArea(list, sourceTag);
  if (source == nullptr) return MSG_E_TAG;
  // Both tags find the same entry exactly when they are equal without
  // regard to case: moving within one area changes nothing.
  if (source == dest) return MSG_OK;
  core::FollowBase(*source);
  {
    // The message the caller read in the source is gone (another process
    // killed it): nothing is copied, as nothing could be killed. A *.MSG
    // table may still name its file: the engine's look at the directory,
    // brought up to date, tells.
    core::ApiLock lock(core::ApiMutex());
    const std::uint32_t asked = msgn != 0 ? msgn : source->currentMsg;
    std::uint32_t meant = 0;
    const std::uint32_t at =
        asked != 0 ? reading::MeantPosition(*source, asked, &meant) : 0;
    if (asked != 0 && (at == 0 || !FileStillThere(*source, at)))
      return MSG_E_KILL;
  }
  bool stored = false;
  if (const std::int32_t rc = CopyToEntry(*message, *header, *dest, &stored);
      rc != MSG_OK || !stored)
    return rc;
  const std::int32_t rc = KillEntryMessage(*message, *header, *source, msgn);
  // An empty source area afterwards is a completed move.
  return rc == MSG_E_EMPTY ? MSG_OK : rc;
}

}  // namespace ops
