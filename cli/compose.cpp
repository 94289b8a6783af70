/*
 * Obtains the text of a message from an option, a file, standard input or an editor, and prepares
 * text and header fields for the store. ComposeText picks the source and, unless the input is
 * bare, sets text that did not come from the editor into a template at the cursor. Text stays
 * UTF-8 with plain newlines until StoredText and StoredField convert it to the session's write
 * charset. Failures are thrown as Failure, and KeepText can save text that would otherwise be
 * lost.
 */
#include "cli/compose.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace cli {
namespace {

std::string ReadStream(std::istream& in) {
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  return ReadStream(in);
}

// Drops a CR only when an LF follows, so "a\r\nb" becomes "a\nb" while a lone CR stays.
std::string Unix(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

bool Blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Returns only after the editor exits with status 0. On any other outcome the temporary file is
// left in place and named in the error, so the typed text survives.
std::string EditText(const std::string& initial) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") +
      "/ftnmsg-XXXXXX.txt";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // The 4 is the length of ".txt" after the X's. mkstemps writes the chosen name into the buffer,
  // which is why a writable vector is used.
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0)
    throw Failure("cannot make a temporary file for the editor: " +
                  std::string(std::strerror(errno)));
  const std::string file = path.data();
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from what is done.
  while (done < initial.size()) {
    const ssize_t n = ::write(fd, initial.data() + done, initial.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(file.c_str());
      throw Failure("cannot write the temporary file " + file);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);

  // The editor command comes from the environment: the shell splits it
  // into words (so "emacs -nw" works) but the file name is passed as an
  // argument, never put into the command text.
  const char* variable = nullptr;
  // EDITOR wins over VISUAL; a variable set to nothing counts as unset, and with neither usable vi
  // is run.
  for (const char* v : {"EDITOR", "VISUAL"}) {
    const char* value = std::getenv(v);
    if (value != nullptr && *value != '\0') {
      variable = v;
      break;
    }
  }
  // Output still buffered must reach the terminal before the editor takes it over.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (variable != nullptr) {
      // The unquoted variable is split into words, and set -f keeps the shell from expanding
      // wildcards in them. The file arrives as $1, since the argument before it becomes $0.
      const std::string script =
          std::string("set -f; exec $") + variable + " \"$1\"";
      ::execl("/bin/sh", "sh", "-c", script.c_str(), "ftnmsg-editor",
              file.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execlp("vi", "vi", file.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  const bool ran = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how =
        !ran ? "could not be started"
        : WIFEXITED(status)
            ? "exited with status " + std::to_string(WEXITSTATUS(status))
            : "was stopped by a signal";
    throw Failure(std::string("the editor (") +
                  (variable != nullptr ? std::string("$") + variable
                                       : std::string("vi")) +
                  ") " + how + "; nothing stored, the text is kept in " + file);
  }
  // The file is removed only after it has been read, so a failed read leaves it on disk.
  std::string text = ReadFile(file);
  ::unlink(file.c_str());
  return Unix(text);
}

// True for standard input and the editor alike: both leave the file name empty or "-". Callers
// hand the result to KeepingText.
bool TypedText(const TextInput& input) {
  return !input.text && (input.file.empty() || input.file == "-");
}

// Returns the path of the new file. A relative XDG_STATE_HOME is passed over in favour of HOME.
std::string KeepText(const std::string& text) {
  std::string dir;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    dir = std::string(xdg) + "/ftnmsg";
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    dir = std::string(home) + "/.local/state/ftnmsg";
  } else {
    throw Failure("neither XDG_STATE_HOME nor HOME names a directory");
  }
  std::error_code ec;
  // The error code is not checked here: if the directory is unusable, the open below fails and
  // reports it.
  std::filesystem::create_directories(dir, ec);
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // A new name each time (O_EXCL): an earlier kept text is never
  // overwritten.
  for (int i = 0; i < 1000; ++i) {
    // Texts kept within the same second get "-1", "-2" and so on up to "-999" after the stamp.
    const std::string path = dir + "/unsent-" + stamp +
                             (i == 0 ? "" : "-" + std::to_string(i)) + ".txt";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw Failure("cannot write " + path + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    const int err = errno;
    if (::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (!ok) throw Failure("cannot write " + path + ": " + std::strerror(err));
    return path;
  }
  throw Failure("too many kept texts in " + dir);
}

std::string ComposeText(const TextInput& input, const std::string& initial,
                        std::size_t cursor) {
  // substr throws when its start is past the end. A negative cursor cast by CmdPost becomes a huge
  // value and also ends up here as the end of the template.
  if (cursor > initial.size()) cursor = initial.size();
  // Explicit text comes first, then a named file; "-" means standard input even on a terminal. The
  // edit flag opens the editor even when standard input is no terminal.
  const bool fromEditor =
      !input.text && input.file.empty() && (input.edit || ::isatty(0) == 1);
  if (fromEditor) {
    const std::string text = EditText(initial);
    // The editor starts from the whole template, so an untouched template counts as no message.
    // allowEmpty has no effect on this path.
    if (Blank(text) || text == initial)
      throw Failure("the text is empty or unchanged; nothing stored");
    return text;
  }
  std::string text;
  if (input.text) {
    text = *input.text;
  } else {
    text = Unix(input.file.empty() || input.file == "-" ? ReadStream(std::cin)
                                                        : ReadFile(input.file));
  }
  if (std::cin.bad()) throw Failure("cannot read the standard input");
  if (Blank(text) && !input.allowEmpty)
    throw Failure(std::string("no text in ") +
                  (input.text ? "the message"
                   : input.file.empty() || input.file == "-"
                       ? "the standard input"
                       : input.file) +
                  "; nothing stored");
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (input.bare) return text;
  // With initial "AB", cursor 1 and text "x", the result is "Ax\nB": the added newline keeps the
  // rest of the template on its own line.
  return initial.substr(0, cursor) + text + initial.substr(cursor);
}

// East of UTC has no plus sign: an offset of 19800 seconds gives 330 minutes and "0530", while
// -12600 gives "-0330". The sign is taken off first so that the division and remainder are both
// positive.
std::string LocalTzutc() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  long minutes = local.tm_gmtoff / 60;
  const bool west = minutes < 0;
  if (west) minutes = -minutes;
  if (minutes > 24 * 60) minutes = 0;  // no real zone is that far
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%02d%02d", west ? "-" : "",
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return buffer;
}

// The charset and time zone lines go before the body, each opened by ^A and ended by a newline.
// The charset line names the same charset the body is converted to.
std::string StoredText(const Session& session, const std::string& utf8) {
  const Charset& charset = session.writeCharset();
  return "\x01" + ChrsKludge(charset) + "\n\x01TZUTC: " + LocalTzutc() + "\n" +
         FromUtf8(utf8, charset, "the text");
}

// The configured tear line replaces the program name only when usePid is off and its converted
// form is shorter than the pid field; otherwise the default stays.
void NameProgram(const Session& session, FtnMessage& message) {
  const Config& config = session.config();
  std::string product = std::string("ftnmsg ") + FTNMSG_VERSION;
  if (!config.usePid && !config.tearLine.empty()) {
    const std::string tear =
        FromUtf8(config.tearLine, session.writeCharset(), "the TearLine");
    if (!tear.empty() && tear.size() < sizeof message.kludges.pid)
      product = tear;
  }
  SetField(message.kludges.pid, product);
}

// The limit applies to converted bytes, not UTF-8 ones: 35 Cyrillic letters take 70 bytes in UTF-8
// but 35 in a single-byte charset, and so fit a limit of 35. Text that is too long is refused, not
// cut.
std::string StoredField(const Session& session, const std::string& utf8,
                        std::size_t maxBytes, const std::string& what) {
  for (char c : utf8)
    if (static_cast<unsigned char>(c) < 0x20)
      throw Failure("the " + what + " holds a control character");
  const std::string bytes =
      FromUtf8(utf8, session.writeCharset(), "the " + what);
  if (bytes.size() > maxBytes)
    throw Failure("the " + what + " is longer than " +
                  std::to_string(maxBytes) + " characters");
  return bytes;
}

}  // namespace cli
