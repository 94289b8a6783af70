// One walking rule for all eight templates; each expansion supplies the
// values of its own token letters.
#include "templates/template_expansion.h"

#include <cstdio>
#include <cstring>

#include "core/address.h"
#include "platform/fields.h"

namespace templates {
namespace {

// Bounds a line of names, counting the text before them on that line and room for a separator.
constexpr std::size_t kCarbonCopyLineLimit = 80;

// The view borrows the text, so the caller's string has to outlive the expansion.
std::string_view TextOf(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// Changes only A to Z and does not ask the locale, so bytes of UTF-8 or a single-byte charset pass
// through as they are.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The value's leading characters up to the first space or tab.
std::string_view FirstWord(std::string_view value) {
  // A value that starts with a blank gives an empty word; leading blanks are not skipped.
  std::size_t end = value.find_first_of(" \t");
  return end == std::string_view::npos ? value : value.substr(0, end);
}

void AppendAddress(std::string& out, const NetAddr& addr) {
  char text[core::kAddressTextSize];
  core::FormatNetAddr(text, addr);
  out += text;
}

// The day is in the low five bits, the month in the next four and the years since 1980 above them.
// For 5 March 1994 the year part is 14, and 14 + 80 gives 94; for 2024 it is 44, and 124 % 100
// gives 24.
void AppendDate(std::string& out, const Stamp& stamp) {
  unsigned date = stamp.date;
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%02u", date & 0x1Fu,
                (date >> 5) & 0x0Fu, ((date >> 9) + 80u) % 100u);
  out += text;
}

// Seconds are stored halved, so a stored 22 prints as 44 and an odd second never appears.
void AppendTime(std::string& out, const Stamp& stamp) {
  unsigned time = stamp.time;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11,
                (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  out += text;
}

// Every value a token can stand for. A letter means the same in every
// template that knows it; each expansion fills the values of its letters.
struct TokenValues {
  // Views into the caller's data, valid for the length of one expansion. A field an expansion
  // leaves empty must also be missing from its letter list, or its token would vanish from the
  // text.
  std::string_view areaTag, areaDescription, fromName, toName, replyName,
      userName, subject;
  Stamp written{};
  NetAddr fromAddr{}, ownAddr{};
  const NetAddr* toAddr = nullptr;  // null: %R expands to nothing
};

// Appends the value of the token letter (lower case); false for a letter
// that names no value.
bool AppendToken(char letter, const TokenValues& v, std::string& out) {
  switch (letter) {
    case 'a':
      out += v.areaTag;
      return true;
    case 'd':
      AppendDate(out, v.written);
      return true;
    case 'e':
      out += v.areaDescription;
      return true;
    case 'f':
      out += v.fromName;
      return true;
    case 'g':
      out += FirstWord(v.fromName);
      return true;
    case 'i':
      out += FirstWord(v.userName);
      return true;
    case 'j':
      AppendAddress(out, v.fromAddr);
      return true;
    case 'm':
      AppendTime(out, v.written);
      return true;
    case 'o':
      out += v.replyName;
      return true;
    case 'p':
      out += FirstWord(v.replyName);
      return true;
    case 'r':
      // True even without an address, so the token disappears instead of staying in the text as
      // "%R".
      if (v.toAddr != nullptr) AppendAddress(out, *v.toAddr);
      return true;
    case 's':
      out += v.subject;
      return true;
    case 't':
      out += v.toName;
      return true;
    case 'u':
      out += v.userName;
      return true;
    case 'w':
      AppendAddress(out, v.ownAddr);
      return true;
    case 'z':
      out += FirstWord(v.toName);
      return true;
    default:
      // Nothing has been appended at this point, so the caller can write the token out unchanged.
      return false;
  }
}

// Walks tpl into out: a token whose letter is among letters (lower case)
// becomes its value, every other token stays as written.
void Expand(const char* tpl, std::string& out, std::string_view letters,
            const TokenValues& values, std::size_t lineFeeds) {
  // A null template counts as empty, and the closing line feeds are still added.
  const char* p = tpl == nullptr ? "" : tpl;
  while (*p != '\0') {
    char c = *p;
    if (c == '\r') {
      // Dropping CR turns CR LF in a template into a plain LF.
      ++p;
    } else if (c == '%') {
      char next = p[1];
      // Moves on by one only: a step of two from a final '%' would jump over the NUL and read past
      // the template.
      if (next == '\0' || next == '\r') {
        out += '%';  // the walk goes on at the NUL or the dropped CR
        ++p;
      } else {
        const char letter = LowerAscii(next);
        // The letter list is asked first, so "%U" in a greeting stays "%U" although the letter has
        // a meaning elsewhere. Values go straight to out and are not walked again: a subject
        // holding "%F" is left alone.
        if (letters.find(letter) == std::string_view::npos ||
            !AppendToken(letter, values, out)) {
          out += '%';
          // The letter as written, not the lowered one. "%%" is no escape and comes out as two
          // signs.
          out += next;
        }
        p += 2;
      }
    } else {
      out += c;
      ++p;
    }
  }
  // Added whatever the template held, so an empty one still takes up its lines; callers that
  // measure out for the cursor count them too.
  out.append(lineFeeds, '\n');
}

}  // namespace

void TplGreeting(const TemplateSet& t, std::string& out, const char* toName) {
  TokenValues v;
  v.toName = TextOf(toName);
  Expand(t.greeting, out, "tz", v, 1);
}

void TplClosing(const TemplateSet& t, std::string& out, const char* userName) {
  TokenValues v;
  v.userName = TextOf(userName);
  Expand(t.closing, out, "ui", v, 1);
}

void TplAreaNotice(const TemplateSet& t, std::string& out, std::string_view tag,
                   std::string_view description) {
  TokenValues v;
  v.areaTag = tag;
  v.areaDescription = description;
  // Two line feeds set the notice off from the greeting with a blank line.
  Expand(t.areaNotice, out, "ae", v, 2);
}

void TplQuoteHeader(const TemplateSet& t, std::string& out,
                    const QuoteHeaderValues& q) {
  TokenValues v;
  v.fromName = q.fromName;
  v.toName = q.toName;
  v.replyName = q.replyName;
  v.areaTag = q.areaTag;
  v.written = q.written;
  v.fromAddr = q.fromAddr;
  // Points into the caller's values, which live until the expansion below is done.
  v.toAddr = &q.toAddr;
  v.subject = q.subject;
  v.areaDescription = q.areaDescription;
  // No u, i or w: these values hold no user name or own address, so such tokens stay visible.
  Expand(t.quoteHeader, out, "adefgjmoprstz", v, 1);
}

void TplForwardHeader(const TemplateSet& t, std::string& out,
                      const ForwardHeaderValues& f) {
  TokenValues v;
  v.areaTag = f.areaTag;
  v.userName = f.userName;
  v.fromName = f.fromName;
  v.toName = f.toName;
  v.written = f.written;
  v.fromAddr = f.fromAddr;
  // May be null, in which case %R gives nothing. The letters o and p are left out below, as a
  // forward has no reply addressee.
  v.toAddr = f.toAddr;
  v.subject = f.subject;
  v.areaDescription = f.areaDescription;
  v.ownAddr = f.ownAddr;
  Expand(t.forwardHeader, out, "adefgijmrstuwz", v, 1);
}

void TplForwardFooter(const TemplateSet& t, std::string& out,
                      std::string_view areaTag, std::string_view userName,
                      std::string_view fromName, std::string_view toName) {
  TokenValues v;
  v.areaTag = areaTag;
  v.userName = userName;
  v.fromName = fromName;
  v.toName = toName;
  // Without d, m, s and the address letters, which have no values here and so stay as written.
  Expand(t.forwardFooter, out, "afgituz", v, 1);
}

void TplXPost(const TemplateSet& t, std::string& out, std::string_view text) {
  TokenValues v;
  // The given text stands for %A, the one token this template knows.
  v.areaTag = text;
  Expand(t.crossPost, out, "a", v, 1);
}

void TplCCopy(const TemplateSet& t, std::string& out,
              const CarbonCopyEntry* list, std::string_view leaveOut) {
  // Wrapping needs to know where the current line began, which the common walk does not track, so
  // this template has a walk of its own. It takes out to be at the start of a line on entry.
  std::size_t lineStart = out.size();
  bool anyName = false;
  auto listNames = [&] {
    for (const CarbonCopyEntry* e = list; e != nullptr; e = e->next) {
      std::string_view name = platform::FieldView(e->name);
      // Drops unselected entries and the name to leave out, compared without regard to ASCII case.
      if (e->include == 0 || EqualNoCase(name, leaveOut)) continue;
      if (anyName) out += ", ";
      // The separator is already in out, so a broken line ends in ", ". The 2 keeps room for the
      // next separator: with 60 characters on the line a name of 18 just fits, and one of 19
      // starts a new line.
      if (name.size() + (out.size() - lineStart) + 2 > kCarbonCopyLineLimit) {
        out += '\n';
        lineStart = out.size();
      }
      out += name;
      anyName = true;
    }
  };
  const char* p = t.carbonCopy == nullptr ? "" : t.carbonCopy;
  while (*p != '\0') {
    char c = *p;
    if (c == '\n') {
      out += c;
      lineStart = out.size();
      ++p;
    } else if (c == '\r') {
      ++p;
    } else if (c == '%') {
      char next = p[1];
      if (next == '\0' || next == '\r') {
        out += '%';
        ++p;
      } else {
        if (LowerAscii(next) == 'c') {
          listNames();
        } else {
          out += '%';
          out += next;
          // A '%' before a line feed is written out as an unknown token, but the line feed still
          // starts a new line for the count.
          if (next == '\n') lineStart = out.size();
        }
        p += 2;
      }
    } else {
      out += c;
      ++p;
    }
  }
  out += "\n\n";
}

char* CopyOut(std::string_view text, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) return out;
  // outSize is at least 1 here, so the subtraction cannot wrap. "Hello" into 4 bytes gives "Hel"
  // and the NUL.
  std::size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
  if (n != 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
  // Points at the NUL, so a following call can go on writing there with the size that is left.
  return out + n;
}

}  // namespace templates
