// The fuzz driver shared by the framed bases' targets (squish_base_fuzz,
// jam_base_fuzz): the input is split into the base's files (its first
// bytes give the lengths of all but the last, four bytes each), which are
// opened, read message by message, converted and then updated as the kind
// says. Any crash, overread, hang or sanitizer report is a fault; results
// are not judged. Only fuzz targets include this.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace msgbase {

struct BaseFuzzKind {
  const char* dirName;  // of the scratch directory, with the process id
  std::vector<const char*> extensions;
  // One open of the base, whose messages are all read; with update set,
  // the kind's updates follow.
  struct Pass {
    std::function<std::unique_ptr<Area>(platform::FileSystem&, platform::Clock&,
                                        const std::string&)>
        open;
    bool update;
  };
  std::vector<Pass> passes;
  std::function<void(Area&)> update;
  // After the passes, with the base closed (may be empty).
  std::function<void(platform::FileSystem&, const std::string&)> after;
};

class FuzzNoClock final : public platform::Clock {
 public:
  std::uint32_t secondsSince1970() override { return 0; }
  platform::LocalTime localNow() override { return {}; }
};

inline void FuzzReadAll(Area& area) {
  const std::uint32_t count = std::min<std::uint32_t>(area.messageCount(), 64);
  for (std::uint32_t n = 1; n <= count + 1; ++n) {
    area.uidToMsgn(area.msgnToUid(n), kUidPrevious);
    auto m = area.openMsg(kOpenRead, n);
    if (m == nullptr) continue;
    std::vector<char> text(m->getTextLen() + 1), ctrl(m->getCtrlLen() + 1);
    MsgHeader header{};
    m->readMsg(&header, 0, static_cast<std::uint32_t>(text.size()), text.data(),
               static_cast<std::uint32_t>(ctrl.size()), ctrl.data());
  }
}

inline int FuzzBase(const BaseFuzzKind& kind, const std::uint8_t* data,
                    std::size_t size) {
  const std::size_t files = kind.extensions.size();
  const std::size_t lengthBytes = 4 * (files - 1);
  if (size < lengthBytes) return 0;
  std::size_t rest = size - lengthBytes;
  std::vector<std::size_t> lengths(files);
  for (std::size_t i = 0; i + 1 < files; ++i) {
    lengths[i] = std::min<std::size_t>(platform::LoadLe32(data + 4 * i), rest);
    rest -= lengths[i];
  }
  lengths[files - 1] = rest;
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / (kind.dirName + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string base = (dir / "base").string();
  const std::uint8_t* p = data + lengthBytes;
  for (std::size_t i = 0; i < files; ++i) {
    std::ofstream out(base + kind.extensions[i],
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(p),
              static_cast<std::streamsize>(lengths[i]));
    p += lengths[i];
  }

  FuzzNoClock clock;
  platform::FileSystem& real = platform::RealFileSystem();
  for (const BaseFuzzKind::Pass& pass : kind.passes) {
    auto area = pass.open(real, clock, base);
    if (area == nullptr) continue;
    FuzzReadAll(*area);
    if (pass.update) kind.update(*area);
  }
  if (kind.after) kind.after(real, base);
  fs::remove_all(dir);
  return 0;
}

}  // namespace msgbase
