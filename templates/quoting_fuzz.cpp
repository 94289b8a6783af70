// Fuzz target for quoting: the first three bytes give the quote width, the
// join length and the switches, the rest is a name and a text split at the
// first NUL. The own prefix is built, every line's existing quote analysed
// and the whole text quoted. Each analysis must point inside its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "templates/quoting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const int quoteWidth = static_cast<std::int8_t>(data[0]);
  const int joinLength = static_cast<std::int8_t>(data[1]);
  const bool keepBreaks = (data[2] & 1) != 0;
  const bool useInitials = (data[2] & 2) != 0;
  // Taken as UTF-8 whatever the bytes are: a damaged sequence must still
  // keep every position inside the text.
  const bool utf8 = (data[2] & 4) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t nul = rest.find('\0');
  const std::string name = rest.substr(0, nul);
  const std::string text =
      nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  const std::string own = templates::BuildOwnPrefix(name, useInitials, utf8);
  const std::string_view view(text);
  for (std::size_t line = 0; line <= text.size();) {
    std::string prefix;
    const std::size_t start =
        templates::AnalyseQuotePrefix(view, line, prefix, utf8);
    if (start < line || start > text.size()) __builtin_trap();
    const std::size_t end = text.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
  }
  std::string defused = text;
  templates::DefuseTearAndOrigin(defused, "\n * Origin");
  if (defused.size() != text.size()) __builtin_trap();
  const std::string quoted =
      templates::QuoteText(text, own, quoteWidth, joinLength, keepBreaks, utf8);
  // Well-formed UTF-8 stays well-formed: no character is cut in two.
  if (utf8 && templates::IsUtf8(name) && templates::IsUtf8(text) &&
      (!templates::IsUtf8(own) || !templates::IsUtf8(quoted)))
    __builtin_trap();
  return 0;
}
