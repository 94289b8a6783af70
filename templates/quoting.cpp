// Quote prefixes and the re-flow of a quoted text. All storage grows with
// the text: a line of many '>' characters or a source of any length fits.
#include "templates/quoting.h"

#include <cstdint>

namespace templates {
namespace {

// How far into a line a first '>' still marks it as quoted.
constexpr std::size_t kQuoteMarkReach = 11;
// How far from the line start the '>' of a prefix are counted.
constexpr std::size_t kPrefixScanLimit = 80;
// Foreign characters among the '>' that end a prefix.
constexpr int kForeignLimit = 5;
// Initials may stand this many characters before the last run of '>'.
constexpr int kInitialsReach = 3;
constexpr std::size_t kMaxInitials = 5;

char At(std::string_view text, std::size_t i) {
  return i < text.size() ? text[i] : '\0';
}

bool IsBlankOrBreak(char c) { return c == ' ' || c == '\n'; }

// A byte that continues a UTF-8 character rather than starting one.
bool Continues(char c, bool utf8) {
  return utf8 && (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// Characters in bytes: each byte in a single-byte charset, each sequence
// in UTF-8.
std::size_t Characters(std::string_view bytes, bool utf8) {
  if (!utf8) return bytes.size();
  std::size_t n = 0;
  for (char c : bytes)
    if (!Continues(c, true)) ++n;
  return n;
}

// The start of the character before position i (i > 0).
std::size_t CharacterBefore(std::string_view text, std::size_t i, bool utf8) {
  --i;
  while (i > 0 && Continues(text[i], utf8)) --i;
  return i;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t more = 0;
    std::uint32_t cp = 0;
    if (c < 0x80u) {
      ++i;
      continue;
    } else if ((c & 0xE0u) == 0xC0u) {
      more = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0u) == 0xE0u) {
      more = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8u) == 0xF0u) {
      more = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (bytes.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode are no UTF-8.
    static const std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFFu || (cp >= 0xD800u && cp <= 0xDFFFu))
      return false;
    i += more + 1;
  }
  return true;
}

std::string BuildOwnPrefix(std::string_view name, bool useInitials, bool utf8) {
  if (!useInitials) return ">";
  std::string initials;
  std::size_t i = 0;
  // A name read from a base may hold control characters; taken as initials
  // a line feed or carriage return would cut the prefix in two, so they
  // separate words like blanks. Bytes of 0x80 and above are letters.
  const auto separates = [](char c) {
    return static_cast<unsigned char>(c) <= ' ';
  };
  while (i < name.size() && initials.size() < kMaxInitials) {
    while (i < name.size() && separates(name[i])) ++i;
    if (i == name.size()) break;
    // The whole first character: a lone byte of a UTF-8 sequence would make
    // the reply text no UTF-8 at all.
    const std::size_t start = i++;
    while (i < name.size() && Continues(name[i], utf8)) ++i;
    initials.append(name, start, i - start);
    while (i < name.size() && !separates(name[i])) ++i;
  }
  if (initials.empty()) return "?>";
  return " " + initials + ">";
}

std::size_t AnalyseQuotePrefix(std::string_view text, std::size_t lineStart,
                               std::string& prefix, bool utf8) {
  prefix.clear();
  std::size_t first = std::string_view::npos;
  std::size_t seen = 0;
  for (std::size_t i = lineStart; seen < kQuoteMarkReach; ++i) {
    char c = At(text, i);
    if (c == '\0' || c == '\n') break;
    if (c == '>') {
      first = i;
      break;
    }
    if (!Continues(c, utf8)) ++seen;
  }
  if (first == std::string_view::npos) return lineStart;
  if (first > lineStart) {
    char before = text[first - 1];
    if (before == '-' || before == '=') return lineStart;
  }

  std::size_t count = 1;
  std::size_t last = first;
  int foreign = 0;
  for (std::size_t i = first + 1; i < lineStart + kPrefixScanLimit; ++i) {
    char c = At(text, i);
    if (c == '\0' || c == '\n') break;
    if (c == '>') {
      ++count;
      last = i;
      foreign = 0;
    } else if (c != ' ' && !Continues(c, utf8)) {
      if (++foreign >= kForeignLimit) break;
    }
  }

  std::size_t runStart = last;
  while (runStart > lineStart && text[runStart - 1] == '>') --runStart;
  std::size_t p = runStart > lineStart ? runStart - 1 : lineStart;
  if (p != lineStart && !IsBlankOrBreak(text[p])) {
    p = CharacterBefore(text, p + 1, utf8);  // the start of that character
    if (p < lineStart) p = lineStart;
    for (int steps = 0; steps < kInitialsReach; ++steps) {
      if (p == lineStart || IsBlankOrBreak(text[p])) break;
      p = CharacterBefore(text, p, utf8);
      if (p < lineStart) p = lineStart;
    }
  }
  if (IsBlankOrBreak(text[p])) ++p;
  std::size_t initialsEnd = p;
  while (At(text, initialsEnd) != '>' && At(text, initialsEnd) != '\0') {
    ++initialsEnd;
  }

  prefix.assign(1, ' ');
  prefix.append(text.substr(p, initialsEnd - p));
  prefix.append(count + 1, '>');

  std::size_t textStart = initialsEnd;
  while (At(text, textStart) == ' ' || At(text, textStart) == '>') ++textStart;
  return textStart;
}

void DefuseTearAndOrigin(std::string& text, std::string_view originMarker) {
  std::size_t tear = text.find("\n--- ");
  if (tear == std::string::npos) tear = text.find("\n---\n");
  if (tear != std::string::npos) text[tear + 2] = '!';
  std::size_t origin = text.find(originMarker);
  if (origin != std::string::npos) text[origin + 2] = '!';
}

std::string QuoteText(std::string source, std::string_view ownPrefix,
                      int quoteWidth, int joinLength, bool keepBreaks,
                      bool utf8) {
  std::size_t nul = source.find('\0');
  if (nul != std::string::npos) source.resize(nul);
  // Nothing to quote gives no quote: not a lone prefix.
  if (source.find_first_not_of(" \n") == std::string::npos) return {};
  DefuseTearAndOrigin(source, "\n * Origin");
  const std::string_view src = source;

  std::string out;
  out.reserve(source.size() + source.size() / 8 + 64);
  // The break point: the last space written on the current output line
  // and the input position it stands for.
  bool hasBreak = false;
  std::size_t breakOut = 0;
  std::size_t breakIn = 0;
  auto setBreak = [&](std::size_t inPos) {
    hasBreak = true;
    breakOut = out.size() - 1;
    breakIn = inPos;
  };
  std::string prevPrefix, curPrefix;
  auto writeLineStart = [&] {
    out += curPrefix.empty() ? ownPrefix : std::string_view(curPrefix);
    out += ' ';
  };
  // Widths count characters, the prefix included.
  auto lineChars = [&](std::size_t lineStart) {
    return static_cast<long long>(
        Characters(std::string_view(out).substr(lineStart), utf8));
  };
  auto lineLonger = [&](std::size_t lineStart) {
    return lineChars(lineStart) + 1 > quoteWidth;
  };

  std::size_t in = AnalyseQuotePrefix(src, 0, curPrefix, utf8);
  prevPrefix = curPrefix;
  writeLineStart();
  std::size_t outLineStart = 0;
  std::size_t measureStart = in;

  while (in < src.size()) {
    char c = src[in];
    if (c == '\n' && At(src, in + 1) == '\n') {
      ++in;
      while (At(src, in) == '\n') {
        out += '\n';
        ++in;
      }
      measureStart = in;
      in = AnalyseQuotePrefix(src, in, curPrefix, utf8);
      prevPrefix = curPrefix;
      out += '\n';
      outLineStart = out.size();
      hasBreak = false;
      writeLineStart();
    } else if (c == '\n') {
      std::size_t textStart = AnalyseQuotePrefix(src, in + 1, curPrefix, utf8);
      bool samePrefix = !prevPrefix.empty() && prevPrefix == curPrefix;
      bool longPlain = prevPrefix.empty() && curPrefix.empty() &&
                       static_cast<long long>(Characters(
                           src.substr(measureStart, textStart - measureStart),
                           utf8)) > joinLength;
      if (!keepBreaks && (samePrefix || longPlain)) {
        out += ' ';
      } else {
        prevPrefix = curPrefix;
        out += '\n';
        outLineStart = out.size();
        writeLineStart();
        measureStart = textStart;
      }
      setBreak(textStart);
      in = textStart;
    } else if (c == ' ' || Continues(c, utf8) || !lineLonger(outLineStart)) {
      // Blanks, and the plain bytes that still fit on the line, go in one
      // append, the last blank among them the break point; a plain byte
      // past the width comes back round and wraps the line.
      const long long room =
          static_cast<long long>(quoteWidth) - lineChars(outLineStart);
      std::size_t end = in;
      std::size_t lastBlank = std::string_view::npos;
      long long taken = 0;  // characters of the run so far
      for (; end < src.size(); ++end) {
        const char b = src[end];
        if (b == '\n') break;
        if (Continues(b, utf8)) continue;  // part of a character taken
        if (b == ' ')
          lastBlank = end;
        else if (taken >= room)
          break;
        ++taken;
      }
      const std::size_t runOut = out.size();
      out.append(src, in, end - in);
      if (lastBlank != std::string_view::npos) {
        hasBreak = true;
        breakOut = runOut + (lastBlank - in);
        breakIn = lastBlank;
      }
      in = end;
    } else {
      if (hasBreak && breakOut > outLineStart) {
        out.resize(breakOut);
        in = breakIn;
        outLineStart = out.size();  // the line feed itself counts
        out += '\n';
      } else {
        out += '\n';
        outLineStart = out.size();
      }
      hasBreak = false;
      writeLineStart();
      while (At(src, in) == ' ') ++in;
      if (in >= src.size()) break;
      out += src[in];
      ++in;
    }
  }
  return out;
}

}  // namespace templates
