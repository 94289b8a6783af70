// Fuzz target for check, repair and pack: the first byte picks the kind
// (even: Squish, odd: JAM), the next four bytes per file but the last give
// the lengths of the base's files, and the rest is their bytes. The base is
// checked, repaired, checked again and packed. Any crash, overread or hang
// is a fault, and so is a repair that reports success on a base that a
// second check still finds damaged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftnmsg_maint.h"
#include "platform/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const bool squish = (data[0] & 1) == 0;
  const std::vector<const char*> extensions =
      squish ? std::vector<const char*>{".sqd", ".sqi"}
             : std::vector<const char*>{".jhr", ".jdt", ".jdx"};
  std::size_t at = 1;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i + 1 < extensions.size(); ++i) {
    if (at + 4 > size) return 0;
    lengths.push_back(platform::LoadLe32(data + at));
    at += 4;
  }
  namespace fs = std::filesystem;
  static const fs::path dir =
      fs::temp_directory_path() /
      ("ftnmsg-maint-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string base = (dir / "b").string();
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    const std::size_t left = size - at;
    const std::size_t n =
        i < lengths.size() ? std::min<std::size_t>(lengths[i], left) : left;
    std::ofstream out(base + extensions[i], std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + at),
              static_cast<std::streamsize>(n));
    at += n;
  }
  const int kind = squish ? ftnmsg_maint::kKindSquish : ftnmsg_maint::kKindJam;
  ftnmsg_maint::Check(kind, base);
  const auto repaired = ftnmsg_maint::Repair(kind, base);
  if (repaired.ok) {
    const auto again = ftnmsg_maint::Check(kind, base);
    if (!again.ok || !again.findings.empty()) {
      for (const auto& f : again.findings)
        std::fprintf(stderr, "after repair: %s: %s: %s\n", f.code.c_str(),
                     f.where.c_str(), f.detail.c_str());
      std::abort();
    }
    ftnmsg_maint::Options options;
    options.now = 1700000000;
    ftnmsg_maint::Pack(kind, base, options);
  }
  fs::remove_all(dir);
  return 0;
}
