/*
 * Checks that the three purge limits of a Squish base are read from and written to the right bytes
 * of its data file, and that refused or failed calls leave that file alone. Each test sets up a
 * base or files in a temporary directory, describes them with an area entry and installs a library
 * environment before calling ReadSquishParams or WriteSquishParams. No area is opened, since both
 * functions go to the data file directly. Results are checked through the returned code, the
 * record and the raw file bytes; the last test adds a second thread to show the wait for the lock.
 */
#include "core/squish_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/temp_dir.h"

namespace core {
namespace {

using testing_support::CopySquishFixture;
using testing_support::FileExists;
using testing_support::ListDirectory;
using testing_support::MakeArea;
using testing_support::PokeBytes;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using Bytes = std::vector<unsigned char>;

TEST(SquishParams, RoundTripChangesOnlyTheThreeFields) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("small"));
  const Bytes sqdBefore = ReadFileBytes(base + ".sqd");
  const Bytes sqiBefore = ReadFileBytes(base + ".sqi");
  AreaEntry area = MakeArea("SMALL", MSG_STORAGE_SQUISH, base);
  testing_support::ScopedLibrary lib;

  // Starts with nonzero values so that the zeros expected below prove the fields were really read.
  // The tag is given in lower case here, so the lookup has to ignore case.
  SquishParams read{1, 2, 3};
  ASSERT_EQ(ReadSquishParams(&read, &area, "small"), MSG_OK);
  EXPECT_EQ(read.skipMsgs, 0u);  // the fixture sets no limits
  EXPECT_EQ(read.maxMsgs, 0u);
  EXPECT_EQ(read.keepDays, 0u);

  // No byte value occurs twice, so a swapped byte order, a wrong offset or a cut-off value would
  // show in the file comparison.
  const SquishParams limits{0x01020304u, 0xA0B0C0D0u, 0xBEEF};
  ASSERT_EQ(WriteSquishParams(&limits, &area, "SMALL"), MSG_OK);
  ASSERT_EQ(ReadSquishParams(&read, &area, "SMALL"), MSG_OK);
  EXPECT_EQ(read.skipMsgs, limits.skipMsgs);
  EXPECT_EQ(read.maxMsgs, limits.maxMsgs);
  EXPECT_EQ(read.keepDays, limits.keepDays);

  Bytes expected = sqdBefore;
  // The values in little-endian order: 0x01020304 becomes 4, 3, 2, 1 at offset 12, and the 16-bit
  // 0xBEEF becomes EF, BE at 128.
  const Bytes fields[] = {{4, 3, 2, 1}, {0xD0, 0xC0, 0xB0, 0xA0}, {0xEF, 0xBE}};
  std::copy(fields[0].begin(), fields[0].end(), expected.begin() + 12);
  std::copy(fields[1].begin(), fields[1].end(), expected.begin() + 124);
  std::copy(fields[2].begin(), fields[2].end(), expected.begin() + 128);
  EXPECT_EQ(ReadFileBytes(base + ".sqd"), expected);
  EXPECT_EQ(ReadFileBytes(base + ".sqi"), sqiBefore);
  // Neither call may leave an extra file behind.
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"small.sqd", "small.sqi"}));
}

TEST(SquishParams, DataFileFoundInAnyCase) {
  TempDir dir;
  CopySquishFixture("squish/small", dir.file("x"));
  // Only the data file gets the new name; the index keeps the old one, which shows that these
  // calls do not need it.
  std::filesystem::rename(dir.file("x.sqd"), dir.file("BIG.SQD"));
  AreaEntry area = MakeArea("B", MSG_STORAGE_SQUISH, dir.file("BIG"));
  testing_support::ScopedLibrary lib;
  const SquishParams limits{7, 8, 9};
  ASSERT_EQ(WriteSquishParams(&limits, &area, "B"), MSG_OK);
  SquishParams read{};
  ASSERT_EQ(ReadSquishParams(&read, &area, "B"), MSG_OK);
  EXPECT_EQ(read.maxMsgs, 8u);
  // The write must have gone into the existing BIG.SQD and not into a new file beside it.
  EXPECT_FALSE(FileExists(dir.file("BIG.sqd")));
}

TEST(SquishParams, RefusalsTouchNeitherRecordNorFiles) {
  TempDir dir;
  // With 256 bytes the file has room for all fields, which end at byte 130. The refusal for MSG
  // can therefore come only from its storage type.
  testing_support::CreateFiles(dir.path(), {"msg.sqd"}, 256);
  AreaEntry missing = MakeArea("MISSING", MSG_STORAGE_SQUISH, dir.file("gone"));
  AreaEntry msg = MakeArea("MSG", MSG_STORAGE_MSG, dir.file("msg"));
  // The list starts at missing, so finding MSG also takes a step along next.
  missing.next = &msg;
  testing_support::ScopedLibrary lib;
  struct Case {
    const char* tag;
    std::int32_t result;
  };
  const Case cases[] = {
      {"MISSING", MSG_E_AREA_OPEN}, {"MSG", MSG_E_API}, {"NONE", MSG_E_TAG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    SquishParams record{11, 22, 33};
    EXPECT_EQ(ReadSquishParams(&record, &missing, c.tag), c.result);
    EXPECT_EQ(WriteSquishParams(&record, &missing, c.tag), c.result);
    EXPECT_EQ(record.skipMsgs, 11u);
    EXPECT_EQ(record.maxMsgs, 22u);
    EXPECT_EQ(record.keepDays, 33u);
  }
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"msg.sqd"}));
  EXPECT_EQ(ReadFileBytes(dir.file("msg.sqd")), Bytes(256, 'x'));
}

TEST(SquishParams, ShortFileReadsWholeFieldsOnlyAndIsNotWritten) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("s"));
  // Nonzero values that differ from the 91 and 92 preset below tell a field that was read from one
  // left as it was.
  PokeBytes(base + ".sqd", 12, {5, 0, 0, 0});
  PokeBytes(base + ".sqd", 124, {6, 0, 0, 0});
  AreaEntry area = MakeArea("S", MSG_STORAGE_SQUISH, base);
  testing_support::ScopedLibrary lib;
  struct Case {
    std::uint64_t size;
    SquishParams read;  // from {91, 92, 93}
  };
  // The fields end at bytes 16, 128 and 130. Size 129 holds the first two whole, 126 cuts maxMsgs
  // after two bytes, and 14 does the same to skipMsgs. The sizes must go down, because each case
  // shortens the same file further.
  const Case cases[] = {
      {129, {5, 6, 93}},  // keepDays half there
      {126, {5, 92, 93}},
      {14, {91, 92, 93}},
      {0, {91, 92, 93}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    testing_support::TruncateFile(base + ".sqd", c.size);
    const Bytes before = ReadFileBytes(base + ".sqd");
    SquishParams read{91, 92, 93};
    // A short file is not a read error: the call succeeds and only the whole fields replace the
    // presets.
    EXPECT_EQ(ReadSquishParams(&read, &area, "S"), MSG_OK);
    EXPECT_EQ(read.skipMsgs, c.read.skipMsgs);
    EXPECT_EQ(read.maxMsgs, c.read.maxMsgs);
    EXPECT_EQ(read.keepDays, c.read.keepDays);
    // Writing would extend the file into something that looks like a base.
    const SquishParams limits{1, 2, 3};
    EXPECT_EQ(WriteSquishParams(&limits, &area, "S"), MSG_E_API);
    EXPECT_EQ(ReadFileBytes(base + ".sqd"), before);
  }
}

TEST(SquishParams, FileFaultsGiveTheirResults) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("s"));
  const Bytes before = ReadFileBytes(base + ".sqd");
  AreaEntry area = MakeArea("S", MSG_STORAGE_SQUISH, base);
  using testing_support::Op;
  struct Case {
    Op op;
    bool write;
    std::int32_t result;
  };
  // A failed lock counts as a failed open, not as a failed write. There is no lock case for
  // reading because ReadSquishParams takes none.
  const Case cases[] = {
      {Op::kOpen, false, MSG_E_AREA_OPEN}, {Op::kRead, false, MSG_E_API},
      {Op::kOpen, true, MSG_E_AREA_OPEN},  {Op::kLock, true, MSG_E_AREA_OPEN},
      {Op::kWrite, true, MSG_E_API},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // The first operation of the given kind fails. For kWrite that is the write of skipMsgs, so
    // the function returns before any field reaches the file.
    testing_support::FaultyFileSystem fs(
        platform::RealFileSystem(),
        {c.op, 1, true, testing_support::FaultAction::kFail,
         platform::Error::kIo, ".sqd"});
    testing_support::ScopedLibrary lib(&fs);
    SquishParams params{1, 2, 3};
    EXPECT_EQ(c.write ? WriteSquishParams(&params, &area, "S")
                      : ReadSquishParams(&params, &area, "S"),
              c.result);
    // Makes sure the result came from the injected fault and not from some earlier refusal.
    EXPECT_TRUE(fs.fired());
    EXPECT_EQ(ReadFileBytes(base + ".sqd"), before);
  }
}

TEST(SquishParams, WriteWaitsForTheBaseLock) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("s"));
  const Bytes before = ReadFileBytes(base + ".sqd");
  AreaEntry area = MakeArea("S", MSG_STORAGE_SQUISH, base);
  testing_support::ScopedLibrary lib;

  // Another writer holds the byte-0 lock, as the Squish engine does while it
  // changes the base.
  std::unique_ptr<platform::File> holder;
  ASSERT_EQ(platform::RealFileSystem().open(
                base + ".sqd", {true, platform::Create::kNever}, &holder),
            platform::Error::kOk);
  // Does not wait: nobody else should hold the lock yet, so a failure here is an error in the
  // setup.
  ASSERT_EQ(holder->lock(0, 1, true, false), platform::Error::kOk);
  // No result code is -1, so this value means that the writer has not returned yet.
  std::atomic<std::int32_t> result{-1};
  std::thread writer([&] {
    const SquishParams limits{1, 2, 3};
    result = WriteSquishParams(&limits, &area, "S");
  });
  // Gives the writer time to reach the lock. If the thread starts late, the checks below still
  // hold, so a slow machine cannot make them fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(ReadFileBytes(base + ".sqd"), before);
  // Has to come before the join, as the writer waits for this lock and would otherwise never end.
  ASSERT_EQ(holder->unlock(0, 1), platform::Error::kOk);
  writer.join();
  EXPECT_EQ(result.load(), MSG_OK);
  SquishParams read{};
  ASSERT_EQ(ReadSquishParams(&read, &area, "S"), MSG_OK);
  EXPECT_EQ(read.keepDays, 3u);
}

}  // namespace
}  // namespace core
