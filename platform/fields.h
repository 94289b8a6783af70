// Fixed-size character fields of the shared records, and little-endian
// coding of stored integers. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

// The one writer of a char array: truncates and always NUL-terminates.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  static_assert(N > 0);
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  if (n != 0) std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The one reader: stops at the first NUL or at the array's end.
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
  const void* nul = std::memchr(field, '\0', N);
  std::size_t n =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N;
  return std::string_view(field, n);
}

// Bounded length of a NUL-terminated text read from memory of at most max
// bytes.
inline std::size_t BoundedLength(const char* text, std::size_t max) {
  const void* nul = std::memchr(text, '\0', max);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
             : max;
}

inline std::uint16_t LoadLe16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t LoadLe32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) |
         (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) |
         (static_cast<std::uint32_t>(b[3]) << 24);
}
inline void StoreLe16(void* p, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}
inline void StoreLe32(void* p, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace platform
