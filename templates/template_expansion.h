// The eight template expansions: each walks one template of the caller's
// TemplateSet and appends the expanded text, its ending included, to out.
// Pure functions on records and text; any thread.
//
// Tokens are a percent sign and an ASCII letter, matched without regard to
// case; a letter outside an expansion's token set, "%%" and a percent sign
// before any other byte stay as written. Carriage returns are dropped, so a
// template written with CR LF pairs gives line feeds only. A percent sign
// that ends the template is written and ends the walk. A null template
// pointer expands like an empty template.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ftnmsg.h"

namespace templates {

// greeting, tokens T (addressee name) and Z (its first word); one line feed.
void TplGreeting(const TemplateSet& t, std::string& out, const char* toName);

// closing, tokens U (user name) and I (its first word); one line feed.
void TplClosing(const TemplateSet& t, std::string& out, const char* userName);

// areaNotice, tokens A (area tag) and E (area description); two line feeds.
void TplAreaNotice(const TemplateSet& t, std::string& out, std::string_view tag,
                   std::string_view description);

// The values a quote header names: the message answered and its area.
struct QuoteHeaderValues {
  std::string_view fromName;
  std::string_view toName;
  std::string_view replyName;  // the name the reply goes to
  std::string_view areaTag;
  Stamp written;
  NetAddr fromAddr;
  NetAddr toAddr;
  std::string_view subject;
  std::string_view areaDescription;
};

// quoteHeader, tokens A D E F G J M O P R S T Z; one line feed.
void TplQuoteHeader(const TemplateSet& t, std::string& out,
                    const QuoteHeaderValues& v);

// The values a forward header names.
struct ForwardHeaderValues {
  std::string_view areaTag;
  std::string_view userName;
  std::string_view fromName;
  std::string_view toName;
  Stamp written;
  NetAddr fromAddr;
  const NetAddr* toAddr;  // null: none, %R expands to nothing
  std::string_view subject;
  std::string_view areaDescription;
  NetAddr ownAddr;
};

// forwardHeader, tokens A D E F G I J M R S T U W Z; one line feed.
void TplForwardHeader(const TemplateSet& t, std::string& out,
                      const ForwardHeaderValues& v);

// forwardFooter, tokens A F G I T U Z; one line feed.
void TplForwardFooter(const TemplateSet& t, std::string& out,
                      std::string_view areaTag, std::string_view userName,
                      std::string_view fromName, std::string_view toName);

// crossPost, token A (the given text); one line feed.
void TplXPost(const TemplateSet& t, std::string& out, std::string_view text);

// carbonCopy, token C: the listed names of the entries with include set,
// except the one equal to leaveOut without regard to ASCII case, separated
// by ", "; a name that would make its line longer than 80 characters starts
// a new line. Two line feeds.
void TplCCopy(const TemplateSet& t, std::string& out,
              const CarbonCopyEntry* list, std::string_view leaveOut);

// Copies text into the caller's area of outSize bytes, cut to fit, and
// NUL-terminates it; returns the position of that NUL (out itself when
// outSize is 0 and nothing can be written).
char* CopyOut(std::string_view text, char* out, std::size_t outSize);

}  // namespace templates
