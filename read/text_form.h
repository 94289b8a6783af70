// Turns a message as a base stores it into the form a reader shows: line
// feeds as line ends, the SEEN-BY (echo) or Via block cut off the end,
// control lines moved out of the text, and the echo origin address
// recovered. Pure work on buffers the caller owns; any thread.
//
// Sections: character set (CHRS) and the soft return; byte conversion;
// seen-by cut; control-line move; origin recovery; the whole shaping.
#pragma once

#include <cstddef>
#include <string_view>

#include "ftnmsg.h"
#include "read/record_buffer.h"

namespace reading {

// ---- Character set -------------------------------------------------------

// The charset identifier of the first CHRS kludge ("\x01CHRS: CP866 2"
// gives "CP866"): looked for in the control information first, then among
// the control lines of the stored text. Empty when there is none.
std::string_view FindCharset(std::string_view ctrl, std::string_view text);

// Whether byte 0x8D is a soft return (a wrap mark an old editor left) in
// this charset rather than part of a character: true only for the sets
// that have no character there (LATIN-n, ISO-8859-n, ASCII). CP866 puts a
// letter there and UTF-8 uses it inside letters; a message without CHRS is
// read as the IBM PC code page, which has a character there too.
bool SoftReturnIsBlank(std::string_view charset);

// ---- Byte conversion -----------------------------------------------------

// Converts the NUL-terminated stored text in place: CR becomes a line feed
// (a line feed right after it is dropped), tab and every other line feed a
// blank, 0x8D a blank when blankSoftReturn is set. Returns the new length.
std::size_t ConvertStoredText(char* text, bool blankSoftReturn);
// The same for a text of length bytes (text[length] is its NUL).
std::size_t ConvertStoredText(char* text, std::size_t length,
                              bool blankSoftReturn);

// ---- Seen-by cut ---------------------------------------------------------

// The position of the line feed that starts the seen-by block of text:
// in an echo area the first "\nSEEN-BY: " from the first origin line on (or
// from the start when there is none), elsewhere the first "\n\x01Via ".
// npos when there is none.
std::size_t FindSeenByStart(std::string_view text, bool echo);

// ---- Control-line move ---------------------------------------------------

// Moves every control line (from a ^A up to, not including, the next line
// feed or the end) out of the NUL-terminated text, compacting it in place,
// and appends them to ctrl, whose content is ctrlLength bytes plus a NUL;
// ctrl grows as needed. The line feed that ends a control line goes too.
// Returns false, with text and ctrl unchanged, when ctrl cannot grow.
// On success *textLength and *ctrlLength are the new lengths.
bool MoveControlLines(char* text, std::size_t* textLength, RecordBuffer& ctrl,
                      std::size_t* ctrlLength);

// ---- Origin recovery -----------------------------------------------------

// The origin address of an echo message: the MSGID address when it has a
// zone, else the address in the text's last parenthesis when that has a
// zone, else 0:0/0.0.
NetAddr RecoverOrigin(std::string_view ctrl, std::string_view text);

// ---- The whole shaping ---------------------------------------------------

struct ShapedText {
  char* seenBy = nullptr;      // inside the text buffer; null when none
  std::size_t textLength = 0;  // without the NUL
  std::size_t ctrlLength = 0;
  std::size_t seenByLength = 0;  // 0 when there is no block
};

// Shapes a message as the base delivered it: text and ctrl are
// NUL-terminated buffers (ctrl may grow). Fills *out; false when memory
// runs out (the buffers are then still the caller's to release). In an
// echo area *origin receives the recovered origin address; elsewhere it is
// not touched.
bool ShapeMessage(RecordBuffer& text, RecordBuffer& ctrl, bool echo,
                  ShapedText* out, NetAddr* origin);

}  // namespace reading
