#include "write/serial_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/api.h"
#include "platform/fields.h"
#include "platform/system.h"
#include "read/reader.h"
#include "testing/faulty_file_system.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"
#include "write/kludges.h"
#include "write/store.h"

namespace writing {
namespace {

using testing_support::TempDir;

std::string ReadText(const std::string& path) {
  const std::vector<unsigned char> bytes = testing_support::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  testing_support::WriteFileBytes(
      path, std::vector<unsigned char>(text.begin(), text.end()));
}

// The environment variable set for the length of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(SerialText, EightHexDigitsOrNothing) {
  const struct {
    const char* text;
    std::uint32_t serial;
  } cases[] = {
      {"6a3f00c1\n", 0x6a3f00c1u},
      {"6A3F00C1\n", 0x6a3f00c1u},
      {"ffffffff", 0xffffffffu},
      {"1f\n", 0x1fu},
      {"", 0},
      {"\n", 0},
      {"zz", 0},
      {"123456789\n", 0},  // too long to be ours
      {" 6a3f00c1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSerialText(c.text), c.serial);
  }
}

TEST(SerialFile, MakesItsDirectoriesAndCountsOnFromWhatItHolds) {
  TempDir dir;
  platform::FileSystem& fs = platform::RealFileSystem();
  const std::string state = dir.file("home/.local/state/ftnmsg");
  const std::string file = state + "/msgid";
  std::uint32_t first = 0, last = 0;
  // None there yet: the clock.
  ASSERT_TRUE(TakeSerialsFromFile(fs, state, 0x6a000000u, 0, 1, &first, &last));
  EXPECT_EQ(first, 0x6a000000u);
  EXPECT_EQ(last, 0x6a000000u);
  EXPECT_EQ(ReadText(file), "6a000000\n");
  const struct {
    const char* name;
    std::string held;
    std::uint32_t now, floor, count, first, last;
    const char* after;
  } cases[] = {
      {"same second", "6a000000\n", 0x6a000000u, 0, 1, 0x6a000001u, 0x6a000001u,
       "6a000001\n"},
      {"clock ahead", "6a000001\n", 0x6a000100u, 0, 1, 0x6a000100u, 0x6a000100u,
       "6a000100\n"},
      {"clock set back a day", "6a015180\n", 0x6a000000u, 0, 1, 0x6a015181u,
       0x6a015181u, "6a015181\n"},
      {"this process further on", "6a000005\n", 0x6a000000u, 0x6a000009u, 1,
       0x6a00000au, 0x6a00000au, "6a00000a\n"},
      {"damaged", "zz\x01\n", 0x6a000000u, 0, 1, 0x6a000000u, 0x6a000000u,
       "6a000000\n"},
      {"a longer file keeps its tail", "00000001\nmore text\n", 0x6a000000u, 0,
       1, 0x6a000000u, 0x6a000000u, "6a000000\nmore text\n"},
      // A block: the file holds its last serial, which the next one follows.
      {"a block of sixteen", "6a000000\n", 0x6a000000u, 0, 16, 0x6a000001u,
       0x6a000010u, "6a000010\n"},
      {"after a block", "6a000010\n", 0x6a000000u, 0, 2, 0x6a000011u,
       0x6a000012u, "6a000012\n"},
      {"a block cut short at the last serial", "fffffffc\n", 0x6a000000u, 0, 64,
       0xfffffffdu, 0xffffffffu, "ffffffff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(file, c.held);
    ASSERT_TRUE(
        TakeSerialsFromFile(fs, state, c.now, c.floor, c.count, &first, &last));
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(ReadText(file), c.after);
  }
}

TEST(SerialFile, RefusedFileChangesNothingAndSaysSo) {
  TempDir dir;
  WriteText(dir.file("msgid"), "6a000000\n");
  for (testing_support::Op op :
       {testing_support::Op::kCreate, testing_support::Op::kLock,
        testing_support::Op::kRead, testing_support::Op::kWrite}) {
    testing_support::FaultyFileSystem fs(
        platform::RealFileSystem(),
        testing_support::FailAt(op, 1, true, platform::Error::kAccess));
    std::uint32_t first = 7, last = 7;
    EXPECT_FALSE(
        TakeSerialsFromFile(fs, dir.path(), 0x6a000000u, 0, 4, &first, &last));
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(last, 7u);
    EXPECT_EQ(ReadText(dir.file("msgid")), "6a000000\n");
  }
}

// A home that cannot be written (or none): the serial goes to a directory
// of the user's own in the temporary directory instead, and with nowhere at
// all to write it still counts up within the process.
TEST(MakeMsgId, WithoutAWritableHomeTheSerialMovesToAPrivateTemporaryFile) {
  TempDir temp;
  const std::string state = std::getenv("XDG_STATE_HOME");
  ScopedVariable tmpdir("TMPDIR", temp.path());
  testing_support::FaultPlan refuseHome = testing_support::FailAt(
      testing_support::Op::kCreate, 1, true, platform::Error::kAccess);
  refuseHome.pathContains = state;
  testing_support::FaultyFileSystem fs(platform::RealFileSystem(), refuseHome);
  testing_support::ScopedLibrary library(&fs);
  library.clock().seconds = 0x6b000000u;
  const std::string privateFile =
      temp.file("ftnmsg-" + std::to_string(::geteuid()) + "/msgid");
  ASSERT_NE(platform::PrivateTempDirectory(), "");
  WriteText(privateFile, "6b000010\n");
  // A block of one serial, then one of two: the file holds the last
  // serial reserved.
  EXPECT_EQ(TakeMsgIdSerial(), 0x6b000011u);
  EXPECT_EQ(TakeMsgIdSerial(), 0x6b000012u);
  EXPECT_EQ(ReadText(privateFile), "6b000013\n");
  EXPECT_FALSE(testing_support::FileExists(state + "/ftnmsg/msgid"));

  // Nowhere to write: what the block holds, then the process's own serial,
  // still counting on.
  fs.setPlan(testing_support::FailAt(testing_support::Op::kCreate, 1, true,
                                     platform::Error::kAccess));
  EXPECT_EQ(TakeMsgIdSerial(), 0x6b000013u);
  EXPECT_EQ(TakeMsgIdSerial(), 0x6b000014u);
  EXPECT_EQ(TakeMsgIdSerial(), 0x6b000015u);
  EXPECT_EQ(ReadText(privateFile), "6b000013\n");
}

TEST(MakeMsgId, ATemporaryDirectoryAnotherUserCouldWriteIsNotUsed) {
  TempDir temp;
  ScopedVariable tmpdir("TMPDIR", temp.path());
  const std::string dir = temp.file("ftnmsg-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(platform::PrivateTempDirectory(), "");
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(platform::PrivateTempDirectory(), dir);
  // A link in its place, even to a directory of ours, is passed over.
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  ASSERT_EQ(::mkdir(temp.file("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(temp.file("elsewhere").c_str(), dir.c_str()), 0);
  EXPECT_EQ(platform::PrivateTempDirectory(), "");
}

TEST(MakeMsgId, StateDirectoryFollowsTheUsersSettings) {
  ScopedVariable xdg("XDG_STATE_HOME", "/x/state");
  ScopedVariable home("HOME", "/x/home");
  EXPECT_EQ(platform::UserStateDirectory(), "/x/state/ftnmsg");
  ScopedVariable relative("XDG_STATE_HOME", "state");  // not absolute
  EXPECT_EQ(platform::UserStateDirectory(), "/x/home/.local/state/ftnmsg");
}

// The library on a fixed clock, with a state directory of the test's own.
class SerialBlocks : public testing::Test {
 protected:
  TempDir home_;
  ScopedVariable xdg_{"XDG_STATE_HOME", home_.path()};
  const std::string file_ = home_.file("ftnmsg/msgid");
  testing_support::ScopedLibrary library_;

  std::uint32_t held() const { return ParseSerialText(ReadText(file_)); }
};

// A process reserves its serials in blocks of 1, 2, 4 and so on up to 64,
// always writing the block's last serial, so that the file is past every
// serial the process may still give; once the clock runs past a block the
// next is one serial again.
TEST_F(SerialBlocks, ReservedInBlocksThatGrowToSixtyFour) {
  library_.clock().seconds = 0xF0000000u;
  const std::uint32_t first = TakeMsgIdSerial();
  EXPECT_GE(first, 0xF0000000u);
  EXPECT_EQ(held(), first);
  std::uint32_t blockEnd = first;
  std::uint32_t serial = first;
  for (std::uint32_t size : {2u, 4u, 8u, 16u, 32u, 64u, 64u, 64u}) {
    SCOPED_TRACE(size);
    blockEnd += size;
    for (std::uint32_t i = 0; i < size; ++i) {
      ASSERT_EQ(TakeMsgIdSerial(), ++serial);
      ASSERT_EQ(held(), blockEnd) << i;
    }
  }
  // Part of a block of 64 given; then the clock passes it.
  ASSERT_EQ(TakeMsgIdSerial(), ++serial);
  EXPECT_EQ(held(), blockEnd + 64);
  library_.clock().seconds = blockEnd + 1000;
  EXPECT_EQ(TakeMsgIdSerial(), blockEnd + 1000);
  EXPECT_EQ(held(), blockEnd + 1000);
  EXPECT_EQ(TakeMsgIdSerial(), blockEnd + 1001);
  EXPECT_EQ(held(), blockEnd + 1002);
}

// Serials as the lines of eight hex digits a child writes them in.
std::string SerialLines(const std::vector<std::uint32_t>& serials) {
  std::string text;
  for (std::uint32_t serial : serials) {
    char hex[10];
    std::snprintf(hex, sizeof hex, "%08x\n", serial);
    text += hex;
  }
  return text;
}

// A forked child holds none of its parent's block: it reserves past it, from
// the file, and the parent goes on with what its block still holds, then
// past what the child reserved.
TEST_F(SerialBlocks, AForkedChildReservesPastItsParentsBlock) {
  library_.clock().seconds = 0xF1000000u;
  TakeMsgIdSerial();
  const std::uint32_t s = TakeMsgIdSerial();  // a block of two, s and s + 1
  ASSERT_EQ(held(), s + 1);
  const std::string childSerials = home_.file("child");
  ASSERT_EQ(testing_support::RunInChild([&] {
              std::vector<std::uint32_t> got;
              for (int i = 0; i < 3; ++i) got.push_back(TakeMsgIdSerial());
              WriteText(childSerials, SerialLines(got));
              return 0;
            }),
            0);
  // The child: a block of one past the parent's, then one of two.
  EXPECT_EQ(ReadText(childSerials), SerialLines({s + 2, s + 3, s + 4}));
  EXPECT_EQ(held(), s + 4);
  EXPECT_EQ(TakeMsgIdSerial(), s + 1);
  EXPECT_EQ(TakeMsgIdSerial(), s + 5);  // a block of four
  EXPECT_EQ(held(), s + 8);
}

// ---- Two processes adding to one base at once --------------------------

class TwoWriters : public testing::TestWithParam<testing_support::StorageKind> {
};

std::string MsgIdOf(const char* ctrl) {
  const std::string c = ctrl != nullptr ? ctrl : "";
  const std::size_t at = c.find("\x01MSGID: ");
  if (at == std::string::npos) return "";
  const std::size_t end = c.find('\x01', at + 1);
  return c.substr(at + 8, end == std::string::npos ? end : end - at - 8);
}

// Both processes run on the same fixed clock, so only the shared serial can
// keep their MSGIDs apart.
TEST_P(TwoWriters, EveryMessageOfBothGetsAMsgidOfItsOwn) {
  constexpr int kEach = 60;
  TempDir dir;
  const std::string path = GetParam().areaPath(dir.path(), "a");
  const auto writer = [&](const char* subject) {
    testing_support::ScopedLibrary library;
    library.clock().seconds = 0x6c000000u;
    if (core::OpenApi("2:5020/1") != MSG_OK) return 2;
    testing_support::OpenedArea area("A", path, GetParam().storageType, true);
    if (area.openResult() != MSG_OK) return 3;
    for (int i = 0; i < kEach; ++i) {
      FtnMessage m{};
      m.text = static_cast<char*>(std::malloc(6));
      std::memcpy(m.text, "Text\n", 6);
      m.textLen = 6;
      MsgHeader h{};
      platform::CopyField(h.from, "Anne Smith");
      platform::CopyField(h.to, "All");
      platform::CopyField(h.subject, subject);
      h.orig = NetAddr{2, 5020, 1, 0};
      const std::int32_t rc =
          AddEntryMessage(m, h, area.entry(), nullptr, nullptr);
      testing_support::FreeRecord(m);
      if (rc != MSG_OK) return 4;
    }
    return 0;
  };
  {
    // The base exists before either writer starts.
    testing_support::ScopedLibrary library;
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
    testing_support::OpenedArea area("A", path, GetParam().storageType, true);
    ASSERT_EQ(area.openResult(), MSG_OK);
  }
  const int first = testing_support::StartInChild([&] { return writer("1"); });
  const int second = testing_support::StartInChild([&] { return writer("2"); });
  ASSERT_EQ(testing_support::WaitForChild(first), 0);
  ASSERT_EQ(testing_support::WaitForChild(second), 0);

  testing_support::ScopedLibrary library;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::OpenedArea area("A", path, GetParam().storageType, true);
  ASSERT_EQ(area.openResult(), MSG_OK);
  const std::uint32_t count = area.entry().msgCount;
  ASSERT_EQ(count, 2u * kEach);
  std::set<std::string> ids;
  for (std::uint32_t n = 1; n <= 2u * kEach; ++n) {
    FtnMessage m{};
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryMessage(m, h, area.entry(), n), MSG_OK);
    const std::string id = MsgIdOf(m.ctrl);
    testing_support::FreeRecord(m);
    EXPECT_EQ(id.substr(0, 10), "2:5020/1 6") << id;
    EXPECT_TRUE(ids.insert(id).second) << "repeated: " << id;
  }
  EXPECT_EQ(ids.size(), 2u * kEach);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TwoWriters,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace
}  // namespace writing
