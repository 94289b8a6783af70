// Fuzz target for the template walk, quote-prefix analysis, re-flow and
// kludge parsing: the input's first two bytes give the quote width and the
// join length, the rest splits at its first NUL into a template (used for
// all eight) and a text (quoted both ways, parsed as control information,
// used as every value). Looks only for crashes, overreads, hangs and
// leaks, and traps when a quoted line loses its prefix.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "templates/kludge_parse.h"
#include "templates/quoting.h"
#include "templates/template_expansion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const int width = data[0] % 100 - 10;
  const int join = data[1] % 100 - 10;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2,
                              size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string tpl(rest.substr(0, nul));
  const std::string text(nul == std::string_view::npos ? std::string_view()
                                                       : rest.substr(nul + 1));

  TemplateSet t{};
  t.greeting = t.closing = t.quoteHeader = t.areaNotice = tpl.c_str();
  t.forwardHeader = t.forwardFooter = t.crossPost = t.carbonCopy = tpl.c_str();
  std::string out;
  templates::TplGreeting(t, out, text.c_str());
  templates::TplClosing(t, out, text.c_str());
  templates::TplAreaNotice(t, out, text, text);
  const Stamp stamp{0xFFFF, 0xFFFF};
  const NetAddr addr{65535, 65535, 65535, 65535};
  templates::TplQuoteHeader(
      t, out, {text, text, text, text, stamp, addr, addr, text, text});
  templates::TplForwardHeader(
      t, out, {text, text, text, text, stamp, addr, nullptr, text, text, addr});
  templates::TplForwardFooter(t, out, text, text, text, text);
  templates::TplXPost(t, out, text);
  CarbonCopyEntry entries[2]{};
  std::memcpy(entries[0].name, text.data(),
              text.size() < sizeof entries[0].name ? text.size()
                                                   : sizeof entries[0].name);
  entries[0].include = 1;
  entries[0].next = &entries[1];
  entries[1].include = 1;
  templates::TplCCopy(t, out, entries, "");

  for (bool keep : {false, true}) {
    const std::string prefix = templates::BuildOwnPrefix(tpl, keep);
    const std::string quoted =
        templates::QuoteText(text, prefix, width, join, keep);
    // Every line that is not empty starts with a quote prefix.
    std::size_t at = 0;
    while (at < quoted.size()) {
      std::size_t end = quoted.find('\n', at);
      if (end == std::string::npos) end = quoted.size();
      if (end > at &&
          quoted.substr(at, end - at).find('>') == std::string::npos)
        __builtin_trap();
      at = end + 1;
    }
  }
  KludgeFields fields;
  templates::ParseKludges(text.c_str(), fields);
  return 0;
}
