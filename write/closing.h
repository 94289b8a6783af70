// The end of a message text before it is stored: trailing blank lines
// tidied, the tear and origin lines echomail carries added, and the
// conversion from the library's line feeds to the stored carriage returns.
// Pure functions on the caller's string; any thread.
#pragma once

#include <string>
#include <string_view>

#include "ftnmsg.h"
#include "write/kludges.h"

namespace writing {

// Trailing blanks and line feeds, of any number and order, become one line
// end and one empty line; a text of nothing else becomes empty.
void TrimTextEnd(std::string& text);

// Whether text holds a tear line ("\n---" then a line feed or a blank) and
// whether it holds an origin line ("\n * Origin: ").
void FindClosingLines(std::string_view text, bool* tear, bool* origin);

// Adds the closing lines to a text TrimTextEnd tidied. Echo areas get a
// tear line and an origin line; other areas each only when nonEchoTear or
// nonEchoOrigin asks for it, and nothing at all for a text of fewer than 3
// characters. A text that holds a tear line ("\n---" then a line feed or a
// blank) or an origin line ("\n * Origin: ") already keeps it and gets no
// second one. With usePid the tear line is a bare "---" (the product goes
// into the PID kludge), else it names product.
void AddTearAndOrigin(std::string& text, bool echo,
                      const ComposeOptions& options,
                      std::string_view originText, const NetAddr& origin,
                      std::string_view product = kProductName);

// The stored form: every tab becomes a blank and every line feed a carriage
// return; the length stays. Every other byte is kept, 0x8D too: a writer
// cannot tell a soft return from a letter (CP866, UTF-8) there.
void ToStoredForm(std::string& text);

}  // namespace writing
