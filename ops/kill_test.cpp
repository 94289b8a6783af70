/*
 * Kills messages in real bases of the three storage kinds and checks what has to agree afterwards:
 * the entry's count, position and number table, the message read into the caller's record, and the
 * reply links of the neighbours. The tests store numbered subjects, set links by UID, kill by
 * position and read the headers back at their shifted positions. Further tests refuse the kill
 * through the library probe, compare file system calls between a small and a large area, and use
 * *.MSG files with gaps in their numbers.
 */
#include "ops/kill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/numbers.h"
#include "platform/fields.h"
#include "read/header_access.h"
#include "testing/faulty_file_system.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace ops {
namespace {

using testing_support::FreeRecord;
using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StorageKind;
using testing_support::StoredMessage;
using testing_support::Val;

std::string Subject(const MsgHeader& h) {
  return std::string(platform::FieldView(h.subject));
}

// Releases the text and control buffers a read left in m, also when an ASSERT leaves the test
// early. The header is kept apart, so tests can preset it and see whether a call touched it.
struct Record {
  FtnMessage m{};
  ~Record() { FreeRecord(m); }
};

class Kill : public testing::TestWithParam<StorageKind> {
 protected:
  // Areas are opened in the test bodies, which don't run if this fails.
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  // An area of messages with the subjects m1 .. m<count>.
  std::string Store(std::uint32_t count, const std::string& name = "area") {
    // Two areas in one test need different names, as they share the directory.
    const std::string path = GetParam().areaPath(dir_.path(), name);
    std::vector<StoredMessage> messages;
    for (std::uint32_t i = 1; i <= count; ++i)
      messages.push_back(
          MakeStored("A", "m" + std::to_string(i), "", "text\r"));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so only compiles in a void
    // function.
    EXPECT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(false),
                                               messages));
    return path;
  }

  static MsgHeader Header(AreaEntry& e, std::uint32_t msgn) {
    MsgHeader h{};
    EXPECT_EQ(reading::ReadEntryHeader(h, e, msgn), MSG_OK);
    return h;
  }
  static std::uint32_t Uid(AreaEntry& e, std::uint32_t msgn) {
    return core::EntryMsgnToUid(e, msgn);
  }
  // Sets the links of msgn: replyTo and the first replies, as UIDs.
  static void Link(AreaEntry& e, std::uint32_t msgn, std::uint32_t replyTo,
                   const std::vector<std::uint32_t>& replies) {
    // Reads the header first, so that everything but the links is written back as it was.
    MsgHeader h = Header(e, msgn);
    h.replyTo = replyTo;
    // Unused slots are set to 0: the repair stops at the first 0 when it walks the answers.
    for (std::size_t i = 0; i < 10; ++i)
      h.replies[i] = i < replies.size() ? replies[i] : 0;
    ASSERT_EQ(reading::WriteEntryHeader(h, e, msgn), MSG_OK);
  }
  // Gives all ten slots, zeros included, so a comparison also catches an entry left behind the end
  // of the list.
  static std::vector<std::uint32_t> Replies(const MsgHeader& h) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < 10; ++i) {
      const std::uint32_t r = h.replies[i];  // a copy: the field is packed
      out.push_back(r);
    }
    return out;
  }
  // True for Squish alone; JAM shares the branch with *.MSG, where the tests set a single reply.
  bool squish() const { return GetParam().storageType == MSG_STORAGE_SQUISH; }

  // Declared before lib_, so the library is closed before its files are removed.
  testing_support::TempDir dir_;
  testing_support::ScopedLibrary lib_;
};

// The position is a number, not a message: with 5 messages, current 4 and kill 2, currentMsg stays
// 4 and m5, which has moved there, is read. With current 5 and kill 5, 5 exceeds the 4 left and
// becomes 4.
TEST_P(Kill, PositionsCurrentMessageAndTheRecordAfterwards) {
  struct Case {
    std::uint32_t count, current, kill;
    std::int32_t result;
    std::uint32_t countAfter, currentAfter;
    const char* read;  // subject of the message read, "" for none
  };
  const Case cases[] = {
      {5, 3, 3, MSG_OK, 4, 3, "m4"},     // the current one: the next follows
      {5, 3, 0, MSG_OK, 4, 3, "m4"},     // 0 is the current one
      {5, 5, 5, MSG_OK, 4, 4, "m4"},     // the last: the new last is current
      {5, 4, 2, MSG_OK, 4, 4, "m5"},     // in front: the same message stays
      {5, 0, 5, MSG_OK, 4, 0, "m1"},     // no current message: the first
      {1, 1, 1, MSG_E_EMPTY, 0, 0, ""},  // the only message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " current " +
                 std::to_string(c.current) + " kill " + std::to_string(c.kill));
    // The index of the case, taken from its address, names the area, so c must stay a reference
    // into the array.
    const std::string name = "a" + std::to_string(&c - cases);
    OpenedArea area("AREA", Store(c.count, name), GetParam().storageType,
                    false);
    area.entry().currentMsg = c.current;
    Record r;
    MsgHeader h{};
    EXPECT_EQ(KillMessage(&r.m, &h, area.list(), "area", c.kill), c.result);
    EXPECT_EQ(Val(area.entry().msgCount), c.countAfter);
    EXPECT_EQ(Val(area.entry().currentMsg), c.currentAfter);
    EXPECT_EQ(Subject(h), c.read);
    if (*c.read != '\0') {
      ASSERT_NE(Val(r.m.text), nullptr);
      EXPECT_STREQ(r.m.text, "text\n");
    } else {
      // The only message is gone, so the read left the record empty. The number table must be null
      // as well, freed for *.MSG.
      EXPECT_EQ(Val(r.m.text), nullptr);
      EXPECT_EQ(Val(area.entry().msgNumbers), nullptr);
    }
    // The base holds what the entry says, in the same order.
    std::vector<std::string> left;
    for (std::uint32_t i = 1; i <= area.entry().msgCount; ++i)
      left.push_back(Subject(Header(area.entry(), i)));
    std::vector<std::string> expected;
    // The same reading of 0 as in the call: the current message is the one missing from the
    // expected list.
    const std::uint32_t killed = c.kill != 0 ? c.kill : c.current;
    for (std::uint32_t i = 1; i <= c.count; ++i)
      if (i != killed) expected.push_back("m" + std::to_string(i));
    EXPECT_EQ(left, expected);
  }
}

TEST_P(Kill, NothingToKillTouchesNothing) {
  OpenedArea area("AREA", Store(3), GetParam().storageType, false);
  Record r;
  MsgHeader h{};
  // A marker in the caller's header: it would be overwritten if a refused call still read a
  // message.
  platform::CopyField(h.subject, "caller's");
  // No current message is set, so 0 names nothing and the call ends before it reaches the base.
  EXPECT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", 0), MSG_E_EMPTY);
  EXPECT_EQ(Subject(h), "caller's");
  EXPECT_EQ(Val(area.entry().msgCount), 3u);
  EXPECT_EQ(KillMessage(&r.m, &h, area.list(), "OTHER", 1), MSG_E_TAG);
  // Beyond the last message: the base is not asked.
  EXPECT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", 4), MSG_E_KILL);
  EXPECT_EQ(Val(area.entry().msgCount), 3u);
  EXPECT_EQ(lib_.probe().calls.killMsg, 0);
}

TEST_P(Kill, AnswersLoseTheirParentAndTheParentListsTheRest) {
  // m1 is the parent of m3 (listed between m2 and m4); m3's answers are m5
  // and m6 (Squish keeps ten replies, *.MSG only the first).
  OpenedArea area("AREA", Store(7), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  // Taken before the kill, since UIDs stay with their messages while the positions behind m3 move
  // down.
  const std::uint32_t u1 = Uid(e, 1), u2 = Uid(e, 2), u3 = Uid(e, 3),
                      u4 = Uid(e, 4), u5 = Uid(e, 5), u6 = Uid(e, 6),
                      u7 = Uid(e, 7);
  if (squish()) {
    Link(e, 1, 0, {u2, u3, u4});
    Link(e, 3, u1, {u5, u6, u7});
    Link(e, 6, u3, {});
    // m3 lists m7, but m7 names m2 as its parent. The repair clears only an answer whose parent is
    // the killed UID, so this link has to survive.
    Link(e, 7, u2, {});  // listed, but answers another message
  } else {
    Link(e, 1, 0, {u3});
    Link(e, 3, u1, {u5});
  }
  Link(e, 5, u3, {});
  e.currentMsg = 3;
  Record r;
  MsgHeader h{};
  ASSERT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(Subject(h), "m4");
  // Positions behind the killed one moved down by one.
  EXPECT_EQ(Val(Header(e, 4).replyTo), 0u);  // m5
  if (squish()) {
    // The slots held u2, u3, u4; taking out u3 moves u4 forward, so that no 0 stands in the middle
    // of the list.
    EXPECT_EQ(Replies(Header(e, 1)),
              (std::vector<std::uint32_t>{u2, u4, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Val(Header(e, 5).replyTo), 0u);  // m6
    EXPECT_EQ(Val(Header(e, 6).replyTo), u2);  // m7 keeps its own parent
  } else {
    // The single slot held the killed UID, so nothing is left.
    EXPECT_EQ(Replies(Header(e, 1)), std::vector<std::uint32_t>(10, 0));
  }
}

TEST_P(Kill, ParentWithAllTenRepliesMovesTheRestForward) {
  // Skips JAM as well, since the condition lets only Squish through.
  if (!squish()) GTEST_SKIP() << "a *.MSG header keeps one reply";
  OpenedArea area("AREA", Store(11), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  std::vector<std::uint32_t> answers;
  for (std::uint32_t i = 2; i <= 11; ++i) answers.push_back(Uid(e, i));
  Link(e, 1, 0, answers);
  // Without this link the repair would stop before it looks at the parent, as it finds the parent
  // through the killed message's own header.
  Link(e, 2, Uid(e, 1), {});
  Record r;
  MsgHeader h{};
  ASSERT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", 2), MSG_OK);
  // The nine answers left move to slots 1 to 9. Slot 10 has nothing behind it to move in and must
  // be cleared, or the last UID would stand there twice.
  std::vector<std::uint32_t> rest(answers.begin() + 1, answers.end());
  rest.push_back(0);
  EXPECT_EQ(Replies(Header(e, 1)), rest);
}

TEST_P(Kill, RefusedKillLeavesLinksAndEntryAsTheyWere) {
  OpenedArea area("AREA", Store(3), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  Link(e, 1, 0, {Uid(e, 2)});
  Link(e, 2, Uid(e, 1), {Uid(e, 3)});
  Link(e, 3, Uid(e, 2), {});
  std::vector<MsgHeader> before;
  // Whole headers are kept, to be compared byte for byte after the refused kill.
  for (std::uint32_t i = 1; i <= 3; ++i) before.push_back(Header(e, i));
  // Only *.MSG entries have a table; for the other kinds this stays empty and the comparison below
  // is skipped.
  const std::vector<std::uint32_t> table =
      e.msgNumbers ? std::vector<std::uint32_t>(e.msgNumbers, e.msgNumbers + 3)
                   : std::vector<std::uint32_t>{};
  e.currentMsg = 2;

  // Fails the first kill the base is asked for. The count, position and table change only after
  // the base has agreed, and the links only after that.
  lib_.probe().faults.killMsg = 1;
  Record r;
  MsgHeader h{};
  platform::CopyField(h.subject, "caller's");
  EXPECT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", 2), MSG_E_KILL);
  EXPECT_EQ(Subject(h), "caller's");
  EXPECT_EQ(Val(r.m.text), nullptr);
  EXPECT_EQ(Val(e.msgCount), 3u);
  EXPECT_EQ(Val(e.currentMsg), 2u);
  if (!table.empty()) {
    EXPECT_EQ(std::vector<std::uint32_t>(e.msgNumbers, e.msgNumbers + 3),
              table);
  }
  for (std::uint32_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    // m1 and m3 are the ones a repair would have written to, so their headers show whether it ran.
    const MsgHeader now = Header(e, i);
    EXPECT_EQ(std::memcmp(&now, &before[i - 1], sizeof now), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Kill,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

// A kill, with the repair of the links around it, makes as many file
// system calls in a large area as in a small one: nothing in it walks the
// other messages (their headers, the directory, the whole index).
class KillWork : public testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  // Calls made by killing the middle message of an area of count, which
  // answers the one before it and is answered by the one after.
  int CallsOfAKill(std::uint32_t count) {
    // The count is in the name, so the two areas measured in one test don't share files.
    const std::string path =
        GetParam().areaPath(dir_.path(), "area" + std::to_string(count));
    std::vector<StoredMessage> messages;
    for (std::uint32_t i = 1; i <= count; ++i)
      messages.push_back(
          MakeStored("A", "m" + std::to_string(i), "", "text\r"));
    EXPECT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(false),
                                               messages));
    OpenedArea area("AREA", path, GetParam().storageType, false);
    AreaEntry& e = area.entry();
    // For 8 messages this is 4, with the parent at 3 and the answer at 5; for 160 it is 80. The
    // count must be at least 4, or k - 1 would be 0.
    const std::uint32_t k = count / 2;
    const std::uint32_t parent = core::EntryMsgnToUid(e, k - 1);
    const std::uint32_t killed = core::EntryMsgnToUid(e, k);
    const std::uint32_t answer = core::EntryMsgnToUid(e, k + 1);
    // Sets one reply slot, which all three kinds can keep, so the same links are repaired in each.
    const auto link = [&](std::uint32_t msgn, std::uint32_t replyTo,
                          std::uint32_t reply) {
      MsgHeader h{};
      EXPECT_EQ(reading::ReadEntryHeader(h, e, msgn), MSG_OK);
      h.replyTo = replyTo;
      h.replies[0] = reply;
      EXPECT_EQ(reading::WriteEntryHeader(h, e, msgn), MSG_OK);
    };
    link(k - 1, 0, killed);
    link(k, parent, answer);
    link(k + 1, killed, 0);
    e.currentMsg = k;
    Record r;
    MsgHeader h{};
    // Counted from here, so that storing, opening and linking stay out of the result.
    const int before = fs_.calls();
    EXPECT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", k), MSG_OK);
    const int calls = fs_.calls() - before;
    // The links were repaired, so the calls counted include that work.
    MsgHeader p{}, a{};
    EXPECT_EQ(reading::ReadEntryHeader(p, e, k - 1), MSG_OK);
    // The answer stood at k + 1 and has moved to k.
    EXPECT_EQ(reading::ReadEntryHeader(a, e, k), MSG_OK);
    EXPECT_EQ(Val(p.replies[0]), 0u);
    EXPECT_EQ(Val(a.replyTo), 0u);
    return calls;
  }

  testing_support::TempDir dir_;
  // Counts every call and fails none.
  testing_support::FaultyFileSystem fs_{
      platform::RealFileSystem(),
      testing_support::FailAt(testing_support::Op::kAny,
                              std::numeric_limits<int>::max())};
  // Takes the address of fs_, which therefore has to be declared before it and outlive it.
  testing_support::ScopedLibrary lib_{&fs_};
};

TEST_P(KillWork, CallsDoNotGrowWithTheArea) {
  const int small = CallsOfAKill(8);
  // A counter that sees nothing would make the comparison below hold for any kill.
  EXPECT_GT(small, 0);
  // Twenty times as many messages must cost exactly the same number of calls; even one extra call
  // per message would add 152.
  EXPECT_EQ(CallsOfAKill(160), small);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, KillWork,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

TEST(KillMsgArea, TableDropsTheKilledFileNumber) {
  testing_support::TempDir dir;
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  const std::string path = dir.file("area");
  std::vector<StoredMessage> messages;
  for (int i = 0; i < 4; ++i)
    messages.push_back(MakeStored("A", "s" + std::to_string(i), "", "t\r"));
  ASSERT_TRUE(
      testing_support::StoreMessages(path, msgbase::kTypeMsg, messages));
  // Files 2..5 become 1, 3, 10, 12.
  const int numbers[][2] = {{2, 1}, {3, 3}, {4, 10}, {5, 12}};
  // Going upwards, no rename hits a file still in use: 2 becomes 1, 3 stays, 4 becomes 10 and 5
  // becomes 12.
  for (const auto& n : numbers)
    if (n[0] != n[1])
      std::filesystem::rename(path + "/" + std::to_string(n[0]) + ".msg",
                              path + "/" + std::to_string(n[1]) + ".msg");
  // Opened after the renames, so that its table holds the numbers 1, 3, 10, 12.
  OpenedArea area("AREA", path, MSG_STORAGE_MSG, false);
  Record r;
  MsgHeader h{};
  // 2 is a position, and the file there is 3.msg. Its table entry goes and the ones behind it move
  // forward, which leaves 1, 10, 12.
  ASSERT_EQ(KillMessage(&r.m, &h, area.list(), "AREA", 2), MSG_OK);
  ASSERT_EQ(Val(area.entry().msgCount), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(area.entry().msgNumbers,
                                       area.entry().msgNumbers + 3),
            (std::vector<std::uint32_t>{1, 10, 12}));
  EXPECT_FALSE(testing_support::FileExists(path + "/3.msg"));
  EXPECT_EQ(Subject(h), "s0");  // no current message: the first is read
}

}  // namespace
}  // namespace ops
