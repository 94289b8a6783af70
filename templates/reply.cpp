#include "templates/reply.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/address.h"
#include "core/api.h"
#include "platform/fields.h"
#include "templates/kludge_parse.h"
#include "templates/message_text.h"
#include "templates/quoting.h"
#include "templates/template_expansion.h"
#include "write/new_message.h"

namespace templates {
namespace {

// Room the reply text keeps beyond what it holds, for a caller that edits
// in place: the lines each step adds once had to fit in it.
constexpr std::size_t kReplyReserve = 5000;

std::string_view TagText(const char* tag) {
  return tag == nullptr ? std::string_view() : std::string_view(tag);
}

// A REPLYTO value names the gateway's address, then the addressee.
void AddressToReplyTo(MsgHeader& header, std::string_view value) {
  std::size_t space = value.find(' ');
  std::string address(value.substr(0, space));
  std::string_view name;
  if (space != std::string_view::npos) {
    name = value.substr(space);
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
  }
  NetAddr dest{};
  core::ParseNetAddr(address.c_str(), &dest, nullptr);
  header.dest = dest;
  platform::CopyField(header.to, name);
}

std::string_view Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A REPLYADDR value as gates write it: "Name" <user@host>, Name <user@host>,
// user@host (Name) or the bare address.
struct GatedAddress {
  std::string_view address, name;
};

GatedAddress ParseReplyAddr(std::string_view value) {
  GatedAddress g;
  const std::size_t open = value.find('<');
  const std::size_t close =
      open == std::string_view::npos ? open : value.find('>', open);
  if (close != std::string_view::npos) {
    g.address = Trimmed(value.substr(open + 1, close - open - 1));
    g.name = Trimmed(value.substr(0, open));
  } else {
    value = Trimmed(value);
    const std::size_t space = value.find(' ');
    g.address = value.substr(0, space);
    if (space != std::string_view::npos) g.name = Trimmed(value.substr(space));
    if (g.name.size() >= 2 && g.name.front() == '(' && g.name.back() == ')')
      g.name = Trimmed(g.name.substr(1, g.name.size() - 2));
  }
  if (g.name.size() >= 2 && g.name.front() == '"' && g.name.back() == '"')
    g.name = Trimmed(g.name.substr(1, g.name.size() - 2));
  return g;
}

}  // namespace

std::int32_t QuoteMessage(const TemplateSet& t, FtnMessage& message,
                          MsgHeader& header, AreaEntry* list,
                          const char* sourceTag, const char* replyTag,
                          bool toAddressee, bool quote, bool keepBreaks,
                          const char* userName, const char* userAddress,
                          std::int32_t* cursor) {
  const AreaEntry* source = core::FindArea(list, sourceTag);
  const AreaEntry* replyArea = core::FindArea(list, replyTag);
  if (source == nullptr || replyArea == nullptr) return MSG_E_TAG;

  KludgeFields kludges;
  ParseKludges(message.ctrl, kludges);
  std::memcpy(kludges.reply, kludges.msgid, sizeof kludges.reply);
  std::memset(kludges.msgid, 0, sizeof kludges.msgid);
  // The reply is not written by the program that wrote the message.
  std::memset(kludges.pid, 0, sizeof kludges.pid);

  const std::string fromName(platform::FieldView(header.from));
  const std::string toName(platform::FieldView(header.to));
  std::string work;
  if (quote) {
    std::string sourceText(MessageText(message));
    // The text is taken as UTF-8 when it and its author's name are: text
    // in a single-byte charset almost never is.
    const bool utf8 = IsUtf8(fromName) && IsUtf8(sourceText);
    work = QuoteText(std::move(sourceText),
                     BuildOwnPrefix(fromName, t.useInitials != 0, utf8),
                     t.quoteWidth, t.joinLength, keepBreaks, utf8);
  }
  std::string text;
  if (quote) {
    QuoteHeaderValues v{fromName,
                        toName,
                        toAddressee ? toName : fromName,
                        TagText(sourceTag),
                        header.dateWritten,
                        header.orig,
                        header.dest,
                        platform::FieldView(header.subject),
                        platform::FieldView(source->description)};
    TplQuoteHeader(t, text, v);
  }
  const std::size_t headerLength = text.size();
  text += work;
  reading::RecordBuffer buffer =
      TextBuffer(text, work.size() + 1 + kReplyReserve);
  if (!buffer) return MSG_E_NOMEM;

  // Nothing below fails: the records change together.
  MsgHeader reply = header;
  if (!toAddressee) {
    std::memcpy(reply.to, header.from, sizeof reply.to);
    reply.dest = header.orig;
  }
  const bool echoReply = (replyArea->areaFlags & echoArea) != 0;
  if (kludges.replyTo[0] != '\0' && !echoReply) {
    AddressToReplyTo(reply, platform::FieldView(kludges.replyTo));
    std::memset(kludges.replyTo, 0, sizeof kludges.replyTo);
    // The gate is now the addressee; the greeting still names the person,
    // who wrote the message the gate passed on.
    const GatedAddress gated =
        ParseReplyAddr(platform::FieldView(kludges.replyAddr));
    if (!gated.address.empty() && gated.name.empty() && !fromName.empty()) {
      const std::string named =
          fromName + " <" + std::string(gated.address) + ">";
      if (named.size() < sizeof kludges.replyAddr)
        platform::CopyField(kludges.replyAddr, named);
    }
  }
  // The gateway line only answers by netmail: an echo reply goes to the
  // echo, and a "To:" line there would be read as meant for a gate.
  if (echoReply) std::memset(kludges.replyAddr, 0, sizeof kludges.replyAddr);
  writing::InitNewHeader(reply, *replyArea, userName, userAddress);
  header = reply;
  SetMessageText(message, std::move(buffer));
  std::memcpy(&message.kludges, &kludges, sizeof kludges);
  if (cursor != nullptr) {
    *cursor = RecordInt(static_cast<long long>(headerLength));
  }
  return MSG_OK;
}

std::int32_t QuoteMessageStep2(const TemplateSet& t, FtnMessage& message,
                               const MsgHeader& header, AreaEntry* list,
                               const char* tag, bool areaNotice,
                               const char* userName, std::int32_t* cursor) {
  const AreaEntry* area = core::FindArea(list, tag);
  if (area == nullptr) return MSG_E_TAG;

  std::string text;
  const GatedAddress gated =
      ParseReplyAddr(platform::FieldView(message.kludges.replyAddr));
  std::string greeted(platform::FieldView(header.to));
  if (!gated.address.empty()) {
    // A gate reads the bare address from the first line.
    text += "To: ";
    text += gated.address;
    text += "\n\n";
    if (!gated.name.empty()) greeted = gated.name;
  }
  if (areaNotice) {
    TplAreaNotice(t, text, TagText(tag),
                  platform::FieldView(area->description));
  }
  TplGreeting(t, text, greeted.c_str());
  const std::size_t above = text.size();
  const std::string_view old = MessageText(message);
  text += old;
  text += '\n';
  TplClosing(t, text, userName);
  reading::RecordBuffer buffer =
      TextBuffer(text, old.size() + 1 + kReplyReserve);
  if (!buffer) return MSG_E_NOMEM;

  message.kludges.replyAddr[0] = '\0';
  SetMessageText(message, std::move(buffer));
  if (cursor != nullptr) {
    *cursor = RecordInt(static_cast<long long>(*cursor) +
                        static_cast<long long>(above));
  }
  return MSG_OK;
}

}  // namespace templates
