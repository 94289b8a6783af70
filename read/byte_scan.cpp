#include "read/byte_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FTNMSG_WIDE_PASSES 1
#include <immintrin.h>
#endif

namespace reading {

#if defined(FTNMSG_WIDE_PASSES)
namespace {

constexpr std::size_t kWide = 32;

// The bytes of v that stop the pass: line feed, tab, the soft return.
__attribute__((target("avx2"))) inline __m256i Stoppers(__m256i v, __m256i lf,
                                                        __m256i tab,
                                                        __m256i soft) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, tab)),
      _mm256_cmpeq_epi8(v, soft));
}

__attribute__((target("avx2"))) std::size_t CrToLineFeedAvx2(char* text,
                                                             std::size_t length,
                                                             char soft,
                                                             bool* lastWasCr) {
  // Without a soft return to blank the third stopper is the line feed
  // again.
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                tab = _mm256_set1_epi8('\t'),
                blank = _mm256_set1_epi8(soft == '\r' ? '\n' : soft);
  std::size_t at = 0;
  // Two blocks a step while both are free of stoppers, then one.
  for (; length - at >= 2 * kWide; at += 2 * kWide) {
    auto* p = reinterpret_cast<__m256i*>(text + at);
    const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
    const __m256i stop = _mm256_or_si256(Stoppers(v0, lf, tab, blank),
                                         Stoppers(v1, lf, tab, blank));
    if (!_mm256_testz_si256(stop, stop)) break;
    _mm256_storeu_si256(p,
                        _mm256_blendv_epi8(v0, lf, _mm256_cmpeq_epi8(v0, cr)));
    _mm256_storeu_si256(p + 1,
                        _mm256_blendv_epi8(v1, lf, _mm256_cmpeq_epi8(v1, cr)));
  }
  for (; length - at >= kWide; at += kWide) {
    auto* p = reinterpret_cast<__m256i*>(text + at);
    const __m256i v = _mm256_loadu_si256(p);
    const __m256i stop = Stoppers(v, lf, tab, blank);
    if (!_mm256_testz_si256(stop, stop)) break;
    _mm256_storeu_si256(p, _mm256_blendv_epi8(v, lf, _mm256_cmpeq_epi8(v, cr)));
  }
  // The blocks taken held no line feed: one there now was a CR.
  *lastWasCr = at != 0 && text[at - 1] == '\n';
  return at;
}

__attribute__((target("avx2"))) std::size_t ToStoredFormAvx2(
    char* text, std::size_t length) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                tab = _mm256_set1_epi8('\t'), blank = _mm256_set1_epi8(' ');
  std::size_t at = 0;
  for (; length - at >= kWide; at += kWide) {
    auto* p = reinterpret_cast<__m256i*>(text + at);
    const __m256i v = _mm256_loadu_si256(p);
    const __m256i isLf = _mm256_cmpeq_epi8(v, lf);
    const __m256i isTab = _mm256_cmpeq_epi8(v, tab);
    if (_mm256_testz_si256(_mm256_or_si256(isLf, isTab),
                           _mm256_or_si256(isLf, isTab)))
      continue;
    _mm256_storeu_si256(
        p, _mm256_blendv_epi8(_mm256_blendv_epi8(v, cr, isLf), blank, isTab));
  }
  return at;
}

}  // namespace

bool WidePassesRun() {
  // The processor's features (the OS saving the wide registers included)
  // are read once; the set-up call makes it safe from any constructor too.
  static const bool run = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return run;
}

std::size_t WideCrToLineFeed(char* text, std::size_t length, char soft,
                             bool* lastWasCr) {
  *lastWasCr = false;
  return WidePassesRun() ? CrToLineFeedAvx2(text, length, soft, lastWasCr) : 0;
}

std::size_t WideToStoredForm(char* text, std::size_t length) {
  return WidePassesRun() ? ToStoredFormAvx2(text, length) : 0;
}

#else

bool WidePassesRun() { return false; }

std::size_t WideCrToLineFeed(char*, std::size_t, char, bool* lastWasCr) {
  *lastWasCr = false;
  return 0;
}

std::size_t WideToStoredForm(char*, std::size_t) { return 0; }

#endif

}  // namespace reading
