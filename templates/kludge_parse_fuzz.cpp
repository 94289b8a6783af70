// Fuzz target for reading the known kludges out of control information:
// the input (cut at its first NUL, as a stored block is) is parsed into a
// block whose slots start out as garbage. Every slot must then end inside
// its 100 bytes, and writing the slots out and parsing that again must give
// the same slots.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ftnmsg.h"
#include "templates/kludge_parse.h"
#include "write/kludges.h"

namespace {

void CheckSlots(const KludgeFields& f) {
  const char* bytes = reinterpret_cast<const char*>(&f);
  for (std::size_t at = 0; at < sizeof f; at += templates::kKludgeSlotSize)
    if (std::memchr(bytes + at, '\0', templates::kKludgeSlotSize) == nullptr)
      __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string ctrl(reinterpret_cast<const char*>(data), size);
  KludgeFields fields;
  std::memset(&fields, 'x', sizeof fields);
  templates::ParseKludges(ctrl.c_str(), fields);
  CheckSlots(fields);

  const std::string written = writing::WriteKludges(fields);
  KludgeFields again;
  std::memset(&again, 'y', sizeof again);
  templates::ParseKludges(written.c_str(), again);
  CheckSlots(again);
  // Slot by slot, up to each NUL: a value cut short by a later repeat of
  // its kludge leaves bytes behind it that mean nothing.
  const char* a = reinterpret_cast<const char*>(&fields);
  const char* b = reinterpret_cast<const char*>(&again);
  for (std::size_t at = 0; at < sizeof fields; at += templates::kKludgeSlotSize)
    if (std::strcmp(a + at, b + at) != 0) __builtin_trap();
  return 0;
}
