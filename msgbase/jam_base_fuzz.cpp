// Fuzz target for everything the JAM engine reads from a base: the input
// is the header, text, index and lastread files (the first twelve bytes
// give the lengths of the first three), read message by message as netmail
// and as echomail, then updated once each way, and whose lastread records
// are searched and written.
#include <cstddef>
#include <cstdint>

#include "msgbase/base_fuzz.h"
#include "msgbase/jam_engine.h"
#include "msgbase/jam_lastread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto open = [](bool echo) {
    return [echo](platform::FileSystem& fs, platform::Clock& clock,
                  const std::string& base) {
      return msgbase::OpenJamArea(fs, clock, base, false, echo, 2);
    };
  };
  static const msgbase::BaseFuzzKind kJam{
      "ftnmsg-jamfuzz-",
      {".jhr", ".jdt", ".jdx", ".jlr"},
      {{open(false), false}, {open(true), true}},
      [](msgbase::Area& area) {
        MsgHeader header{};
        platform::CopyField(header.to, "Fuzz");
        header.attr = MSG_ATTR_READ | MSG_ATTR_FILE_ATTACHED;
        if (auto m = area.openMsg(msgbase::kOpenCreate, 0))
          m->writeMsg(0, &header, "text\rSEEN-BY: 1/1\r", 19, 19, 8,
                      "\x01MSGID:");
        if (auto m = area.openMsg(msgbase::kOpenCreate, 1))
          m->writeMsg(0, &header, "replaced", 9, 9, 0, nullptr);
        if (auto m = area.openMsg(msgbase::kOpenRewriteHeader, 2))
          m->writeMsg(0, &header, nullptr, 0, 0, 0, nullptr);
        area.killMsg(2);
        area.killMsg(1);
      },
      [](platform::FileSystem& files, const std::string& base) {
        std::uint32_t value = 0;
        msgbase::ReadJamLastread(files, base, 1, "Fuzz", &value);
        msgbase::WriteJamLastread(files, base, 3, "Fuzz", value + 1);
      }};
  return msgbase::FuzzBase(kJam, data, size);
}
