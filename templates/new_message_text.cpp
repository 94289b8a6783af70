/*
 * Expands greeting and closing one after the other into a single string, then puts a copy of it
 * into the message record. The record is touched only once the new buffer is in hand.
 */
#include "templates/new_message_text.h"

#include <cstring>
#include <string>

#include "platform/fields.h"
#include "read/record_buffer.h"
#include "templates/template_expansion.h"
#include "write/new_message.h"

namespace templates {

std::int32_t NewMessageStep2(const TemplateSet* templates, FtnMessage* message,
                             const MsgHeader* header, std::int32_t* cursor) {
  // A null template set is read as one whose templates are all null, so both expansions still run.
  const TemplateSet none{};
  const TemplateSet& t = templates != nullptr ? *templates : none;
  std::string toName, fromName;
  if (header != nullptr) {
    toName = platform::FieldView(header->to);
    fromName = platform::FieldView(header->from);
  }
  std::string text;
  TplGreeting(t, text, toName.c_str());
  // The closing is appended right behind the greeting, so the size here is its offset: "Hello
  // John!" and its line feed give 12.
  const std::size_t typing = text.size();
  TplClosing(t, text, fromName.c_str());
  // A fresh buffer: the record's may not be the one NewMessage gave it.
  reading::RecordBuffer buffer = reading::AllocateRecordBuffer(
      text.size() + 1 > writing::kNewTextRoom ? text.size() + 1
                                              : writing::kNewTextRoom);
  if (!buffer) return MSG_E_NOMEM;
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  // old takes over the previous text and releases it on return, by which time the record points to
  // the new one.
  reading::RecordBuffer old(message->text);
  message->text = buffer.release();
  message->seenBy = nullptr;  // it pointed into the old text
  message->seenByLen = 0;
  message->textLen = static_cast<std::int32_t>(text.size() + 1);
  if (cursor != nullptr) *cursor = static_cast<std::int32_t>(typing);
  return MSG_OK;
}

}  // namespace templates
