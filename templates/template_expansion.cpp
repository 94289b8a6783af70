// One walking rule for all eight templates; each expansion supplies the
// values of its own token letters.
#include "templates/template_expansion.h"

#include <cstdio>
#include <cstring>

#include "core/address.h"
#include "platform/fields.h"

namespace templates {
namespace {

constexpr std::size_t kCarbonCopyLineLimit = 80;

std::string_view TextOf(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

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
  std::size_t end = value.find_first_of(" \t");
  return end == std::string_view::npos ? value : value.substr(0, end);
}

void AppendAddress(std::string& out, const NetAddr& addr) {
  char text[core::kAddressTextSize];
  core::FormatNetAddr(text, addr);
  out += text;
}

void AppendDate(std::string& out, const Stamp& stamp) {
  unsigned date = stamp.date;
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%02u", date & 0x1Fu,
                (date >> 5) & 0x0Fu, ((date >> 9) + 80u) % 100u);
  out += text;
}

void AppendTime(std::string& out, const Stamp& stamp) {
  unsigned time = stamp.time;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11,
                (time >> 5) & 0x3Fu, time & 0x1Fu);
  out += text;
}

// Walks tpl into out. value(letter, out) appends the value of a token whose
// letter (lower case) the expansion knows and returns true; false leaves the
// token as written.
template <class Value>
void Expand(const char* tpl, std::string& out, Value&& value,
            std::size_t lineFeeds) {
  const char* p = tpl == nullptr ? "" : tpl;
  while (*p != '\0') {
    char c = *p;
    if (c == '\r') {
      ++p;
    } else if (c == '%') {
      char next = p[1];
      if (next == '\0' || next == '\r') {
        out += '%';  // the walk goes on at the NUL or the dropped CR
        ++p;
      } else {
        if (!value(LowerAscii(next), out)) {
          out += '%';
          out += next;
        }
        p += 2;
      }
    } else {
      out += c;
      ++p;
    }
  }
  out.append(lineFeeds, '\n');
}

}  // namespace

void TplGreeting(const TemplateSet& t, std::string& out, const char* toName) {
  std::string_view to = TextOf(toName);
  Expand(
      t.greeting, out,
      [&](char letter, std::string& o) {
        switch (letter) {
          case 't':
            o += to;
            return true;
          case 'z':
            o += FirstWord(to);
            return true;
          default:
            return false;
        }
      },
      1);
}

void TplClosing(const TemplateSet& t, std::string& out, const char* userName) {
  std::string_view user = TextOf(userName);
  Expand(
      t.closing, out,
      [&](char letter, std::string& o) {
        switch (letter) {
          case 'u':
            o += user;
            return true;
          case 'i':
            o += FirstWord(user);
            return true;
          default:
            return false;
        }
      },
      1);
}

void TplAreaNotice(const TemplateSet& t, std::string& out, std::string_view tag,
                   std::string_view description) {
  Expand(
      t.areaNotice, out,
      [&](char letter, std::string& o) {
        switch (letter) {
          case 'a':
            o += tag;
            return true;
          case 'e':
            o += description;
            return true;
          default:
            return false;
        }
      },
      2);
}

void TplQuoteHeader(const TemplateSet& t, std::string& out,
                    const QuoteHeaderValues& v) {
  Expand(
      t.quoteHeader, out,
      [&](char letter, std::string& o) {
        switch (letter) {
          case 'a':
            o += v.areaTag;
            return true;
          case 'd':
            AppendDate(o, v.written);
            return true;
          case 'e':
            o += v.areaDescription;
            return true;
          case 'f':
            o += v.fromName;
            return true;
          case 'g':
            o += FirstWord(v.fromName);
            return true;
          case 'j':
            AppendAddress(o, v.fromAddr);
            return true;
          case 'm':
            AppendTime(o, v.written);
            return true;
          case 'o':
            o += v.replyName;
            return true;
          case 'p':
            o += FirstWord(v.replyName);
            return true;
          case 'r':
            AppendAddress(o, v.toAddr);
            return true;
          case 's':
            o += v.subject;
            return true;
          case 't':
            o += v.toName;
            return true;
          case 'z':
            o += FirstWord(v.toName);
            return true;
          default:
            return false;
        }
      },
      1);
}

void TplForwardHeader(const TemplateSet& t, std::string& out,
                      const ForwardHeaderValues& v) {
  Expand(
      t.forwardHeader, out,
      [&](char letter, std::string& o) {
        switch (letter) {
          case 'a':
            o += v.areaTag;
            return true;
          case 'd':
            AppendDate(o, v.written);
            return true;
          case 'e':
            o += v.areaDescription;
            return true;
          case 'f':
            o += v.fromName;
            return true;
          case 'g':
            o += FirstWord(v.fromName);
            return true;
          case 'i':
            o += FirstWord(v.userName);
            return true;
          case 'j':
            AppendAddress(o, v.fromAddr);
            return true;
          case 'm':
            AppendTime(o, v.written);
            return true;
          case 'r':
            if (v.toAddr != nullptr) AppendAddress(o, *v.toAddr);
            return true;
          case 's':
            o += v.subject;
            return true;
          case 't':
            o += v.toName;
            return true;
          case 'u':
            o += v.userName;
            return true;
          case 'w':
            AppendAddress(o, v.ownAddr);
            return true;
          case 'z':
            o += FirstWord(v.toName);
            return true;
          default:
            return false;
        }
      },
      1);
}

void TplForwardFooter(const TemplateSet& t, std::string& out,
                      std::string_view areaTag, std::string_view userName,
                      std::string_view fromName, std::string_view toName) {
  Expand(
      t.forwardFooter, out,
      [&](char letter, std::string& o) {
        switch (letter) {
          case 'a':
            o += areaTag;
            return true;
          case 'f':
            o += fromName;
            return true;
          case 'g':
            o += FirstWord(fromName);
            return true;
          case 'i':
            o += FirstWord(userName);
            return true;
          case 't':
            o += toName;
            return true;
          case 'u':
            o += userName;
            return true;
          case 'z':
            o += FirstWord(toName);
            return true;
          default:
            return false;
        }
      },
      1);
}

void TplXPost(const TemplateSet& t, std::string& out, std::string_view text) {
  Expand(
      t.crossPost, out,
      [&](char letter, std::string& o) {
        if (letter != 'a') return false;
        o += text;
        return true;
      },
      1);
}

void TplCCopy(const TemplateSet& t, std::string& out,
              const CarbonCopyEntry* list, std::string_view leaveOut) {
  std::size_t lineStart = out.size();
  bool anyName = false;
  auto listNames = [&] {
    for (const CarbonCopyEntry* e = list; e != nullptr; e = e->next) {
      std::string_view name = platform::FieldView(e->name);
      if (e->include == 0 || EqualNoCase(name, leaveOut)) continue;
      if (anyName) out += ", ";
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
  std::size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
  if (n != 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return out + n;
}

}  // namespace templates
