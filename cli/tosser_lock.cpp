/*
 * Polls for a lock file and returns once a look no longer finds it, with no time limit; the look,
 * the pause and the notice's stream can be replaced by the caller.
 */
#include "cli/tosser_lock.h"

#include <filesystem>
#include <system_error>
#include <thread>

namespace cli {

void WaitWhileTosserLocks(const std::string& path, LockWait wait) {
  if (path.empty()) return;
  if (!wait.exists)
    wait.exists = [](const std::string& p) {
      std::error_code ec;
      return std::filesystem::exists(p, ec);
    };
  if (!wait.pause)
    wait.pause = [](std::chrono::milliseconds ms) {
      std::this_thread::sleep_for(ms);
    };
  std::chrono::milliseconds waited{0};
  bool told = false;
  while (wait.exists(path)) {
    if (!told && waited >= kLockNotice) {
      told = true;
      std::fprintf(wait.terminal,
                   "ftnmsg: waiting for the tosser to finish (%s exists; "
                   "remove it if no tosser is running)\n",
                   path.c_str());
      std::fflush(wait.terminal);
    }
    wait.pause(kLockPoll);
    // Adds up the pauses asked for, not clock time: ten of 100 ms reach the 1000 ms mark.
    waited += kLockPoll;
  }
}

}  // namespace cli
