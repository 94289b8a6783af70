#include "templates/message_text.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace templates {

reading::RecordBuffer TextBuffer(std::string_view text, std::size_t minSize) {
  std::size_t bytes = text.size() + 1 > minSize ? text.size() + 1 : minSize;
  reading::RecordBuffer buffer = reading::AllocateRecordBuffer(bytes);
  if (buffer) {
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    buffer.get()[text.size()] = '\0';
  }
  return buffer;
}

void SetMessageText(FtnMessage& message, reading::RecordBuffer buffer) {
  std::free(message.text);
  message.text = nullptr;
  std::size_t length = std::strlen(buffer.get());
  constexpr std::size_t kMaxLength = std::numeric_limits<std::int32_t>::max();
  message.textLen =
      static_cast<std::int32_t>(length < kMaxLength ? length + 1 : kMaxLength);
  message.text = buffer.release();
  message.seenBy = nullptr;
  message.seenByLen = 0;
}

std::string_view MessageText(const FtnMessage& message) {
  return message.text == nullptr ? std::string_view()
                                 : std::string_view(message.text);
}

}  // namespace templates
