/*
 * Checks the byte layout, refusal rules and name choice of lastread files on real files in
 * temporary directories. The record tests write through WriteLastreadRecord, then compare the
 * file's raw bytes or read a record back, so an error shared by writer and reader would still show
 * in the bytes. Failure cases wrap the real file system in a FaultyFileSystem that injects an
 * error or counts calls. The path tests hand LastreadPath entries made by MakeArea and compare the
 * name it forms.
 */
#include "core/lastread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/core_areas.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace core {
namespace {

using testing_support::FaultAction;
using testing_support::FaultPlan;
using testing_support::FaultyFileSystem;
using testing_support::FileExists;
using testing_support::MakeArea;
using testing_support::Op;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<unsigned char>;

platform::FileSystem& Real() { return platform::RealFileSystem(); }

TEST(LastreadRecord, NewFileHoldsZerosBeforeTheUsersRecord) {
  TempDir dir;
  const std::string path = dir.file("LASTREAD");
  // User 3's record starts at 4 * 3 = 12, so the new file is 16 bytes long; the value is stored
  // low byte first, as 07 00 0A 00.
  ASSERT_EQ(WriteLastreadRecord(Real(), path, 3, 0x000A0007u), MSG_OK);
  EXPECT_EQ(ReadFileBytes(path),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0x0A, 0}));
  std::uint32_t value = 0;
  ASSERT_TRUE(ReadLastreadRecord(Real(), path, 3, &value));
  EXPECT_EQ(value, 0x000A0007u);
  // A skipped record is a successful read of 0, unlike a record past the end, which returns false.
  ASSERT_TRUE(ReadLastreadRecord(Real(), path, 1, &value));
  EXPECT_EQ(value, 0u);
}

TEST(LastreadRecord, WritesInPlaceAndKeepsOtherUsersRecords) {
  TempDir dir;
  const std::string path = dir.file("base.sql");
  // Eight records, users 0 to 7, with no zero byte among them, so a truncated or zero-filled
  // record cannot pass for an untouched one.
  Bytes before(32);
  for (std::size_t i = 0; i < before.size(); ++i)
    before[i] = static_cast<unsigned char>(0xA0 + i);
  WriteFileBytes(path, before);

  ASSERT_EQ(WriteLastreadRecord(Real(), path, 1, 0x04030201u), MSG_OK);
  Bytes expected = before;
  expected[4] = 1, expected[5] = 2, expected[6] = 3, expected[7] = 4;
  EXPECT_EQ(ReadFileBytes(path), expected);  // same size: not truncated

  // User 9's record starts at 36 but the file ends at 32: user 8's four bytes become zeros and the
  // file grows to 40.
  ASSERT_EQ(WriteLastreadRecord(Real(), path, 9, 0x11u), MSG_OK);
  expected.insert(expected.end(), {0, 0, 0, 0, 0x11, 0, 0, 0});
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(LastreadRecord, RecordBeyondTheFileOrNoFileReadsAsNothing) {
  TempDir dir;
  const std::string path = dir.file("LASTREAD");
  WriteFileBytes(path, {1, 0, 0, 0, 2, 0});  // user 1's record cut short
  std::uint32_t value = 77;
  // Bytes 4 to 7 are needed and only two exist; a short read counts as no record rather than a
  // partial value.
  EXPECT_FALSE(ReadLastreadRecord(Real(), path, 1, &value));
  EXPECT_FALSE(ReadLastreadRecord(Real(), path, 5, &value));
  EXPECT_FALSE(ReadLastreadRecord(Real(), dir.file("none"), 0, &value));
  EXPECT_EQ(value, 77u);
  EXPECT_TRUE(ReadLastreadRecord(Real(), path, 0, &value));
  EXPECT_EQ(value, 1u);
}

TEST(LastreadRecord, NegativeUserIndexTouchesNothing) {
  TempDir dir;
  const std::string path = dir.file("LASTREAD");
  const Bytes before{9, 0, 0, 0};
  WriteFileBytes(path, before);
  FaultyFileSystem fs(Real(), {Op::kAny, 1000, false, FaultAction::kFail,
                               platform::Error::kIo, ""});
  std::uint32_t value = 5;
  EXPECT_FALSE(ReadLastreadRecord(fs, path, -1, &value));
  // The index must be rejected before the cast to an unsigned offset, where -1 would become a huge
  // position.
  EXPECT_EQ(WriteLastreadRecord(fs, path, -1, 1), MSG_E_API);
  EXPECT_EQ(WriteLastreadRecord(fs, dir.file("other"), -2, 1), MSG_E_API);
  EXPECT_EQ(fs.calls(), 0);  // not even opened
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_FALSE(FileExists(dir.file("other")));
}

TEST(LastreadRecord, RefusedFileIsLeftAsItIs) {
  for (platform::Error refusal :
       {platform::Error::kAccess, platform::Error::kNoHandles,
        platform::Error::kNoSpace}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    TempDir dir;
    const std::string path = dir.file("LASTREAD");
    const Bytes before{1, 2, 3, 4, 5, 6, 7, 8};
    WriteFileBytes(path, before);
    FaultyFileSystem fs(Real(), {Op::kOpen, 1, true, FaultAction::kFail,
                                 refusal, ""});
    // MSG_OK here means left alone, not stored: these three errors return before the second open
    // that may create the file.
    EXPECT_EQ(WriteLastreadRecord(fs, path, 0, 0xFFFFFFFFu), MSG_OK);
    EXPECT_TRUE(fs.fired());
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

TEST(LastreadRecord, OtherOpenFailureCreatesWithoutTruncating) {
  TempDir dir;
  const std::string path = dir.file("LASTREAD");
  WriteFileBytes(path, {1, 2, 3, 4, 5, 6, 7, 8});
  FaultyFileSystem fs(Real(), {Op::kOpen, 1, true, FaultAction::kFail,
                               platform::Error::kIo, ""});
  // kIo is not one of the refusals, so the writer opens again with kIfMissing, which must keep
  // user 0's record in the existing file.
  EXPECT_EQ(WriteLastreadRecord(fs, path, 1, 0x0Du), MSG_OK);
  EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2, 3, 4, 0x0D, 0, 0, 0}));

  FaultyFileSystem noCreate(Real(), {Op::kCreate, 1, true, FaultAction::kFail,
                                     platform::Error::kNoSpace, ""});
  // The same kNoSpace that counts as a refusal on the first open is a failure once the file has to
  // be created.
  EXPECT_EQ(WriteLastreadRecord(noCreate, dir.file("new"), 0, 1), MSG_E_API);
  EXPECT_FALSE(FileExists(dir.file("new")));

  FaultyFileSystem noWrite(Real(), {Op::kWrite, 1, true, FaultAction::kFail,
                                    platform::Error::kIo, ""});
  EXPECT_EQ(WriteLastreadRecord(noWrite, path, 0, 1), MSG_E_API);
}

TEST(LastreadPath, FoundInAnyCaseAndCreatedInTheCasePresent) {
  TempDir dir;
  testing_support::CreateFiles(dir.path(), {"UP.SQD", "UP.SQI", "low.sqd",
                                            "mixed.sqd", "mixed.Sql"});
  // Left empty, so no spelling matches and the name falls back to LASTREAD.
  std::filesystem::create_directory(dir.file("msg"));
  std::filesystem::create_directory(dir.file("msg2"));
  testing_support::CreateFiles(dir.file("msg2"), {"lastRead", "2.msg"});
  struct Case {
    AreaEntry entry;
    std::string path;
  };
  const Case cases[] = {
      {MakeArea("a", MSG_STORAGE_SQUISH, dir.file("UP")), dir.file("UP.SQL")},
      {MakeArea("b", MSG_STORAGE_SQUISH, dir.file("low")), dir.file("low.sql")},
      {MakeArea("c", MSG_STORAGE_SQUISH, dir.file("mixed")),
       dir.file("mixed.Sql")},
      {MakeArea("d", MSG_STORAGE_MSG, dir.file("msg")),
       dir.file("msg/LASTREAD")},
      {MakeArea("e", MSG_STORAGE_MSG, dir.file("msg2")),
       dir.file("msg2/lastRead")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path;
    ASSERT_TRUE(LastreadPath(Real(), c.entry, &path));
    EXPECT_EQ(path, c.path);
  }
}

TEST(LastreadPath, PathTooLongForItsSuffixIsRefused) {
  auto area = [](std::uint16_t type, std::size_t length) {
    // The leading slash counts towards length, hence one letter fewer.
    return MakeArea("a", type, "/" + std::string(length - 1, 'p'));
  };
  std::string path;
  EXPECT_TRUE(LastreadPath(Real(), area(MSG_STORAGE_MSG, 250), &path));
  // The separator and LASTREAD add 9, giving 259 characters, which leaves one byte of a 260-byte
  // buffer for the terminator; 255 + 4 reaches the same limit for Squish.
  EXPECT_EQ(path.size(), 250u + 9);
  EXPECT_FALSE(LastreadPath(Real(), area(MSG_STORAGE_MSG, 251), &path));
  EXPECT_TRUE(LastreadPath(Real(), area(MSG_STORAGE_SQUISH, 255), &path));
  EXPECT_EQ(path.size(), 255u + 4);
  EXPECT_FALSE(LastreadPath(Real(), area(MSG_STORAGE_SQUISH, 256), &path));

  AreaEntry unterminated = MakeArea("a", MSG_STORAGE_SQUISH, "");
  // With no terminator the path runs to the end of its field, beyond kMaxSquishPath, so the length
  // check refuses it.
  std::memset(unterminated.path, 'p', sizeof unterminated.path);
  EXPECT_FALSE(LastreadPath(Real(), unterminated, &path));
  EXPECT_FALSE(LastreadPath(Real(), MakeArea("a", MSG_STORAGE_MSG, ""), &path));
}

}  // namespace
}  // namespace core
