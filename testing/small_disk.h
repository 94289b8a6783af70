// A small file system of a test's own, so that a full disk is real and not
// a simulated error: a tmpfs mounted over a fresh temporary directory when
// the test may mount (root, as in CI), unavailable otherwise. One test
// process per disk; not thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "testing/temp_dir.h"

namespace testing_support {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted, for the skip message.
  const std::string& whyNot() const { return whyNot_; }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Takes every free byte with a filler file and every free inode with
  // empty ones, so that the next write that needs a new block and every new
  // file fail with "no space"; release() gives them back.
  void fill();
  void release();

 private:
  TempDir dir_;
  bool mounted_ = false;
  int fillers_ = 0;
  std::string whyNot_;
};

}  // namespace testing_support

// Skips the test, saying why, when the disk could not be mounted.
#define FTNMSG_REQUIRE_SMALL_DISK(disk)                            \
  do {                                                             \
    if (!(disk).mounted())                                         \
      GTEST_SKIP() << "a real full disk needs a small tmpfs, and " \
                   << (disk).whyNot();                             \
  } while (0)
