// Squish and JAM updates interrupted at every file operation: one walk,
// run for each kind from its table of changes. A crash (the process ends
// there) or a torn write (half of it reaches the file) must leave a base
// that opens with every other message intact and the changed one old or
// new; a failed operation must leave the base as it was, or the change
// complete, and the area usable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "msgbase/call_epoch.h"
#include "msgbase/jam_engine.h"
#include "msgbase/squish_engine.h"
#include "platform/fields.h"
#include "testing/faulty_file_system.h"
#include "testing/jam_layout.h"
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

struct Change {
  const char* name;
  bool create;  // the base does not exist before
  std::function<bool(Area&)> apply;
  // A message whose header may come out old or new on its own: one
  // rewritten in place (one write, which torn is part old, part new; its
  // text must still be intact), or the parent whose reply link a kill
  // mends after the kill itself is done.
  std::uint32_t headerMayMix = 0;
  // The header can mix only where a write is torn.
  bool mixesOnlyTorn = false;

  std::uint32_t mixed(FaultAction action) const {
    return mixesOnlyTorn && action != FaultAction::kTorn ? 0 : headerMayMix;
  }
};

// What differs between the kinds: their files, how a base opens, the
// changes walked, and what must be back after a failed update.
struct Kind {
  const char* name;
  const char* firstFile;  // exists once the base does
  std::function<void(const std::string& base)> copyFixture;
  std::function<std::unique_ptr<Area>(const std::string& base, bool create,
                                      platform::FileSystem* fs)>
      open;
  std::function<std::vector<Change>()> changes;
  // Whether a message added reads back with the header as given (else only
  // its subject is compared).
  bool keepsWholeHeader;
  // Reads the layout of the base now; the function returned expects it
  // back as it was.
  std::function<std::function<void()>(const std::string& base)> layoutKept;
};

Stored AsStored(const testing_support::Sample& sample) {
  Stored s;
  s.header = sample.header;
  s.ctrl = sample.ctrl;
  s.text = sample.text;
  return s;
}

// Every readable message of the base at path. A message reached under two
// numbers (a kill interrupted while moving index records) must be the same
// both times. False when a base that exists does not open.
::testing::AssertionResult Snapshot(const Kind& k, const std::string& base,
                                    Contents* out) {
  out->clear();
  auto area = k.open(base, false, nullptr);
  if (area == nullptr) {
    if (!testing_support::FileExists(base + k.firstFile))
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

std::string Prepare(const Kind& k, const TempDir& dir, const Change& c) {
  const std::string base = dir.file("a");
  if (!c.create) k.copyFixture(base);
  return base;
}

// The contents before and after the change, made without faults.
void Reference(const Kind& k, const Change& c, Contents* before,
               Contents* after) {
  TempDir dir;
  const std::string base = Prepare(k, dir, c);
  ASSERT_TRUE(Snapshot(k, base, before));
  auto area = k.open(base, c.create, nullptr);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(c.apply(*area));
  area.reset();
  ASSERT_TRUE(Snapshot(k, base, after));
}

// The message just added holds sample.
void ExpectAdded(const Kind& k, Area& area, const testing_support::Sample& s) {
  const std::uint32_t number = area.messageCount();
  if (k.keepsWholeHeader) {
    testing_support::ExpectSample(area, number, s, area.msgnToUid(number));
    return;
  }
  Stored added;
  ASSERT_TRUE(testing_support::ReadMessage(area, number, &added));
  EXPECT_EQ(platform::FieldView(added.header.subject),
            platform::FieldView(s.header.subject));
}

// After an interruption the base must still take updates, and keep what
// it held.
void ExpectStillWritable(const Kind& k, const std::string& base,
                         const Contents& now) {
  auto area = k.open(base, /*create=*/true, nullptr);
  ASSERT_NE(area, nullptr);
  const auto extra = MakeSample(99);
  ASSERT_TRUE(testing_support::AddMessage(*area, extra));
  const std::uint32_t uid = area->msgnToUid(area->messageCount());
  area.reset();
  Contents got;
  ASSERT_TRUE(Snapshot(k, base, &got));
  ASSERT_EQ(got.size(), now.size() + 1);
  for (const auto& [u, m] : now) {
    ASSERT_TRUE(got.count(u)) << u;
    EXPECT_TRUE(Same(got[u], m)) << u;
  }
  ASSERT_TRUE(got.count(uid)) << uid;
  if (k.keepsWholeHeader)
    EXPECT_TRUE(Same(got[uid], AsStored(extra)));
  else
    EXPECT_EQ(platform::FieldView(got[uid].header.subject),
              "Sample message 99");
}

void WalkCrashes(const Kind& k, FaultAction action, Op op) {
  SCOPED_TRACE(k.name);
  for (const Change& c : k.changes()) {
    SCOPED_TRACE(c.name);
    Contents before, after;
    Reference(k, c, &before, &after);
    if (::testing::Test::HasFatalFailure()) return;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("interrupted at operation " + std::to_string(n));
      ASSERT_LT(n, 500) << "the walk does not end";
      TempDir dir;
      const std::string base = Prepare(k, dir, c);
      const int rc = testing_support::RunInChild([&] {
        FaultPlan plan;
        plan.op = op;
        plan.failAt = n;
        plan.action = action;
        FaultyFileSystem fs(platform::RealFileSystem(), plan);
        auto area = k.open(base, c.create, &fs);
        if (area == nullptr) return 2;
        return c.apply(*area) ? 0 : 1;
      });
      Contents now;
      ASSERT_TRUE(Snapshot(k, base, &now));
      if (rc == 0) {  // the walk went past the last operation
        EXPECT_TRUE(Same(now, after, 0));
        break;
      }
      ASSERT_EQ(rc, testing_support::kCrashExitCode);
      const std::uint32_t mixed = c.mixed(action);
      EXPECT_TRUE(Same(now, before, mixed) || Same(now, after, mixed))
          << now.size() << " messages readable";
      ExpectStillWritable(k, base, now);
    }
  }
}

// A failed operation, and the same area carrying on afterwards; with
// oneCall, both inside one exported call, where the engine trusts what it
// looked at before and wrote.
void WalkFailures(const Kind& k, FaultAction action, Op op,
                  bool oneCall = false) {
  SCOPED_TRACE(k.name);
  for (const Change& c : k.changes()) {
    if (c.create) continue;
    SCOPED_TRACE(c.name);
    Contents before, after;
    Reference(k, c, &before, &after);
    if (::testing::Test::HasFatalFailure()) return;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      ASSERT_LT(n, 500) << "the walk does not end";
      TempDir dir;
      const std::string base = Prepare(k, dir, c);
      const auto layoutKept = k.layoutKept(base);
      FaultyFileSystem fs(platform::RealFileSystem(), FaultPlan{});
      auto area = k.open(base, false, &fs);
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
      ASSERT_TRUE(Snapshot(k, base, &now));
      if (!fs.fired()) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(Same(now, after, 0));
        break;
      }
      if (ok) {
        // Failed after the change was in place: it stays.
        EXPECT_TRUE(Same(now, after, c.mixed(action)));
      } else {
        EXPECT_TRUE(Same(now, before, 0));
        // Not only the messages: the base's own structures are back.
        layoutKept();
      }
      // The area goes on from what is on disk, not from what it believed.
      const auto extra = MakeSample(98);
      ASSERT_TRUE(testing_support::AddMessage(*area, extra));
      ExpectAdded(k, *area, extra);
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

// ---- Squish ----------------------------------------------------------------

std::vector<Change> SquishChanges() {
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
       2, /*mixesOnlyTorn=*/true},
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

const Kind& Squish() {
  static const Kind kind{
      "Squish",
      ".sqd",
      [](const std::string& base) {
        testing_support::CopySquishFixture("squish/small", base);
      },
      [](const std::string& base, bool create, platform::FileSystem* fs) {
        return testing_support::OpenBase(base, create, fs);
      },
      SquishChanges,
      /*keepsWholeHeader=*/true,
      [](const std::string& base) -> std::function<void()> {
        const auto before = testing_support::ReadSquishLayout(base);
        return [base, before] {
          // The header and both chains.
          const auto l = testing_support::ReadSquishLayout(base);
          EXPECT_EQ(l.numMsg, before.numMsg);
          EXPECT_EQ(l.uid, before.uid);
          EXPECT_EQ(l.beginFrame, before.beginFrame);
          EXPECT_EQ(l.lastFrame, before.lastFrame);
          EXPECT_EQ(l.endFrame, before.endFrame);
          EXPECT_EQ(l.messageChain, before.messageChain);
          EXPECT_EQ(l.freeChain, before.freeChain);
          EXPECT_EQ(testing_support::SquishLayoutProblems(l),
                    std::vector<std::string>{});
        };
      }};
  return kind;
}

TEST(SquishCrash, EveryOperationOfEveryUpdate) {
  WalkCrashes(Squish(), FaultAction::kCrash, Op::kAny);
}

TEST(SquishCrash, EveryWriteTorn) {
  WalkCrashes(Squish(), FaultAction::kTorn, Op::kWrite);
}

TEST(SquishCrash, FailedOperationLeavesTheBaseAsItWas) {
  WalkFailures(Squish(), FaultAction::kFail, Op::kAny);
}

TEST(SquishCrash, FailedOperationLeavesTheSameCallSeeingTheBaseAsItIs) {
  WalkFailures(Squish(), FaultAction::kFail, Op::kAny, /*oneCall=*/true);
}

// A write that fails after part of it reached the file must be undone
// as well as the writes before it.
TEST(SquishCrash, WriteFailingPartWayLeavesTheBaseAsItWas) {
  WalkFailures(Squish(), FaultAction::kShort, Op::kWrite);
}

// ---- JAM -------------------------------------------------------------------

bool MarkRead(Area& a, std::uint32_t number, const char* prefix) {
  Stored m;
  if (!testing_support::ReadMessage(a, number, &m)) return false;
  MsgHeader h = m.header;
  h.attr = h.attr | MSG_ATTR_READ;
  platform::CopyField(
      h.subject, prefix + std::string(platform::FieldView(m.header.subject)));
  return testing_support::RewriteHeader(a, number, h);
}

std::vector<Change> JamChanges() {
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

const Kind& Jam() {
  static const Kind kind{
      "JAM",
      ".jhr",
      [](const std::string& base) {
        testing_support::CopyJamFixture("jam/small", base);
      },
      [](const std::string& base, bool create, platform::FileSystem* fs) {
        return testing_support::OpenJamBase(base, create, fs, true);
      },
      JamChanges,
      /*keepsWholeHeader=*/false,
      [](const std::string& base) -> std::function<void()> {
        const auto before = testing_support::ReadJamLayout(base);
        return [base, before] {
          // The index and the base header.
          const auto l = testing_support::ReadJamLayout(base);
          EXPECT_EQ(l.index, before.index);
          EXPECT_EQ(l.header.raw, before.header.raw);
        };
      }};
  return kind;
}

TEST(JamCrash, EveryOperationOfEveryUpdate) {
  WalkCrashes(Jam(), FaultAction::kCrash, Op::kAny);
}

TEST(JamCrash, EveryWriteTorn) {
  WalkCrashes(Jam(), FaultAction::kTorn, Op::kWrite);
}

TEST(JamCrash, FailedOperationLeavesTheBaseAsItWas) {
  WalkFailures(Jam(), FaultAction::kFail, Op::kAny);
}

TEST(JamCrash, FailedOperationLeavesTheSameCallSeeingTheBaseAsItIs) {
  WalkFailures(Jam(), FaultAction::kFail, Op::kAny, /*oneCall=*/true);
}

TEST(JamCrash, WriteFailingPartWayLeavesTheBaseAsItWas) {
  WalkFailures(Jam(), FaultAction::kShort, Op::kWrite);
}

}  // namespace
}  // namespace msgbase
