// A writer process killed with SIGKILL at random moments, many times over,
// while it stores, kills and (in *.MSG areas) renumbers through the
// exported functions: the base always opens afterwards, every message the
// writer had finished storing (reported through a pipe once its call
// returned) is there, whole and once, unless it was killed since, and every
// message whose kill had returned is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/api.h"
#include "ftnmsg.h"
#include "platform/fields.h"
#include "testing/base_snapshot.h"
#include "testing/packed.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::StorageKind;
using testing_support::Val;

constexpr int kRounds = 20;

std::string Subject(const std::string& id) { return "message " + id; }
std::string Body(const std::string& id) { return "body of " + id; }

bool Report(int fd, const std::string& line) {
  return ::write(fd, line.data(), line.size()) ==
         static_cast<ssize_t>(line.size());
}

// Kills the first message, reporting "k <id>" before and "K <id>" after.
int KillFirst(AreaEntry& entry, int fd) {
  FtnMessage m{};
  MsgHeader h{};
  std::int32_t rc = MSG_ReadNum(&m, &h, &entry, entry.tag, 1);
  const std::string subject(platform::FieldView(h.subject));
  if (rc != MSG_OK || subject.rfind("message ", 0) != 0) {
    testing_support::FreeRecord(m);
    return rc == MSG_E_EMPTY ? 0 : 4;
  }
  const std::string id = subject.substr(8);
  if (!Report(fd, "k " + id + "\n")) return 3;
  rc = MSG_KillMessage(&m, &h, &entry, entry.tag, 1);
  testing_support::FreeRecord(m);
  if (rc != MSG_OK && rc != MSG_E_EMPTY) return 5;
  return Report(fd, "K " + id + "\n") ? 0 : 3;
}

// The writer: until it is killed, adds messages, writing "A <id>" to fd
// after each add that returned MSG_OK; every fourth turn kills the oldest,
// and in a *.MSG area every fifth renumbers the area.
int Writer(const AreaEntry& model, int fd, int round) {
  AreaEntry entry = model;
  if (MSG_OpenArea(&entry, entry.tag, 0) != MSG_OK) return 1;
  for (int n = 0;; ++n) {
    if (n % 4 == 3)
      if (int rc = KillFirst(entry, fd); rc != 0) return rc;
    if (n % 5 == 4 && entry.storageType == MSG_STORAGE_MSG &&
        MSG_RenumberArea(&entry, entry.tag, nullptr, 0) != MSG_OK)
      return 6;
    const std::string id = std::to_string(round) + "-" + std::to_string(n);
    FtnMessage m{};
    const std::string text = Body(id) + "\n";
    m.text = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(m.text, text.c_str(), text.size() + 1);
    m.textLen = static_cast<std::int32_t>(text.size() + 1);
    MsgHeader h{};
    platform::CopyField(h.from, "Writer");
    platform::CopyField(h.to, "All");
    platform::CopyField(h.subject, Subject(id));
    h.orig = NetAddr{2, 5020, 1, 0};
    h.dest = NetAddr{2, 5020, 2, 0};
    const std::int32_t rc =
        MSG_AddMessage(&m, &h, &entry, entry.tag, nullptr, nullptr);
    testing_support::FreeRecord(m);
    if (rc != MSG_OK) return 2;
    if (!Report(fd, "A " + id + "\n")) return 3;
  }
}

std::string ReadAll(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

class WriterKilled : public testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }
  void TearDown() override { core::CloseMsgApi(); }
  testing_support::TempDir dir_;
};

TEST_P(WriterKilled, EveryFinishedMessageSurvivesAndTheBaseOpens) {
  const std::string path = GetParam().areaPath(dir_.path(), "area");
  AreaEntry model{};
  platform::CopyField(model.tag, "AREA");
  platform::CopyField(model.path, path);
  model.storageType = GetParam().storageType;
  {
    // The base exists before the first writer, killed early or not.
    AreaEntry create = model;
    ASSERT_EQ(MSG_OpenArea(&create, create.tag, 0), MSG_OK);
    ASSERT_EQ(MSG_CloseArea(&create, create.tag, 0, 0), MSG_OK);
  }
  std::mt19937 random(20261221u + GetParam().storageType);
  std::set<std::string> finished, killing, killed;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int pid = testing_support::StartInChild([&] {
      ::close(fds[0]);
      return Writer(model, fds[1], round);
    });
    ASSERT_GT(pid, 0);
    ::close(fds[1]);
    // Once the first store is in, anywhere within the run that follows.
    std::string reports;
    pollfd first{fds[0], POLLIN, 0};
    if (::poll(&first, 1, 30000) == 1) {
      char buffer[256];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) reports.assign(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A writer that stopped by itself met an error: that is a failure too.
    EXPECT_TRUE(WIFSIGNALED(status))
        << "writer ended with " << WEXITSTATUS(status);
    std::istringstream lines(reports + ReadAll(fds[0]));
    ::close(fds[0]);
    for (std::string op, id; lines >> op >> id;) {
      if (op == "A") finished.insert(id);
      if (op == "k") killing.insert(id);
      if (op == "K") killed.insert(id);
    }

    std::vector<std::string> stored;
    ASSERT_TRUE(testing_support::SnapshotArea(path, GetParam().typeCode(false),
                                              &stored))
        << "the base does not open or a message does not read";
    std::set<std::string> present;
    for (const std::string& s : stored) {
      const std::size_t at = s.find("|message ");
      if (at == std::string::npos) continue;
      const std::size_t end = s.find('|', at + 1);
      const std::string id = s.substr(at + 9, end - at - 9);
      // Whatever is there is whole: its text is its own.
      EXPECT_NE(s.find(Body(id)), std::string::npos) << s;
      EXPECT_TRUE(present.insert(id).second) << "twice: " << id;
    }
    for (const std::string& id : finished) {
      if (killed.count(id) != 0) {
        EXPECT_EQ(present.count(id), 0u) << "killed, yet back: " << id;
      } else if (killing.count(id) == 0) {
        EXPECT_EQ(present.count(id), 1u) << "lost: " << id;
      } else if (present.count(id) == 0) {
        killed.insert(id);  // its kill was cut short after the file went
      }
    }
    // The library opens it as well.
    AreaEntry check = model;
    EXPECT_EQ(MSG_OpenArea(&check, check.tag, 0), MSG_OK);
    EXPECT_EQ(Val(check.msgCount), stored.size());
    EXPECT_EQ(MSG_CloseArea(&check, check.tag, 0, 0), MSG_OK);
  }
  // Every writer got at least its first store in before it was killed.
  EXPECT_GE(finished.size(), static_cast<std::size_t>(kRounds));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriterKilled,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace
