#include "write/closing.h"

#include <cstring>

#include "core/address.h"
#include "read/byte_scan.h"
#include "write/kludges.h"

namespace writing {
namespace {

void ReplaceAll(char* p, char* const end, char from, char to) {
  while ((p = static_cast<char*>(std::memchr(
              p, from, static_cast<std::size_t>(end - p)))) != nullptr)
    *p++ = to;
}

}  // namespace

// Tear and origin lines are found by their rarer bytes, not by a look at
// every line start.
void FindClosingLines(std::string_view text, bool* tear, bool* origin) {
  constexpr std::string_view kTearStart = "\n---";
  for (std::size_t at = reading::FindByRareByte(text, kTearStart, 1, 0);
       at != std::string_view::npos;
       at = reading::FindByRareByte(text, kTearStart, 1, at + 1)) {
    const std::size_t next = at + kTearStart.size();
    if (next < text.size() && (text[next] == '\n' || text[next] == ' ')) {
      *tear = true;
      break;
    }
  }
  *origin = reading::FindByRareByte(text, "\n * Origin: ", 2, 0) !=
            std::string_view::npos;
}

void TrimTextEnd(std::string& text) {
  const std::size_t last = text.find_last_not_of(" \n");
  if (last == std::string::npos) {
    text.clear();
    return;
  }
  text.resize(last + 1);
  text += "\n\n";
}

void AddTearAndOrigin(std::string& text, bool echo,
                      const ComposeOptions& options,
                      std::string_view originText, const NetAddr& origin,
                      std::string_view product) {
  const bool wantTear = echo || options.nonEchoTear != 0;
  const bool wantOrigin = echo || options.nonEchoOrigin != 0;
  if (!echo) {
    if (!wantTear && !wantOrigin) return;
    if (text.size() < 3) return;
  }
  bool hasTear = false, hasOrigin = false;
  FindClosingLines(text, &hasTear, &hasOrigin);
  if (hasTear) {
    // The tear line is there: the text only loses its empty lines, so an
    // origin line follows it directly.
    while (text.size() > 1 && text.back() == '\n') text.pop_back();
    text.push_back('\n');
  } else if (wantTear) {
    if (options.usePid != 0) {
      text += "---\n";
    } else {
      text += "--- ";
      text += product;
      text += "\n";
    }
  }
  // Neither the tear line added nor the empty lines taken off make or
  // break an origin line, so the one look above holds.
  if (hasOrigin) return;
  if (!wantOrigin) return;
  char address[core::kAddressTextSize];
  core::FormatNetAddr(address, origin);
  text += " * Origin: ";
  text += originText;
  text += " (";
  text += address;
  text += ")\n";
}

void ToStoredForm(std::string& text) {
  // 32 bytes a step where the processor can; then two library scans, one
  // per byte that changes, which outrun a loop that looks at every byte.
  // Neither replacement makes a byte the other one seeks.
  char* const end = text.data() + text.size();
  char* const rest =
      text.data() + reading::WideToStoredForm(text.data(), text.size());
  ReplaceAll(rest, end, '\n', '\r');
  ReplaceAll(rest, end, '\t', ' ');
}

}  // namespace writing
