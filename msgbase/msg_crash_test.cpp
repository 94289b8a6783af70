// Writes to a *.MSG area cut short at every file operation they make: the
// process ends there (as a crash would), or a write lands half, or the call
// fails. The directory must then hold the old message or the new one, never
// a part, and no message file that was not meant to be there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "msgbase/file_names.h"
#include "msgbase/msg_engine.h"
#include "platform/fields.h"
#include "testing/failing_area.h"
#include "testing/faulty_file_system.h"
#include "testing/msg_dump.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::FaultAction;
using testing_support::FaultyFileSystem;
using testing_support::FixedClock;
using testing_support::Op;
using testing_support::ReadFileBytes;
using testing_support::RunInChild;
using testing_support::TempDir;

constexpr std::uint16_t kZone = 2;

MsgHeader Header(const char* subject) {
  return testing_support::MakeHeader("From", "To", subject,
                                     NetAddr{1, 5020, 1, 4},
                                     NetAddr{2, 5030, 2, 0}, MSG_ATTR_LOCAL);
}

// One change to an area holding message 2 (and nothing else); its status.
struct Change {
  const char* name;
  std::function<int(Area&)> run;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

int WriteWhole(Message& msg, const char* subject, const std::string& text) {
  const MsgHeader h = Header(subject);
  const auto len = static_cast<std::uint32_t>(text.size() + 1);
  return msg.writeMsg(0, &h, text.c_str(), len, len, 15, "\x01MSGID: 1 2345");
}

const Change kChanges[] = {
    {"create",
     [](Area& a) {
       auto m = a.openMsg(kOpenCreate, 0);
       return m ? WriteWhole(*m, "new", std::string(3000, 'n') + "\r") : -2;
     }},
    {"replace",
     [](Area& a) {
       auto m = a.openMsg(kOpenCreate, 2);
       return m ? WriteWhole(*m, "replaced", "short\r") : -2;
     }},
    {"header rewrite",
     [](Area& a) {
       auto m = a.openMsg(kOpenRewriteHeader, 2);
       if (!m) return -2;
       MsgHeader h = Header("rewritten subject");
       h.attr |= MSG_ATTR_RECEIVED;
       return static_cast<int>(m->writeMsg(0, &h, nullptr, 0, 0, 0, nullptr));
     }},
    {"kill", [](Area& a) { return static_cast<int>(a.killMsg(2)); }},
};

// The message files of dir by name, each with its bytes.
std::vector<std::pair<std::string, std::string>> MessageFiles(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : testing_support::ListDirectory(dir)) {
    std::uint32_t n = 0;
    if (!ParseMessageFileName(name, &n)) continue;
    const auto bytes = ReadFileBytes(dir + "/" + name);
    out.emplace_back(name, std::string(bytes.begin(), bytes.end()));
  }
  return out;
}

class MsgCrashTest : public ::testing::TestWithParam<Change> {
 protected:
  // A fresh area with message 2, as our engine writes it.
  std::string makeArea(const TempDir& t) {
    const std::string dir = t.file("a");
    FixedClock clock;
    auto area =
        OpenMsgArea(platform::RealFileSystem(), clock, dir, true, false, kZone);
    auto m = area->openMsg(kOpenCreate, 0);
    EXPECT_EQ(WriteWhole(*m, "old", std::string(2000, 'o') + "\r"), kStatusOk);
    return dir;
  }

  void SetUp() override {
    TempDir t;
    const std::string dir = makeArea(t);
    before_ = MessageFiles(dir);
    FixedClock clock;
    auto area = OpenMsgArea(platform::RealFileSystem(), clock, dir, false,
                            false, kZone);
    ASSERT_EQ(GetParam().run(*area), kStatusOk);
    after_ = MessageFiles(dir);
    ASSERT_NE(before_, after_);
  }

  // Runs the change in a child on a file system that faults at the n-th
  // call of op; false once the fault no longer fires.
  bool runFaulted(Op op, int n, FaultAction action, bool failOnly) {
    TempDir t;
    const std::string dir = makeArea(t);
    SCOPED_TRACE("fault at call " + std::to_string(n));
    const int status = RunInChild([&] {
      FaultyFileSystem fs(platform::RealFileSystem(),
                          failOnly ? testing_support::FailAt(op, n)
                                   : testing_support::CrashAt(op, n, action));
      fs.setUnnamedFiles(unnamedFiles_);
      FixedClock clock;
      auto area = OpenMsgArea(fs, clock, dir, false, false, kZone);
      if (!area) return fs.fired() ? 10 : 11;
      const int rc = GetParam().run(*area);
      if (!fs.fired()) return 0;
      return rc == kStatusOk ? 12 : 13;  // refused call: ok or not
    });
    const auto now = MessageFiles(dir);
    const bool isOld = now == before_, isNew = now == after_;
    EXPECT_TRUE(isOld || isNew) << "a part or a stray message file is left";
    if (unnamedFiles_ && std::string(GetParam().name) == "create") {
      // Written without a name, a new message leaves nothing to sweep.
      EXPECT_EQ(testing_support::ListDirectory(dir).size(), now.size());
    }
    if (failOnly) {
      // A refused call may fail the change, but never report a failed one
      // as done.
      if (status == 12) {
        EXPECT_TRUE(isNew);
      }
      if (status == 13 || status == 10) {
        EXPECT_TRUE(isOld);
      }
    } else if (status != 0) {
      EXPECT_EQ(status, testing_support::kCrashExitCode);
    }
    // The area opens, counts and reads whatever is left.
    FixedClock clock;
    auto area = OpenMsgArea(platform::RealFileSystem(), clock, dir, false,
                            false, kZone);
    EXPECT_NE(area, nullptr);
    if (area) {
      EXPECT_EQ(area->messageCount(), now.size());
      for (const auto& file : now) {
        std::uint32_t number = 0;
        ParseMessageFileName(file.first, &number);
        EXPECT_TRUE(testing_support::ReadWhole(*area, number).opened);
      }
    }
    if (status == 0) {
      EXPECT_TRUE(isNew);
    }
    return status != 0 && status != 11;
  }

  std::vector<std::pair<std::string, std::string>> before_, after_;
  bool unnamedFiles_ = true;
};

// The same where the file system makes no unnamed files, so that new
// messages are written under a temporary name first.
class MsgCrashNamedTempTest : public MsgCrashTest {
 protected:
  MsgCrashNamedTempTest() { unnamedFiles_ = false; }
};

TEST_P(MsgCrashNamedTempTest, ProcessEndsAtEveryFileOperation) {
  int n = 1;
  while (runFaulted(Op::kAny, n, FaultAction::kCrash, false)) ++n;
  EXPECT_GT(n, 2);
}

TEST_P(MsgCrashNamedTempTest, CallRefusedAtEveryFileOperation) {
  int n = 1;
  while (runFaulted(Op::kAny, n, FaultAction::kFail, true)) ++n;
  EXPECT_GT(n, 2);
}

TEST_P(MsgCrashNamedTempTest, WriteLandsHalfThenTheProcessEnds) {
  int n = 1;
  while (runFaulted(Op::kWrite, n, FaultAction::kTorn, false)) ++n;
  EXPECT_GT(n, 1);
}

TEST_P(MsgCrashTest, ProcessEndsAtEveryFileOperation) {
  int n = 1;
  while (runFaulted(Op::kAny, n, FaultAction::kCrash, false)) ++n;
  EXPECT_GT(n, 2);
}

TEST_P(MsgCrashTest, CallRefusedAtEveryFileOperation) {
  int n = 1;
  while (runFaulted(Op::kAny, n, FaultAction::kFail, true)) ++n;
  EXPECT_GT(n, 2);
}

// Whole-file writes only: a header rewrite is a single 190-byte write in
// the file's first page, which a process cannot leave half done.
using MsgTornWriteTest = MsgCrashTest;

TEST_P(MsgTornWriteTest, WriteLandsHalfThenTheProcessEnds) {
  int n = 1;
  while (runFaulted(Op::kWrite, n, FaultAction::kTorn, false)) ++n;
  EXPECT_GT(n, 1);
}

std::string ChangeName(const ::testing::TestParamInfo<Change>& param) {
  std::string name = param.param.name;
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllChanges, MsgCrashTest,
                         ::testing::ValuesIn(kChanges), ChangeName);
INSTANTIATE_TEST_SUITE_P(NewFiles, MsgCrashNamedTempTest,
                         ::testing::Values(kChanges[0]), ChangeName);
INSTANTIATE_TEST_SUITE_P(WholeFileChanges, MsgTornWriteTest,
                         ::testing::Values(kChanges[0], kChanges[1]),
                         ChangeName);

}  // namespace
}  // namespace msgbase
