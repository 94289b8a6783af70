// A disk that is really full (a small tmpfs of the test's own) under every
// write the library makes: each write reports its failure, and afterwards
// the base opens with every earlier message and record as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/lastread.h"
#include "ftnmsg.h"
#include "msgbase/msgbase.h"
#include "platform/fields.h"
#include "testing/base_snapshot.h"
#include "testing/packed.h"
#include "testing/read_support.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::OpenedArea;
using testing_support::SmallDisk;
using testing_support::SnapshotArea;
using testing_support::StorageKind;
using testing_support::Val;

// 256 * 1024 = 262144 bytes: room for the three short messages, and for one long text of about
// 11000 bytes once the filler is gone.
constexpr std::size_t kDiskBytes = 256 * 1024;

// The checks for a msgCount of 3 in the tests below depend on this list's length. Only the first
// message carries a control line. In its literal the escape \x01 ends at M because M is no hex
// digit; a letter from A to F there would be swallowed into the escape.
std::vector<testing_support::StoredMessage> ThreeMessages() {
  return {testing_support::MakeStored("One", "first", "\x01MSGID: 2:5020/1 1",
                                      "first text\r"),
          testing_support::MakeStored("Two", "second", "", "second text\r"),
          testing_support::MakeStored("Three", "third", "", "third text\r")};
}

using Record = testing_support::TextRecord;

MsgHeader NewHeader(const std::string& subject) {
  // Value-initialisation zeroes the fields not set below, such as the attributes, the binary dates
  // and the reply links, so no stack garbage reaches the base.
  MsgHeader h{};
  platform::CopyField(h.from, "Anne Smith");
  platform::CopyField(h.to, "John Smith");
  platform::CopyField(h.subject, subject);
  h.orig = NetAddr{2, 5020, 1, 0};
  h.dest = NetAddr{2, 5020, 2, 0};
  platform::CopyField(h.dateText, "05 Mar 24  13:07:22");
  return h;
}

// Text that needs many new blocks wherever it goes.
std::string LongText() {
  // One line is 28 bytes with its newline. After 392 lines the size is 10976, still under 11000,
  // so a 393rd is added and the text ends at 11004 bytes.
  std::string text;
  while (text.size() < 11000) text += "a line of the long new text\n";
  return text;
}

// The temporary files a writer left in dir (a *.MSG area's directory).
std::vector<std::string> LeftTemporaries(const std::string& dir) {
  std::vector<std::string> left;
  // A missing directory counts as having no leftovers, so the listing is never asked for a path
  // that does not exist.
  if (!testing_support::FileExists(dir)) return left;
  // rfind with start position 0 can only match at the beginning, which makes the test below a
  // prefix test: ".ftnmsg-1" is collected, "a.ftnmsg-1" is not.
  for (const std::string& name : testing_support::ListDirectory(dir))
    if (name.rfind(".ftnmsg-", 0) == 0) left.push_back(name);
  return left;
}

// For an area at "x/area" this gives "x/area.jlr" for JAM, "x/area.sql" for Squish and
// "x/area/lastread" otherwise, since a *.MSG area is itself a directory.
std::string LastreadFile(const StorageKind& kind, const std::string& path) {
  if (kind.storageType == MSG_STORAGE_JAM) return path + ".jlr";
  return kind.storageType == MSG_STORAGE_SQUISH ? path + ".sql"
                                                : path + "/lastread";
}

// Opens the API before each test body and closes it afterwards. googletest runs TearDown even when
// the ASSERT in SetUp fails, so the close is not skipped.
class FullDisk : public testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }
  void TearDown() override { core::CloseMsgApi(); }
};

// Saves a lastread record on a full disk and then compares both the messages and the record file,
// byte for byte, with their state before the attempt.
TEST_P(FullDisk, LastreadSaveFailsAndKeepsEveryRecord) {
  // Saving needs a new block: the file's first (no lastread yet) or one
  // far past its end (a high user index).
  struct Case {
    const char* name;
    bool fileBefore;
    std::int32_t user;
  } cases[] = {{"new file", false, 0}, {"record past the end", true, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A JAM record goes at the end of its file whatever the user index:
    // only the new file needs a new block.
    if (c.fileBefore && GetParam().storageType == MSG_STORAGE_JAM) continue;
    // A new disk per case keeps the filler and files of one case from affecting the next.
    SmallDisk disk(kDiskBytes);
    FTNMSG_REQUIRE_SMALL_DISK(disk);
    const std::string path = GetParam().areaPath(disk.path(), "area");
    ASSERT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(false),
                                               ThreeMessages()));
    std::vector<std::string> before;
    ASSERT_TRUE(SnapshotArea(path, GetParam().typeCode(false), &before));
    const std::string lastread = LastreadFile(GetParam(), path);
    // Writes a record for user 0 while there is still space. The inner scope ends the area's life
    // before the file's bytes are read below, so the comparison starts from a file no longer in
    // use.
    if (c.fileBefore) {
      OpenedArea area("AREA", path, GetParam().storageType, false);
      ASSERT_EQ(area.openResult(), MSG_OK);
      area.entry().currentMsg = 2;
      ASSERT_EQ(core::SaveLastread(area.entry(), 0), MSG_OK);
    }
    const std::vector<unsigned char> recordsBefore =
        c.fileBefore ? testing_support::ReadFileBytes(lastread)
                     : std::vector<unsigned char>{};

    // Filled only after the snapshot and record bytes are taken; the open that follows has to
    // succeed without free space.
    disk.fill();
    {
      OpenedArea area("AREA", path, GetParam().storageType, false);
      ASSERT_EQ(area.openResult(), MSG_OK);
      // Differs from the 2 stored earlier, so an overwritten record would show in the byte
      // comparison.
      area.entry().currentMsg = 3;
      EXPECT_NE(core::SaveLastread(area.entry(), c.user), MSG_OK);
      // Closing still closes, whatever the save gave.
      EXPECT_EQ(MSG_CloseArea(area.list(), area.tag(), 1, c.user), MSG_OK);
      // openCount lies at an odd offset in the packed entry (3 * 8 + 515 = 539 with 8-byte
      // pointers), and the gtest macros take their arguments by reference, hence Val.
      EXPECT_EQ(Val(area.entry().openCount), 0);
    }
    // Space comes back before the checks, so a failure in them points to damaged data and not to
    // the full disk.
    disk.release();

    std::vector<std::string> after;
    EXPECT_TRUE(SnapshotArea(path, GetParam().typeCode(false), &after));
    EXPECT_EQ(after, before);
    if (c.fileBefore) {
      EXPECT_EQ(testing_support::ReadFileBytes(lastread), recordsBefore);
    } else if (testing_support::FileExists(lastread)) {
      // An empty file may stay; it holds no record to misread.
      EXPECT_TRUE(testing_support::ReadFileBytes(lastread).empty());
    }
    OpenedArea again("AREA", path, GetParam().storageType, false);
    EXPECT_EQ(again.openResult(), MSG_OK);
    EXPECT_EQ(Val(again.entry().msgCount), 3u);
  }
}

// Tries to store a text of 11004 bytes as a new message and as a replacement for message 2. After
// either failure the three old messages must read as before.
TEST_P(FullDisk, AddAndChangeFailAndKeepEveryEarlierMessage) {
  enum class Op { kAdd, kChange };
  for (Op op : {Op::kAdd, Op::kChange}) {
    SCOPED_TRACE(op == Op::kAdd ? "add" : "change");
    SmallDisk disk(kDiskBytes);
    FTNMSG_REQUIRE_SMALL_DISK(disk);
    const std::string path = GetParam().areaPath(disk.path(), "area");
    ASSERT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(false),
                                               ThreeMessages()));
    std::vector<std::string> before;
    ASSERT_TRUE(SnapshotArea(path, GetParam().typeCode(false), &before));

    disk.fill();
    {
      OpenedArea area("AREA", path, GetParam().storageType, false);
      ASSERT_EQ(area.openResult(), MSG_OK);
      Record r(LongText());
      MsgHeader h = NewHeader("does not fit");
      std::int32_t rc = MSG_OK;
      if (op == Op::kAdd) {
        rc =
            MSG_AddMessage(&r.m, &h, area.list(), area.tag(), nullptr, nullptr);
        // The count in the open entry must not have been raised for a message that was not stored.
        EXPECT_EQ(Val(area.entry().msgCount), 3u);
      } else {
        // Reads message 2 only for its header, which the change needs; the text is freed at once
        // because the long record replaces it.
        FtnMessage read{};
        MsgHeader current{};
        ASSERT_EQ(MSG_ReadNum(&read, &current, area.list(), area.tag(), 2),
                  MSG_OK);
        testing_support::FreeRecord(read);
        // MSG_ChangeMessage takes no number, so the message to change is set through the entry.
        area.entry().currentMsg = 2;
        rc = MSG_ChangeMessage(&r.m, &current, area.list(), area.tag(), nullptr,
                               nullptr);
      }
      // Space can run out while the new file or block is being made or while it is being filled,
      // so either code passes; rc is printed if neither fits.
      EXPECT_TRUE(rc == MSG_E_CREATE || rc == MSG_E_WRITE) << rc;
    }
    disk.release();

    std::vector<std::string> after;
    EXPECT_TRUE(SnapshotArea(path, GetParam().typeCode(false), &after));
    EXPECT_EQ(after, before);
    // Limited to the *.MSG kind because there path is a directory that can be listed for
    // temporaries.
    if (GetParam().storageType == MSG_STORAGE_MSG) {
      EXPECT_EQ(LeftTemporaries(path), std::vector<std::string>{});
    }
    // With the space back, the same store goes through and reads back.
    OpenedArea again("AREA", path, GetParam().storageType, false);
    ASSERT_EQ(again.openResult(), MSG_OK);
    // Runs after the change case as well: the failed change left three messages, so both cases end
    // with 3 + 1 = 4.
    Record r(LongText());
    MsgHeader h = NewHeader("fits now");
    EXPECT_EQ(
        MSG_AddMessage(&r.m, &h, again.list(), again.tag(), nullptr, nullptr),
        MSG_OK);
    std::vector<std::string> now;
    EXPECT_TRUE(SnapshotArea(path, GetParam().typeCode(false), &now));
    EXPECT_EQ(now.size(), before.size() + 1);
  }
}

// Only the destination is on the full disk. The source lives in an ordinary temporary directory,
// so reading it cannot be what fails. Its text is 11000 letters and a carriage return, 11001
// bytes.
TEST_P(FullDisk, CopyIntoAFullAreaFailsAndKeepsItsMessages) {
  SmallDisk disk(kDiskBytes);
  FTNMSG_REQUIRE_SMALL_DISK(disk);
  testing_support::TempDir elsewhere;
  const std::string source = GetParam().areaPath(elsewhere.path(), "source");
  const std::string dest = GetParam().areaPath(disk.path(), "dest");
  ASSERT_TRUE(testing_support::StoreMessages(
      source, GetParam().typeCode(false),
      {testing_support::MakeStored("Far", "to copy", "",
                                   std::string(11000, 'c') + "\r")}));
  ASSERT_TRUE(testing_support::StoreMessages(dest, GetParam().typeCode(false),
                                             ThreeMessages()));
  std::vector<std::string> before;
  ASSERT_TRUE(SnapshotArea(dest, GetParam().typeCode(false), &before));
  disk.fill();
  {
    OpenedArea from("SOURCE", source, GetParam().storageType, false);
    OpenedArea to("DEST", dest, GetParam().storageType, false);
    ASSERT_EQ(from.openResult(), MSG_OK);
    ASSERT_EQ(to.openResult(), MSG_OK);
    // MSG_CopyMessage searches one list for the destination tag, so the two separate entries are
    // chained for the call.
    from.entry().next = &to.entry();
    FtnMessage m{};
    MsgHeader h{};
    ASSERT_EQ(MSG_ReadNum(&m, &h, from.list(), from.tag(), 1), MSG_OK);
    const std::int32_t rc = MSG_CopyMessage(&m, &h, from.list(), to.tag());
    testing_support::FreeRecord(m);
    EXPECT_TRUE(rc == MSG_E_CREATE || rc == MSG_E_WRITE) << rc;
    EXPECT_EQ(Val(to.entry().msgCount), 3u);
    // to is destroyed before from, being declared later; without this reset the first entry would
    // still point at an entry that no longer exists.
    from.entry().next = nullptr;
  }
  disk.release();
  std::vector<std::string> after;
  EXPECT_TRUE(SnapshotArea(dest, GetParam().typeCode(false), &after));
  EXPECT_EQ(after, before);
  if (GetParam().storageType == MSG_STORAGE_MSG) {
    EXPECT_EQ(LeftTemporaries(dest), std::vector<std::string>{});
  }
}

// Three tests times three storage kinds gives nine test runs, with KindName supplying the suffix
// that tells them apart.
INSTANTIATE_TEST_SUITE_P(Kinds, FullDisk,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace

namespace {

// A plain TEST without the fixture, so it opens and closes the API itself. It accepts success or a
// write error, but in both cases demands the same snapshot as before the run.
TEST(FullDiskRenumber, EndsWithEveryMessageInItsOrder) {
  // Renaming needs no new block, so a run may go through on a full disk;
  // whatever it gives, every message is there, in its old order, once, and
  // the area opens.
  SmallDisk disk(kDiskBytes);
  FTNMSG_REQUIRE_SMALL_DISK(disk);
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  const std::string path = disk.file("area");
  std::vector<testing_support::StoredMessage> messages;
  for (int i = 0; i < 6; ++i)
    messages.push_back(testing_support::MakeStored(
        "From", "message " + std::to_string(i), "", "text\r"));
  ASSERT_TRUE(
      testing_support::StoreMessages(path, msgbase::kTypeMsg, messages));
  // Two of the six messages go, leaving four and giving the renumbering gaps to close.
  ASSERT_TRUE(testing_support::KillStoredMessage(path, msgbase::kTypeMsg, 3));
  ASSERT_TRUE(testing_support::KillStoredMessage(path, msgbase::kTypeMsg, 5));
  std::vector<std::string> before;
  ASSERT_TRUE(SnapshotArea(path, msgbase::kTypeMsg, &before));
  disk.fill();
  {
    OpenedArea area("AREA", path, MSG_STORAGE_MSG, false);
    ASSERT_EQ(area.openResult(), MSG_OK);
    area.entry().currentMsg = 2;
    const std::int32_t rc =
        MSG_RenumberArea(area.list(), area.tag(), nullptr, 0);
    EXPECT_TRUE(rc == MSG_OK || rc == MSG_E_WRITE) << rc;
  }
  disk.release();
  std::vector<std::string> after;
  EXPECT_TRUE(SnapshotArea(path, msgbase::kTypeMsg, &after));
  // The vectors are compared element by element, so a lost, doubled or reordered message fails the
  // test.
  EXPECT_EQ(after, before);
  OpenedArea again("AREA", path, MSG_STORAGE_MSG, false);
  EXPECT_EQ(again.openResult(), MSG_OK);
  EXPECT_EQ(Val(again.entry().msgCount), before.size());
  core::CloseMsgApi();
}

}  // namespace
