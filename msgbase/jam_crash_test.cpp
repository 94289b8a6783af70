// JAM updates interrupted at every file operation, and shared between
// processes. A crash (the process ends there) or a torn write (half of it
// reaches the file) must leave a base that opens with every other message
// intact and the changed one old or new; a failed operation must leave the
// base as it was, or the change complete, and the area usable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "msgbase/call_epoch.h"
#include "msgbase/jam_engine.h"
#include "platform/fields.h"
#include "testing/faulty_file_system.h"
#include "testing/jam_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::FaultAction;
using testing_support::FaultPlan;
using testing_support::FaultyFileSystem;
using testing_support::MakeSample;
using testing_support::Op;
using testing_support::OpenJamBase;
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

// Every readable message of the base. False when a base that exists does
// not open.
::testing::AssertionResult Snapshot(const std::string& base, Contents* out) {
  out->clear();
  auto area = OpenJamBase(base, false, nullptr, true);
  if (area == nullptr) {
    if (!testing_support::FileExists(base + ".jhr"))
      return ::testing::AssertionSuccess();  // not created yet
    return ::testing::AssertionFailure() << "the base does not open";
  }
  const std::uint32_t count = area->messageCount();
  for (std::uint32_t n = 1; n <= count; ++n) {
    Stored m;
    if (!testing_support::ReadMessage(*area, n, &m)) continue;
    out->emplace(area->msgnToUid(n), m);
  }
  return ::testing::AssertionSuccess();
}

struct Change {
  const char* name;
  bool create;  // the base does not exist before
  std::function<bool(Area&)> apply;
  // A message whose header may come out old or new on its own: the one a
  // torn in-place rewrite wrote, or the parent whose reply link a kill
  // mends after the kill itself is done.
  std::uint32_t headerMayMix = 0;
};

bool MarkRead(Area& a, std::uint32_t number, const char* prefix) {
  Stored m;
  if (!testing_support::ReadMessage(a, number, &m)) return false;
  MsgHeader h = m.header;
  h.attr = h.attr | MSG_ATTR_READ;
  platform::CopyField(
      h.subject, prefix + std::string(platform::FieldView(m.header.subject)));
  return testing_support::RewriteHeader(a, number, h);
}

std::vector<Change> Changes() {
  using testing_support::AddMessage;
  using testing_support::ReplaceMessage;
  return {
      {"add", false, [](Area& a) { return AddMessage(a, MakeSample(30)); }},
      {"replace", false,
       [](Area& a) { return ReplaceMessage(a, 2, MakeSample(32, 900)); }},
      {"rewrite a header in place", false,
       [](Area& a) { return MarkRead(a, 2, ""); }, 2},
      {"rewrite a header that grew", false,
       [](Area& a) { return MarkRead(a, 4, "[rw] "); }, 5},
      {"kill a reply (the parent's link mended)", false,
       [](Area& a) { return a.killMsg(2) == kStatusOk; }, 1},
      {"kill the first message", false,
       [](Area& a) { return a.killMsg(1) == kStatusOk; }},
      {"kill the last message", false,
       [](Area& a) { return a.killMsg(5) == kStatusOk; }, 5},
      {"create a base and add", true,
       [](Area& a) { return AddMessage(a, MakeSample(36)); }},
  };
}

std::string Prepare(const TempDir& dir, const Change& c) {
  const std::string base = dir.file("a");
  if (!c.create) testing_support::CopyJamFixture("jam/small", base);
  return base;
}

void Reference(const Change& c, Contents* before, Contents* after) {
  TempDir dir;
  const std::string base = Prepare(dir, c);
  ASSERT_TRUE(Snapshot(base, before));
  auto area = OpenJamBase(base, c.create, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(c.apply(*area));
  area.reset();
  ASSERT_TRUE(Snapshot(base, after));
}

// After an interruption the base must still take updates, and keep what
// it held.
void ExpectStillWritable(const std::string& base, const Contents& now) {
  auto area = OpenJamBase(base, /*create=*/true, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(testing_support::AddMessage(*area, MakeSample(99)));
  area.reset();
  Contents got;
  ASSERT_TRUE(Snapshot(base, &got));
  ASSERT_EQ(got.size(), now.size() + 1);
  for (const auto& [uid, m] : now) {
    ASSERT_TRUE(got.count(uid)) << uid;
    EXPECT_TRUE(Same(got[uid], m)) << uid;
  }
  EXPECT_EQ(platform::FieldView(got.rbegin()->second.header.subject),
            "Sample message 99");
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
        auto area = OpenJamBase(base, c.create, &fs, true);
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
      EXPECT_TRUE(Same(now, before, c.headerMayMix) ||
                  Same(now, after, c.headerMayMix))
          << now.size() << " messages readable";
      ExpectStillWritable(base, now);
    }
  }
}

TEST(JamCrash, EveryOperationOfEveryUpdate) {
  WalkCrashes(FaultAction::kCrash, Op::kAny);
}

TEST(JamCrash, EveryWriteTorn) { WalkCrashes(FaultAction::kTorn, Op::kWrite); }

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
      const auto layoutBefore = testing_support::ReadJamLayout(base);
      FaultyFileSystem fs(platform::RealFileSystem(), FaultPlan{});
      auto area = OpenJamBase(base, false, &fs, true);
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
        EXPECT_TRUE(Same(now, after, c.headerMayMix));
      } else {
        EXPECT_TRUE(Same(now, before, 0));
        // Not only the messages: the index and the base header are back.
        const auto l = testing_support::ReadJamLayout(base);
        EXPECT_EQ(l.index, layoutBefore.index);
        EXPECT_EQ(l.header.raw, layoutBefore.header.raw);
      }
      // The area goes on from what is on disk, not from what it believed.
      const auto extra = MakeSample(98);
      ASSERT_TRUE(testing_support::AddMessage(*area, extra));
      Stored added;
      ASSERT_TRUE(
          testing_support::ReadMessage(*area, area->messageCount(), &added));
      EXPECT_EQ(platform::FieldView(added.header.subject), "Sample message 98");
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

TEST(JamCrash, FailedOperationLeavesTheBaseAsItWas) {
  WalkFailures(FaultAction::kFail, Op::kAny);
}

TEST(JamCrash, FailedOperationLeavesTheSameCallSeeingTheBaseAsItIs) {
  WalkFailures(FaultAction::kFail, Op::kAny, /*oneCall=*/true);
}

TEST(JamCrash, WriteFailingPartWayLeavesTheBaseAsItWas) {
  WalkFailures(FaultAction::kShort, Op::kWrite);
}

TEST(JamShared, CountSeesWhatAnotherProcessAddedAndKilled) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 5u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenJamBase(base, false, nullptr, true);
              return other != nullptr &&
                             testing_support::AddMessage(*other, MakeSample(1))
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(area->messageCount(), 6u);
  EXPECT_EQ(area->msgnToUid(6), 7u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenJamBase(base, false, nullptr, true);
              return other != nullptr && other->killMsg(1) == kStatusOk ? 0 : 1;
            }),
            0);
  EXPECT_EQ(area->messageCount(), 5u);
  EXPECT_EQ(area->msgnToUid(1), 2u);
}

// A tosser's maintenance deletes by marking the header alone, raising
// ModCounter; an open area sees it, also beside messages added meanwhile.
TEST(JamShared, CountSeesAHeaderMarkedDeletedInPlace) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 5u);
  const auto mark = [&](std::uint32_t pos) {
    const auto l = testing_support::ReadJamLayout(base);
    testing_support::PokeLe32(base + ".jhr", l.index[pos].hdrOffset + 52,
                              kJamAttrDeleted);
    testing_support::PokeLe32(base + ".jhr", 8, l.header.modCounter + 1);
  };
  mark(1);
  EXPECT_EQ(area->messageCount(), 4u);
  EXPECT_EQ(area->msgnToUid(2), 4u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenJamBase(base, false, nullptr, true);
              return other != nullptr &&
                             testing_support::AddMessage(*other, MakeSample(1))
                         ? 0
                         : 1;
            }),
            0);
  mark(0);
  EXPECT_EQ(area->messageCount(), 4u);
  EXPECT_EQ(area->msgnToUid(1), 4u);
  EXPECT_EQ(area->msgnToUid(4), 7u);
}

// Tossers lock byte 0 of the header file with classic record locks; an
// update waits for such a lock to go.
TEST(JamShared, UpdateWaitsForATossersClassicLock) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  const std::string released = dir.file("released");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const int child = testing_support::StartInChild([&] {
    ::close(ready[0]);
    const int fd = ::open((base + ".jhr").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) return 2;
    if (::write(ready[1], "x", 1) != 1) return 3;
    ::usleep(300 * 1000);
    // Made while the lock is still held: an update that did not wait
    // finds no such file.
    std::ofstream(released).put('x');
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
    return 0;
  });
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(testing_support::AddMessage(*area, MakeSample(5)));
  EXPECT_TRUE(testing_support::FileExists(released));
  EXPECT_EQ(testing_support::WaitForChild(child), 0);
}

// Two processes add 500 messages each to one base at the same time, both
// creating it if it is not there yet.
TEST(JamShared, TwoProcessesAdding500EachAtOnce) {
  TempDir dir;
  const std::string base = dir.file("shared");
  constexpr int kEach = 500;
  auto writer = [&](int first) {
    return [&, first] {
      auto area = OpenJamBase(base, /*create=*/true, nullptr, true);
      if (area == nullptr) return 2;
      for (int i = first; i < first + kEach; ++i) {
        if (!testing_support::AddMessage(*area, MakeSample(i, 60 + i % 300)))
          return 3;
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

  const auto layout = testing_support::ReadJamLayout(base);
  EXPECT_EQ(layout.index.size(), 2u * kEach);
  EXPECT_EQ(layout.jdxSize, 8u * 2 * kEach);
  EXPECT_EQ(layout.header.activeMsgs, 2u * kEach);
  EXPECT_EQ(layout.header.modCounter, 2u * kEach + 1);
  // Every header carries its own number (checked below).
  const auto jhr = testing_support::ReadFileBytes(base + ".jhr");
  for (const JamIndexRecord& r : layout.index)
    ASSERT_LE(std::uint64_t{r.hdrOffset} + kJamMsgHeaderSize, jhr.size());
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 2u * kEach);
  std::map<int, std::uint32_t> seen;  // sample number -> message number
  for (std::uint32_t n = 1; n <= 2u * kEach; ++n) {
    Stored m;
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &m)) << n;
    EXPECT_EQ(area->msgnToUid(n), n);
    EXPECT_EQ(
        platform::LoadLe32(jhr.data() + layout.index[n - 1].hdrOffset + 48), n);
    const int i = std::atoi(platform::FieldView(m.header.subject)
                                .substr(std::strlen("Sample message "))
                                .data());
    EXPECT_EQ(m.text, MakeSample(i, 60 + i % 300).text) << n;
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
