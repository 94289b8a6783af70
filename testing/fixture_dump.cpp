/*
 * Reads a text dump of a message area into a FixtureDump, line by line. ParseFixtureDump splits
 * each line into key and value, handles the area line itself and passes message fields to
 * ParseField, which picks the converter for each key. The only state between lines is the current
 * message and whether its text is still running. Malformed input ends in Fail, which throws, so a
 * damaged fixture stops the test instead of giving it partial data.
 */
#include "testing/fixture_dump.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& where) {
  throw std::runtime_error("fixture dump: " + what + ": " + where);
}

bool StartsWith(const std::string& s, const char* prefix) {
  // rfind from position 0 can match only at the start, so the rest of a long line is not searched.
  return s.rfind(prefix, 0) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The dump's escapes: \\, \r, \n and \xNN for every other byte outside
// 0x20..0x7e.
std::string Unescape(const std::string& s) {
  // An escape that is cut short or unknown throws rather than being kept as it stands.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) Fail("lone backslash", s);
    const char c = s[++i];
    if (c == 'r') {
      out.push_back('\r');
    } else if (c == 'n') {
      out.push_back('\n');
    } else if (c == '\\') {
      out.push_back('\\');
    } else if (c == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      // "\x1b" gives 1 * 16 + 11 = 27. The cast lets bytes from 0x80 up go into a char.
      out.push_back(
          static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      // Moves to the second digit; the loop's own step then goes past it.
      i += 2;
    } else {
      Fail("bad escape", s);
    }
  }
  return out;
}

// The text between the first and the last double quote, unescaped.
std::string Quoted(const std::string& value) {
  const auto a = value.find('"');
  // Searching from the end keeps quotes inside the text. A single quote makes a and b equal and is
  // refused, while "" gives an empty text.
  const auto b = value.rfind('"');
  if (a == std::string::npos || b == a) Fail("expected a quoted text", value);
  return Unescape(value.substr(a + 1, b - a - 1));
}

// The number at the start of s, ended by the end of s, a blank or ')'
// ("347 read: 347", "0x00020100 Local Uid", "0x08265821)"). Base 16
// takes a "0x" prefix.
std::uint32_t Unsigned(const std::string& s, int base) {
  // strtoul alone would skip blanks and take a sign, turning "-1" into a huge number; asking for a
  // digit first rules that out.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])))
    Fail("expected a number", s);
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (end == s.c_str() || (*end != '\0' && *end != ' ' && *end != ')') ||
      v > std::numeric_limits<std::uint32_t>::max())
    Fail("expected a number", s);
  return static_cast<std::uint32_t>(v);
}

int Signed(const std::string& s) {
  char* end = nullptr;
  // Unlike Unsigned, nothing may follow the number: "60 min" is refused.
  const long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    Fail("expected a signed number", s);
  return static_cast<int>(v);
}

NetAddr Address(const std::string& s) {
  unsigned z = 0, n = 0, f = 0, p = 0;
  // All four parts are required: "2:280/5.0" is read, "2:280/5" is not. The parts are read as
  // unsigned int, so one above 65535 is refused before the casts could cut it.
  if (std::sscanf(s.c_str(), "%u:%u/%u.%u", &z, &n, &f, &p) != 4 ||
      z > 0xFFFF || n > 0xFFFF || f > 0xFFFF || p > 0xFFFF)
    Fail("bad address", s);
  NetAddr a{};
  a.zone = static_cast<std::uint16_t>(z);
  a.net = static_cast<std::uint16_t>(n);
  a.node = static_cast<std::uint16_t>(f);
  a.point = static_cast<std::uint16_t>(p);
  return a;
}

// "2024-01-01 01:01:12 (raw 0x08265821)": the raw word.
std::uint32_t RawStamp(const std::string& value) {
  const auto at = value.find("(raw ");
  if (at == std::string::npos) Fail("no raw stamp", value);
  // Skips the five characters of "(raw "; Unsigned accepts the closing bracket as the end.
  return Unsigned(value.substr(at + 5), 16);
}

// The value of name= among the blank-separated words of the area line.
std::uint32_t AreaField(const std::string& value, const std::string& name,
                        bool required) {
  // The "=" is part of the comparison, so a longer name with the same beginning does not match. An
  // optional field that is absent gives 0, the same as one written as 0.
  std::istringstream words(value);
  for (std::string word; words >> word;)
    if (StartsWith(word, (name + "=").c_str()))
      return Unsigned(word.substr(name.size() + 1), 10);
  if (required) Fail("no " + name, value);
  return 0;
}

void ParseField(const std::string& key, const std::string& value,
                DumpMessage* m, bool* inText, const std::string& line) {
  if (key == "uid") {
    m->uid = Unsigned(value, 10);
  } else if (key == "index_hash") {
    m->indexHash = Unsigned(value, 16);
  } else if (key == "attr") {
    m->attr = Unsigned(value, 16);
  } else if (key == "from") {
    m->from = Quoted(value);
  } else if (key == "to") {
    m->to = Quoted(value);
  } else if (key == "subj") {
    m->subject = Quoted(value);
  } else if (key == "orig") {
    m->orig = Address(value);
  } else if (key == "dest") {
    m->dest = Address(value);
  } else if (key == "date_written") {
    m->dateWrittenRaw = RawStamp(value);
  } else if (key == "date_arrived") {
    m->dateArrivedRaw = RawStamp(value);
  } else if (key == "utc_ofs") {
    m->utcOffset = Signed(value);
  } else if (key == "ftsc_date") {
    m->dateText = Quoted(value);
  } else if (key == "replyto") {
    m->replyTo = Unsigned(value, 10);
  } else if (key == "replies") {
    // Extraction skips any run of blanks between the numbers; too few, or one that does not parse,
    // fails.
    std::istringstream words(value);
    for (auto& r : m->replies)
      if (!(words >> r)) Fail("fewer than 9 replies", line);
  } else if (key == "hdr_umsgid") {
    m->headerUid = Unsigned(value, 10);
  } else if (key == "ctrl_len") {
    m->ctrlLen = Unsigned(value, 10);
  } else if (key == "ctrl") {
    m->ctrl = Quoted(value);
  } else if (key == "text_len") {
    m->textLen = Unsigned(value, 10);
  } else if (key == "text") {
    *inText = true;
  } else {
    Fail("unknown line", line);
  }
}

}  // namespace

FixtureDump ParseFixtureDump(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot open", path);
  FixtureDump dump;
  DumpMessage* m = nullptr;
  bool inText = false;
  std::string line;
  // Text pieces are tested first, since their content may look like another kind of line. Any
  // other line, even a blank one or a comment, ends the text, and a piece after it is no longer
  // taken as text.
  while (std::getline(in, line)) {
    // Text pieces run until the next line of another kind.
    if (inText && StartsWith(line, "  |")) {
      // Pieces are joined with nothing between them; line breaks in the message come only from its
      // \r and \n escapes.
      m->text += Unescape(line.substr(3));
      continue;
    }
    inText = false;
    if (line.empty() || line[0] == '#') continue;
    if (StartsWith(line, "--- msg ")) {
      dump.messages.emplace_back();
      // Taken again after each emplace_back, because the vector may have moved its messages when
      // it grew.
      m = &dump.messages.back();
      m->number = Unsigned(line.substr(8), 10);
      continue;
    }
    const auto colon = line.find(": ");
    // The key ends at the first colon, while the value needs a colon and a blank: "uid: 347" gives
    // "uid" and "347", and a bare "text:" gives "text" and an empty value.
    const std::string key = line.substr(0, line.find(':'));
    const std::string value =
        colon == std::string::npos ? std::string() : line.substr(colon + 2);
    if (key == "area") {
      dump.numMsg = AreaField(value, "num_msg", true);
      dump.highMsg = AreaField(value, "high_msg", true);
      dump.nextUid = AreaField(value, "next_uid", false);
      continue;
    }
    // A field before the first "--- msg " line has no message to go into.
    if (m == nullptr) Fail("line before a message", line);
    ParseField(key, value, m, &inText, line);
  }
  return dump;
}

// Without a NUL, find gives npos and substr returns the whole string.
std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace testing_support
