#include "templates/kludge_parse.h"

#include <cstring>

#include "write/kludges.h"

namespace templates {
namespace {

constexpr char kKludgeMark = '\x01';

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// name (upper case) matches the text at pos without regard to case; the
// comparison stops at the text's NUL.
bool NameMatches(const char* pos, const char* name) {
  for (; *name != '\0'; ++name, ++pos) {
    if (*pos == '\0' || UpperAscii(*pos) != *name) return false;
  }
  return true;
}

const char* NextMark(const char* pos) {
  const char* mark = std::strchr(pos, kKludgeMark);
  return mark != nullptr ? mark : pos + std::strlen(pos);
}

}  // namespace

const char* CopyKludgeValue(char (&slot)[kKludgeSlotSize], const char* pos,
                            std::size_t nameLength) {
  pos += nameLength;
  // Gates write "REPLYTO:" and "REPLYADDR:" where the keyword has no colon
  // of its own: the colon is not part of the value.
  if (nameLength != 0 && pos[-1] != ':' && *pos == ':') ++pos;
  while (*pos == ' ') ++pos;
  const char* end = NextMark(pos);
  std::size_t n = static_cast<std::size_t>(end - pos);
  if (n > kKludgeSlotSize - 1) n = kKludgeSlotSize - 1;
  if (n != 0) std::memcpy(slot, pos, n);
  slot[n] = '\0';
  return end;
}

void ParseKludges(const char* ctrl, KludgeFields& fields) {
  std::memset(&fields, 0, sizeof fields);
  if (ctrl == nullptr) return;
  const char* pos = ctrl;
  while (*pos != '\0') {
    while (*pos == ' ' || *pos == kKludgeMark) ++pos;
    if (*pos == '\0') break;
    // Any order finds the same kludge: no keyword starts another.
    const writing::KnownKludge* found = nullptr;
    for (const writing::KnownKludge& k : writing::kKnownKludges) {
      if (NameMatches(pos, k.keyword)) {
        found = &k;
        break;
      }
    }
    if (found != nullptr) {
      pos = CopyKludgeValue(fields.*(found->slot), pos,
                            std::strlen(found->keyword));
    } else {
      pos = NextMark(pos);
    }
  }
}

}  // namespace templates
