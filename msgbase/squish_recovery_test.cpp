// Squish bases left by a writer that was killed part-way: the shapes such a
// writer leaves are read consistently, and the next writer carries on from
// them to a consistent base.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/squish_engine.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::CopySquishFixture;
using testing_support::OpenBase;
using testing_support::PokeLe32;
using testing_support::ReadFileBytes;
using testing_support::SquishLayoutProblems;
using testing_support::TempDir;

// The small fixture: messages 1..5 (UIDs 1, 2, 4, 5, 6) in the frames at
// 256, 926, 2403, 3270 and 4029; six index records, the last blank.
constexpr std::uint32_t kFrameNext = 4, kFramePrev = 8;

std::vector<std::uint32_t> Uids(Area& area) {
  std::vector<std::uint32_t> uids;
  for (std::uint32_t n = 1; n <= area.messageCount(); ++n) {
    testing_support::Stored m;
    if (testing_support::ReadMessage(area, n, &m))
      uids.push_back(area.msgnToUid(n));
  }
  return uids;
}

TEST(SquishRecovery, KillCutShortAfterTheIndexMovedIsFinishedByTheNextWriter) {
  // Killing message 1 got as far as taking it out of the chain and moving
  // the index records down; the header still counts it and starts at it.
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  PokeLe32(base + ".sqd", 926 + kFramePrev, 0);
  std::vector<unsigned char> sqi = ReadFileBytes(base + ".sqi");
  // Records 2..5 one place down, the fifth blank: ofs 0, UID and hash
  // all ones.
  std::vector<unsigned char> moved(5 * 12, 0xFF);
  std::copy(sqi.begin() + 12, sqi.begin() + 5 * 12, moved.begin());
  for (int i = 0; i < 4; ++i) moved[4 * 12 + static_cast<std::size_t>(i)] = 0;
  testing_support::PokeBytes(base + ".sqi", 0, moved);

  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    // The blank record at the end holds nothing and is not counted.
    EXPECT_EQ(area->messageCount(), 4u);
    EXPECT_EQ(Uids(*area), (std::vector<std::uint32_t>{2, 4, 5, 6}));
    ASSERT_TRUE(
        testing_support::AddMessage(*area, testing_support::MakeSample(7)));
    EXPECT_EQ(Uids(*area), (std::vector<std::uint32_t>{2, 4, 5, 6, 7}));
  }
  const auto layout = testing_support::ReadSquishLayout(base);
  EXPECT_EQ(layout.numMsg, 5u);
  EXPECT_EQ(layout.beginFrame, 926u);
  // The killed frame is left outside both chains; nothing else is amiss.
  EXPECT_EQ(SquishLayoutProblems(layout, /*allowLeaks=*/true),
            std::vector<std::string>{});
}

TEST(SquishRecovery, KillFollowsTheIndexWhereAFrameLinkIsStale) {
  // An append cut short before its forward link leaves a frame whose next
  // is 0 though messages follow; killing that frame must not end the chain
  // there, nor leave the base without a first frame.
  struct Case {
    const char* name;
    std::uint32_t staleFrame;
    std::uint32_t kill;
  } cases[] = {{"first message", 256, 1}, {"middle message", 2403, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = CopySquishFixture("squish/small", dir.file("a"));
    PokeLe32(base + ".sqd", c.staleFrame + kFrameNext, 0);
    {
      auto area = OpenBase(base);
      ASSERT_NE(area, nullptr);
      ASSERT_EQ(area->killMsg(c.kill), kStatusOk);
      ASSERT_TRUE(
          testing_support::AddMessage(*area, testing_support::MakeSample(7)));
      EXPECT_EQ(area->messageCount(), 5u);
    }
    const auto layout = testing_support::ReadSquishLayout(base);
    EXPECT_NE(layout.beginFrame, 0u);
    EXPECT_EQ(SquishLayoutProblems(layout, /*allowLeaks=*/true),
              std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace msgbase
