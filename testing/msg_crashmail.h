// Running Debian's crashmail tosser (and its crashwrite) as a black-box
// peer of the *.MSG engine: a private configuration tree per test, programs
// started with fork/exec and an argument vector, never through a shell.
// Not thread-safe; tests only.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

inline constexpr const char* kCrashmailPath = "/usr/bin/crashmail";
inline constexpr const char* kCrashwritePath = "/usr/bin/crashwrite";

// Runs program (an absolute path) with args, its output appended to
// logPath; the exit status, or -1 when it could not run or died.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& logPath);

// A crashmail configuration under root: the checked-in template (or the
// one at prefsTemplate) with every @ROOT@ replaced and its directories made.
// forExport drops NOROUTE and MSG_HIGHWATER, as exporting needs.
class CrashmailRoot {
 public:
  CrashmailRoot(std::string root, bool forExport,
                const std::string& prefsTemplate = "");

  const std::string& root() const { return root_; }
  std::string netmail() const { return root_ + "/msg/netmail"; }
  std::string echo() const { return root_ + "/msg/echo"; }
  std::string bad() const { return root_ + "/msg/bad"; }
  std::string newDir() const { return root_ + "/new"; }
  std::string log() const { return root_ + "/log/run.log"; }

  // crashmail SETTINGS <prefs> TOSSDIR <dir> NOSECURITY
  int toss(const std::string& dir) const;
  // crashmail SETTINGS <prefs> SCAN
  int scan() const;
  // The packets SCAN left in the outbound directories (any zone's).
  std::vector<std::string> outboundPackets() const;
  // The console output so far, for failure messages.
  std::string logText() const;

 private:
  std::string root_;
  std::string prefs_;
};

}  // namespace testing_support
