// Test helpers for the byte-packed shared records. Any thread.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace testing_support {

// A copy of a field of a packed record: gtest's comparisons bind references
// to their arguments, and a reference to a misaligned member is undefined.
template <class T>
T Val(T value) {
  return value;
}

// A stamp as the dumps show it: one little-endian 32-bit value, the date
// word low.
inline std::uint32_t StampRaw(const Stamp& stamp) {
  return static_cast<std::uint32_t>(stamp.date) |
         (static_cast<std::uint32_t>(stamp.time) << 16);
}

}  // namespace testing_support
