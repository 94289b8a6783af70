// A writer waiting for a Squish or JAM base's lock while we store a long
// text part by part (a bulk add, one lock hold per part): it gets its turn
// between two parts, not only once the whole add is over. The waiter is a
// process of our own that holds the lock first (so that we meet it at
// work), lets it go once we wait for it, and asks for it again at once and
// every millisecond after, as a tosser does between packets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/api.h"
#include "ftnmsg.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace {

using platform::Error;
using testing_support::StorageKind;

// Parts of the long text: each part is stored under a hold of its own.
constexpr int kParts = 30;

// Whether /proc/locks shows a request waiting for a lock on the file with
// that inode. Linux only; elsewhere the test skips.
bool SomeoneWaits(std::uint64_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string needle = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos &&
        line.find(needle) != std::string::npos)
      return true;
  return false;
}

// The messages the base holds, read from its files without the lock:
// num_msg of the Squish header, the JAM index's records.
std::uint32_t StoredCount(const std::string& lockPath, bool squish,
                          const std::string& jdxPath) {
  std::ifstream in(squish ? lockPath : jdxPath, std::ios::binary);
  if (squish) {
    unsigned char b[8] = {};
    in.read(reinterpret_cast<char*>(b), 8);
    return platform::LoadLe32(b + 4);
  }
  in.seekg(0, std::ios::end);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(in.tellg()) / 8);
}

class LockTurns : public testing::TestWithParam<StorageKind> {};

TEST_P(LockTurns, WaitingWriterGetsInBetweenThePartsOfABulkAdd) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks here";
  const bool squish = GetParam().storageType == MSG_STORAGE_SQUISH;
  testing_support::TempDir dir;
  const std::string path = GetParam().areaPath(dir.path(), "area");
  const std::string lockPath = path + (squish ? ".sqd" : ".jhr");
  const std::string jdxPath = path + ".jdx";
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::OpenedArea area("AREA", path, GetParam().storageType, false);
  ASSERT_EQ(area.openResult(), MSG_OK);
  platform::FileInfo info;
  ASSERT_EQ(platform::RealFileSystem().stat(lockPath, &info), Error::kOk);

  int held[2], report[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<platform::File> f;
    platform::OpenOptions options;
    options.write = true;
    if (platform::RealFileSystem().open(lockPath, options, &f) != Error::kOk ||
        f->lock(0, 1, true, true) != Error::kOk)
      ::_exit(2);
    if (::write(held[1], "H", 1) != 1) ::_exit(3);
    // Held until our store waits for it.
    while (!SomeoneWaits(info.inode))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    f->unlock(0, 1);
    // Asked for again at once, and then every millisecond, as a tosser
    // asks that does not wait in the lock call: the waiting writer.
    std::uint32_t count = 0;
    for (;;) {
      while (f->lock(0, 1, true, false) != Error::kOk)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      count = StoredCount(lockPath, squish, jdxPath);
      f->unlock(0, 1);
      if (count != 0) break;
      // In before our store's first part: once more.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string line = std::to_string(count) + "\n";
    if (::write(report[1], line.data(), line.size()) !=
        static_cast<ssize_t>(line.size()))
      ::_exit(5);
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(report[1]);
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);

  std::string text;
  for (int i = 0; i < kParts; ++i)
    text += "part " + std::to_string(i) + " " + std::string(11900, 'x') + "\n";
  FtnMessage m{};
  m.text = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(m.text, text.c_str(), text.size() + 1);
  m.textLen = static_cast<std::int32_t>(text.size() + 1);
  MsgHeader h{};
  platform::CopyField(h.from, "Bulk");
  platform::CopyField(h.to, "All");
  platform::CopyField(h.subject, "long");
  EXPECT_EQ(MSG_AddMessage(&m, &h, area.list(), "AREA", nullptr, nullptr),
            MSG_OK);
  testing_support::FreeRecord(m);
  const std::uint32_t stored = area.entry().msgCount;

  std::string line;
  char buffer[32];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::close(held[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GE(stored, static_cast<std::uint32_t>(kParts) - 1);
  // It got the lock with some parts stored and others still to come.
  const unsigned long seen = std::strtoul(line.c_str(), nullptr, 10);
  EXPECT_GE(seen, 1u);
  EXPECT_LT(seen, stored) << "the waiting writer only got in after the add";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockTurns,
                         testing::Values(testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace
