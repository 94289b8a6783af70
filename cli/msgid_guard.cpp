#include "cli/msgid_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <thread>

namespace cli {

namespace {

// A serial further ahead of the clock than any one store can take it (100
// parts) means the clock was set back: waiting for it would hang the
// program, so the guard gives up on it.
constexpr std::uint32_t kMostAhead = 200;

std::uint32_t Now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// The last serial this process saved. While the file still holds it, no
// other run stored since, and the library's own serial already counts on
// from it: the full-screen reader and the demo need not wait.
std::uint32_t ownLast = 0;

}  // namespace

std::string MsgidStatePath() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/ftnmsg/msgid";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.local/state/ftnmsg/msgid";
  return {};
}

MsgidGuard::MsgidGuard() {
  const std::string path = MsgidStatePath();
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(),
                                      ec);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  char text[16] = {};
  const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
  if (n > 0)
    last_ = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16));
  if (last_ > Now() + kMostAhead) last_ = 0;
  if (last_ != 0 && last_ == ownLast) return;
  while (Now() <= last_)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

MsgidGuard::~MsgidGuard() {
  if (fd_ >= 0) ::close(fd_);  // also releases the lock
}

void MsgidGuard::stored(const char* msgid) {
  if (msgid == nullptr) return;
  const std::string_view value(msgid);
  const std::size_t blank = value.rfind(' ');
  if (blank == std::string_view::npos) return;
  const std::string digits(value.substr(blank + 1));
  char* end = nullptr;
  const unsigned long serial = std::strtoul(digits.c_str(), &end, 16);
  if (end == digits.c_str() || *end != '\0') return;
  save(static_cast<std::uint32_t>(serial));
}

void MsgidGuard::storedCount(std::uint32_t made) {
  // The serials of this run started at the clock (past last_) and counted
  // up by one per MSGID: now plus the count is beyond every one of them.
  if (made != 0) save(Now() + made - 1);
}

void MsgidGuard::save(std::uint32_t serial) {
  if (fd_ < 0 || serial <= last_) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%08x\n", serial);
  // Always nine bytes at the start: no truncation needed.
  if (::pwrite(fd_, text, static_cast<std::size_t>(n), 0) == n) {
    last_ = serial;
    ownLast = serial;
  }
}

}  // namespace cli
