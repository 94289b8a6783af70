// Test helpers: a fresh temporary directory per test, fixture copies, file
// pokes for damaging bases, and running code in a child process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A new directory under $TMPDIR (or /tmp), removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The read-only fixture tree (testdata/fixtures).
std::string FixturePath(const std::string& relative);

// Copies fixture relative (a file or a directory, copied recursively) to
// destination and returns destination.
std::string CopyFixture(const std::string& relative,
                        const std::string& destination);
// Copies the Squish base files relative.{sqd,sqi,sql} that exist; returns
// the base path destinationBase.
std::string CopySquishFixture(const std::string& relative,
                              const std::string& destinationBase);

// The same for the JAM base files relative.{jhr,jdt,jdx,jlr}.
std::string CopyJamFixture(const std::string& relative,
                           const std::string& destinationBase);

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path,
                    const std::vector<unsigned char>& bytes);
void TruncateFile(const std::string& path, std::uint64_t size);
void PokeBytes(const std::string& path, std::uint64_t offset,
               const std::vector<unsigned char>& bytes);
void PokeLe32(const std::string& path, std::uint64_t offset,
              std::uint32_t value);
bool FileExists(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& path);

// Runs body in a forked child without waiting for it (so that several
// children run at once) and returns the child's pid, -1 when fork failed.
// The child ends with body's return value (99 when body throws).
int StartInChild(const std::function<int()>& body);
// Waits for the child pid and returns its exit status (body's return
// value, or what it passed to _exit), -1 when it died on a signal or pid
// is no child of ours.
int WaitForChild(int pid);
// WaitForChild(StartInChild(body)).
int RunInChild(const std::function<int()>& body);

}  // namespace testing_support
