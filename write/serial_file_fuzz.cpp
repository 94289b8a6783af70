// Fuzz target for the serial file's reading: any bytes a damaged or foreign
// file holds give a serial, never a read past them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "write/serial_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t serial = writing::ParseSerialText(text);
  // Nine digits or more are not a serial this library wrote.
  if (size > 8 &&
      text.substr(0, 9).find_first_not_of("0123456789abcdefABCDEF") ==
          std::string_view::npos &&
      serial != 0)
    __builtin_trap();
  return 0;
}
