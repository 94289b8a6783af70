/*
 * Prints text, JSON and tables, with colour when it is enabled. Widths are counted in terminal
 * columns, not bytes: NextCodePoint steps through the UTF-8, Width gives each character's columns,
 * and DisplayWidth and Fit add them up. Table lays out cells with Fit and only then paints them,
 * because escape sequences would be counted as visible characters.
 */
#include "cli/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>

namespace cli {
namespace {

// The code point at s[*i] (moving *i past it); U+FFFD for a bad byte.
char32_t NextCodePoint(std::string_view s, std::size_t* i) {
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  std::size_t n = c < 0x80         ? 1
                  : (c >> 5) == 6  ? 2
                  : (c >> 4) == 14 ? 3
                  : (c >> 3) == 30 ? 4
                                   : 1;
  // A sequence cut off by the end of the text is taken as one bad byte, so the loop below cannot
  // read past the end.
  if (*i + n > s.size()) n = 1;
  // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F, giving
  // 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[*i + k]) & 0x3F);
  *i += n;
  return (n == 1 && c >= 0x80) ? 0xFFFD : cp;
}

int Width(char32_t cp) {
  const int w = ::wcwidth(static_cast<wchar_t>(cp));
  // wcwidth returns -1 for characters it cannot print, such as control characters; they count as
  // one column.
  return w < 0 ? 1 : w;
}

const char* Escape(Color c) {
  switch (c) {
    case Color::kBold:
      return "\x1b[1m";
    case Color::kDim:
      return "\x1b[2m";
    case Color::kRed:
      return "\x1b[31m";
    case Color::kGreen:
      return "\x1b[32m";
    case Color::kYellow:
      return "\x1b[33m";
    case Color::kBlue:
      return "\x1b[34m";
    case Color::kCyan:
      return "\x1b[36m";
    case Color::kNone:
      break;
  }
  return "";
}

}  // namespace

bool ColorWanted(int fd) {
  const char* noColor = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as not set.
  if (noColor != nullptr && *noColor != '\0') return false;
  return ::isatty(fd) == 1;
}

std::string Output::paint(std::string_view text, Color c) const {
  if (!color_ || c == Color::kNone || text.empty()) return std::string(text);
  return std::string(Escape(c)) + std::string(text) + "\x1b[0m";
}

void Output::write(std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out_);
}

void Output::line(std::string_view text) {
  write(text);
  std::fputc('\n', out_);
}

void Output::json(const nlohmann::json& value) {
  // Bytes that are not UTF-8 are replaced rather than refused: a damaged
  // message still prints.
  line(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();)
    width += static_cast<std::size_t>(Width(NextCodePoint(utf8, &i)));
  return width;
}

std::string Fit(std::string_view utf8, std::size_t width, bool right) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const std::size_t w =
        static_cast<std::size_t>(Width(NextCodePoint(utf8, &i)));
    // A wide character is never split: fitting two double-width characters into 3 columns keeps
    // one and pads with one blank.
    if (used + w > width) break;
    out.append(utf8.substr(start, i - start));
    used += w;
  }
  const std::string pad(width - used, ' ');
  return right ? pad + out : out + pad;
}

void Table::header() {
  std::vector<std::string> titles;
  for (const Column& c : columns_) titles.push_back(c.title);
  std::string text;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (i > 0) text += "  ";
    // Width 0 means the column takes its text as it is, neither cut nor padded.
    text += c.width == 0 ? c.title : Fit(c.title, c.width, c.right);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  out_.line(out_.paint(text, Color::kBold));
}

void Table::row(const std::vector<std::string>& cells) {
  std::string text;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    // A row may have fewer cells than there are columns; the missing ones are blank.
    const std::string cell = i < cells.size() ? cells[i] : std::string();
    if (i > 0) text += "  ";
    text +=
        out_.paint(c.width == 0 ? cell : Fit(cell, c.width, c.right), c.color);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  out_.line(text);
}

std::size_t TerminalWidth(std::FILE* out) {
  struct winsize ws {};
  // Widths below 40, including the 0 some terminals report, fall back to 80, as do pipes and
  // files.
  if (::isatty(fileno(out)) == 1 &&
      ::ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40)
    return ws.ws_col;
  return 80;
}

}  // namespace cli
