// Squish updates interrupted at every file operation, and shared between
// processes. A crash (the process ends there) or a torn write (half of it
// reaches the file) must leave a base that opens with every other message
// intact and the changed one old or new; a failed operation must leave the
// base as it was, or the change complete, and the area usable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "msgbase/call_epoch.h"
#include "msgbase/squish_engine.h"
#include "platform/fields.h"
#include "testing/faulty_file_system.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::FaultAction;
using testing_support::FaultPlan;
using testing_support::FaultyFileSystem;
using testing_support::MakeSample;
using testing_support::Op;
using testing_support::OpenBase;
using testing_support::Stored;
using testing_support::TempDir;

// What a base holds, by UID.
using Contents = std::map<std::uint32_t, Stored>;

bool Same(const Stored& a, const Stored& b, bool compareHeader = true) {
  return (!compareHeader ||
          std::memcmp(&a.header, &b.header, sizeof a.header) == 0) &&
         a.ctrl == b.ctrl && a.text == b.text;
}

bool Same(const Contents& a, const Contents& b, std::uint32_t headerMayMix) {
  if (a.size() != b.size()) return false;
  for (const auto& [uid, m] : a) {
    auto it = b.find(uid);
    if (it == b.end() || !Same(m, it->second, uid != headerMayMix))
      return false;
  }
  return true;
}

// Every readable message of the base at path. A message reached under two
// numbers (a kill interrupted while moving index records) must be the same
// both times. False when a base that exists does not open.
::testing::AssertionResult Snapshot(const std::string& base, Contents* out) {
  out->clear();
  auto area = OpenBase(base);
  if (area == nullptr) {
    if (!testing_support::FileExists(base + ".sqd"))
      return ::testing::AssertionSuccess();  // not created yet
    return ::testing::AssertionFailure() << "the base does not open";
  }
  const std::uint32_t count = area->messageCount();
  for (std::uint32_t n = 1; n <= count; ++n) {
    Stored m;
    if (!testing_support::ReadMessage(*area, n, &m)) continue;
    const std::uint32_t uid = area->msgnToUid(n);
    auto [it, inserted] = out->emplace(uid, m);
    if (!inserted && !Same(it->second, m))
      return ::testing::AssertionFailure() << "UID " << uid << " twice";
  }
  return ::testing::AssertionSuccess();
}

struct Change {
  const char* name;
  bool create;  // the base does not exist before
  std::function<bool(Area&)> apply;
  // A header rewritten in place is one write; torn, it is part old, part
  // new. The text of that message must still be intact.
  std::uint32_t rewrittenUid = 0;
};

std::vector<Change> Changes() {
  using testing_support::AddMessage;
  using testing_support::ReplaceMessage;
  return {
      {"add at the end", false,
       [](Area& a) { return AddMessage(a, MakeSample(30, 900)); }},
      {"add into a free frame", false,
       [](Area& a) { return AddMessage(a, MakeSample(31, 100)); }},
      {"replace into a new frame", false,
       [](Area& a) { return ReplaceMessage(a, 2, MakeSample(32, 900)); }},
      {"replace into a free frame", false,
       [](Area& a) { return ReplaceMessage(a, 2, MakeSample(33, 100)); }},
      {"replace the last message", false,
       [](Area& a) { return ReplaceMessage(a, 5, MakeSample(34, 900)); }},
      {"rewrite a header", false,
       [](Area& a) {
         return testing_support::RewriteHeader(a, 2, MakeSample(35).header);
       },
       2},
      {"kill a message in the middle", false,
       [](Area& a) { return a.killMsg(2) == kStatusOk; }},
      {"kill the first message", false,
       [](Area& a) { return a.killMsg(1) == kStatusOk; }},
      {"kill the last message", false,
       [](Area& a) { return a.killMsg(5) == kStatusOk; }},
      {"create a base and add", true,
       [](Area& a) { return AddMessage(a, MakeSample(36)); }},
  };
}

std::string Prepare(const TempDir& dir, const Change& c) {
  const std::string base = dir.file("a");
  if (!c.create) testing_support::CopySquishFixture("squish/small", base);
  return base;
}

// The contents before and after the change, made without faults.
void Reference(const Change& c, Contents* before, Contents* after) {
  TempDir dir;
  const std::string base = Prepare(dir, c);
  ASSERT_TRUE(Snapshot(base, before));
  auto area = OpenBase(base, c.create);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(c.apply(*area));
  area.reset();
  ASSERT_TRUE(Snapshot(base, after));
}

Stored AsStored(const testing_support::Sample& sample) {
  Stored s;
  s.header = sample.header;
  s.ctrl = sample.ctrl;
  s.text = sample.text;
  return s;
}

// After an interruption the base must still take updates.
void ExpectStillWritable(const std::string& base, const Contents& now) {
  auto area = OpenBase(base, /*create=*/true);
  ASSERT_NE(area, nullptr);
  const auto extra = MakeSample(99);
  ASSERT_TRUE(testing_support::AddMessage(*area, extra));
  const std::uint32_t uid = area->msgnToUid(area->messageCount());
  area.reset();
  Contents expected = now, got;
  expected.emplace(uid, AsStored(extra));
  ASSERT_TRUE(Snapshot(base, &got));
  EXPECT_TRUE(Same(got, expected, 0));
}

void WalkCrashes(FaultAction action, Op op) {
  for (const Change& c : Changes()) {
    SCOPED_TRACE(c.name);
    Contents before, after;
    Reference(c, &before, &after);
    if (::testing::Test::HasFatalFailure()) return;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("interrupted at operation " + std::to_string(n));
      ASSERT_LT(n, 500) << "the walk does not end";
      TempDir dir;
      const std::string base = Prepare(dir, c);
      const int rc = testing_support::RunInChild([&] {
        FaultPlan plan;
        plan.op = op;
        plan.failAt = n;
        plan.action = action;
        FaultyFileSystem fs(platform::RealFileSystem(), plan);
        auto area = OpenBase(base, c.create, &fs);
        if (area == nullptr) return 2;
        return c.apply(*area) ? 0 : 1;
      });
      Contents now;
      ASSERT_TRUE(Snapshot(base, &now));
      if (rc == 0) {  // the walk went past the last operation
        EXPECT_TRUE(Same(now, after, 0));
        break;
      }
      ASSERT_EQ(rc, testing_support::kCrashExitCode);
      const std::uint32_t mixed =
          action == FaultAction::kTorn ? c.rewrittenUid : 0;
      EXPECT_TRUE(Same(now, before, mixed) || Same(now, after, mixed))
          << now.size() << " messages readable";
      ExpectStillWritable(base, now);
    }
  }
}

TEST(SquishCrash, EveryOperationOfEveryUpdate) {
  WalkCrashes(FaultAction::kCrash, Op::kAny);
}

TEST(SquishCrash, EveryWriteTorn) {
  WalkCrashes(FaultAction::kTorn, Op::kWrite);
}

// A failed operation, and the same area carrying on afterwards; with
// oneCall, both inside one exported call, where the engine trusts what it
// looked at before and wrote.
void WalkFailures(FaultAction action, Op op, bool oneCall = false) {
  for (const Change& c : Changes()) {
    if (c.create) continue;
    SCOPED_TRACE(c.name);
    Contents before, after;
    Reference(c, &before, &after);
    if (::testing::Test::HasFatalFailure()) return;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      ASSERT_LT(n, 500) << "the walk does not end";
      TempDir dir;
      const std::string base = Prepare(dir, c);
      const auto layoutBefore = testing_support::ReadSquishLayout(base);
      FaultyFileSystem fs(platform::RealFileSystem(), FaultPlan{});
      auto area = OpenBase(base, false, &fs);
      ASSERT_NE(area, nullptr);
      FaultPlan plan;
      plan.op = op;
      plan.failAt = n;
      plan.action = action;
      fs.setPlan(plan);
      std::optional<CallEpoch> call;
      if (oneCall) call.emplace();
      const bool ok = c.apply(*area);
      Contents now;
      ASSERT_TRUE(Snapshot(base, &now));
      if (!fs.fired()) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(Same(now, after, 0));
        break;
      }
      if (ok) {
        // Failed after the change was in place: it stays.
        EXPECT_TRUE(Same(now, after, 0));
      } else {
        EXPECT_TRUE(Same(now, before, 0));
        // Not only the messages: the header and both chains are back.
        const auto l = testing_support::ReadSquishLayout(base);
        EXPECT_EQ(l.numMsg, layoutBefore.numMsg);
        EXPECT_EQ(l.uid, layoutBefore.uid);
        EXPECT_EQ(l.beginFrame, layoutBefore.beginFrame);
        EXPECT_EQ(l.lastFrame, layoutBefore.lastFrame);
        EXPECT_EQ(l.endFrame, layoutBefore.endFrame);
        EXPECT_EQ(l.messageChain, layoutBefore.messageChain);
        EXPECT_EQ(l.freeChain, layoutBefore.freeChain);
        EXPECT_EQ(testing_support::SquishLayoutProblems(l),
                  std::vector<std::string>{});
      }
      // The area goes on from what is on disk, not from what it believed.
      const auto extra = MakeSample(98);
      ASSERT_TRUE(testing_support::AddMessage(*area, extra));
      testing_support::ExpectSample(*area, area->messageCount(), extra,
                                    area->msgnToUid(area->messageCount()));
      for (const auto& [uid, m] : now) {
        const std::uint32_t number = area->uidToMsgn(uid, kUidExact);
        ASSERT_NE(number, 0u) << uid;
        Stored again;
        ASSERT_TRUE(testing_support::ReadMessage(*area, number, &again));
        EXPECT_TRUE(Same(again, m)) << uid;
      }
    }
  }
}

TEST(SquishCrash, FailedOperationLeavesTheBaseAsItWas) {
  WalkFailures(FaultAction::kFail, Op::kAny);
}

TEST(SquishCrash, FailedOperationLeavesTheSameCallSeeingTheBaseAsItIs) {
  WalkFailures(FaultAction::kFail, Op::kAny, /*oneCall=*/true);
}

// A write that fails after part of it reached the file must be undone
// as well as the writes before it.
TEST(SquishCrash, WriteFailingPartWayLeavesTheBaseAsItWas) {
  WalkFailures(FaultAction::kShort, Op::kWrite);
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
