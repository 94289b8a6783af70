// A Squish base shared between processes: what one adds or kills, the
// other sees, and two adding at once both get every message in. The walks
// of updates interrupted at every file operation are in
// framed_crash_test.cpp, for both framed kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "msgbase/squish_engine.h"
#include "platform/fields.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::MakeSample;
using testing_support::OpenBase;
using testing_support::Stored;
using testing_support::TempDir;

bool Same(const Stored& a, const Stored& b) {
  return std::memcmp(&a.header, &b.header, sizeof a.header) == 0 &&
         a.ctrl == b.ctrl && a.text == b.text;
}

Stored AsStored(const testing_support::Sample& sample) {
  Stored s;
  s.header = sample.header;
  s.ctrl = sample.ctrl;
  s.text = sample.text;
  return s;
}

TEST(SquishShared, CountSeesAMessageAnotherProcessAdded) {
  TempDir dir;
  const std::string base =
      testing_support::CopySquishFixture("squish/small", dir.file("a"));
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 5u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenBase(base);
              return other != nullptr &&
                             testing_support::AddMessage(*other, MakeSample(1))
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(area->messageCount(), 6u);
  testing_support::ExpectSample(*area, 6, MakeSample(1), 7);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenBase(base);
              return other != nullptr && other->killMsg(1) == kStatusOk ? 0 : 1;
            }),
            0);
  EXPECT_EQ(area->messageCount(), 5u);
  EXPECT_EQ(area->msgnToUid(1), 2u);
}

// Two processes add 500 messages each to one base at the same time, both
// creating it if it is not there yet.
TEST(SquishShared, TwoProcessesAdding500EachAtOnce) {
  TempDir dir;
  const std::string base = dir.file("shared");
  constexpr int kEach = 500;
  auto writer = [&](int first) {
    return [&, first] {
      auto area = OpenBase(base, /*create=*/true);
      if (area == nullptr) return 2;
      for (int i = first; i < first + kEach; ++i) {
        if (!testing_support::AddMessage(*area, MakeSample(i, 60 + i % 300)))
          return 3;
        // Readers of the index in the middle of it all.
        if (i % 50 == 0 && area->uidToMsgn(area->msgnToUid(1), kUidExact) != 1)
          return 4;
      }
      return 0;
    };
  };
  const int a = testing_support::StartInChild(writer(0));
  const int b = testing_support::StartInChild(writer(1000));
  const std::vector<int> results = {testing_support::WaitForChild(a),
                                    testing_support::WaitForChild(b)};
  EXPECT_EQ(results, (std::vector<int>{0, 0}));

  const auto layout = testing_support::ReadSquishLayout(base);
  EXPECT_EQ(testing_support::SquishLayoutProblems(layout),
            std::vector<std::string>{});
  EXPECT_EQ(layout.numMsg, 2u * kEach);
  EXPECT_EQ(layout.uid, 2u * kEach + 1);
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 2u * kEach);
  // Every message of each writer is there once, complete, in its order.
  std::map<int, std::uint32_t> seen;  // sample number -> message number
  for (std::uint32_t n = 1; n <= 2u * kEach; ++n) {
    Stored m;
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &m)) << n;
    EXPECT_EQ(area->msgnToUid(n), n);
    const int i = std::atoi(platform::FieldView(m.header.subject)
                                .substr(std::strlen("Sample message "))
                                .data());
    EXPECT_TRUE(Same(m, AsStored(MakeSample(i, 60 + i % 300)))) << n;
    EXPECT_TRUE(seen.emplace(i, n).second) << "sample " << i << " twice";
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  std::uint32_t last[2] = {0, 0};
  for (const auto& [i, n] : seen) {
    EXPECT_GT(n, last[i / 1000]) << i;
    last[i / 1000] = n;
  }
}

}  // namespace
}  // namespace msgbase
