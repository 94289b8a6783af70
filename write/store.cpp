#include "write/store.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/api.h"
#include "core/numbers.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "read/header_access.h"
#include "write/closing.h"
#include "write/kludges.h"
#include "write/split.h"

namespace writing {
namespace {

std::string TextOf(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// The origin text of the area's closing lines: its own, else the user's.
std::string OriginText(const AreaEntry& entry, const UserSettings* settings) {
  const std::string_view own = platform::FieldView(entry.origin);
  if (!own.empty() || settings == nullptr) return std::string(own);
  return std::string(platform::FieldView(settings->defaultOrigin));
}

// The header's origin when its zone is the destination's, else the first
// own address in that zone, else the header's origin still.
NetAddr ChooseOrigin(const MsgHeader& header, const UserSettings* settings) {
  const NetAddr orig = header.orig, dest = header.dest;
  if (orig.zone == dest.zone || settings == nullptr) return orig;
  for (const auto& text : settings->ownAddresses) {
    const std::string address(platform::FieldView(text));
    if (address.empty()) break;
    NetAddr own{};
    core::ParseNetAddr(address.c_str(), &own, nullptr);
    if (own.zone == dest.zone) return own;
  }
  return orig;
}

template <std::size_t N>
void PrintPoint(char (&slot)[N], unsigned point) {
  char text[16] = "";
  if (point != 0) std::snprintf(text, sizeof text, "%u", point);
  platform::CopyField(slot, text);
}

// FMPT, TOPT and INTL of a netmail from orig to dest.
void NetmailKludges(KludgeFields& k, const NetAddr& orig, const NetAddr& dest) {
  PrintPoint(k.topt, dest.point);
  PrintPoint(k.fmpt, orig.point);
  char intl[64] = "";
  if (orig.zone != dest.zone)
    std::snprintf(
        intl, sizeof intl, "%u:%u/%u %u:%u/%u",
        static_cast<unsigned>(dest.zone), static_cast<unsigned>(dest.net),
        static_cast<unsigned>(dest.node), static_cast<unsigned>(orig.zone),
        static_cast<unsigned>(orig.net), static_cast<unsigned>(orig.node));
  platform::CopyField(k.intl, intl);
}

// The UID of position msgn, 0 for none. Requires apiMutex.
std::uint32_t UidAt(const AreaEntry& entry, msgbase::Area& area,
                    std::uint32_t msgn) {
  if (msgn == 0 || msgn > entry.msgCount) return 0;
  if (entry.storageType == MSG_STORAGE_MSG)
    return entry.msgNumbers != nullptr ? entry.msgNumbers[msgn - 1] : 0;
  try {
    return area.msgnToUid(msgn);
  } catch (const std::bad_alloc&) {
    return 0;  // only the position after the store depends on it
  }
}

// The position of uid, 0 when absent. Requires apiMutex.
std::uint32_t PositionOf(const AreaEntry& entry, msgbase::Area& area,
                         std::uint32_t uid) {
  if (uid == 0 || entry.msgCount == 0) return 0;
  if (entry.storageType == MSG_STORAGE_MSG)
    return core::TablePosition(entry.msgNumbers, entry.msgCount, uid, true);
  try {
    return area.uidToMsgn(uid, msgbase::kUidExact);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Creates one part as a new message and brings count and position up to
// date: the position stays where the user was, unless that was the last
// message (or there was none), when the new message becomes current.
std::int32_t StorePart(AreaEntry& entry, const MsgHeader& header,
                       const std::string& text, const FtnMessage& message) {
  core::ApiLock lock(core::ApiMutex());
  msgbase::Area* area = core::AreaOf(entry);
  if (area == nullptr) return MSG_E_CREATE;
  const bool table = entry.storageType == MSG_STORAGE_MSG;
  const std::uint32_t current = entry.currentMsg;
  // A *.MSG area answers from the table. A Squish or JAM base is asked
  // after the store, whose look under the lock serves the question too: the
  // new message comes last, after every position that was there.
  std::uint32_t noted = table ? UidAt(entry, *area, current) : 0;
  std::unique_ptr<msgbase::Message> created =
      area->openMsg(msgbase::kOpenCreate, 0);
  if (!created) return MSG_E_CREATE;
  const auto textLen = static_cast<std::uint32_t>(text.size() + 1);
  const auto ctrlLen = static_cast<std::uint32_t>(message.ctrlLen);
  if (created->writeMsg(0, &header, text.c_str(), textLen, textLen, ctrlLen,
                        message.ctrl) != msgbase::kStatusOk) {
    (void)created->closeMsg();
    return MSG_E_WRITE;
  }
  const std::uint32_t uid = created->uid();
  (void)created->closeMsg();

  std::uint32_t count = 0;
  if (!table) {
    count = area->messageCount();
    if (count != 0 && current < count) noted = UidAt(entry, *area, current);
  }
  const std::uint32_t n = PositionOf(entry, *area, noted);
  if (table) {
    // The table grows by the one file; the directory is not listed again.
    if (!core::AppendMsgNumber(entry, uid)) return MSG_OK;
  } else {
    entry.msgCount = count;
  }
  if (n == 0)
    entry.currentMsg = 1;
  else
    entry.currentMsg = n + 1 == entry.msgCount ? n + 1 : n;
  return MSG_OK;
}

}  // namespace

std::int32_t AddEntryMessage(FtnMessage& message, MsgHeader& header,
                             AreaEntry& entry, const UserSettings* settings,
                             const ComposeOptions* options) {
  const ComposeOptions noOptions{};
  if (options == nullptr) options = &noOptions;
  std::uint32_t splitNumber = 0;
  {
    core::ApiLock lock(core::ApiMutex());
    if (core::AreaOf(entry) == nullptr) return MSG_E_CREATE;
    splitNumber = entry.msgCount;
  }
  const std::string originText = OriginText(entry, settings);
  const std::string product = ProductName(message.kludges);
  const std::size_t closingRoom =
      64 + product.size() + originText.size() + core::kAddressTextSize;
  // Cut first: a text the parts cannot hold is refused before anything is
  // stored or changed.
  const std::string_view text =
      message.text != nullptr ? std::string_view(message.text) : "";
  std::vector<std::string> parts;
  std::string single;
  if (text.size() <= kPartLimit) {
    // The usual message is its own one part: copied once, with room for
    // the empty line and the closing lines, so they are appended without
    // moving the text again.
    single.reserve(text.size() + closingRoom);
    single.assign(text);
  } else if (!SplitText(text, CarriedHead(text), kPartLimit, kMaxParts,
                        &parts)) {
    return MSG_E_TOO_LONG;
  }

  KludgeFields& k = message.kludges;
  const bool echo = (entry.areaFlags & echoArea) != 0;
  // A local area's messages go nowhere: no destination, no other address
  // to go out from, and none of the netmail kludges that would route them.
  const bool local = !echo && (entry.areaFlags & localArea) != 0;
  if (local) header.dest = NetAddr{0, 0, 0, 0};
  const NetAddr origin =
      local ? NetAddr(header.orig) : ChooseOrigin(header, settings);
  header.orig = origin;
  if (local) {
    for (auto* slot : {&k.fmpt, &k.topt, &k.intl})
      platform::CopyField(*slot, "");
  } else if (!echo) {
    NetmailKludges(k, origin, header.dest);
  }
  platform::CopyField(k.pid, options->usePid != 0 ? product : std::string());
  for (auto* slot : {&k.replyTo, &k.replyAddr, &k.area, &k.flags, &k.split})
    platform::CopyField(*slot, "");

  const std::size_t total = parts.empty() ? 1 : parts.size();
  const std::string subject(total > 1 ? platform::FieldView(header.subject)
                                      : std::string_view());
  // The parts' new names are made durable together, once, when the last is
  // stored (or the store stops).
  platform::DirectorySyncGroup directorySyncs;
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t part = i + 1;
    if (total > 1)
      platform::CopyField(k.split, SplitValue(header.dateWritten, origin,
                                              splitNumber, part, total));
    if (part > 1) {
      header.attr &= ~(MSG_ATTR_FILE_ATTACHED | MSG_ATTR_FILE_REQUEST);
      platform::CopyField(header.subject, PartSubject(subject, part));
    }
    MakeMsgId(k.msgid, origin);
    InstallKludges(message);

    std::string stored =
        parts.empty() ? std::move(single) : std::move(parts[i]);
    stored.reserve(stored.size() + closingRoom);  // a part's room
    TrimTextEnd(stored);
    AddTearAndOrigin(stored, echo, *options, originText, origin, product);
    ToStoredForm(stored);
    const std::int32_t rc = StorePart(entry, header, stored, message);
    if (rc != MSG_OK) return rc;
  }
  return MSG_OK;
}

std::int32_t ChangeEntryMessage(const FtnMessage& message, MsgHeader& header,
                                AreaEntry& entry, const UserSettings* settings,
                                const ComposeOptions* options) {
  const ComposeOptions noOptions{};
  if (options == nullptr) options = &noOptions;
  {
    core::ApiLock lock(core::ApiMutex());
    if (core::AreaOf(entry) == nullptr || entry.currentMsg == 0 ||
        entry.currentMsg > entry.msgCount)
      return MSG_E_CREATE;
  }
  std::string text = TextOf(message.text);
  TrimTextEnd(text);
  const bool echo = (entry.areaFlags & echoArea) != 0;
  AddTearAndOrigin(text, echo, *options, OriginText(entry, settings),
                   header.orig, ProductName(message.kludges));
  ToStoredForm(text);
  header.attr |= MSG_ATTR_LOCAL;

  const std::uint32_t ctrlLen =
      message.ctrl != nullptr && message.ctrlLen > 0
          ? static_cast<std::uint32_t>(message.ctrlLen)
          : 0;
  const auto textLen = static_cast<std::uint32_t>(text.size() + 1);
  core::ApiLock lock(core::ApiMutex());
  msgbase::Area* area = core::AreaOf(entry);
  if (area == nullptr || entry.currentMsg == 0 ||
      entry.currentMsg > entry.msgCount)
    return MSG_E_CREATE;
  // The message the caller read as current, wherever other processes'
  // kills have moved it; when one of them killed it, nothing is written
  // over whatever holds its position now.
  std::uint32_t meant = 0;
  const std::uint32_t at =
      reading::MeantPosition(entry, entry.currentMsg, &meant);
  if (at == 0 || at > entry.msgCount) return MSG_E_CREATE;
  std::unique_ptr<msgbase::Message> target =
      area->openMsg(msgbase::kOpenCreate, reading::BaseNumber(entry, at));
  if (!target) return MSG_E_CREATE;
  const std::int16_t status =
      target->writeMsg(0, &header, text.c_str(), textLen, textLen, ctrlLen,
                       ctrlLen != 0 ? message.ctrl : nullptr);
  // A base that gives the rewritten message a new UID: the record follows.
  if (status == msgbase::kStatusOk && meant != 0 && target->uid() != 0)
    area->delivered().renamed(meant, target->uid());
  (void)target->closeMsg();
  return status == msgbase::kStatusOk ? MSG_OK : MSG_E_WRITE;
}

std::int32_t AddMessage(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                        const char* tag, const UserSettings* settings,
                        const ComposeOptions* options) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  if (message == nullptr || header == nullptr) return MSG_E_CREATE;
  return AddEntryMessage(*message, *header, *entry, settings, options);
}

std::int32_t ChangeMessage(const FtnMessage* message, MsgHeader* header,
                           AreaEntry* list, const char* tag,
                           const UserSettings* settings,
                           const ComposeOptions* options) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  if (message == nullptr || header == nullptr) return MSG_E_CREATE;
  core::FollowBase(*entry);
  return ChangeEntryMessage(*message, *header, *entry, settings, options);
}

}  // namespace writing
