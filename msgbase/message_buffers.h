// What the Squish and JAM messages share: what an openMsg call asks for,
// the lengths counting a NUL, and the copy of control information and text
// into the caller's buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "msgbase/msgbase.h"

namespace msgbase {

// What an opened message is for.
enum class OpenKind { kNew, kRead, kReplace, kRewrite };

// The kind an openMsg mode asks for (kOpenCreate with number 0 makes a new
// message, with a number replaces it); false for a mode no engine knows.
inline bool OpenKindOf(std::uint16_t mode, std::uint32_t number,
                       OpenKind* kind) {
  switch (mode) {
    case kOpenCreate:
      *kind = number == 0 ? OpenKind::kNew : OpenKind::kReplace;
      return true;
    case kOpenRead:
      *kind = OpenKind::kRead;
      return true;
    case kOpenRewriteHeader:
      *kind = OpenKind::kRewrite;
      return true;
    default:
      return false;
  }
}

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
inline std::int32_t CopyOutMessage(std::string_view ctrlSource,
                                   std::string_view body,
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
