// Fuzz target for everything the Squish engine reads from a base: the input
// is a data file and an index file (the first four bytes give the data
// file's length), read message by message and then updated once each way.
#include <cstddef>
#include <cstdint>

#include "msgbase/base_fuzz.h"
#include "msgbase/squish_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const msgbase::BaseFuzzKind kSquish{
      "ftnmsg-fuzz-",
      {".sqd", ".sqi"},
      {{[](platform::FileSystem& fs, platform::Clock& clock,
           const std::string& base) {
          return msgbase::OpenSquishArea(fs, clock, base, false);
        },
        true}},
      [](msgbase::Area& area) {
        MsgHeader header{};
        platform::CopyField(header.to, "Fuzz");
        if (auto m = area.openMsg(msgbase::kOpenCreate, 0))
          m->writeMsg(0, &header, "text", 5, 5, 0, nullptr);
        if (auto m = area.openMsg(msgbase::kOpenCreate, 1))
          m->writeMsg(0, &header, "replaced", 9, 9, 0, nullptr);
        area.killMsg(1);
      },
      nullptr};
  return msgbase::FuzzBase(kSquish, data, size);
}
