// Quote prefixes and the re-flow of a quoted text. All storage grows with
// the text: a line of many '>' characters or a source of any length fits.
#include "templates/quoting.h"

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

}  // namespace

std::string BuildOwnPrefix(std::string_view name, bool useInitials) {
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
    initials += name[i];
    while (i < name.size() && !separates(name[i])) ++i;
  }
  if (initials.empty()) return "?>";
  return " " + initials + ">";
}

std::size_t AnalyseQuotePrefix(std::string_view text, std::size_t lineStart,
                               std::string& prefix) {
  prefix.clear();
  std::size_t first = std::string_view::npos;
  for (std::size_t i = lineStart; i < lineStart + kQuoteMarkReach; ++i) {
    char c = At(text, i);
    if (c == '\0' || c == '\n') break;
    if (c == '>') {
      first = i;
      break;
    }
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
    } else if (c != ' ') {
      if (++foreign >= kForeignLimit) break;
    }
  }

  std::size_t runStart = last;
  while (runStart > lineStart && text[runStart - 1] == '>') --runStart;
  std::size_t p = runStart > lineStart ? runStart - 1 : lineStart;
  if (p != lineStart && !IsBlankOrBreak(text[p])) {
    for (int steps = 0; steps < kInitialsReach; ++steps) {
      if (p == lineStart || IsBlankOrBreak(text[p])) break;
      --p;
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
                      int quoteWidth, int joinLength, bool keepBreaks) {
  std::size_t nul = source.find('\0');
  if (nul != std::string::npos) source.resize(nul);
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
  auto lineLonger = [&](std::size_t lineStart) {
    return static_cast<long long>(out.size() - lineStart + 1) > quoteWidth;
  };

  std::size_t in = AnalyseQuotePrefix(src, 0, curPrefix);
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
      in = AnalyseQuotePrefix(src, in, curPrefix);
      prevPrefix = curPrefix;
      out += '\n';
      outLineStart = out.size();
      hasBreak = false;
      writeLineStart();
    } else if (c == '\n') {
      std::size_t textStart = AnalyseQuotePrefix(src, in + 1, curPrefix);
      bool samePrefix = !prevPrefix.empty() && prevPrefix == curPrefix;
      bool longPlain =
          prevPrefix.empty() && curPrefix.empty() &&
          static_cast<long long>(textStart - measureStart) > joinLength;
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
    } else if (c == ' ' || !lineLonger(outLineStart)) {
      // Blanks, and the plain bytes that still fit on the line, go in one
      // append, the last blank among them the break point; a plain byte
      // past the width comes back round and wraps the line.
      const long long room = static_cast<long long>(quoteWidth) -
                             static_cast<long long>(out.size() - outLineStart);
      std::size_t end = in;
      std::size_t lastBlank = std::string_view::npos;
      for (; end < src.size(); ++end) {
        const char b = src[end];
        if (b == '\n') break;
        if (b == ' ')
          lastBlank = end;
        else if (static_cast<long long>(end - in) >= room)
          break;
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
