// Character sets of FTN messages: the identifiers a CHRS kludge carries
// (with their usual aliases), and conversion to and from UTF-8 through one
// RAII wrapper of iconv. A converter belongs to one thread at a time.
#pragma once

#include <iconv.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cli {

struct Charset {
  std::string id;     // the identifier written in a CHRS kludge ("CP866")
  std::string iconv;  // iconv's name for it
  int level = 2;      // the CHRS level: 1 seven-bit, 2 eight-bit, 4 UTF-8
  // Whether 0x8D is a soft return here rather than part of a character.
  bool softReturn = false;
  bool isUtf8() const { return level == 4; }
};

// The charset an identifier names, case ignored, aliases (IBMPC, +7_FIDO,
// ALT, LATIN1, WINDOWS-1251...) included; empty for an unknown one.
std::optional<Charset> FindCharset(std::string_view id);

// The identifier of the first CHRS (or older CHARSET) kludge among the
// control lines of ctrl ("\x01CHRS: CP866 2" gives "CP866"); empty when
// there is none.
std::string CharsetOfKludges(std::string_view ctrl);

// "CHRS: CP866 2", without the leading ^A.
std::string ChrsKludge(const Charset& charset);

class CharsetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One direction of conversion. Throws CharsetError when iconv does not
// know the pair.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in; a byte sequence that cannot be converted stops the
  // conversion and returns false with *at its offset in in.
  bool convert(std::string_view in, std::string* out, std::size_t* at);

 private:
  iconv_t cd_;
};

// Message bytes in charset as UTF-8 for the terminal. Bytes that are not
// valid in the charset become U+FFFD; nothing fails.
std::string ToUtf8(std::string_view bytes, const Charset& charset);

// Text typed by the user (UTF-8) in charset. Throws CharsetError naming
// the line when the text is not UTF-8 or holds a character charset cannot
// hold: storing a '?' in its place would change what the user wrote.
std::string FromUtf8(std::string_view utf8, const Charset& charset,
                     const std::string& what);

// Whether bytes are valid UTF-8 holding at least one non-ASCII character:
// text in an 8-bit set almost never is.
bool LooksLikeUtf8(std::string_view bytes);

// UTF-8 cut to at most maxBytes bytes without splitting a character.
std::string CutUtf8(std::string_view utf8, std::size_t maxBytes);

// UTF-8 in lower case for ASCII and Cyrillic (the letters of FTN names),
// every other character as it is.
std::string FoldCase(std::string_view utf8);

// Replaces control characters (other than line feed and tab), DEL and the
// C1 controls in UTF-8 text with U+FFFD, so that a message cannot send
// escape sequences to the user's terminal.
std::string Printable(std::string_view utf8);

}  // namespace cli
