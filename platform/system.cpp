/*
 * Gets the time, the user's directories and the process id from the operating system, and hands
 * messages to the caller's window. The directory functions report failure as an empty string, and
 * a relative path in the environment counts as unset. Only the temporary directory is created
 * here; the state directory is merely named.
 */
#include "platform/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

class HostClock final : public Clock {
 public:
  std::uint32_t secondsSince1970() override {
    return static_cast<std::uint32_t>(std::time(nullptr));
  }
  std::int64_t nanosecondsSince1970() override {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  }
  LocalTime localNow() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    LocalTime t;
    // On failure the caller gets the defaults, midnight on 1 January 1980.
    if (::localtime_r(&now, &tm) == nullptr) return t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
  }
};

std::string Absolute(const char* path) {
  return path != nullptr && path[0] == '/' ? std::string(path) : std::string();
}

std::string HomeDirectory() {
  if (std::string home = Absolute(std::getenv("HOME")); !home.empty())
    return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with found null, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return {};
  // pw_dir points into the local buffer, so it must be copied before returning.
  return Absolute(found->pw_dir);
}

}  // namespace

std::string UserStateDirectory() {
  if (std::string xdg = Absolute(std::getenv("XDG_STATE_HOME")); !xdg.empty())
    return xdg + "/ftnmsg";
  if (std::string home = HomeDirectory(); !home.empty())
    return home + "/.local/state/ftnmsg";
  return {};
}

std::string PrivateTempDirectory() {
  std::string temp = Absolute(std::getenv("TMPDIR"));
  if (temp.empty()) temp = "/tmp";
  const uid_t uid = ::geteuid();
  const std::string path = temp + "/ftnmsg-" + std::to_string(uid);
  // An existing name is accepted here because an earlier run may have made it; the checks below
  // decide.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // lstat does not follow a link, so a link fails S_ISDIR. Mode 0750 leaves 050 under the mask and
  // is refused; 0700 leaves 0.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != uid || (st.st_mode & 077) != 0)
    return {};
  return path;
}

std::int64_t ProcessId() { return ::getpid(); }

Clock& RealClock() {
  // Built on the first call; the language makes that initialisation thread-safe.
  static HostClock clock;
  return clock;
}

void PostToWindow(const MsgWindow* window, std::uint32_t message,
                  std::uint32_t param1, std::uint32_t param2) {
  if (window == nullptr || window->post == nullptr) return;
  window->post(window->context, message, param1, param2);
}

}  // namespace platform
