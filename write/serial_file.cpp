#include "write/serial_file.h"

#include <cstdint>
#include <memory>

#include "write/kludges.h"

namespace writing {
namespace {

using platform::Error;

// Makes directory and whichever of its parents are missing.
bool MakeDirectories(platform::FileSystem& fs, const std::string& directory) {
  platform::FileInfo info;
  if (fs.stat(directory, &info) == Error::kOk) return info.isDirectory;
  const std::size_t slash = directory.rfind(platform::kPathSeparator);
  if (slash != std::string::npos && slash > 0 &&
      !MakeDirectories(fs, directory.substr(0, slash)))
    return false;
  const Error e = fs.createDirectory(directory);
  // Another process may have made it meanwhile.
  return e == Error::kOk || e == Error::kExists;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint32_t ParseSerialText(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) break;
    if (++digits > 8) return 0;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return value;
}

bool TakeSerialsFromFile(platform::FileSystem& fs, const std::string& directory,
                         std::uint32_t now, std::uint32_t floor,
                         std::uint32_t count, std::uint32_t* first,
                         std::uint32_t* last) {
  const std::string path = platform::JoinPath(directory, kSerialFileName);
  platform::OpenOptions options;
  options.write = true;
  options.create = platform::Create::kIfMissing;
  std::unique_ptr<platform::File> file;
  Error e = fs.open(path, options, &file);
  if (e == Error::kNotFound && MakeDirectories(fs, directory))
    e = fs.open(path, options, &file);
  if (e != Error::kOk) return false;
  // Held for a read and a write of a few bytes; the lock goes with the
  // handle, also when a process ends while holding it.
  if (file->lock(0, 1, true, true) != Error::kOk) return false;
  char text[16];
  std::size_t got = 0;
  if (file->readAt(0, text, sizeof text, &got) != Error::kOk) return false;
  std::uint32_t held = ParseSerialText(std::string_view(text, got));
  if (floor > held) held = floor;
  const std::uint32_t start = NextSerial(held, now);
  if (count == 0) count = 1;
  const std::uint32_t end =
      start > UINT32_MAX - (count - 1) ? UINT32_MAX : start + (count - 1);
  char out[9];
  for (int i = 0; i < 8; ++i)
    out[i] = "0123456789abcdef"[(end >> (28 - 4 * i)) & 0xFu];
  out[8] = '\n';
  // Always the same nine bytes at the start, so nothing needs cutting off;
  // a longer file keeps its tail after the line end, which the next
  // reading ignores.
  if (file->writeAt(0, out, sizeof out) != Error::kOk) return false;
  *first = start;
  *last = end;
  return true;
}

}  // namespace writing
