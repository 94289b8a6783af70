// Fuzz target for the address text parser: the input, cut at a NUL into a
// text and a default text, is parsed both ways and printed back. Checks
// that parsing never reads past a text's NUL and printing never writes
// past its 24 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  const std::string fallback =
      nul == std::string::npos ? std::string() : input.substr(nul + 1);
  for (const char* defaultText :
       {static_cast<const char*>(nullptr), fallback.c_str()}) {
    NetAddr addr{};
    core::ParseNetAddr(text.c_str(), &addr, defaultText);
    char printed[core::kAddressTextSize];
    core::FormatNetAddr(printed, addr);
    if (std::strlen(printed) >= sizeof printed) __builtin_trap();
  }
  Stamp stamp{};
  if (size >= 4) std::memcpy(&stamp, data, sizeof stamp);
  char date[core::kStampTextSize];
  core::FormatStamp(date, stamp);
  return 0;
}
