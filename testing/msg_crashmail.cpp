/*
 * Runs crashmail as a child process against a configuration tree of its own. The CrashmailRoot
 * constructor makes the directories and writes the preferences file, which toss and scan then pass
 * to the program. Both append to one log, so logText returns the output of all runs so far.
 */
#include "testing/msg_crashmail.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& logPath) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers refer to argv's own strings, so argv must stay unchanged until execv has used
  // them.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int log = ::open(logPath.c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Both descriptors close on exec, but the dup2 copies do not inherit that flag, so the program
    // starts with just 0, 1 and 2 from here. _exit keeps the child from flushing stdio buffers
    // copied from the parent.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execv(program.c_str(), cargv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is retried.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CrashmailRoot::CrashmailRoot(std::string root, bool forExport,
                             const std::string& prefsTemplate)
    : root_(std::move(root)), prefs_(root_ + "/crashmail.prefs") {
  for (const char* d : {"inbound", "outbound", "tmp", "log", "msg/netmail",
                        "msg/bad", "msg/echo", "new"})
    fs::create_directories(root_ + "/" + d);
  std::ifstream in(prefsTemplate.empty() ? std::string(FTNMSG_CRASHMAIL_DIR) +
                                               "/crashmail.prefs.in"
                                         : prefsTemplate);
  if (!in) throw std::runtime_error("crashmail.prefs.in is missing");
  std::ofstream out(prefs_);
  std::string line;
  while (std::getline(in, line)) {
    // Matches the entire line, so an indented or longer variant is kept.
    if (forExport && (line == "NOROUTE" || line == "MSG_HIGHWATER")) continue;
    // Each search restarts at the line's beginning, so root itself must not contain the marker.
    for (auto at = line.find("@ROOT@"); at != std::string::npos;
         at = line.find("@ROOT@"))
      line.replace(at, 6, root_);
    out << line << '\n';
  }
}

int CrashmailRoot::toss(const std::string& dir) const {
  return RunProgram(kCrashmailPath,
                    {"SETTINGS", prefs_, "TOSSDIR", dir, "NOSECURITY"}, log());
}

int CrashmailRoot::scan() const {
  return RunProgram(kCrashmailPath, {"SETTINGS", prefs_, "SCAN"}, log());
}

std::vector<std::string> CrashmailRoot::outboundPackets() const {
  std::vector<std::string> out;
  for (const auto& d : fs::directory_iterator(root_)) {
    const std::string name = d.path().filename().string();
    // rfind at position 0 is a prefix test: "outbound.002" passes, "old-outbound" does not.
    if (!d.is_directory() || name.rfind("outbound", 0) != 0) continue;
    for (const auto& f : fs::directory_iterator(d.path()))
      if (f.is_regular_file()) out.push_back(f.path().string());
  }
  return out;
}

std::string CrashmailRoot::logText() const {
  std::ifstream in(log());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testing_support
