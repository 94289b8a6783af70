/*
 * Checks the message-number table of a *.MSG area from both sides: building it from a directory
 * and changing or searching it in memory. The building cases put files into a temporary directory,
 * install a library environment, call BuildMsgNumbers and compare table, count and current
 * position. The append and lookup cases need no directory, because those functions work on the
 * table alone. BuildMsgNumbers takes the api mutex itself and is called without it, while
 * AppendMsgNumber and FreeMsgNumbers need the caller to hold it.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api.h"
#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/temp_dir.h"

namespace core {
namespace {

using testing_support::CreateFiles;
using testing_support::MakeArea;
using testing_support::TableOf;
using testing_support::TempDir;
using testing_support::Val;
using Table = std::vector<std::uint32_t>;

// Frees a table the test built without opening the area.
struct TableReleaser {
  AreaEntry& entry;
  // FreeMsgNumbers requires the api mutex, so it is taken here. Declare the releaser after its
  // entry, which it refers to, and before any ApiLock of the same scope: destruction runs in
  // reverse, so that lock is gone before this one is taken.
  ~TableReleaser() {
    ApiLock lock(ApiMutex());
    FreeMsgNumbers(entry);
  }
};

TEST(MsgNumberTable, SortsNumericallyWhateverTheDirectoryOrder) {
  struct Case {
    std::vector<std::string> files;  // in the order the listing gives them
    Table table;
  };
  const Case cases[] = {
      {{"10.MSG", "1.MSG", "3.MSG"}, {1, 3, 10}},
      {{"3.MSG", "10.MSG", "1.MSG"}, {1, 3, 10}},
      {{"10.msg", "9.msg"}, {9, 10}},  // numbers, not names: 9 before 10
      {{"65535.MSG", "2.Msg", "100.mSg"}, {2, 100, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front());
    TempDir dir;
    CreateFiles(dir.path(), c.files);
    // The listing order is forced to that of c.files, so an ascending table can only come from the
    // sorting in BuildMsgNumbers and not from the order the real directory happens to have.
    testing_support::ListingOrderFileSystem fs(platform::RealFileSystem(),
                                               c.files);
    testing_support::ScopedLibrary lib(&fs);
    AreaEntry e = MakeArea("A", MSG_STORAGE_MSG, dir.path());
    TableReleaser release{e};
    EXPECT_EQ(BuildMsgNumbers(e), MSG_OK);
    EXPECT_EQ(TableOf(e), c.table);
    EXPECT_EQ(Val(e.msgCount), c.table.size());
  }
}

TEST(MsgNumberTable, OnlyMessageFilesTakeEntries) {
  TempDir dir;
  CreateFiles(dir.path(), {"README.MSG", "0.MSG", "012.MSG", "12A.MSG",
                           "5.MSG.bak", "70000.MSG", "100000000.MSG", ".7.MSG",
                           "LASTREAD", "8.MSG", "12.MSG", "12.msg"});
  // A directory with a valid message name must be left out too, since each entry has to name a
  // message file.
  std::filesystem::create_directory(dir.file("6.MSG"));
  testing_support::ScopedLibrary lib;
  AreaEntry e = MakeArea("A", MSG_STORAGE_MSG, dir.path());
  TableReleaser release{e};
  EXPECT_EQ(BuildMsgNumbers(e), MSG_OK);
  // 12.MSG and 12.msg are one message; every entry names a file.
  EXPECT_EQ(TableOf(e), (Table{8, 12, 70000}));
  EXPECT_EQ(Val(e.msgCount), 3u);
}

TEST(MsgNumberTable, CountFollowsTheDirectoryAndCurrentStaysInside) {
  TempDir dir;
  CreateFiles(dir.path(), {"2.MSG", "4.MSG", "6.MSG", "8.MSG"});
  testing_support::ScopedLibrary lib;
  AreaEntry e = MakeArea("A", MSG_STORAGE_MSG, dir.path());
  TableReleaser release{e};
  // The stale 9 must give way to the four files found, while currentMsg 4 equals the new count and
  // so stays.
  e.msgCount = 9;  // a count read before files went away
  e.currentMsg = 4;
  ASSERT_EQ(BuildMsgNumbers(e), MSG_OK);
  EXPECT_EQ(Val(e.msgCount), 4u);
  EXPECT_EQ(Val(e.currentMsg), 4u);

  std::filesystem::remove(dir.file("6.MSG"));
  std::filesystem::remove(dir.file("8.MSG"));
  ASSERT_EQ(BuildMsgNumbers(e), MSG_OK);  // frees the previous table
  EXPECT_EQ(TableOf(e), (Table{2, 4}));
  // The position was 4 and only two messages remain, so it is lowered to the new last one.
  EXPECT_EQ(Val(e.currentMsg), 2u);

  std::filesystem::remove(dir.file("2.MSG"));
  std::filesystem::remove(dir.file("4.MSG"));
  // An empty directory is a success, not an error: the table is null because the count is 0.
  ASSERT_EQ(BuildMsgNumbers(e), MSG_OK);
  EXPECT_EQ(Val(e.msgNumbers), nullptr);
  EXPECT_EQ(Val(e.msgCount), 0u);
  EXPECT_EQ(Val(e.currentMsg), 0u);
}

TEST(MsgNumberTable, UnlistableDirectoryLeavesNoTableAndNoMessages) {
  TempDir dir;
  CreateFiles(dir.path(), {"1.MSG", "2.MSG"});
  // The second read operation is the one that fails. The first build therefore succeeds and leaves
  // a table, a count of 2 and a position that the failing build has to clear.
  testing_support::FaultyFileSystem fs(
      platform::RealFileSystem(),
      {testing_support::Op::kRead, 2, false,
       testing_support::FaultAction::kFail, platform::Error::kIo, ""});
  testing_support::ScopedLibrary lib(&fs);
  AreaEntry e = MakeArea("A", MSG_STORAGE_MSG, dir.path());
  TableReleaser release{e};
  ASSERT_EQ(BuildMsgNumbers(e), MSG_OK);
  ASSERT_EQ(Val(e.msgCount), 2u);
  e.currentMsg = 2;
  EXPECT_EQ(BuildMsgNumbers(e), MSG_E_API);
  EXPECT_TRUE(fs.fired());
  // Without a table no position can be mapped to a file, so none is shown.
  EXPECT_EQ(Val(e.msgNumbers), nullptr);
  EXPECT_EQ(Val(e.msgCount), 0u);
  EXPECT_EQ(Val(e.currentMsg), 0u);

  // Needs no TableReleaser, as the failed build leaves the pointer null.
  AreaEntry missing =
      MakeArea("B", MSG_STORAGE_MSG, dir.file("no-such-directory"));
  EXPECT_EQ(BuildMsgNumbers(missing), MSG_E_API);
  EXPECT_EQ(Val(missing.msgNumbers), nullptr);
}

TEST(MsgNumberTable, SquishAreaIsNeverNumbered) {
  TempDir dir;
  CreateFiles(dir.path(), {"1.MSG"});
  testing_support::ScopedLibrary lib;
  // The directory does hold 1.MSG, so only the storage type can stop the numbering. Unlike a
  // failed listing, this refusal keeps count and position as they were.
  AreaEntry e = MakeArea("A", MSG_STORAGE_SQUISH, dir.path());
  e.msgCount = 5;
  e.currentMsg = 3;
  EXPECT_EQ(BuildMsgNumbers(e), MSG_E_API);
  EXPECT_EQ(Val(e.msgNumbers), nullptr);
  EXPECT_EQ(Val(e.msgCount), 5u);
  EXPECT_EQ(Val(e.currentMsg), 3u);
}

TEST(MsgNumberTable, PositionOfUid) {
  const std::uint32_t table[] = {1, 3, 10};
  struct Case {
    std::uint32_t uid;
    std::uint32_t exact, nearest;
  };
  // With entries 1, 3 and 10, uid 5 is absent: the exact search gives 0, and the nearest one gives
  // 2 because two entries lie below it. A uid below the first entry has no lower message, so both
  // give 0.
  const Case cases[] = {{3, 2, 2}, {5, 0, 2},  {11, 0, 3}, {0, 0, 0},
                        {1, 1, 1}, {10, 3, 3}, {2, 0, 1},  {0xFFFFFFFFu, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(TablePosition(table, 3, c.uid, true), c.exact);
    EXPECT_EQ(TablePosition(table, 3, c.uid, false), c.nearest);
  }
  EXPECT_EQ(TablePosition(nullptr, 0, 3, false), 0u);
}

TEST(MsgNumberTable, AppendEntersOneNumberInOrder) {
  struct Case {
    Table before;
    std::uint32_t number;
    bool entered;
    Table after;
  };
  const Case cases[] = {
      {{}, 2, true, {2}},
      {{1, 3, 10}, 11, true, {1, 3, 10, 11}},
      {{1, 3, 10}, 5, true, {1, 3, 5, 10}},
      {{1, 3, 10}, 3, true, {1, 3, 10}},  // already there: no second entry
      {{1, 3, 10}, 0, false, {1, 3, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The path is never looked at, as appending does not list the directory.
    AreaEntry e = MakeArea("A", MSG_STORAGE_MSG, "/x");
    TableReleaser releaser{e};
    ApiLock lock(ApiMutex());
    if (!c.before.empty()) {
      // Must be new[], because FreeMsgNumbers releases the table with delete[]. The array has
      // exactly as many slots as entries, so entering 11 into three entries needs a larger one.
      e.msgNumbers = new std::uint32_t[c.before.size()];
      std::copy(c.before.begin(), c.before.end(), e.msgNumbers);
      e.msgCount = static_cast<std::uint32_t>(c.before.size());
    }
    EXPECT_EQ(AppendMsgNumber(e, c.number), c.entered);
    EXPECT_EQ(TableOf(e), c.after);
  }
  // Only a *.MSG numbering is extended, and only one that exists.
  AreaEntry squish = MakeArea("S", MSG_STORAGE_SQUISH, "/x");
  AreaEntry lost = MakeArea("L", MSG_STORAGE_MSG, "/x");
  // A count of 4 with a null table stands for a numbering that was lost. Appending must refuse, or
  // one known number would pass for a table of five.
  lost.msgCount = 4;
  ApiLock lock(ApiMutex());
  EXPECT_FALSE(AppendMsgNumber(squish, 7));
  EXPECT_FALSE(AppendMsgNumber(lost, 7));
  EXPECT_EQ(Val(squish.msgCount), 0u);
  EXPECT_EQ(Val(lost.msgCount), 4u);
}

TEST(MsgNumberTable, LongRunsOfAppendsAndKillsKeepTheTableExact) {
  // Stores mostly take the next number, some land in gaps, and kills
  // shorten the table in place between them, as a session does; the table
  // grows with room to spare, which must never show as entries.
  AreaEntry e = MakeArea("A", MSG_STORAGE_MSG, "/x");
  TableReleaser releaser{e};
  ApiLock lock(ApiMutex());
  std::vector<std::uint32_t> expected;
  std::uint32_t next = 2;
  for (int i = 0; i < 3000; ++i) {
    std::uint32_t number = next;
    if (i % 7 == 3 && expected.size() > 2) {
      // At i = 3 the list is 2, 4, 6 and the middle entry 4 gives 5, which is free because regular
      // numbers go up in twos. Later the result can be taken already, as 5 + 1 = 6 would be.
      number = expected[expected.size() / 2] + 1;  // a gap, if free
    } else {
      next += 2;
    }
    ASSERT_TRUE(AppendMsgNumber(e, number));
    // A number already present still makes AppendMsgNumber return true but adds nothing, so the
    // model list skips it as well.
    if (std::find(expected.begin(), expected.end(), number) == expected.end())
      expected.insert(
          std::lower_bound(expected.begin(), expected.end(), number), number);
    if (i % 11 == 5) {
      // A kill of the first message, as the kill operation does it.
      std::uint32_t* table = e.msgNumbers;
      // Copying to a lower position is allowed for overlapping ranges with std::copy. The array
      // keeps its size while the count drops, so the next append meets a table with more slots
      // than entries.
      std::copy(table + 1, table + e.msgCount, table);
      e.msgCount = e.msgCount - 1;
      expected.erase(expected.begin());
    }
    // Comparing the count in each round stops the test at the step that went wrong; the contents
    // are compared once after the loop.
    ASSERT_EQ(Val(e.msgCount), expected.size());
  }
  EXPECT_EQ(TableOf(e), expected);
}

}  // namespace
}  // namespace core
