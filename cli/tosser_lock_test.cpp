// Waiting for the tosser's lock file: the wait itself with a lock that
// goes after a number of looks, and the program holding a store into a
// *.MSG area back while the file is there.
#include "cli/tosser_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli_test_support.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::TempDir;

std::string Printed(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

TEST(TosserLock, WaitsWhileTheFileExistsAndSaysSoAfterASecond) {
  struct Case {
    int looksLocked;  // looks that find the file
    bool told;
  } cases[] = {{0, false}, {3, false}, {10, false}, {11, true}, {40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.looksLocked);
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    int looks = 0, pauses = 0;
    cli::LockWait wait;
    wait.exists = [&](const std::string& path) {
      EXPECT_EQ(path, "/var/lock/tosser");
      return looks++ < c.looksLocked;
    };
    wait.pause = [&](std::chrono::milliseconds) { ++pauses; };
    wait.terminal = terminal;
    cli::WaitWhileTosserLocks("/var/lock/tosser", wait);
    EXPECT_EQ(pauses, c.looksLocked);
    const std::string printed = Printed(terminal);
    EXPECT_EQ(printed.find("/var/lock/tosser") != std::string::npos, c.told)
        << printed;
    EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 1);
    std::fclose(terminal);
  }
  // No lock file named: nothing is looked at.
  cli::LockWait never;
  never.exists = [](const std::string&) -> bool {
    ADD_FAILURE() << "looked";
    return false;
  };
  cli::WaitWhileTosserLocks("", never);
}

// The program, storing into a *.MSG area while the lock file exists, waits
// (and says so) and stores once the file is gone; a Squish area is not
// held back (its base has a lock of its own).
TEST(TosserLock, PostIntoAMsgAreaWaitsForTheLockFileToGo) {
  TempDir dir;
  const std::string lock = dir.file("tosser.lck");
  const std::string conf = dir.file("ftnmsg.conf");
  cli_test::WriteAll(conf, "Sysop Test User\nAddress 2:5020/1\nLockFile " +
                               lock + "\nNetmailArea NET " + dir.file("net") +
                               "\nEchoArea SQ " + dir.file("sq") +
                               " -b Squish\n");
  const std::vector<std::string> env = {"HOME=" + dir.path(),
                                        "XDG_CONFIG_HOME=" + dir.file("config"),
                                        "XDG_STATE_HOME=" + dir.file("state"),
                                        "XDG_CACHE_HOME=" + dir.file("cache")};
  cli_test::WriteAll(lock, "1234\n");
  const cli_test::Result squish =
      cli_test::Ftnmsg({"-c", conf, "post", "SQ", "-s", "s"}, env, "text\n");
  EXPECT_EQ(squish.status, 0) << squish.err;
  EXPECT_EQ(squish.err.find("tosser"), std::string::npos) << squish.err;

  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const std::string input = dir.file("input");
  cli_test::WriteAll(input, "text\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const std::string& e : env) {
      const std::size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const int in = ::open(input.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err[1], 2);
    ::close(err[0]);
    std::string program = FTNMSG_CLI_PROGRAM;
    std::vector<std::string> args = {program, "-c",        conf,      "post",
                                     "NET",   "-s",        "net",     "--to",
                                     "Bob",   "--address", "2:5030/7"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  // Read what it says until it says it waits.
  std::string said;
  char buffer[256];
  while (said.find('\n') == std::string::npos) {
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(said.find("waiting for the tosser"), std::string::npos) << said;
  EXPECT_NE(said.find(lock), std::string::npos) << said;
  // Nothing is stored while the file is there.
  std::size_t files = 0;
  if (std::filesystem::exists(dir.file("net")))
    for (const auto& e : std::filesystem::directory_iterator(dir.file("net")))
      files += e.path().extension() == ".msg";
  EXPECT_EQ(files, 0u);
  std::filesystem::remove(lock);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  while (::read(err[0], buffer, sizeof buffer) > 0) {
  }
  ::close(err[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("net")))
    files += e.path().extension() == ".msg";
  EXPECT_EQ(files, 1u);
}

}  // namespace
