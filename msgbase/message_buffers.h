// What the Squish and JAM messages share in handing a message out: the
// lengths counting a NUL, and the copy of control information and text
// into the caller's buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace msgbase {

// n bytes and their NUL, as a 32-bit length.
inline std::uint32_t LengthWithNul(std::size_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max() - 1) +
      1);
}

// Message::readMsg's copy: up to ctrlBytes of ctrlSource into ctrl and
// textBytes of body from textOffset into text (either may be skipped with a
// null buffer or 0 bytes), each NUL-terminated when it ends inside its
// buffer. Returns the text bytes copied.
inline std::int32_t CopyOutMessage(const std::string& ctrlSource,
                                   const std::string& body,
                                   std::uint32_t textOffset,
                                   std::uint32_t textBytes, char* text,
                                   std::uint32_t ctrlBytes, char* ctrl) {
  if (ctrlBytes != 0 && ctrl != nullptr) {
    const std::size_t n = std::min<std::size_t>(ctrlSource.size(), ctrlBytes);
    std::memcpy(ctrl, ctrlSource.data(), n);
    if (n < ctrlBytes) ctrl[n] = '\0';
  }
  std::size_t copied = 0;
  if (textBytes != 0 && text != nullptr) {
    const std::size_t available =
        textOffset < body.size() ? body.size() - textOffset : 0;
    copied = std::min<std::size_t>(available, textBytes);
    if (copied != 0) std::memcpy(text, body.data() + textOffset, copied);
    if (copied < textBytes) text[copied] = '\0';
  }
  return static_cast<std::int32_t>(
      std::min<std::size_t>(copied, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace msgbase
