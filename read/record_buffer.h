// The heap buffers an FtnMessage carries (text, ctrl): allocated with
// malloc and released with free, because the C caller frees the buffers of
// a record it gives up. Any thread; a buffer has one owner.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace reading {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

// Owns a record buffer until the statement that stores it in the record.
using RecordBuffer = std::unique_ptr<char, FreeDeleter>;

// bytes bytes, the first and the last of them NUL; null when they cannot
// be allocated.
inline RecordBuffer AllocateRecordBuffer(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  RecordBuffer buffer(static_cast<char*>(std::malloc(bytes)));
  if (buffer) {
    buffer.get()[0] = '\0';
    buffer.get()[bytes - 1] = '\0';
  }
  return buffer;
}

// Grows buffer to bytes bytes, keeping its content; false (buffer
// unchanged) when the memory cannot be had.
inline bool GrowRecordBuffer(RecordBuffer& buffer, std::size_t bytes) {
  void* grown = std::realloc(buffer.get(), bytes == 0 ? 1 : bytes);
  if (grown == nullptr) return false;
  (void)buffer.release();  // realloc took it over
  buffer.reset(static_cast<char*>(grown));
  return true;
}

}  // namespace reading
