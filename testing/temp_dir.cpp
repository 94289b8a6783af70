/*
 * Gives tests throwaway directories, writable fixture copies, byte-level file edits and forked
 * children. A test usually makes a TempDir, copies fixtures below it, damages the copies with the
 * truncate and poke helpers, and reads the result back. The std::filesystem calls without an
 * error_code throw on failure, while the stream-based helpers report nothing. StartInChild and
 * WaitForChild work as a pair: a pid from the first must go to the second to be reaped.
 */
#include "testing/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since it would otherwise put the directory at the root.
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/ftnmsg-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated buffer;
  // path_ is taken from it afterwards.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string FixturePath(const std::string& relative) {
  return std::string(FTNMSG_FIXTURES_DIR) + "/" + relative;
}

std::string CopyFixture(const std::string& relative,
                        const std::string& destination) {
  const fs::path from = FixturePath(relative);
  if (fs::is_directory(from)) {
    fs::create_directories(destination);
    // Without an overwrite option a file already present in the destination tree makes this throw,
    // while the single-file branch below replaces it.
    fs::copy(from, destination, fs::copy_options::recursive);
  } else {
    fs::copy_file(from, destination, fs::copy_options::overwrite_existing);
  }
  // Fixtures are read-only in the shared tree; copies must be writable.
  fs::permissions(destination, fs::perms::owner_write, fs::perm_options::add);
  if (fs::is_directory(destination))
    for (auto& e : fs::recursive_directory_iterator(destination))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return destination;
}

std::string CopySquishFixture(const std::string& relative,
                              const std::string& destinationBase) {
  // Extensions are appended, not substituted, so a dot in the base name survives. Absent members
  // are skipped, and the base path comes back even when nothing was copied.
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    const fs::path from = FixturePath(relative + ext);
    if (!fs::exists(from)) continue;
    const std::string to = destinationBase + ext;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  }
  return destinationBase;
}

std::string CopyJamFixture(const std::string& relative,
                           const std::string& destinationBase) {
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    const fs::path from = FixturePath(relative + ext);
    if (!fs::exists(from)) continue;
    const std::string to = destinationBase + ext;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  }
  return destinationBase;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, the same as an empty file.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path,
                    const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void TruncateFile(const std::string& path, std::uint64_t size) {
  // A size beyond the current end extends the file with zeros.
  fs::resize_file(path, size);
}

void PokeBytes(const std::string& path, std::uint64_t offset,
               const std::vector<unsigned char>& bytes) {
  // Opening with in as well as out keeps the existing content; out alone would truncate the file.
  // The file must already exist.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()),
          static_cast<std::streamsize>(bytes.size()));
}

void PokeLe32(const std::string& path, std::uint64_t offset,
              std::uint32_t value) {
  // Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
  PokeBytes(path, offset,
            {static_cast<unsigned char>(value),
             static_cast<unsigned char>(value >> 8),
             static_cast<unsigned char>(value >> 16),
             static_cast<unsigned char>(value >> 24)});
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(path))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

int StartInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return static_cast<int>(pid);
  // The child must leave through _exit: a normal return would unwind the test's own frames and
  // remove the parent's TempDir. Only the low eight bits of rc reach the parent, so 256 arrives as
  // 0.
  int rc = 0;
  try {
    rc = body();
  } catch (...) {
    rc = 99;
  }
  ::_exit(rc);
}

int WaitForChild(int pid) {
  // Catches a failed fork's -1, which waitpid would take to mean any child.
  if (pid < 0) return -1;
  int status = 0;
  // Only an interrupted wait is retried: any other failure would fail
  // again on every retry.
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& body) {
  return WaitForChild(StartInChild(body));
}

}  // namespace testing_support
