// Fuzz target for everything the *.MSG engine reads from a message file:
// the input is stored as one message file of an area, which is opened as a
// netmail and as an echo area, read as a header alone and whole, then
// rewritten and replaced. Results are not judged; any crash, overread,
// hang or sanitizer report is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/msg_engine.h"
#include "platform/fields.h"

namespace {

class NoClock final : public platform::Clock {
 public:
  std::uint32_t secondsSince1970() override { return 0; }
  platform::LocalTime localNow() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("ftnmsg-msgfuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "2.msg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  NoClock clock;
  for (bool echo : {false, true}) {
    auto area = msgbase::OpenMsgArea(platform::RealFileSystem(), clock,
                                     dir.string(), false, echo, 2);
    if (!area) continue;
    area->messageCount();
    MsgHeader header{};
    if (auto m = area->openMsg(msgbase::kOpenRead, 2)) {
      m->readMsg(&header, 0, 0, nullptr, 0, nullptr);
      std::vector<char> text(m->getTextLen() + 1), ctrl(m->getCtrlLen() + 1);
      m->readMsg(&header, 0, static_cast<std::uint32_t>(text.size()),
                 text.data(), static_cast<std::uint32_t>(ctrl.size()),
                 ctrl.data());
      m->readMsg(nullptr, 7, 5, text.data(), 0, nullptr);
    }
    if (auto m = area->openMsg(msgbase::kOpenRewriteHeader, 2))
      m->writeMsg(0, &header, nullptr, 0, 0, 0, nullptr);
    if (auto m = area->openMsg(msgbase::kOpenCreate, 2))
      m->writeMsg(0, &header, "text", 5, 5, 7, "\x01PID: x");
  }
  fs::remove_all(dir);
  return 0;
}
