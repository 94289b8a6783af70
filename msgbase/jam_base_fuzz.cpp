// Fuzz target for everything the JAM engine reads from a base: the input
// is split into the header, text, index and lastread files (the first
// twelve bytes give the lengths of the first three), which are opened,
// read message by message, converted and then updated once each way, and
// whose lastread records are searched and written. Any crash, overread,
// hang or sanitizer report is a fault; results are not judged.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/jam_engine.h"
#include "msgbase/jam_lastread.h"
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
  if (size < 12) return 0;
  std::size_t rest = size - 12;
  const std::uint8_t* p = data + 12;
  std::size_t lengths[4];
  for (int i = 0; i < 3; ++i) {
    lengths[i] = std::min<std::size_t>(platform::LoadLe32(data + 4 * i), rest);
    rest -= lengths[i];
  }
  lengths[3] = rest;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("ftnmsg-jamfuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string base = (dir / "base").string();
  const char* exts[4] = {".jhr", ".jdt", ".jdx", ".jlr"};
  for (int i = 0; i < 4; ++i) {
    Write(base + exts[i], p, lengths[i]);
    p += lengths[i];
  }

  NoClock clock;
  platform::FileSystem& files = platform::RealFileSystem();
  for (const bool echo : {false, true}) {
    auto area = msgbase::OpenJamArea(files, clock, base, false, echo, 2);
    if (area == nullptr) continue;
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
    if (!echo) continue;
    MsgHeader header{};
    platform::CopyField(header.to, "Fuzz");
    header.attr = MSG_ATTR_READ | MSG_ATTR_FILE_ATTACHED;
    if (auto m = area->openMsg(msgbase::kOpenCreate, 0))
      m->writeMsg(0, &header, "text\rSEEN-BY: 1/1\r", 19, 19, 8, "\x01MSGID:");
    if (auto m = area->openMsg(msgbase::kOpenCreate, 1))
      m->writeMsg(0, &header, "replaced", 9, 9, 0, nullptr);
    if (auto m = area->openMsg(msgbase::kOpenRewriteHeader, 2))
      m->writeMsg(0, &header, nullptr, 0, 0, 0, nullptr);
    area->killMsg(2);
    area->killMsg(1);
  }
  std::uint32_t value = 0;
  msgbase::ReadJamLastread(files, base, 1, "Fuzz", &value);
  msgbase::WriteJamLastread(files, base, 3, "Fuzz", value + 1);
  fs::remove_all(dir);
  return 0;
}
