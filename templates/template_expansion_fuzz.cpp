// Fuzz target for the eight template expansions: the input, split at NULs,
// gives the template (used in every slot of the set) and the values each
// expansion names; the first bytes also serve as stamps and addresses. The
// expansions' text is then copied out into a caller's area of a size the
// input chooses, which must hold the NUL inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "platform/fields.h"
#include "templates/template_expansion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> piece(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      piece.emplace_back();
    } else {
      piece.back().push_back(static_cast<char>(data[i]));
    }
  }
  while (piece.size() < 8) piece.emplace_back();
  const std::string& tpl = piece[0];
  TemplateSet t{};
  t.quoteWidth = 79;
  // Each slot set on its own: the record is packed, so no pointer to a
  // member may be taken.
  const char* text = tpl.c_str();
  t.greeting = text;
  t.closing = text;
  t.quoteHeader = text;
  t.areaNotice = text;
  t.forwardHeader = text;
  t.forwardFooter = text;
  t.crossPost = text;
  t.carbonCopy = text;
  t.useInitials = size > 0 ? data[0] & 1 : 0;

  Stamp stamp{};
  NetAddr from{}, to{};
  if (size >= sizeof stamp + sizeof from + sizeof to) {
    std::memcpy(&stamp, data, sizeof stamp);
    std::memcpy(&from, data + sizeof stamp, sizeof from);
    std::memcpy(&to, data + sizeof stamp + sizeof from, sizeof to);
  }

  std::string out;
  templates::TplGreeting(t, out, piece[1].c_str());
  templates::TplClosing(t, out, piece[2].c_str());
  templates::TplAreaNotice(t, out, piece[3], piece[4]);
  templates::QuoteHeaderValues q{piece[1], piece[2], piece[5], piece[3], stamp,
                                 from,     to,       piece[6], piece[4]};
  templates::TplQuoteHeader(t, out, q);
  templates::ForwardHeaderValues f{piece[3],
                                   piece[2],
                                   piece[1],
                                   piece[5],
                                   stamp,
                                   from,
                                   size % 2 ? &to : nullptr,
                                   piece[6],
                                   piece[4],
                                   to};
  templates::TplForwardHeader(t, out, f);
  templates::TplForwardFooter(t, out, piece[3], piece[2], piece[1], piece[5]);
  templates::TplXPost(t, out, piece[7]);
  CarbonCopyEntry cc[3]{};
  for (std::size_t i = 0; i < 3; ++i) {
    platform::CopyField(cc[i].name, piece[1 + i]);
    cc[i].include = static_cast<std::int32_t>(i != 1 || size % 3 == 0);
    cc[i].next = i + 1 < 3 ? &cc[i + 1] : nullptr;
  }
  templates::TplCCopy(t, out, cc, piece[2]);

  // The caller's area: a size from the input, exactly that large.
  const std::size_t outSize = size > 0 ? data[size - 1] : 0;
  std::vector<char> area(outSize);
  char* end = templates::CopyOut(out, area.data(), area.size());
  if (outSize != 0 &&
      (end < area.data() || end >= area.data() + outSize || *end != '\0'))
    __builtin_trap();
  return 0;
}
