// Within one exported call a JAM area trusts the look it took at the base
// header and index; the next call looks again. Each case: what another
// writer changed between (or inside) our calls, and what our next call
// counts, reads, numbers and writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/call_epoch.h"
#include "msgbase/msgbase.h"
#include "testing/jam_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::AddMessage;
using testing_support::MakeSample;
using testing_support::OpenJamBase;

// Whether message number holds sample i: its subject and its text (the
// header fields and control lines take JAM's stored forms).
bool Holds(Area& area, std::uint32_t number,
           const testing_support::Sample& sample) {
  testing_support::Stored m;
  return testing_support::ReadMessage(area, number, &m) &&
         std::string(m.header.subject) == std::string(sample.header.subject) &&
         m.text == sample.text;
}

// The UIDs of the messages 1..count of a fresh open.
std::vector<std::uint32_t> FreshNumbering(const std::string& base) {
  auto area = OpenJamBase(base);
  std::vector<std::uint32_t> uids;
  if (area == nullptr) return uids;
  const std::uint32_t n = area->messageCount();
  for (std::uint32_t i = 1; i <= n; ++i) uids.push_back(area->msgnToUid(i));
  return uids;
}

TEST(JamCallLooks, EachExportedCallLooksAgainAtWhatAnotherWriterChanged) {
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto mine = OpenJamBase(base, /*create=*/true);
  auto other = OpenJamBase(base);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  // The samples the messages 1..n hold, as both areas should see them.
  testing_support::OtherWriterSteps script(*other);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(script.add(*mine));
  const auto& held = script.held();
  for (const auto& step : script.steps()) {
    SCOPED_TRACE(step.name);
    {
      // The other writer's change lands inside one of our calls, after
      // our look: it is seen by the next call.
      const CallEpoch call;
      const std::uint32_t before = mine->messageCount();
      ASSERT_TRUE(step.run());
      EXPECT_EQ(mine->messageCount(), before);
    }
    const CallEpoch call;
    ASSERT_EQ(mine->messageCount(), held.size());
    for (std::uint32_t n = 1; n <= held.size(); ++n)
      EXPECT_TRUE(Holds(*mine, n, script.sample(held[n - 1]))) << n;
    ASSERT_TRUE(script.add(*mine));
    const auto last = static_cast<std::uint32_t>(held.size());
    EXPECT_EQ(mine->messageCount(), last);
    EXPECT_EQ(mine->uidToMsgn(mine->msgnToUid(last), kUidExact), last);
    EXPECT_TRUE(Holds(*mine, last, MakeSample(held.back())));
    std::vector<std::uint32_t> ours;
    for (std::uint32_t n = 1; n <= last; ++n)
      ours.push_back(mine->msgnToUid(n));
    EXPECT_EQ(ours, FreshNumbering(base));
  }
}

TEST(JamCallLooks, AnUpdateInsideACallGoesByTheFiles) {
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto mine = OpenJamBase(base, /*create=*/true);
  auto other = OpenJamBase(base);
  ASSERT_TRUE(AddMessage(*mine, MakeSample(1)));
  ASSERT_TRUE(AddMessage(*mine, MakeSample(2)));
  {
    // Our look counted two; another writer adds a third before our add in
    // the same call: ours is the fourth, not written over the third.
    const CallEpoch call;
    ASSERT_EQ(mine->messageCount(), 2u);
    ASSERT_TRUE(AddMessage(*other, MakeSample(3)));
    ASSERT_TRUE(AddMessage(*mine, MakeSample(4)));
    EXPECT_EQ(mine->messageCount(), 4u);
    EXPECT_TRUE(Holds(*mine, 3, MakeSample(3)));
    EXPECT_TRUE(Holds(*mine, 4, MakeSample(4)));
  }
  {
    // Another writer kills number 1 after our look: our kill of number 1
    // takes what is number 1 on disk now (sample 2).
    const CallEpoch call;
    ASSERT_EQ(mine->messageCount(), 4u);
    ASSERT_EQ(other->killMsg(1), kStatusOk);
    ASSERT_EQ(mine->killMsg(1), kStatusOk);
    EXPECT_EQ(mine->messageCount(), 2u);
    EXPECT_TRUE(Holds(*mine, 1, MakeSample(3)));
  }
  const CallEpoch call;
  EXPECT_EQ(mine->messageCount(), 2u);
  EXPECT_TRUE(Holds(*mine, 1, MakeSample(3)));
  EXPECT_TRUE(Holds(*mine, 2, MakeSample(4)));
  std::vector<std::uint32_t> ours{mine->msgnToUid(1), mine->msgnToUid(2)};
  EXPECT_EQ(ours, FreshNumbering(base));
}

TEST(JamCallLooks, OutsideAnyCallEveryEngineCallLooks) {
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto mine = OpenJamBase(base, /*create=*/true);
  auto other = OpenJamBase(base);
  ASSERT_TRUE(AddMessage(*other, MakeSample(1)));
  EXPECT_EQ(mine->messageCount(), 1u);
  ASSERT_TRUE(AddMessage(*other, MakeSample(2)));
  EXPECT_EQ(mine->messageCount(), 2u);
  ASSERT_EQ(other->killMsg(1), kStatusOk);
  EXPECT_EQ(mine->messageCount(), 1u);
  EXPECT_TRUE(Holds(*mine, 1, MakeSample(2)));
}

}  // namespace
}  // namespace msgbase
