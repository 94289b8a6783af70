#include "write/new_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fields.h"
#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/packed.h"

namespace writing {
namespace {

using testing_support::Val;

TEST(InitNewHeader, DefaultsFromAreaUserAndClock) {
  testing_support::ScopedLibrary library;
  library.clock().local = platform::LocalTime{2024, 3, 5, 13, 7, 45};
  struct Case {
    std::uint16_t flags;
    const char* own;
    std::uint32_t attr;
    NetAddr orig;
  } cases[] = {
      {0, "2:240/10.3", 0x0500, NetAddr{2, 240, 10, 3}},
      {defPrivate | defKillSent, "2:240/10", 0x0581, NetAddr{2, 240, 10, 0}},
      {defCrash | defHold | echoArea, "1:105/42", 0x0702,
       NetAddr{1, 105, 42, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    AreaEntry area =
        testing_support::MakeArea("A", MSG_STORAGE_MSG, "/x", c.flags);
    MsgHeader h{};
    platform::CopyField(h.to, "Kept");
    platform::CopyField(h.subject, "Kept too");
    h.dest = NetAddr{3, 4, 5, 6};
    h.replyTo = 7;
    h.replies[0] = 8;
    h.replies[9] = 9;
    h.utcOffset = 60;
    InitNewHeader(h, area, "Anne Smith", c.own);
    EXPECT_EQ(Val(h.attr), c.attr);
    EXPECT_EQ(platform::FieldView(h.from), "Anne Smith");
    const NetAddr o = h.orig;
    EXPECT_EQ(std::memcmp(&o, &c.orig, sizeof o), 0);
    EXPECT_EQ(Val(h.replyTo), 0u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Val(h.replies[i]), 0u);
    // 45 seconds keep their low five bits, 13: the date text says so too.
    EXPECT_EQ(testing_support::StampRaw(h.dateWritten),
              testing_support::StampRaw(h.dateArrived));
    EXPECT_EQ(Val(h.dateWritten.date), (5u | (3u << 5) | (44u << 9)));
    EXPECT_EQ(Val(h.dateWritten.time), (13u | (7u << 5) | (13u << 11)));
    EXPECT_EQ(platform::FieldView(h.dateText), "05 Mar 24  13:07:13");
    EXPECT_EQ(platform::FieldView(h.to), "Kept");
    EXPECT_EQ(platform::FieldView(h.subject), "Kept too");
    EXPECT_EQ(Val(h.dest.point), 6u);
    EXPECT_EQ(Val(h.utcOffset), 60);
  }
}

TEST(InitNewHeader, LongSenderNameIsCutToTheField) {
  testing_support::ScopedLibrary library;
  AreaEntry area = testing_support::MakeArea("A", MSG_STORAGE_MSG, "/x");
  MsgHeader h{};
  InitNewHeader(h, area, std::string(50, 'n').c_str(), "2:5020/1");
  EXPECT_EQ(platform::FieldView(h.from), std::string(35, 'n'));
}

}  // namespace
}  // namespace writing
