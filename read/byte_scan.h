// Finding the line ends, tabs and the like in a text a block at a time:
// the text shaping and the stored form change a few bytes per line, and
// one look at a block of bytes outruns a library call per line. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reading {

// Bytes looked at in one step.
inline constexpr std::size_t kScanBlock = 32;

// Every byte value up to this one (NUL, tab, LF, CR and the other low
// control bytes) is reported: one comparison covers them all, and the
// caller skips the few it does not change.
inline constexpr unsigned char kLowestHigh = 0x0E;

// Bit i set when byte i of the kScanBlock bytes at p is below kLowestHigh
// or equals extra.
#if defined(__SSE2__)
inline std::uint32_t LowBytesOr(const char* p, char extra) {
  const __m128i low = _mm_set1_epi8(static_cast<char>(kLowestHigh - 1));
  const __m128i other = _mm_set1_epi8(extra);
  std::uint32_t mask = 0;
  for (std::size_t half = 0; half < kScanBlock; half += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + half));
    // A byte is at most 0x0D exactly when the unsigned minimum leaves it.
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                     _mm_cmpeq_epi8(v, other));
    mask |= static_cast<std::uint32_t>(_mm_movemask_epi8(hit)) << half;
  }
  return mask;
}
#else
inline std::uint32_t LowBytesOr(const char* p, char extra) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kScanBlock; ++i)
    if (static_cast<unsigned char>(p[i]) < kLowestHigh || p[i] == extra)
      mask |= std::uint32_t{1} << i;
  return mask;
}
#endif

// LowBytesOr for the block of text (length bytes) at offset from; bytes
// past length report nothing.
inline std::uint32_t BlockLowBytesOr(const char* text, std::size_t from,
                                     std::size_t length, char extra) {
  if (length - from >= kScanBlock) return LowBytesOr(text + from, extra);
  char tail[kScanBlock] = {};
  std::memcpy(tail, text + from, length - from);
  const std::uint32_t inside =
      (std::uint32_t{1} << (length - from)) - 1;  // length - from < 32
  return LowBytesOr(tail, extra) & inside;
}

// text.find(pattern, from), found by a library scan for the pattern's byte
// at anchor, one that is rare in text: a search by the first byte, a line
// feed, would stop at every line. Candidates come in the order of their
// starts, so the first whole match is the first match.
inline std::size_t FindByRareByte(std::string_view text,
                                  std::string_view pattern, std::size_t anchor,
                                  std::size_t from) {
  if (from > text.size() || text.size() - from < pattern.size())
    return std::string_view::npos;
  const char* const base = text.data();
  // The last place the anchor byte of a match can be.
  const char* const last = base + (text.size() - pattern.size()) + anchor;
  for (const char* p = base + from + anchor; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(
        p, pattern[anchor], static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) break;
    const std::size_t start = static_cast<std::size_t>(p - base) - anchor;
    if (text.compare(start, pattern.size(), pattern) == 0) return start;
  }
  return std::string_view::npos;
}

// ---- Wide passes -----------------------------------------------------------
// Where the processor has 32-byte vector instructions (checked once, at
// run time), the two whole-text conversions run 32 bytes per step over the
// blocks they can take whole; the callers finish the rest. Elsewhere these
// do nothing and return 0.

// Whether the wide passes run here.
bool WidePassesRun();

// Turns each CR of text into a line feed, one 32-byte block after another,
// as long as a block holds no line feed, no tab and no soft (the soft
// return to blank, or CR when none is). Returns where it stopped: a
// multiple of 32, the first block it did not take; *lastWasCr tells
// whether the byte before it was a CR (now a line feed), whose line feed
// the caller must still drop if the next block starts with one.
std::size_t WideCrToLineFeed(char* text, std::size_t length, char soft,
                             bool* lastWasCr);

// Turns each line feed into a CR and each tab into a blank, in whole 32-byte
// blocks; returns the length of the blocks done (a multiple of 32).
std::size_t WideToStoredForm(char* text, std::size_t length);

}  // namespace reading
