// Quoting a message text for a reply: the quote prefix of each line (the
// quoted author's initials and '>' characters, one more for a line already
// quoted) and the re-flow of paragraphs to the quote width. Only line
// feeds, spaces, '>', '-' and '=' mean anything, so text in any charset
// passes through; with utf8 set, initials, widths and lengths take a UTF-8
// sequence as one character, else every byte is one. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace templates {

// Whether bytes are well-formed UTF-8 (ASCII included): the charset the
// quoting takes a text and its author's name to be in, when both are.
bool IsUtf8(std::string_view bytes);

// The prefix for lines that carry no quote yet: ">" without initials, else
// a space, the first character of each of the first five blank-separated
// words of name and ">" ("?>" for a name without words).
std::string BuildOwnPrefix(std::string_view name, bool useInitials,
                           bool utf8 = false);

// Looks for an existing quote at text[lineStart] (text ends at its size or
// at a NUL). Sets prefix to the line's new prefix (empty for an unquoted
// line) and returns the position where the line's own text begins.
std::size_t AnalyseQuotePrefix(std::string_view text, std::size_t lineStart,
                               std::string& prefix, bool utf8 = false);

// Marks the first tear line ("\n--- ", else "\n---\n") and the first line
// starting with originMarker (which begins "\n * Origin") by putting '!' in
// place of their third character, so that they are not taken for the new
// message's own.
void DefuseTearAndOrigin(std::string& text, std::string_view originMarker);

// The quoted lines of source (a text with line-feed line ends, read up to
// its first NUL): each line behind its prefix, or ownPrefix for a line that
// is not quoted yet, re-flowed to quoteWidth unless keepBreaks. Defuses the
// source's tear and origin lines first. A source of nothing but blanks and
// line feeds gives no quoted line at all.
std::string QuoteText(std::string source, std::string_view ownPrefix,
                      int quoteWidth, int joinLength, bool keepBreaks,
                      bool utf8 = false);

}  // namespace templates
