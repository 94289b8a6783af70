/*
 * Converts text between UTF-8 and the character sets named in message control lines, and prepares
 * UTF-8 text for cutting, matching and display. The name CharsetOfKludges extracts can be given to
 * FindCharset, whose Charset then steers conversion both ways. Decoding is lenient and puts U+FFFD
 * where bytes cannot be read; encoding is strict and throws CharsetError. A set that is itself
 * UTF-8 bypasses iconv and relies on Utf8Length alone.
 */
#include "cli/charset.h"

#include <cctype>
#include <cerrno>
#include <vector>

namespace cli {
namespace {

// Several rows may share an id, so an alias read from a message is written back under one
// spelling: IBMPC comes back as CP437.
struct Known {
  // FindCharset upper-cases what it is given and compares exactly, so a row with a small letter
  // here would never match.
  const char* name;  // identifier or alias, upper case
  const char* id;    // identifier written back
  const char* iconv;
  int level;
  bool softReturn;
};

// The identifiers FTN software writes, then the aliases seen in the wild.
// 0x8D is a soft return only where the set has no character there.
const Known kKnown[] = {
    {"ASCII", "ASCII", "US-ASCII", 1, true},
    {"US-ASCII", "ASCII", "US-ASCII", 1, true},
    {"CANADIAN", "CANADIAN", "ISO646-CA", 1, true},
    {"FINNISH", "FINNISH", "ISO646-FI", 1, true},
    {"FRENCH", "FRENCH", "ISO646-FR", 1, true},
    {"GERMAN", "GERMAN", "ISO646-DE", 1, true},
    {"ITALIAN", "ITALIAN", "ISO646-IT", 1, true},
    {"NORWEIG", "NORWEIG", "ISO646-NO", 1, true},
    {"PORTU", "PORTU", "ISO646-PT", 1, true},
    {"SPANISH", "SPANISH", "ISO646-ES", 1, true},
    {"SWEDISH", "SWEDISH", "ISO646-SE", 1, true},
    {"UK", "UK", "ISO646-GB", 1, true},
    {"CP437", "CP437", "CP437", 2, false},
    {"IBMPC", "CP437", "CP437", 2, false},
    {"IBM437", "CP437", "CP437", 2, false},
    {"CP850", "CP850", "CP850", 2, false},
    {"CP852", "CP852", "CP852", 2, false},
    {"CP862", "CP862", "CP862", 2, false},
    {"CP865", "CP865", "CP865", 2, false},
    {"CP866", "CP866", "CP866", 2, false},
    {"+7_FIDO", "CP866", "CP866", 2, false},
    {"+7", "CP866", "CP866", 2, false},
    {"ALT", "CP866", "CP866", 2, false},
    {"CP1125", "CP1125", "CP1125", 2, false},
    {"CP1250", "CP1250", "CP1250", 2, false},
    {"CP1251", "CP1251", "CP1251", 2, false},
    {"WINDOWS-1251", "CP1251", "CP1251", 2, false},
    {"CP1252", "CP1252", "CP1252", 2, false},
    {"WINDOWS-1252", "CP1252", "CP1252", 2, false},
    {"KOI8-R", "KOI8-R", "KOI8-R", 2, false},
    {"KOI8", "KOI8-R", "KOI8-R", 2, false},
    {"KOI8-U", "KOI8-U", "KOI8-U", 2, false},
    {"LATIN-1", "LATIN-1", "ISO-8859-1", 2, true},
    {"LATIN1", "LATIN-1", "ISO-8859-1", 2, true},
    {"ISO-8859-1", "LATIN-1", "ISO-8859-1", 2, true},
    {"LATIN-2", "LATIN-2", "ISO-8859-2", 2, true},
    {"ISO-8859-2", "LATIN-2", "ISO-8859-2", 2, true},
    {"LATIN-5", "LATIN-5", "ISO-8859-9", 2, true},
    {"ISO-8859-9", "LATIN-5", "ISO-8859-9", 2, true},
    {"LATIN-9", "LATIN-9", "ISO-8859-15", 2, true},
    {"ISO-8859-15", "LATIN-9", "ISO-8859-15", 2, true},
    {"ISO-8859-5", "ISO-8859-5", "ISO-8859-5", 2, true},
    {"ISO-8859-7", "ISO-8859-7", "ISO-8859-7", 2, true},
    {"MAC", "MAC", "MACINTOSH", 2, false},
    {"UTF-8", "UTF-8", "UTF-8", 4, false},
    {"UTF8", "UTF-8", "UTF-8", 4, false},
};

std::string Upper(std::string_view s) {
  // The cast matters: toupper on a negative char, as bytes from 0x80 up can be, is undefined.
  std::string r(s);
  for (char& c : r)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned char c = b(i);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
  // (0x80 to 0xBF) fits no case and gives 0.
  std::size_t n = c < 0x80         ? 1
                  : (c >> 5) == 6  ? 2
                  : (c >> 4) == 14 ? 3
                  : (c >> 3) == 30 ? 4
                                   : 0;
  // A sequence cut off by the end of the text counts as invalid, which also keeps the reads below
  // in bounds.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  // E0 followed by less than A0 would encode a value below U+0800, which two bytes already hold.
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
  // F0 followed by less than 90 is overlong (below U+10000); F4 followed by 90 or more, or a
  // higher lead byte, lies past U+10FFFF.
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) ||
                 (c == 0xF4 && b(i + 1) >= 0x90)))
    return 0;
  return n;
}

}  // namespace

std::optional<Charset> FindCharset(std::string_view id) {
  const std::string name = Upper(id);
  for (const Known& k : kKnown)
    if (name == k.name) return Charset{k.id, k.iconv, k.level, k.softReturn};
  return std::nullopt;
}

// Gives the name as written in the first CHRS or CHARSET line, without its level: "\x01CHRS: CP866
// 2" yields "CP866". The result is empty when there is no such line or it carries no value.
std::string CharsetOfKludges(std::string_view ctrl) {
  std::size_t at = 0;
  while ((at = ctrl.find('\x01', at)) != std::string_view::npos) {
    ++at;
    std::string_view line = ctrl.substr(at);
    // A control line runs to the next \x01 or line end, so lines packed together without a CR are
    // still told apart.
    const std::size_t end = line.find_first_of("\x01\n\r");
    if (end != std::string_view::npos) line = line.substr(0, end);
    for (std::string_view key : {"CHRS:", "CHARSET:"}) {
      if (line.size() < key.size() || Upper(line.substr(0, key.size())) != key)
        continue;
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      // With no space after the name, find returns npos and substr takes the whole rest.
      return std::string(rest.substr(0, rest.find(' ')));
    }
  }
  return std::string();
}

std::string ChrsKludge(const Charset& charset) {
  return "CHRS: " + charset.id + " " + std::to_string(charset.level);
}

// iconv_open takes the target first, hence the parameter order. When this throws, the destructor
// does not run, so iconv_close never sees the failed handle.
Converter::Converter(const std::string& to, const std::string& from)
    : cd_(iconv_open(to.c_str(), from.c_str())) {
  if (cd_ == reinterpret_cast<iconv_t>(-1))
    throw CharsetError("no conversion from " + from + " to " + to);
}

Converter::~Converter() { iconv_close(cd_); }

// Appends to out and returns true once all input is converted. On false, out keeps what was
// converted before the failure and at holds the offset of the input that stopped it.
bool Converter::convert(std::string_view in, std::string* out,
                        std::size_t* at) {
  // Puts the descriptor back in its initial state, since ToUtf8 calls again on the same one after
  // a failure.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // iconv wants a pointer to non-const char, so it works on a copy.
  std::vector<char> input(in.begin(), in.end());
  char* src = input.data();
  std::size_t left = input.size();
  char buffer[4096];
  while (true) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    // With no input left, null source pointers ask iconv only for the bytes that end a shift
    // sequence.
    const std::size_t r = left == 0 ? iconv(cd_, nullptr, nullptr, &dst, &room)
                                    : iconv(cd_, &src, &left, &dst, &room);
    out->append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) {
      if (left == 0) {
        // Flush any shift state, then done.
        dst = buffer;
        room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out->append(buffer, static_cast<std::size_t>(dst - buffer));
        return true;
      }
      continue;
    }
    // A full buffer is no error: its content is already in out, and src and left stand where iconv
    // stopped, so the loop goes on with an empty buffer.
    if (errno == E2BIG) continue;
    *at = static_cast<std::size_t>(src - input.data());
    return false;
  }
}

std::string ToUtf8(std::string_view bytes, const Charset& charset) {
  std::string out;
  if (charset.isUtf8()) {
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t n = Utf8Length(bytes, i);
      if (n == 0) {
        out += kReplacement;
        // Only one byte is skipped, so decoding picks up again at the next valid lead byte; a
        // stray E2 82 at the end gives two marks.
        ++i;
      } else {
        out.append(bytes.substr(i, n));
        i += n;
      }
    }
    return out;
  }
  Converter converter("UTF-8", charset.iconv);
  while (!bytes.empty()) {
    std::size_t at = 0;
    if (converter.convert(bytes, &out, &at)) break;
    out += kReplacement;
    // Drops the converted part and the one offending byte. If byte 2 of five is bad, at is 2,
    // three bytes go and the last two are tried next.
    bytes.remove_prefix(at + 1);
  }
  return out;
}

// Throws at the first problem instead of substituting; what names the text at the start of the
// message, and lines count from 1.
std::string FromUtf8(std::string_view utf8, const Charset& charset,
                     const std::string& what) {
  const auto lineOf = [&](std::size_t at) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < utf8.size(); ++i)
      if (utf8[i] == '\n') ++line;
    return std::to_string(line);
  };
  // Checked before the UTF-8 shortcut, so that target gets valid text too, and a later failure in
  // convert can be blamed on the target set.
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8Length(utf8, i);
    if (n == 0)
      throw CharsetError(what + " is not valid UTF-8 (line " + lineOf(i) + ")");
    i += n;
  }
  if (charset.isUtf8()) return std::string(utf8);
  std::string out;
  std::size_t at = 0;
  Converter converter(charset.iconv, "UTF-8");
  if (!converter.convert(utf8, &out, &at)) {
    // Takes the whole character at the failure, so the message does not quote half a sequence.
    const std::size_t n = Utf8Length(utf8, at);
    throw CharsetError(
        what + " holds \"" + std::string(utf8.substr(at, n == 0 ? 1 : n)) +
        "\" (line " + lineOf(at) + "), which " + charset.id + " cannot hold");
  }
  return out;
}

// True only for valid UTF-8 with at least one multibyte character. Plain ASCII and empty text give
// false, as they say nothing about the set.
bool LooksLikeUtf8(std::string_view bytes) {
  bool wide = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8Length(bytes, i);
    if (n == 0) return false;
    wide = wide || n > 1;
    i += n;
  }
  return wide;
}

std::string CutUtf8(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return std::string(utf8);
  std::size_t end = maxBytes;
  // Steps back while the first byte to be cut is a continuation byte. For 61 C3 A9 and a limit of
  // 2, end goes from 2 to 1 and only "a" is kept. utf8[end] is in range because the text is longer
  // than maxBytes.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
    --end;
  return std::string(utf8.substr(0, end));
}

// Lowers ASCII and the Cyrillic capitals U+0400 to U+042F; other bytes pass unchanged, so accented
// Latin letters keep their case. The result has as many bytes as the input.
std::string FoldCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(std::tolower(c));
    } else if (c == 0xD0 && i + 1 < utf8.size()) {
      // U+0400..U+042F are D0 80..D0 AF; their small letters follow.
      const unsigned char d = static_cast<unsigned char>(utf8[++i]);
      // U+0410 to U+041F stay under the same lead byte: D0 90 becomes D0 B0.
      if (d >= 0x90 && d <= 0x9F) {
        out += '\xD0';
        out += static_cast<char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {
        // U+0420 to U+042F cross to the next lead byte: D0 A0 (U+0420) becomes D1 80 (U+0440).
        out += '\xD1';
        out += static_cast<char>(d - 0x20);
      } else if (d >= 0x80 && d <= 0x8F) {
        // These small letters lie 0x50 higher, not 0x20: D0 81 (U+0401) becomes D1 91 (U+0451).
        out += '\xD1';
        out += static_cast<char>(d + 0x10);
      } else {
        out += '\xD0';
        out += static_cast<char>(d);
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Replaces control characters with U+FFFD, keeping newline and tab; a CR or ESC is replaced. Bytes
// of multibyte characters are all 0x80 or more, so the first test cannot hit them.
std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      out += kReplacement;
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      out += kReplacement;  // C1 control
      // Skips the second byte, so the pair yields one mark.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace cli
