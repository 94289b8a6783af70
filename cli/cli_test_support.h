// Test helpers for the ftnmsg program: running the built binary with
// arguments, environment and standard input (fork and exec, no shell),
// raw *.MSG files written byte by byte, and snapshots of a directory tree
// to show that a failed command left a base as it was. Tests only.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace cli_test {

struct Result {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out, err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs the program with args; env entries are set ("NAME=value") or, as
// "NAME", removed, on top of the test's own environment.
inline Result Ftnmsg(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {},
                     const std::string& input = "") {
  testing_support::TempDir io;
  const std::string in = io.file("in"), out = io.file("out"),
                    err = io.file("err");
  WriteAll(in, input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("NO_COLOR", "1", 1);  // unless the test says otherwise
    // The run's own home and state, never the user's; a test that looks
    // at them sets them itself.
    for (const char* v : {"HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
      ::setenv(v, io.file(v).c_str(), 1);
    for (const std::string& e : env) {
      const std::size_t eq = e.find('=');
      if (eq == std::string::npos) {
        ::unsetenv(e.c_str());
      } else {
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    const int fdIn = ::open(in.c_str(), O_RDONLY);
    const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fdIn, 0);
    ::dup2(fdOut, 1);
    ::dup2(fdErr, 2);
    std::vector<char*> argv;
    std::string program = FTNMSG_CLI_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Result r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

// A configuration file in dir: the user Ivan Petrov at 2:5020/1, writing
// UTF-8, then the lines of areas.
inline std::string UserConf(const testing_support::TempDir& dir,
                            const std::string& areas) {
  const std::string path = dir.file("ftnmsg.conf");
  WriteAll(path,
           "Sysop Ivan Petrov\nAddress 2:5020/1\nOrigin Test point\n"
           "WriteCharset UTF-8\n" +
               areas);
  return path;
}

// Message n of tag as read --json --no-mark gives it; {} when it fails.
inline nlohmann::json ReadJson(const std::string& conf, const std::string& tag,
                               const std::string& n) {
  const Result r = Ftnmsg({"-c", conf, "read", tag, n, "--json", "--no-mark"});
  if (r.status != 0 || r.out.empty()) return nlohmann::json::object();
  return nlohmann::json::parse(r.out);
}

// Whether the JSON list of strings holds item.
inline bool Holds(const nlohmann::json& list, const std::string& item) {
  for (const auto& v : list)
    if (v.is_string() && v.get<std::string>() == item) return true;
  return false;
}

// The environment entries that make the program see the directory dir as
// a base it may read but not write (see testing/read_only_preload.c).
inline std::vector<std::string> ReadOnlyEnv(const std::string& dir) {
  return {std::string("LD_PRELOAD=") + FTNMSG_READ_ONLY_PRELOAD,
          "FTNMSG_TEST_READ_ONLY=" + dir,
          // Under AddressSanitizer the preloaded file comes first.
          "ASAN_OPTIONS=" +
              std::string(std::getenv("ASAN_OPTIONS") != nullptr
                              ? std::getenv("ASAN_OPTIONS") + std::string(":")
                              : "") +
              "verify_asan_link_order=0"};
}

// Every file under root with its bytes: equal snapshots, unchanged tree.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    files[e.path().string()] =
        e.is_regular_file() ? ReadAll(e.path().string()) : "<dir>";
  return files;
}

// A stored *.MSG message, written as the format lays it out.
struct RawMsg {
  std::string from = "Ivan Petrov", to = "All", subject = "Hello";
  std::string dateText = "01 Jan 24  10:00:00";
  std::uint16_t origNode = 1, origNet = 5020, destNode = 2, destNet = 5020;
  std::uint16_t attr = 0;
  std::uint16_t date = static_cast<std::uint16_t>((44 << 9) | (1 << 5) | 1);
  std::uint16_t time = static_cast<std::uint16_t>(10 << 11);
  std::string text;  // stored bytes, CR line ends
};

inline void WriteMsgFile(const std::string& path, const RawMsg& m) {
  std::string b(190, '\0');
  const auto put = [&](std::size_t at, const std::string& s, std::size_t n) {
    std::memcpy(&b[at], s.data(), s.size() < n - 1 ? s.size() : n - 1);
  };
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  put(0, m.from, 36);
  put(36, m.to, 36);
  put(72, m.subject, 72);
  put(144, m.dateText, 20);
  put16(166, m.destNode);
  put16(168, m.origNode);
  put16(172, m.origNet);
  put16(174, m.destNet);
  put16(176, m.date);  // written stamp
  put16(178, m.time);
  put16(186, m.attr);
  WriteAll(path, b + m.text + std::string(1, '\0'));
}

}  // namespace cli_test
