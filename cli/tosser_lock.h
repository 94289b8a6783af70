// Waiting for the tosser: while its lock file (fidoconfig LockFile) exists
// it is at work on the bases, and a *.MSG area has no lock of its own that
// would keep our store from landing between its check and its create. The
// front end waits before storing into (or renumbering) a *.MSG area, and
// says so on the terminal once the wait passes a second. One thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace cli {

struct LockWait {
  // Whether the lock file is there; by default a look at the path.
  std::function<bool(const std::string&)> exists;
  // Waits between looks; by default sleeps.
  std::function<void(std::chrono::milliseconds)> pause;
  std::FILE* terminal = stderr;
};

inline constexpr std::chrono::milliseconds kLockPoll{100};
inline constexpr std::chrono::milliseconds kLockNotice{1000};

// Returns once path (empty: none named) no longer exists. After a second
// of waiting it prints, once, which file it waits for.
void WaitWhileTosserLocks(const std::string& path, LockWait wait = {});

}  // namespace cli
