// Every *.MSG fixture written by other software reads back through our
// engine field for field as its dump says. Where our mapping reads a field
// differently from the program that made the dump, the comparison
// (ExpectAreaMatchesDump) says so.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "msgbase/msg_engine.h"
#include "testing/failing_area.h"
#include "testing/fixture_dump.h"
#include "testing/msg_dump.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::CopyFixture;
using testing_support::FixedClock;
using testing_support::FixtureDump;
using testing_support::ParseFixtureDump;
using testing_support::TempDir;

constexpr std::uint16_t kDefaultZone = 2;  // the fixtures' default zone

struct FixtureCase {
  const char* directory;
  const char* dump;
  bool echo;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.directory; }

class MsgFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MsgFixture, ReadsBackAsItsDumpSays) {
  const FixtureCase& c = GetParam();
  TempDir tmp;
  const std::string dir = CopyFixture(c.directory, tmp.file("area"));
  const FixtureDump dump =
      ParseFixtureDump(testing_support::FixturePath(c.dump));
  ASSERT_FALSE(dump.messages.empty());

  FixedClock clock;
  auto area = OpenMsgArea(platform::RealFileSystem(), clock, dir, false, c.echo,
                          kDefaultZone);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), dump.numMsg);
  ASSERT_EQ(dump.messages.size(), dump.numMsg);

  testing_support::ExpectAreaMatchesDump(*area, dump);
}

INSTANTIATE_TEST_SUITE_P(
    AllMsgFixtures, MsgFixture,
    ::testing::Values(FixtureCase{"msg/netmail", "msg/netmail.expect.txt",
                                  false},
                      FixtureCase{"msg/large", "msg/large.expect.txt", false},
                      FixtureCase{"msg/echo", "msg/echo.expect.txt", true},
                      FixtureCase{"msg/netmail-tossed",
                                  "msg/netmail-tossed.expect.txt", false},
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
