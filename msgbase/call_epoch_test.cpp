/*
 * Checks that the epoch is 0 outside every CallEpoch, fresh in a nested or later one, put back
 * when an inner one ends, and separate in a second thread.
 */
#include "msgbase/call_epoch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace msgbase {
namespace {

TEST(CallEpoch, EachCallHasItsOwnAndNoneOutside) {
  EXPECT_EQ(CurrentCallEpoch(), 0u);
  std::uint64_t first = 0;
  {
    const CallEpoch call;
    first = CurrentCallEpoch();
    EXPECT_NE(first, 0u);
    {
      const CallEpoch inner;
      EXPECT_NE(CurrentCallEpoch(), first);
      EXPECT_NE(CurrentCallEpoch(), 0u);
    }
    EXPECT_EQ(CurrentCallEpoch(), first);
    // thereOutside starts at 1, so the 0 expected below can only come from the thread's own read.
    std::uint64_t there = 0, thereOutside = 1;
    std::thread([&] {
      thereOutside = CurrentCallEpoch();
      const CallEpoch threadCall;
      there = CurrentCallEpoch();
    }).join();
    EXPECT_EQ(thereOutside, 0u);
    EXPECT_NE(there, 0u);
    EXPECT_NE(there, first);
    EXPECT_EQ(CurrentCallEpoch(), first);
  }
  EXPECT_EQ(CurrentCallEpoch(), 0u);
  const CallEpoch again;
  EXPECT_NE(CurrentCallEpoch(), first);
}

}  // namespace
}  // namespace msgbase
