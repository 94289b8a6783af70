// Fuzz target for the reader's text shaping: the input, split at its first
// NUL into control information and stored text, is shaped as an echo and
// as a netmail message. Looks only for crashes, overreads and leaks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "read/text_form.h"

namespace {

reading::RecordBuffer Copy(const std::uint8_t* data, std::size_t size) {
  reading::RecordBuffer b = reading::AllocateRecordBuffer(size + 1);
  if (b && size != 0) std::memcpy(b.get(), data, size);
  if (b) b.get()[size] = '\0';
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const void* nul = std::memchr(data, 0, size);
  const std::size_t ctrlSize =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) -
                                     data)
          : 0;
  const std::size_t textFrom = nul ? ctrlSize + 1 : 0;
  for (bool echo : {true, false}) {
    reading::RecordBuffer ctrl = Copy(data, ctrlSize);
    reading::RecordBuffer text = Copy(data + textFrom, size - textFrom);
    if (!ctrl || !text) return 0;
    reading::ShapedText shaped;
    NetAddr origin{};
    if (reading::ShapeMessage(text, ctrl, echo, &shaped, &origin) &&
        std::strlen(text.get()) != shaped.textLength)
      __builtin_trap();
  }
  return 0;
}
