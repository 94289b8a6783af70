#include "read/text_form.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/address.h"
#include "read/byte_scan.h"

namespace reading {
namespace {

constexpr char kControl = '\x01';

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The identifier after "\x01CHRS:" at the start of line, or empty.
std::string_view CharsetOfLine(std::string_view line) {
  static constexpr std::string_view kKludge =
      "\x01"
      "CHRS:";
  if (!StartsWithIgnoringCase(line, kKludge)) return {};
  std::size_t i = kKludge.size();
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t end = i;
  while (end < line.size() && line[end] != ' ' && line[end] != '\r' &&
         line[end] != '\n' && line[end] != kControl && line[end] != '\0')
    ++end;
  return line.substr(i, end - i);
}

// The first CHRS identifier among the ^A lines of text.
std::string_view FirstCharsetIn(std::string_view text) {
  for (std::size_t at = text.find(kControl); at != std::string_view::npos;
       at = text.find(kControl, at + 1)) {
    std::string_view id = CharsetOfLine(text.substr(at));
    if (!id.empty()) return id;
  }
  return {};
}

}  // namespace

std::string_view FindCharset(std::string_view ctrl, std::string_view text) {
  std::string_view id = FirstCharsetIn(ctrl);
  return id.empty() ? FirstCharsetIn(text) : id;
}

bool SoftReturnIsBlank(std::string_view charset) {
  if (charset.size() == 5 && StartsWithIgnoringCase(charset, "ASCII"))
    return true;
  for (std::string_view family :
       {std::string_view("LATIN-"), std::string_view("ISO-8859-")}) {
    if (StartsWithIgnoringCase(charset, family) &&
        AllDigits(charset.substr(family.size())))
      return true;
  }
  return false;
}

namespace {

// Whether the text holds no line feed, no tab and no soft return to
// blank (soft is CR when there is none): three library scans of the whole
// text, each far cheaper than a look at every line.
bool OnlyCarriageReturnsChange(const char* text, std::size_t length,
                               char soft) {
  return std::memchr(text, '\n', length) == nullptr &&
         std::memchr(text, '\t', length) == nullptr &&
         (soft == '\r' || std::memchr(text, soft, length) == nullptr);
}

}  // namespace

std::size_t ConvertStoredText(char* text, bool blankSoftReturn) {
  return ConvertStoredText(text, std::strlen(text), blankSoftReturn);
}

std::size_t ConvertStoredText(char* text, std::size_t length,
                              bool blankSoftReturn) {
  // Most stored texts end their lines with CR alone and hold no tab: each
  // CR then becomes a line feed where it stands, 32 bytes a step where the
  // processor can, else found by the library. Other texts have the bytes
  // that change found a block at a time, and the plain runs between them
  // moved only once a CR LF pair has shortened what went before. Without
  // soft returns to blank, the extra byte looked for is CR again.
  const char soft = blankSoftReturn ? '\x8D' : '\r';
  bool afterCr = false;
  const std::size_t from = WideCrToLineFeed(text, length, soft, &afterCr);
  if (OnlyCarriageReturnsChange(text + from, length - from, soft)) {
    // The usual stored text: each CR becomes a line feed where it stands.
    for (char* p = text + from;
         (p = static_cast<char*>(std::memchr(
              p, '\r', length - static_cast<std::size_t>(p - text)))) !=
         nullptr;)
      *p++ = '\n';
    return length;
  }
  // text[0, out) is converted; from in on the text is as stored. Every
  // write lands below in, so no byte still to be looked at changes. A CR
  // just before from was one of a pair when a line feed starts the rest.
  std::size_t in = from, out = from;
  if (afterCr && text[in] == '\n') ++in;
  for (std::size_t block = from; block < length; block += kScanBlock) {
    std::uint32_t changed = BlockLowBytesOr(text, block, length, soft);
    // The line feed of a CR LF pair across the block edge is taken.
    if (in > block) changed &= ~std::uint32_t{1};
    while (changed != 0) {
      const std::size_t at =
          block + static_cast<std::size_t>(std::countr_zero(changed));
      changed &= changed - 1;
      const char c = text[at];
      // Another low control byte stays, part of the plain run.
      if (c != '\r' && c != '\n' && c != '\t' && c != soft) continue;
      if (out != in) std::memmove(text + out, text + in, at - in);
      out += at - in;
      in = at + 1;
      if (c == '\r') {
        text[out++] = '\n';
        if (text[in] == '\n') {  // its bit, if in this block, is the next
          ++in;
          changed &= changed - 1;
        }
      } else {
        text[out++] = ' ';  // tab, a line feed of its own, soft return
      }
    }
  }
  if (out != in) std::memmove(text + out, text + in, length - in);
  out += length - in;
  text[out] = '\0';
  return out;
}

std::size_t FindSeenByStart(std::string_view text, bool echo) {
  if (!echo) return FindByRareByte(text, "\n\x01Via ", 1, 0);
  std::size_t from = FindByRareByte(text, "\n * Origin: ", 2, 0);
  if (from == std::string_view::npos) from = 0;
  return FindByRareByte(text, "\nSEEN-BY: ", 7, from);
}

bool MoveControlLines(char* text, std::size_t* textLength, RecordBuffer& ctrl,
                      std::size_t* ctrlLength) {
  // Measure first, so ctrl grows once and no line can outrun it. Most
  // texts hold no control line: one scan for ^A answers for them.
  const std::size_t length = std::strlen(text);
  const char* first =
      static_cast<const char*>(std::memchr(text, kControl, length));
  if (first == nullptr) {
    *textLength = length;
    return true;
  }
  std::size_t moved = 0;
  for (std::size_t i = static_cast<std::size_t>(first - text); i < length;) {
    if (text[i] != kControl) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < length && text[i] != '\n') ++i;
    moved += i - start;
  }
  if (!GrowRecordBuffer(ctrl, *ctrlLength + moved + 1)) return false;

  char* to = ctrl.get() + *ctrlLength;
  // Everything before the first control line stays where it is.
  std::size_t out = static_cast<std::size_t>(first - text);
  std::size_t in = out;
  while (text[in] != '\0') {
    if (text[in] != kControl) {
      text[out++] = text[in++];
      continue;
    }
    while (text[in] != '\0' && text[in] != '\n') *to++ = text[in++];
    if (text[in] == '\n') ++in;  // the line end goes with the line
  }
  text[out] = '\0';
  *to = '\0';
  *textLength = out;
  *ctrlLength += moved;
  return true;
}

NetAddr RecoverOrigin(std::string_view ctrl, std::string_view text) {
  NetAddr addr{0, 0, 0, 0};
  // Both views end where their NUL-terminated buffers do; the parser stops
  // at the first character that is not part of an address, the NUL too.
  const std::size_t msgid = ctrl.find("MSGID:");
  if (msgid != std::string_view::npos) {
    // "MSGID:" and the one character after it, normally a blank; a kludge
    // cut short after the colon leaves nothing to parse.
    std::size_t from = msgid + 6;
    if (from < ctrl.size()) ++from;
    if (from < ctrl.size())
      core::ParseNetAddr(ctrl.data() + from, &addr, nullptr);
  }
  if (addr.zone == 0) {
    const std::size_t paren = text.rfind('(');
    if (paren != std::string_view::npos) {
      for (std::size_t i = paren + 1; i < text.size(); ++i) {
        if (text[i] >= '1' && text[i] <= '9') {
          core::ParseNetAddr(text.data() + i, &addr, nullptr);
          break;
        }
      }
    }
  }
  if (addr.zone == 0) addr = NetAddr{0, 0, 0, 0};
  return addr;
}

bool ShapeMessage(RecordBuffer& text, RecordBuffer& ctrl, bool echo,
                  ShapedText* out, NetAddr* origin) {
  char* t = text.get();
  const std::string_view stored(t);
  // Most texts carry no control line (the bases hand control information
  // out apart). Neither the conversion nor the cut makes a ^A, so one look
  // answers for the charset search in the text, the Via cut and the move.
  const bool controlLines = stored.find(kControl) != std::string_view::npos;
  std::size_t ctrlLength = std::strlen(ctrl.get());
  const bool blank = SoftReturnIsBlank(
      FindCharset(std::string_view(ctrl.get(), ctrlLength),
                  controlLines ? stored : std::string_view()));
  std::size_t textLength = ConvertStoredText(t, stored.size(), blank);

  ShapedText shaped;
  const std::size_t cut =
      echo || controlLines
          ? FindSeenByStart(std::string_view(t, textLength), echo)
          : std::string_view::npos;
  if (cut != std::string_view::npos) {
    t[cut] = '\0';
    shaped.seenBy = t + cut + 1;
    shaped.seenByLength = textLength - cut - 1;
    textLength = cut;
  }
  if (controlLines && !MoveControlLines(t, &textLength, ctrl, &ctrlLength))
    return false;
  shaped.textLength = textLength;
  shaped.ctrlLength = ctrlLength;
  if (echo)
    *origin = RecoverOrigin(std::string_view(ctrl.get(), ctrlLength),
                            std::string_view(text.get(), textLength));
  *out = shaped;
  return true;
}

}  // namespace reading
