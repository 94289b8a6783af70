/*
 * Copies a text into a buffer of its own and swaps such a buffer into a message record, whose text
 * is released with free and whose stored length counts the NUL.
 */
#include "templates/message_text.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace templates {

reading::RecordBuffer TextBuffer(std::string_view text, std::size_t minSize) {
  std::size_t bytes = text.size() + 1 > minSize ? text.size() + 1 : minSize;
  reading::RecordBuffer buffer = reading::AllocateRecordBuffer(bytes);
  if (buffer) {
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    buffer.get()[text.size()] = '\0';
  }
  return buffer;
}

void SetMessageText(FtnMessage& message, reading::RecordBuffer buffer) {
  std::free(message.text);
  message.text = nullptr;
  // The length is taken while buffer still holds the text; after release there is nothing left to
  // measure through it.
  message.textLen =
      RecordInt(static_cast<long long>(std::strlen(buffer.get())) + 1);
  message.text = buffer.release();
  message.seenBy = nullptr;
  message.seenByLen = 0;
}

std::int32_t RecordInt(long long value) {
  constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
  if (value < 0) return 0;
  return static_cast<std::int32_t>(value < kMax ? value : kMax);
}

std::string_view MessageText(const FtnMessage& message) {
  return message.text == nullptr ? std::string_view()
                                 : std::string_view(message.text);
}

}  // namespace templates
