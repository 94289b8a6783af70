// Every *.MSG fixture written by other software reads back through our
// engine field for field as its dump says. Where our mapping reads a field
// differently from the program that made the dump, the case says so.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "msgbase/msg_engine.h"
#include "platform/fields.h"
#include "testing/failing_area.h"
#include "testing/msg_dump.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::CopyFixture;
using testing_support::Dump;
using testing_support::DumpMessage;
using testing_support::FixedClock;
using testing_support::ParseDump;
using testing_support::ReadWhole;
using testing_support::TempDir;

constexpr std::uint16_t kDefaultZone = 2;  // the fixtures' default zone

// The stamp of a standard-form date text ("01 Jan 24  01:01:12"), worked out
// here on its own so the test does not lean on the engine's parser.
std::uint32_t StampOfText(const std::string& text) {
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  EXPECT_EQ(std::sscanf(text.c_str(), "%u %3s %u %u:%u:%u", &day, month,
                        &year, &hour, &minute, &second),
            6)
      << text;
  const unsigned m =
      static_cast<unsigned>(std::strstr(months, month) - months) / 3 + 1;
  const unsigned fullYear = year < 80 ? 2000 + year : 1900 + year;
  const unsigned date = ((fullYear - 1980) << 9) | (m << 5) | day;
  const unsigned time = (hour << 11) | (minute << 5) | (second / 2);
  return date | (time << 16);
}

std::uint32_t StampWord(const Stamp& s) {
  return static_cast<std::uint32_t>(s.date) |
         (static_cast<std::uint32_t>(s.time) << 16);
}

// The dump's raw stamp, or what our mapping makes of a stamp that is not a
// date: crashmail stores destZone/origZone/destPoint/origPoint at 176..183.
// The dumping program keeps such words as a date whenever their day field
// is non-zero (1980-00-02 ...); our check also wants a month 1..12 and
// reads them, like any implausible stamp, as the date text.
std::uint32_t ExpectedStamp(std::uint32_t raw, const std::string& dateText) {
  const unsigned month = (raw >> 5) & 0x0F;
  if (month == 0) return StampOfText(dateText);
  return raw;
}

void ExpectAddress(const NetAddr& got, const NetAddr& want) {
  EXPECT_EQ(got.zone, want.zone);
  EXPECT_EQ(got.net, want.net);
  EXPECT_EQ(got.node, want.node);
  EXPECT_EQ(got.point, want.point);
}

void ExpectHeader(const MsgHeader& got, const DumpMessage& want) {
  EXPECT_EQ(got.attr, want.attr);
  EXPECT_EQ(platform::FieldView(got.from), want.from);
  EXPECT_EQ(platform::FieldView(got.to), want.to);
  EXPECT_EQ(platform::FieldView(got.subject), want.subject);
  ExpectAddress(got.orig, want.orig);
  ExpectAddress(got.dest, want.dest);
  EXPECT_EQ(StampWord(got.dateWritten),
            ExpectedStamp(want.writtenRaw, want.dateText));
  EXPECT_EQ(StampWord(got.dateArrived),
            ExpectedStamp(want.arrivedRaw, want.dateText));
  EXPECT_EQ(got.utcOffset, want.utcOffset);
  EXPECT_EQ(platform::FieldView(got.dateText), want.dateText);
  EXPECT_EQ(got.replyTo, want.replyTo);
  // The format keeps one reply link (nextReply); the other slots read 0.
  EXPECT_EQ(got.replies[0], want.replies[0]);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(got.replies[i], 0u) << i;
}

struct FixtureCase {
  const char* directory;
  const char* dump;
  bool echo;
};

class MsgFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MsgFixture, ReadsBackAsItsDumpSays) {
  const FixtureCase& c = GetParam();
  TempDir tmp;
  const std::string dir = CopyFixture(c.directory, tmp.file("area"));
  const Dump dump = ParseDump(testing_support::FixturePath(c.dump));
  ASSERT_FALSE(dump.messages.empty());

  FixedClock clock;
  auto area = OpenMsgArea(platform::RealFileSystem(), clock, dir, false,
                          c.echo, kDefaultZone);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), dump.numMsg);
  ASSERT_EQ(dump.messages.size(), dump.numMsg);

  for (const DumpMessage& want : dump.messages) {
    SCOPED_TRACE("file number " + std::to_string(want.uid));
    const auto got = ReadWhole(*area, want.uid);
    ASSERT_TRUE(got.opened);
    ExpectHeader(got.header, want);
    {
      SCOPED_TRACE("header alone");
      ExpectHeader(got.headerOnly, want);
    }
    EXPECT_EQ(got.ctrlLen, want.ctrlLen);
    EXPECT_EQ(got.ctrl, want.ctrl);
    // Our lengths always count a NUL. A file whose text does not end in one
    // (the dump then shows none and counts the characters alone) reads as
    // the same characters plus the NUL.
    std::string text = want.text;
    std::uint32_t textLen = want.textLen;
    if (text.empty() || text.back() != '\0') {
      text.push_back('\0');
      ++textLen;
    }
    EXPECT_EQ(got.textLen, textLen);
    EXPECT_EQ(got.text, text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllMsgFixtures, MsgFixture,
    ::testing::Values(
        FixtureCase{"msg/netmail", "msg/netmail.expect.txt", false},
        FixtureCase{"msg/large", "msg/large.expect.txt", false},
        FixtureCase{"msg/echo", "msg/echo.expect.txt", true},
        FixtureCase{"msg/netmail-tossed", "msg/netmail-tossed.expect.txt",
                    false},
        FixtureCase{"crashmail-export/before",
                    "crashmail-export/before.expect.txt", false},
        FixtureCase{"crashmail-export/after",
                    "crashmail-export/after.expect.txt", false}),
    [](const ::testing::TestParamInfo<FixtureCase>& param) {
      std::string name = param.param.directory;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace msgbase
