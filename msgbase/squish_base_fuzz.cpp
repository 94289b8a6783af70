// Fuzz target for everything the Squish engine reads from a base: the input
// is split into a data file and an index file (the first four bytes give
// the data file's length), which are opened, read message by message,
// converted and then updated once each way. Any crash, overread, hang or
// sanitizer report is a fault; results are not judged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/squish_engine.h"
#include "platform/fields.h"

namespace {

class NoClock final : public platform::Clock {
 public:
  std::uint32_t secondsSince1970() override { return 0; }
  platform::LocalTime localNow() override { return {}; }
};

void Write(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4) return 0;
  const std::size_t sqdSize =
      std::min<std::size_t>(platform::LoadLe32(data), size - 4);
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("ftnmsg-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string base = (dir / "base").string();
  Write(base + ".sqd", data + 4, sqdSize);
  Write(base + ".sqi", data + 4 + sqdSize, size - 4 - sqdSize);

  NoClock clock;
  if (auto area = msgbase::OpenSquishArea(platform::RealFileSystem(), clock,
                                          base, false)) {
    const std::uint32_t count =
        std::min<std::uint32_t>(area->messageCount(), 64);
    for (std::uint32_t n = 1; n <= count + 1; ++n) {
      area->uidToMsgn(area->msgnToUid(n), msgbase::kUidPrevious);
      auto m = area->openMsg(msgbase::kOpenRead, n);
      if (m == nullptr) continue;
      std::vector<char> text(m->getTextLen() + 1), ctrl(m->getCtrlLen() + 1);
      MsgHeader header{};
      m->readMsg(&header, 0, static_cast<std::uint32_t>(text.size()),
                 text.data(), static_cast<std::uint32_t>(ctrl.size()),
                 ctrl.data());
    }
    MsgHeader header{};
    platform::CopyField(header.to, "Fuzz");
    if (auto m = area->openMsg(msgbase::kOpenCreate, 0))
      m->writeMsg(0, &header, "text", 5, 5, 0, nullptr);
    if (auto m = area->openMsg(msgbase::kOpenCreate, 1))
      m->writeMsg(0, &header, "replaced", 9, 9, 0, nullptr);
    area->killMsg(1);
  }
  fs::remove_all(dir);
  return 0;
}
