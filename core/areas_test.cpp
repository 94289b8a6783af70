/*
 * Runs areas through opening, closing, lastread loading and saving, and number conversion, against
 * real files in a temporary directory. The AreaTest fixture opens the library over a file system
 * that can fail or count calls, and a probe does the same for message-base calls. A typical test
 * copies a fixture area, adds an entry to the list, opens it by tag, sets currentMsg as a caller
 * would, closes it and then compares the entry's fields and the raw lastread bytes. Faults are
 * planned just before the call they are meant to hit. TearDown clears them and closes whatever is
 * still open.
 */
#include "core/areas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/lastread.h"
#include "core/numbers.h"
#include "platform/fields.h"
#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/temp_dir.h"

namespace core {
namespace {

using testing_support::CopyFixture;
using testing_support::CopySquishFixture;
using testing_support::FileExists;
using testing_support::MakeArea;
using testing_support::ReadFileBytes;
using testing_support::TableOf;
using testing_support::TempDir;
using testing_support::Val;
using testing_support::WriteFileBytes;
using Bytes = std::vector<unsigned char>;
using Table = std::vector<std::uint32_t>;

// Builds the bytes by shifting, so the record is little-endian whatever the host's byte order; 5 |
// (8 << 16) becomes 5, 0, 8, 0.
Bytes Le32(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 24)};
}

// A lastread file holding value as the record of user index user.
void WriteLastread(const std::string& path, int user, std::uint32_t value) {
  // Records are four bytes each, indexed by user, and the users before this one get zeros: user 2
  // puts the value at bytes 8 to 11.
  Bytes bytes(4 * static_cast<std::size_t>(user), 0);
  const Bytes record = Le32(value);
  bytes.insert(bytes.end(), record.begin(), record.end());
  WriteFileBytes(path, bytes);
}

// Reads the record back without failing the test itself: a file too short for the user gives
// 0xDEADBEEF, which no test here expects as a stored value. User 1 needs a file of at least 8
// bytes.
std::uint32_t RecordAt(const std::string& path, int user) {
  const Bytes bytes = ReadFileBytes(path);
  const std::size_t at = 4 * static_cast<std::size_t>(user);
  if (bytes.size() < at + 4) return 0xDEADBEEFu;
  return platform::LoadLe32(bytes.data() + at);
}

// The library opened on the probed message bases over a file system whose
// faults a test may plan, and every area of the test closed at its end
// whatever the test left open.
class AreaTest : public ::testing::Test {
 protected:
  AreaTest() : fs_(platform::RealFileSystem(), {}), lib_(&fs_) {}
  // A fatal failure here skips the test body, so the tests can rely on an open library.
  void SetUp() override { ASSERT_EQ(OpenApi("2:240/10"), MSG_OK); }
  void TearDown() override {
    // Faults go first: a refused close leaves openCount as it was, so the loop below ends only if
    // closing succeeds. Positions are not saved, since no test looks at the files any more.
    lib_.probe().faults = testing_support::MsgApiFaults();
    fs_.setPlan({});
    for (AreaEntry& e : entries_)
      while (e.openCount > 0) CloseEntry(e, false, 0);
  }
  // An entry of the test's area list, appended to its end; the fixture
  // owns it, so it outlives the test body and is closed in TearDown.
  AreaEntry& Add(const std::string& tag, std::uint16_t type,
                 const std::string& path, std::uint16_t flags = 0) {
    // MakeArea's result is stored before the link is made, because the previous entry must point
    // at the copy inside the deque.
    entries_.push_back(MakeArea(tag, type, path, flags));
    if (entries_.size() > 1)
      entries_[entries_.size() - 2].next = &entries_.back();
    return entries_.back();
  }
  // Needs at least one Add before it; front() of an empty deque is undefined.
  AreaEntry* Head() { return &entries_.front(); }
  // Fails every call of op on paths containing pathPart with error, or,
  // with failAt beyond reach, only counts them.
  void PlanFault(testing_support::Op op, const std::string& pathPart,
                 platform::Error error, int failAt = 1) {
    fs_.setPlan({op, failAt, true, testing_support::FaultAction::kFail, error,
                 pathPart});
  }
  testing_support::MsgApiProbe& probe() { return lib_.probe(); }

  TempDir dir_;
  // Declared before lib_, which is built on its address: members are constructed in this order and
  // destroyed in reverse, so the file system outlives the library using it.
  testing_support::FaultyFileSystem fs_;
  testing_support::ScopedLibrary lib_;
  // A deque because push_back leaves references to its elements valid; the references Add returns
  // and the next pointers between entries depend on that.
  std::deque<AreaEntry> entries_;
};

// ---- Open and close ------------------------------------------------------

TEST_F(AreaTest, OpensCountedAndClosesAtTheLastClose) {
  const std::string path = CopyFixture("msg/netmail", dir_.file("net"));
  AreaEntry& net = Add("NET", MSG_STORAGE_MSG, path);
  AreaEntry* list = Head();

  // The tag is given in another letter case than the entry's, so this open also goes through the
  // case-insensitive lookup.
  ASSERT_EQ(OpenArea(list, "net", 0), MSG_OK);
  EXPECT_EQ(probe().calls.openArea, 1);
  EXPECT_EQ(Val(net.openCount), 1);
  EXPECT_NE(Val(net.areaHandle), nullptr);
  EXPECT_EQ(TableOf(net), (Table{1, 2, 3, 4, 5}));
  EXPECT_EQ(Val(net.msgCount), 5u);
  EXPECT_EQ(Val(net.currentMsg), 0u);  // no lastread file yet
  EXPECT_EQ(Val(net.wasOpened), 1);

  // A second open rebuilds the table and the count but keeps the position.
  net.currentMsg = 3;
  // Leaves a gap in the file numbers, so that position 6 and file number 9 cannot be mistaken for
  // each other below.
  std::filesystem::copy_file(path + "/2.msg", path + "/9.msg");
  ASSERT_EQ(OpenArea(list, "NET", 0), MSG_OK);
  EXPECT_EQ(probe().calls.openArea, 1);
  EXPECT_EQ(Val(net.openCount), 2);
  EXPECT_EQ(TableOf(net), (Table{1, 2, 3, 4, 5, 9}));
  EXPECT_EQ(Val(net.msgCount), 6u);
  EXPECT_EQ(Val(net.currentMsg), 3u);

  // Every close with the save flag saves; only the last one closes.
  ASSERT_EQ(CloseArea(list, "NET", 1, 0), MSG_OK);
  EXPECT_EQ(probe().calls.closeArea, 0);
  EXPECT_EQ(Val(net.openCount), 1);
  // A *.MSG record holds the current message's file number in its low 16 bits and the highest file
  // number in the high ones. Position 3 is 3.msg and the highest is 9.msg, giving 0x00090003.
  EXPECT_EQ(RecordAt(path + "/LASTREAD", 0), 3u | (9u << 16));
  // Position 6 is the last table slot, 9.msg, so both halves of the next record become 9.
  net.currentMsg = 6;
  ASSERT_EQ(CloseArea(list, "NET", 1, 0), MSG_OK);
  EXPECT_EQ(probe().calls.closeArea, 1);
  EXPECT_EQ(Val(net.openCount), 0);
  EXPECT_EQ(Val(net.areaHandle), nullptr);
  EXPECT_EQ(Val(net.msgNumbers), nullptr);
  EXPECT_EQ(RecordAt(path + "/LASTREAD", 0), 9u | (9u << 16));
  // What the caller may still look at after the close.
  EXPECT_EQ(Val(net.msgCount), 6u);
  EXPECT_EQ(Val(net.currentMsg), 6u);
  EXPECT_EQ(Val(net.wasOpened), 1);

  // A close of an area that is not open changes nothing.
  const Bytes lastread = ReadFileBytes(path + "/LASTREAD");
  // A position that differs from the saved one: if the close went on to save in spite of the zero
  // open count, the file would change.
  net.currentMsg = 2;
  EXPECT_EQ(CloseArea(list, "NET", 1, 0), MSG_OK);
  EXPECT_EQ(Val(net.openCount), 0);
  EXPECT_EQ(probe().calls.closeArea, 1);
  EXPECT_EQ(ReadFileBytes(path + "/LASTREAD"), lastread);
}

// The codes are compared in the order of the opens. The echo flag turns type 1 into 0x81 for
// *.MSG, while Squish passes its storage type 2 with or without the flag. None of the paths exists
// beforehand; OpenArea asks the message base to create the area.
TEST_F(AreaTest, TypeCodeFollowsStorageAndEchoFlag) {
  Add("MSG", MSG_STORAGE_MSG, dir_.file("msg"));
  Add("MSGECHO", MSG_STORAGE_MSG, dir_.file("echo"), echoArea);
  Add("SQ", MSG_STORAGE_SQUISH, dir_.file("sq"));
  Add("SQECHO", MSG_STORAGE_SQUISH, dir_.file("sqecho"), echoArea);
  AreaEntry* list = Head();
  for (const char* tag : {"MSG", "MSGECHO", "SQ", "SQECHO"})
    ASSERT_EQ(OpenArea(list, tag, 0), MSG_OK) << tag;
  EXPECT_EQ(probe().calls.openAreaTypes,
            (std::vector<std::uint16_t>{1, 0x81, 2, 2}));
}

// The lookup comes before anything else, so neither the entry nor the message base is touched. The
// two calls differ in their answer: an open reports the unknown tag, a close counts it as done.
TEST_F(AreaTest, UnknownTagChangesNothing) {
  AreaEntry& a = Add("A", MSG_STORAGE_MSG, dir_.path());
  AreaEntry* list = Head();
  EXPECT_EQ(OpenArea(list, "B", 0), MSG_E_OPEN_TAG);
  EXPECT_EQ(OpenArea(nullptr, "A", 0), MSG_E_OPEN_TAG);
  EXPECT_EQ(CloseArea(list, "B", 1, 0), MSG_OK);
  EXPECT_EQ(probe().calls.openArea, 0);
  EXPECT_EQ(Val(a.openCount), 0);
  EXPECT_EQ(Val(a.wasOpened), 0);
}

TEST_F(AreaTest, RefusedOpenLeavesTheEntryClosed) {
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  // Gives the refused open something to load: if it went on to the lastread step, currentMsg and
  // homeUid would become 2 instead of staying 0.
  WriteLastread(base + ".sql", 0, 2);
  AreaEntry& sq = Add("S", MSG_STORAGE_SQUISH, base);
  AreaEntry* list = Head();
  probe().faults.openArea = 1;
  EXPECT_EQ(OpenArea(list, "S", 0), MSG_E_AREA_OPEN);
  EXPECT_EQ(Val(sq.openCount), 0);
  EXPECT_EQ(Val(sq.areaHandle), nullptr);
  EXPECT_EQ(Val(sq.msgCount), 0u);
  EXPECT_EQ(Val(sq.currentMsg), 0u);
  EXPECT_EQ(Val(sq.homeUid), 0u);
  EXPECT_EQ(Val(sq.wasOpened), 0);

  ASSERT_EQ(OpenArea(list, "S", 0), MSG_OK);  // the next open is the first
  EXPECT_EQ(Val(sq.openCount), 1);
  EXPECT_EQ(Val(sq.msgCount), 5u);
  // The stored UID 2 is also position 2, as the base's UIDs begin 1, 2, 4.
  EXPECT_EQ(Val(sq.currentMsg), 2u);
}

TEST_F(AreaTest, RefusedCloseLeavesTheAreaOpenAfterSaving) {
  const std::string path = CopyFixture("msg/netmail", dir_.file("net"));
  AreaEntry& net = Add("NET", MSG_STORAGE_MSG, path);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "NET", 1), MSG_OK);
  net.currentMsg = 4;
  void* handle = net.areaHandle;
  // Kept to compare by address: the number table is freed only after the message base has accepted
  // the close, so a refusal must leave the very same table in place.
  const std::uint32_t* table = net.msgNumbers;

  probe().faults.closeArea = 1;
  EXPECT_EQ(CloseArea(list, "NET", 1, 1), MSG_E_AREA_CLOSE);
  EXPECT_EQ(Val(net.openCount), 1);
  EXPECT_EQ(Val(net.areaHandle), handle);
  EXPECT_EQ(Val(net.msgNumbers), table);
  // The save runs before the message base is asked to close, so the refusal comes too late to stop
  // it. User 1's record is at bytes 4 to 7: 4.msg of 5.
  EXPECT_EQ(RecordAt(path + "/LASTREAD", 1), 4u | (5u << 16));

  EXPECT_EQ(CloseArea(list, "NET", 0, 1), MSG_OK);
  EXPECT_EQ(Val(net.openCount), 0);
  EXPECT_EQ(Val(net.areaHandle), nullptr);
  // The refused attempt counts too, hence two calls for one area.
  EXPECT_EQ(probe().calls.closeArea, 2);
}

TEST_F(AreaTest, EmptyAreaNeitherReadsNorWritesLastread) {
  std::filesystem::create_directory(dir_.file("emptymsg"));
  AreaEntry& msg = Add("MSG", MSG_STORAGE_MSG, dir_.file("emptymsg"));
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, dir_.file("emptysq"));
  struct Case {
    AreaEntry* area;
    const char* lastread;
  };
  for (const Case& c :
       {Case{&msg, "emptymsg/LASTREAD"}, Case{&sq, "emptysq.sql"}}) {
    SCOPED_TRACE(c.lastread);
    // The failure point is far out of reach, so the plan merely counts operations on the lastread
    // path; expecting zero below shows that neither open nor close even looked for the file.
    PlanFault(testing_support::Op::kAny, c.lastread, platform::Error::kIo,
              1000000);
    c.area->currentMsg = 7;  // stale, from an earlier session
    // The entry itself serves as the list head, which makes the lookup start at it.
    ASSERT_EQ(OpenArea(c.area, c.area->tag, 0), MSG_OK);
    EXPECT_EQ(Val(c.area->msgCount), 0u);
    // OpenArea resets the position whenever the count is 0, as no lastread load will follow to
    // replace the stale 7.
    EXPECT_EQ(Val(c.area->currentMsg), 0u);
    EXPECT_EQ(Val(c.area->msgNumbers), nullptr);
    ASSERT_EQ(CloseArea(c.area, c.area->tag, 1, 0), MSG_OK);
    EXPECT_EQ(fs_.calls(), 0);
    EXPECT_FALSE(FileExists(dir_.file(c.lastread)));
  }
}

// Four threads do 50 open and close pairs each, 200 in all, under their own user index, and save
// on odd rounds. If the count and the handle did not change together under the api mutex, a close
// could release an area another thread had just opened.
TEST_F(AreaTest, ThreadsOpeningAndClosingOneAreaKeepItsCountsExact) {
  const std::string path = CopyFixture("msg/netmail", dir_.file("net"));
  AreaEntry& net = Add("NET", MSG_STORAGE_MSG, path);
  AreaEntry* list = Head();
  std::vector<std::thread> threads;
  // The threads only count failures; the test judges the total after joining them.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (OpenArea(list, "NET", t) != MSG_OK) ++failures;
        if (CloseArea(list, "NET", i % 2, t) != MSG_OK) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Val(net.openCount), 0);
  EXPECT_EQ(Val(net.areaHandle), nullptr);
  EXPECT_EQ(Val(net.msgNumbers), nullptr);
  // How often the count falls to zero depends on scheduling, so no fixed number can be expected.
  // What must hold is that every open reaching the message base was matched by a close.
  EXPECT_EQ(probe().calls.openArea, probe().calls.closeArea);
}

// ---- Closing the library ---------------------------------------------------

TEST_F(AreaTest, CloseApiClosesEachOpenEntryOnceSavingUserZero) {
  const std::string netPath = CopyFixture("msg/netmail", dir_.file("net"));
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  // The list order matters: NET comes before net, so a close by tag would find NET both times and
  // leave the second entry open.
  AreaEntry& net = Add("NET", MSG_STORAGE_MSG, netPath);
  AreaEntry& twice = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry& closed = Add("CLOSED", MSG_STORAGE_MSG, dir_.file("closed"));
  // Same tag as NET but in other case, and after it: closed by itself, not
  // through its tag.
  const std::string otherPath = CopyFixture("msg/echo", dir_.file("echo"));
  AreaEntry& other = Add("net", MSG_STORAGE_MSG, otherPath);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "NET", 3), MSG_OK);
  // Opened twice on purpose: CloseApi closes an entry once however high its count is, so this one
  // must end at 1 with its handle still set.
  ASSERT_EQ(OpenArea(list, "SQ", 3), MSG_OK);
  ASSERT_EQ(OpenArea(list, "SQ", 3), MSG_OK);
  // Passes the entry as its own list head, because from the real head the tag would match NET
  // first.
  ASSERT_EQ(OpenArea(&other, "net", 3), MSG_OK);
  net.currentMsg = 2;
  twice.currentMsg = 3;
  other.currentMsg = 1;

  EXPECT_EQ(CloseApi(list), MSG_OK);
  EXPECT_EQ(probe().calls.closeArea, 2);  // NET and net; SQ only counted down
  EXPECT_EQ(probe().calls.closeApi, 1);
  EXPECT_EQ(OpenedApi(), nullptr);
  EXPECT_EQ(Val(net.openCount), 0);
  EXPECT_EQ(Val(other.openCount), 0);
  // The area outlives the closed library here; TearDown gives back this last open through the
  // entry's own handle.
  EXPECT_EQ(Val(twice.openCount), 1);
  EXPECT_NE(Val(twice.areaHandle), nullptr);
  EXPECT_EQ(Val(closed.openCount), 0);
  // CloseApi skips entries without a handle, so this area was never opened and nothing was created
  // on its path.
  EXPECT_FALSE(FileExists(dir_.file("closed")));
  // The areas were opened for user 3, yet the records are user 0's, the index CloseApi saves
  // under. Position 2 is 2.msg and the highest file is 5.msg.
  EXPECT_EQ(RecordAt(netPath + "/LASTREAD", 0), 2u | (5u << 16));
  EXPECT_EQ(RecordAt(base + ".sql", 0), 4u);  // position 3 is UID 4
  // This area starts at 2.msg, so position 1 stores file number 2, with 8 as the highest.
  EXPECT_EQ(RecordAt(otherPath + "/LASTREAD", 0), 2u | (8u << 16));
}

TEST_F(AreaTest, CloseApiWithoutAreasAndWhenTheLibraryRefuses) {
  const std::string path = CopyFixture("msg/netmail", dir_.file("net"));
  AreaEntry& net = Add("NET", MSG_STORAGE_MSG, path);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "NET", 0), MSG_OK);

  probe().faults.closeApi = 1;
  // The areas are closed first and the library last, so the refusal is returned with the areas
  // already released.
  EXPECT_EQ(CloseApi(list), MSG_E_API);
  EXPECT_EQ(Val(net.openCount), 0);  // the areas are closed all the same
  EXPECT_NE(OpenedApi(), nullptr);
  // Still usable: the mutex and the library are there.
  ASSERT_EQ(OpenArea(list, "NET", 0), MSG_OK);
  ASSERT_EQ(CloseArea(list, "NET", 0, 0), MSG_OK);

  // With a null list there are no areas to walk and just the library is closed. The call count of
  // 2 below includes the refused attempt.
  EXPECT_EQ(CloseApi(nullptr), MSG_OK);
  EXPECT_EQ(probe().calls.closeApi, 2);
  EXPECT_EQ(OpenedApi(), nullptr);
}

// ---- Lastread positions
// ------------------------------------------------------

TEST_F(AreaTest, MsgLastreadOfUserThreeIsSixteenBytesAndLoadsBack) {
  const std::string path = CopyFixture("msg/echo", dir_.file("echo"));
  AreaEntry& echo = Add("ECHO", MSG_STORAGE_MSG, path, echoArea);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "ECHO", 3), MSG_OK);
  EXPECT_EQ(Val(echo.currentMsg), 0u);
  EXPECT_EQ(Val(echo.homeUid), 0u);
  EXPECT_FALSE(FileExists(path + "/LASTREAD"));
  echo.currentMsg = 4;  // 5.msg of 2.msg..8.msg
  ASSERT_EQ(CloseArea(list, "ECHO", 1, 3), MSG_OK);
  // User 3's record starts at byte 12. The 12 bytes before it, for users 0 to 2, are zeros; then
  // come file number 5 and highest number 8, low byte first.
  EXPECT_EQ(ReadFileBytes(path + "/LASTREAD"),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 8, 0}));

  // Cleared so that the 4 seen after the next open can come only from the file.
  echo.currentMsg = 0;
  ASSERT_EQ(OpenArea(list, "ECHO", 3), MSG_OK);
  EXPECT_EQ(Val(echo.currentMsg), 4u);
  EXPECT_EQ(Val(echo.homeUid), 5u);
  // homeUid holds the file number 5, while QueryHomeMsg answers with the message number it has
  // now, position 4.
  EXPECT_EQ(QueryHomeMsg(list, "echo"), 4u);
}

TEST_F(AreaTest, MsgLastreadInAnotherCaseIsLoadedAndSavedInPlace) {
  const std::string path = CopyFixture("msg/echo", dir_.file("echo"));
  // "LastRead" sorts before "lastread": it is the file.
  WriteLastread(path + "/LastRead", 0, 5);
  WriteLastread(path + "/lastread", 0, 7);
  AreaEntry& echo = Add("ECHO", MSG_STORAGE_MSG, path, echoArea);
  ASSERT_EQ(OpenArea(Head(), "ECHO", 0), MSG_OK);
  // The file that does not count holds 7, which would have loaded as position 6.
  EXPECT_EQ(Val(echo.currentMsg), 4u);  // 5.msg of 2.msg..8.msg
  echo.currentMsg = 2;
  ASSERT_EQ(CloseArea(Head(), "ECHO", 1, 0), MSG_OK);
  // Position 2 is 3.msg and the highest file is 8.msg. The save goes to the file the load found
  // and adds no LASTREAD beside it.
  EXPECT_EQ(ReadFileBytes(path + "/LastRead"), (Bytes{3, 0, 8, 0}));
  EXPECT_FALSE(FileExists(path + "/LASTREAD"));
}

// A stored UID is matched exactly or else to the next lower one, so a reader whose message was
// killed resumes just before the gap: among UIDs 1, 2, 4, 5, 6 a stored 3 gives UID 2, position 2.
// With nothing below it the position is 0. For *.MSG only the low 16 bits take part.
TEST_F(AreaTest, StoredUidLoadsAsItsMessageOrTheNearestBelow) {
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  const std::string path = CopyFixture("msg/echo", dir_.file("echo"));
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry& msg = Add("MSG", MSG_STORAGE_MSG, path);
  struct Case {
    AreaEntry* area;
    std::string file;
    std::uint32_t stored;
    std::uint32_t current;
  };
  const Case cases[] = {
      {&sq, base + ".sql", 4, 3},   // UIDs 1,2,4,5,6
      {&sq, base + ".sql", 3, 2},   // 3 was killed
      {&sq, base + ".sql", 99, 5},  // above every UID
      {&sq, base + ".sql", 0, 0},
      {&msg, path + "/LASTREAD", 1, 0},  // below every file number (2..8)
      {&msg, path + "/LASTREAD", 5, 4},
      {&msg, path + "/LASTREAD", 5 | (8u << 16), 4},
      {&msg, path + "/LASTREAD", 5 | (0xFFFFu << 16), 4},  // stale high word
      {&msg, path + "/LASTREAD", 9, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.stored));
    WriteLastread(c.file, 2, c.stored);
    // A position no case expects, so an open that left the field untouched would be noticed, above
    // all in the cases that expect 0.
    c.area->currentMsg = 77;
    ASSERT_EQ(OpenArea(c.area, c.area->tag, 2), MSG_OK);
    EXPECT_EQ(Val(c.area->currentMsg), c.current);
    // Closes without saving, so the record stays as the case wrote it.
    ASSERT_EQ(CloseArea(c.area, c.area->tag, 0, 2), MSG_OK);
  }
}

// Upper-case letters have lower byte values than lower-case ones, so "SQL" and "Sql" both come
// before "sql" and win when two files exist. The last case has no lastread file at all and stays
// at position 0.
TEST_F(AreaTest, SquishOpenLoadsTheLastreadFileInTheCaseItIsStored) {
  // The open's own look at the directory names the file: the first spelling
  // by byte value, or the base's own case when there is none.
  struct Case {
    std::vector<std::string> extensions;  // the one that counts first
    std::uint32_t current;
  };
  const Case cases[] = {
      {{"sql"}, 3},        {{"SQL"}, 3},        {{"Sql"}, 3},
      {{"SQL", "sql"}, 3}, {{"Sql", "sql"}, 3}, {{}, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extensions));
    // A new tag and base name for every round, so that lastread files of earlier cases cannot be
    // picked up.
    const std::string tag = "S" + std::to_string(round++);
    const std::string base = CopySquishFixture("squish/small", dir_.file(tag));
    bool first = true;
    for (const std::string& extension : c.extensions) {
      // UID 4 is at position 3; UID 2, in a file that does not count, at 2.
      WriteLastread(base + "." + extension, 0, first ? 4u : 2u);
      first = false;
    }
    AreaEntry& sq = Add(tag, MSG_STORAGE_SQUISH, base);
    ASSERT_EQ(OpenArea(Head(), tag.c_str(), 0), MSG_OK);
    EXPECT_EQ(Val(sq.currentMsg), c.current);
    ASSERT_EQ(CloseArea(Head(), tag.c_str(), 0, 0), MSG_OK);
  }
}

TEST_F(AreaTest, HomeUidIsTheFirstNonzeroRecordFound) {
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry* list = Head();
  EXPECT_EQ(QueryHomeMsg(list, "SQ"), 0u);  // never opened

  ASSERT_EQ(OpenArea(list, "SQ", 0), MSG_OK);  // no .sql: nothing found
  EXPECT_EQ(Val(sq.homeUid), 0u);
  EXPECT_EQ(QueryHomeMsg(list, "SQ"), 0u);
  // The save at the next close writes UID 5 to the file but leaves homeUid at 0; the field is
  // filled by a load that finds a nonzero record.
  sq.currentMsg = 4;  // UID 5
  ASSERT_EQ(CloseArea(list, "SQ", 1, 0), MSG_OK);
  EXPECT_EQ(QueryHomeMsg(list, "SQ"), 0u);  // closed

  ASSERT_EQ(OpenArea(list, "SQ", 0), MSG_OK);
  EXPECT_EQ(Val(sq.homeUid), 5u);
  EXPECT_EQ(QueryHomeMsg(list, "SQ"), 4u);
  // Stores UID 1 over the 5. The next open loads it as the position, but homeUid is already set
  // and keeps the 5, so position and home message now differ.
  sq.currentMsg = 1;
  ASSERT_EQ(CloseArea(list, "SQ", 1, 0), MSG_OK);
  EXPECT_EQ(RecordAt(base + ".sql", 0), 1u);

  ASSERT_EQ(OpenArea(list, "SQ", 0), MSG_OK);
  EXPECT_EQ(Val(sq.currentMsg), 1u);
  EXPECT_EQ(Val(sq.homeUid), 5u);  // kept across close and open
  EXPECT_EQ(QueryHomeMsg(list, "SQ"), 4u);
  // Arguments that match no entry give 0, the same answer as an area without a home message.
  EXPECT_EQ(QueryHomeMsg(list, ""), 0u);
  EXPECT_EQ(QueryHomeMsg(list, nullptr), 0u);
  EXPECT_EQ(QueryHomeMsg(nullptr, "SQ"), 0u);
  EXPECT_EQ(QueryHomeMsg(list, "OTHER"), 0u);
}

TEST_F(AreaTest, RecordAtFourTimesUserIndexForBothKinds) {
  const std::string base = CopySquishFixture("squish/reuse", dir_.file("r"));
  const std::string path = CopyFixture("msg/netmail-tossed", dir_.file("nt"));
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry& msg = Add("MSG", MSG_STORAGE_MSG, path);
  for (AreaEntry* e : {&sq, &msg}) {
    const bool squish = e == &sq;
    const std::string file = squish ? base + ".sql" : path + "/LASTREAD";
    // User 1's record lies between those of users 0 and 2, so a save with a wrong offset or width
    // would damage this pattern.
    WriteLastread(file, 1, 0x55555555u);  // another user's record
    // User 5 goes first: the file is 8 bytes long and the record belongs at byte 20, so that save
    // has to extend it. Users 0 and 2 then write inside the existing file.
    for (std::int32_t user : {5, 0, 2}) {
      SCOPED_TRACE(std::string(e->tag) + " user " + std::to_string(user));
      ASSERT_EQ(OpenArea(e, e->tag, user), MSG_OK);
      // Gives users 5, 0 and 2 the positions 3, 2 and 4, all different, so reading another user's
      // record would show.
      const std::uint32_t position = static_cast<std::uint32_t>(user) % 4 + 2;
      e->currentMsg = position;
      const std::uint32_t uid = EntryMsgnToUid(*e, position);
      ASSERT_NE(uid, 0u);
      ASSERT_EQ(CloseArea(e, e->tag, 1, user), MSG_OK);
      // Squish: the UID. *.MSG: file number, highest file number (6.msg).
      EXPECT_EQ(RecordAt(file, user), squish ? uid : uid | (6u << 16));
      EXPECT_EQ(RecordAt(file, 1), 0x55555555u);

      // Cleared so that the reopened area has to take the position from the file.
      e->currentMsg = 0;
      ASSERT_EQ(OpenArea(e, e->tag, user), MSG_OK);
      EXPECT_EQ(Val(e->currentMsg), position);
      ASSERT_EQ(CloseArea(e, e->tag, 0, user), MSG_OK);
    }
  }
}

TEST_F(AreaTest, RefusedLastreadLeavesPositionAndFileAlone) {
  const std::string path = CopyFixture("msg/netmail", dir_.file("net"));
  WriteLastread(path + "/LASTREAD", 0, 3);
  const Bytes before = ReadFileBytes(path + "/LASTREAD");
  AreaEntry& net = Add("NET", MSG_STORAGE_MSG, path);
  AreaEntry* list = Head();
  for (platform::Error refusal :
       {platform::Error::kAccess, platform::Error::kNoHandles}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    // The fault hits opens of the lastread file alone, so the area itself opens and closes
    // normally while both the load and the save are refused.
    PlanFault(testing_support::Op::kOpen, "LASTREAD", refusal);
    net.currentMsg = 0;
    ASSERT_EQ(OpenArea(list, "NET", 0), MSG_OK);
    EXPECT_EQ(Val(net.currentMsg), 0u);
    EXPECT_EQ(Val(net.homeUid), 0u);
    net.currentMsg = 5;
    // A failed save is not reported: CloseEntry does not look at the result of SaveLastread, and
    // the close still returns OK.
    ASSERT_EQ(CloseArea(list, "NET", 1, 0), MSG_OK);
    EXPECT_TRUE(fs_.fired());
    EXPECT_EQ(ReadFileBytes(path + "/LASTREAD"), before);
  }
  // With the plan cleared, the same file loads as 3, which shows that the zeros above came from
  // the refusals and not from the record.
  fs_.setPlan({});
  ASSERT_EQ(OpenArea(list, "NET", 0), MSG_OK);
  EXPECT_EQ(Val(net.currentMsg), 3u);
  EXPECT_EQ(Val(net.homeUid), 3u);
}

TEST_F(AreaTest, SquishSaveThatCannotReadTheBaseKeepsTheRecord) {
  // The current message's UID cannot be read at close: the user's stored
  // position must survive, not become "no message".
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "SQ", 0), MSG_OK);
  const std::uint32_t uid = EntryMsgnToUid(sq, 2);
  ASSERT_NE(uid, 0u);
  sq.currentMsg = 2;
  ASSERT_EQ(CloseArea(list, "SQ", 1, 0), MSG_OK);
  // Puts a known nonzero record in place, so the later check can tell a kept record from one
  // overwritten with 0 or with the UID of position 3.
  ASSERT_EQ(RecordAt(base + ".sql", 0), uid);

  ASSERT_EQ(OpenArea(list, "SQ", 0), MSG_OK);
  ASSERT_EQ(Val(sq.currentMsg), 2u);
  sq.currentMsg = 3;
  // Planned after the open and the change of position, so the first read to fail is one made by
  // the close.
  fs_.setPlan(testing_support::FailAt(testing_support::Op::kRead, 1, true));
  // The result is not checked: the test asks only about the record, and TearDown closes the area
  // should it still be open.
  CloseArea(list, "SQ", 1, 0);
  fs_.setPlan({});
  EXPECT_EQ(RecordAt(base + ".sql", 0), uid);
}

TEST_F(AreaTest, SaveOutOfMemoryStillClosesAndCloseApiGoesOn) {
  // A save that fails for want of memory is a failed save, which closing
  // does not act on: the area still closes, and so does every other one.
  const std::string a = CopySquishFixture("squish/small", dir_.file("a"));
  const std::string b = CopySquishFixture("squish/small", dir_.file("b"));
  AreaEntry& first = Add("A", MSG_STORAGE_SQUISH, a);
  AreaEntry& second = Add("B", MSG_STORAGE_SQUISH, b);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "A", 0), MSG_OK);
  first.currentMsg = 1;
  // The fault is given as an absolute call number: the conversions made so far plus one is the
  // next one, which the save makes to turn position 1 into a UID.
  probe().faults.convertNoMemory = probe().calls.convert + 1;
  EXPECT_EQ(CloseArea(list, "A", 1, 0), MSG_OK);
  EXPECT_EQ(Val(first.openCount), 0);
  EXPECT_EQ(Val(first.areaHandle), nullptr);

  ASSERT_EQ(OpenArea(list, "A", 0), MSG_OK);
  ASSERT_EQ(OpenArea(list, "B", 0), MSG_OK);
  first.currentMsg = 1;
  second.currentMsg = 1;
  // Aimed at the first conversion in CloseApi, A's save, so that B still has to be closed after
  // the failure.
  probe().faults.convertNoMemory = probe().calls.convert + 1;
  EXPECT_EQ(CloseApi(list), MSG_OK);
  EXPECT_EQ(Val(first.areaHandle), nullptr);
  EXPECT_EQ(Val(second.areaHandle), nullptr);
  EXPECT_EQ(OpenedApi(), nullptr);
  ASSERT_EQ(OpenApi("2:240/10"), MSG_OK);  // for the fixture's TearDown
}

// User -1 would put the record at offset -4. The file holds a valid record for user 0, so an index
// treated as 0 would load position 2 on open and overwrite the record on close.
TEST_F(AreaTest, NegativeUserIndexNeitherLoadsNorSaves) {
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  WriteLastread(base + ".sql", 0, 2);
  const Bytes before = ReadFileBytes(base + ".sql");
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "SQ", -1), MSG_OK);
  EXPECT_EQ(Val(sq.currentMsg), 0u);
  sq.currentMsg = 3;
  ASSERT_EQ(CloseArea(list, "SQ", 1, -1), MSG_OK);
  EXPECT_EQ(ReadFileBytes(base + ".sql"), before);
}

// ---- Numbers and UIDs on open areas
// -------------------------------------------

TEST_F(AreaTest, MsgConversionsUseTheTable) {
  const std::string path = dir_.file("area");
  std::filesystem::create_directory(path);
  const std::string message = testing_support::FixturePath("msg/netmail/1.msg");
  // Copied out of order and with names that must not count: README has no number and 0 is not a
  // message number. The table has to come out sorted by value as 1, 3, 10.
  for (const char* name : {"10.MSG", "1.MSG", "3.MSG", "README.MSG", "0.MSG"})
    std::filesystem::copy_file(message, path + "/" + name);
  AreaEntry& a = Add("A", MSG_STORAGE_MSG, path);
  AreaEntry* list = Head();
  // A closed *.MSG area has no number table, so both conversions answer 0, as they do again after
  // the close at the end.
  EXPECT_EQ(UidToMsgn(list, "A", 3, 0), 0u);  // closed
  EXPECT_EQ(MsgnToUid(list, "A", 1), 0u);
  ASSERT_EQ(OpenArea(list, "A", 0), MSG_OK);
  ASSERT_EQ(TableOf(a), (Table{1, 3, 10}));

  struct Case {
    std::uint32_t uid, exact, nearest;
  };
  // UID 5 lies between files 3 and 10: the exact search finds nothing, the other one falls back to
  // 3.msg, position 2. UID 11 falls back to the last position and 0 has nothing below it.
  for (const Case& c : {Case{3, 2, 2}, Case{5, 0, 2}, Case{11, 0, 3},
                        Case{0, 0, 0}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.uid);
    // The last argument selects the search: nonzero accepts an exact match only, 0 also takes the
    // nearest lower UID.
    EXPECT_EQ(UidToMsgn(list, "a", c.uid, 1), c.exact);
    EXPECT_EQ(UidToMsgn(list, "a", c.uid, 0), c.nearest);
  }
  EXPECT_EQ(MsgnToUid(list, "A", 3), 10u);
  EXPECT_EQ(MsgnToUid(list, "A", 1), 1u);
  EXPECT_EQ(MsgnToUid(list, "A", 0), 0u);
  // Positions run from 1 to 3, so 0 and 4 are both outside the table and give 0 instead of a
  // neighbour.
  EXPECT_EQ(MsgnToUid(list, "A", 4), 0u);
  EXPECT_EQ(MsgnToUid(list, "B", 1), 0u);
  EXPECT_EQ(UidToMsgn(list, "B", 1, 0), 0u);

  ASSERT_EQ(CloseArea(list, "A", 0, 0), MSG_OK);
  EXPECT_EQ(UidToMsgn(list, "A", 3, 0), 0u);
  EXPECT_EQ(MsgnToUid(list, "A", 3), 0u);
}

TEST_F(AreaTest, MsgOpenListsTheDirectoryOnceForCountAndTable) {
  const std::string path = dir_.file("area");
  std::filesystem::create_directory(path);
  const std::string message = testing_support::FixturePath("msg/netmail/1.msg");
  // Both cases of the extension count as messages; note.txt does not, which makes three.
  for (const char* name : {"2.msg", "3.MSG", "5.msg", "note.txt"})
    std::filesystem::copy_file(message, path + "/" + name);
  AreaEntry& a = Add("A", MSG_STORAGE_MSG, path);
  // Long after the directory's last change: no look doubts the first.
  lib_.clock().seconds = static_cast<std::uint32_t>(std::time(nullptr) + 3600);
  // Nothing fails; only the reads of the area (its listings: opening reads
  // no message) are counted. One listing serves count, table and the search
  // for a LASTREAD file in any letter case.
  PlanFault(testing_support::Op::kRead, path, platform::Error::kIo, 1000);
  // A first open, so OpenArea takes the path that builds the table from the look at the directory
  // the message base has just had. A later open would look again.
  ASSERT_EQ(OpenArea(Head(), "A", 0), MSG_OK);
  EXPECT_EQ(fs_.calls(), 1);
  EXPECT_EQ(Val(a.msgCount), 3u);
  EXPECT_EQ(TableOf(a), (Table{2, 3, 5}));
}

TEST_F(AreaTest, SquishConversionsReachTheMessageBase) {
  const std::string base = CopySquishFixture("squish/small", dir_.file("s"));
  AreaEntry& sq = Add("SQ", MSG_STORAGE_SQUISH, base);
  AreaEntry* list = Head();
  ASSERT_EQ(OpenArea(list, "SQ", 0), MSG_OK);
  // Squish areas keep no number table in the entry; the conversions below therefore have to go
  // through the area handle.
  EXPECT_EQ(Val(sq.msgNumbers), nullptr);
  // UID 3 is missing, so from position 3 on the UID is one higher than the position and a
  // conversion that just returned its input would fail.
  const std::uint32_t uids[] = {1, 2, 4, 5, 6};
  for (std::uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(MsgnToUid(list, "SQ", n), uids[n - 1]);
    EXPECT_EQ(UidToMsgn(list, "SQ", uids[n - 1], 1), n);
  }
  EXPECT_EQ(MsgnToUid(list, "SQ", 0), 0u);
  // The gap tells the two searches apart: exact gives 0, nearest gives UID 2 at position 2. UID 7,
  // above the highest, falls back to position 5.
  EXPECT_EQ(UidToMsgn(list, "SQ", 3, 1), 0u);
  EXPECT_EQ(UidToMsgn(list, "SQ", 3, 0), 2u);
  EXPECT_EQ(UidToMsgn(list, "SQ", 7, 0), 5u);
  EXPECT_EQ(UidToMsgn(list, "SQ", 0, 0), 0u);
}

}  // namespace
}  // namespace core
