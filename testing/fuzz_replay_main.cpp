// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput without
// libFuzzer (GCC has none): every file named, every file below each
// directory named, and for each a fixed set of cut-short and byte-changed
// variants. Checks only that nothing crashes; in the sanitizer build any
// overread, leak or undefined behaviour fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

namespace fs = std::filesystem;

// Variants are only made of inputs this small; larger ones run as they are.
constexpr std::size_t kMaxMutatedSize = 64 * 1024;
constexpr int kVariants = 12;

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Run(const std::vector<std::uint8_t>& input) {
  // A copy of exactly the input's size, so reading past it is caught.
  std::vector<std::uint8_t> copy(input);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

int Replay(const fs::path& path) {
  const std::vector<std::uint8_t> input = ReadAll(path);
  Run(input);
  if (input.empty() || input.size() > kMaxMutatedSize) return 1;
  std::uint32_t seed = static_cast<std::uint32_t>(input.size()) * 2654435761u;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 1; i <= kVariants; ++i) {
    std::vector<std::uint8_t> cut(
        input.begin(),
        input.begin() +
            static_cast<std::ptrdiff_t>(
                input.size() * static_cast<std::size_t>(i) / (kVariants + 1)));
    Run(cut);
    std::vector<std::uint8_t> changed(input);
    for (int k = 0; k < 1 + i % 4; ++k) {
      const std::size_t at = next() % changed.size();
      static const std::uint8_t kBytes[] = {0x00, 0xFF, 0x01, 0x0D,
                                            0x0A, 0x8D, 0x7F, 0x80};
      changed[at] = kBytes[next() % sizeof kBytes];
    }
    Run(changed);
  }
  return 1 + 2 * kVariants;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (fs::is_directory(arg)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) runs += Replay(f);
    } else if (fs::is_regular_file(arg)) {
      runs += Replay(arg);
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("%ld inputs replayed\n", runs);
  return runs > 0 ? 0 : 2;
}
