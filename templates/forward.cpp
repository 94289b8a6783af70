#include "templates/forward.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/address.h"
#include "core/api.h"
#include "platform/fields.h"
#include "templates/message_text.h"
#include "templates/quoting.h"
#include "templates/template_expansion.h"
#include "write/new_message.h"

namespace templates {
namespace {

// Room the forward text keeps beyond what it holds, for a caller that edits
// in place: the lines each step adds once had to fit in it.
constexpr std::size_t kForwardReserve = 4000;

std::string_view TagText(const char* tag) {
  return tag == nullptr ? std::string_view() : std::string_view(tag);
}

// Drops the blanks that end lines of text from position from on: a token
// that expands to nothing (no addressee address in an echo) leaves the
// blank before it at the end of its line.
void TrimLineEnds(std::string& text, std::size_t from) {
  std::string out;
  out.reserve(text.size() - from);
  std::size_t blanks = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      ++blanks;
      continue;
    }
    if (c != '\n') out.append(blanks, ' ');
    blanks = 0;
    out += c;
  }
  text.resize(from);
  text += out;
}

}  // namespace

std::int32_t ForwardMessage(const TemplateSet& t, FtnMessage& message,
                            MsgHeader& header, AreaEntry* list,
                            const char* sourceTag, const char* targetTag,
                            const char* userName) {
  const AreaEntry* target = core::FindArea(list, targetTag);
  if (target == nullptr) return MSG_E_TAG;
  const AreaEntry* source = core::FindArea(list, sourceTag);
  if (source == nullptr) return MSG_E_TAG;

  const std::string ownAddress(platform::FieldView(target->address));
  NetAddr own{};
  core::ParseNetAddr(ownAddress.c_str(), &own, nullptr);
  const std::string_view user = TagText(userName);
  const std::string fromName(platform::FieldView(header.from));
  const std::string toName(platform::FieldView(header.to));
  const NetAddr dest = header.dest;
  const bool fromEcho = (source->areaFlags & echoArea) != 0;

  std::string text;
  ForwardHeaderValues v{TagText(sourceTag),
                        user,
                        fromName,
                        toName,
                        header.dateWritten,
                        header.orig,
                        fromEcho ? nullptr : &dest,
                        platform::FieldView(header.subject),
                        platform::FieldView(source->description),
                        own};
  TplForwardHeader(t, text, v);
  TrimLineEnds(text, 0);
  const std::string_view old = MessageText(message);
  text += old;
  // The forwarded text may end without a line end (after its origin
  // line): the footer starts a line of its own.
  if (!old.empty() && old.back() != '\n') text += '\n';
  const std::size_t footer = text.size();
  TplForwardFooter(t, text, TagText(sourceTag), user, fromName, toName);
  TrimLineEnds(text, footer);
  DefuseTearAndOrigin(text, "\n * Origin:");
  reading::RecordBuffer buffer =
      TextBuffer(text, old.size() + 1 + kForwardReserve);
  if (!buffer) return MSG_E_NOMEM;

  // Nothing below fails: the records change together.
  MsgHeader forward = header;
  const std::string senderName(platform::FieldView(target->userName));
  writing::InitNewHeader(forward, *target, senderName.c_str(),
                         ownAddress.c_str());
  forward.to[0] = '\0';
  forward.dest = NetAddr{};
  header = forward;
  SetMessageText(message, std::move(buffer));
  std::free(message.ctrl);
  message.ctrl = nullptr;
  message.ctrlLen = 0;
  std::memset(&message.kludges, 0, sizeof message.kludges);
  return MSG_OK;
}

std::int32_t ForwardMessageStep2(const TemplateSet& t, FtnMessage& message,
                                 const MsgHeader& header, AreaEntry* list,
                                 const char* tag, const char* userName,
                                 std::int32_t* cursor) {
  if (core::FindArea(list, tag) == nullptr) return MSG_E_TAG;

  const std::string toName(platform::FieldView(header.to));
  const std::string_view old = MessageText(message);
  std::string text;
  std::size_t typingAt = 0;
  if (t.forwardFirst != 0) {
    text += old;
    TplGreeting(t, text, toName.c_str());
    typingAt = text.size();
    TplClosing(t, text, userName);
  } else {
    TplGreeting(t, text, toName.c_str());
    typingAt = text.size();
    text += "\n\n";
    text += old;
    TplClosing(t, text, userName);
  }
  reading::RecordBuffer buffer =
      TextBuffer(text, old.size() + 1 + kForwardReserve);
  if (!buffer) return MSG_E_NOMEM;

  SetMessageText(message, std::move(buffer));
  if (cursor != nullptr) {
    *cursor = RecordInt(static_cast<long long>(typingAt));
  }
  return MSG_OK;
}

}  // namespace templates
