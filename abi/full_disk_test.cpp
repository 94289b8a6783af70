// A disk that is really full (a small tmpfs of the test's own) under every
// write the library makes: each write reports its failure, and afterwards
// the base opens with every earlier message and record as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api.h"
#include "core/lastread.h"
#include "ftnmsg.h"
#include "msgbase/msgbase.h"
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

constexpr std::size_t kDiskBytes = 256 * 1024;

std::vector<testing_support::StoredMessage> ThreeMessages() {
  return {testing_support::MakeStored("One", "first", "\x01MSGID: 2:5020/1 1",
                                      "first text\r"),
          testing_support::MakeStored("Two", "second", "", "second text\r"),
          testing_support::MakeStored("Three", "third", "", "third text\r")};
}

std::string LastreadFile(const StorageKind& kind, const std::string& path) {
  return kind.storageType == MSG_STORAGE_SQUISH ? path + ".sql"
                                                : path + "/lastread";
}

class FullDisk : public testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }
  void TearDown() override { core::CloseMsgApi(); }
};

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
    SmallDisk disk(kDiskBytes);
    FTNMSG_REQUIRE_SMALL_DISK(disk);
    const std::string path = GetParam().areaPath(disk.path(), "area");
    ASSERT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(false),
                                               ThreeMessages()));
    std::vector<std::string> before;
    ASSERT_TRUE(SnapshotArea(path, GetParam().typeCode(false), &before));
    const std::string lastread = LastreadFile(GetParam(), path);
    if (c.fileBefore) {
      OpenedArea area("AREA", path, GetParam().storageType, false);
      ASSERT_EQ(area.openResult(), MSG_OK);
      area.entry().currentMsg = 2;
      ASSERT_EQ(core::SaveLastread(area.entry(), 0), MSG_OK);
    }
    const std::vector<unsigned char> recordsBefore =
        c.fileBefore ? testing_support::ReadFileBytes(lastread)
                     : std::vector<unsigned char>{};

    disk.fill();
    {
      OpenedArea area("AREA", path, GetParam().storageType, false);
      ASSERT_EQ(area.openResult(), MSG_OK);
      area.entry().currentMsg = 3;
      EXPECT_NE(core::SaveLastread(area.entry(), c.user), MSG_OK);
      // Closing still closes, whatever the save gave.
      EXPECT_EQ(MSG_CloseArea(area.list(), area.tag(), 1, c.user), MSG_OK);
      EXPECT_EQ(Val(area.entry().openCount), 0);
    }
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

INSTANTIATE_TEST_SUITE_P(Kinds, FullDisk,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind),
                         testing_support::KindName);

}  // namespace
