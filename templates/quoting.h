// Quoting a message text for a reply: the quote prefix of each line (the
// quoted author's initials and '>' characters, one more for a line already
// quoted) and the re-flow of paragraphs to the quote width. Works on bytes:
// only line feeds, spaces, '>', '-' and '=' mean anything, so text in any
// charset passes through. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace templates {

// The prefix for lines that carry no quote yet: ">" without initials, else
// a space, the first byte of each of the first five blank-separated words
// of name and ">" ("?>" for a name without words).
std::string BuildOwnPrefix(std::string_view name, bool useInitials);

// Looks for an existing quote at text[lineStart] (text ends at its size or
// at a NUL). Sets prefix to the line's new prefix (empty for an unquoted
// line) and returns the position where the line's own text begins.
std::size_t AnalyseQuotePrefix(std::string_view text, std::size_t lineStart,
                               std::string& prefix);

// Marks the first tear line ("\n--- ", else "\n---\n") and the first line
// starting with originMarker (which begins "\n * Origin") by putting '!' in
// place of their third character, so that they are not taken for the new
// message's own.
void DefuseTearAndOrigin(std::string& text, std::string_view originMarker);

// The quoted lines of source (a text with line-feed line ends, read up to
// its first NUL): each line behind its prefix, or ownPrefix for a line that
// is not quoted yet, re-flowed to quoteWidth unless keepBreaks. Defuses the
// source's tear and origin lines first.
std::string QuoteText(std::string source, std::string_view ownPrefix,
                      int quoteWidth, int joinLength, bool keepBreaks);

}  // namespace templates
