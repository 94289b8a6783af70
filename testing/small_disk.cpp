#include "testing/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

namespace {
const std::string kFiller = ".filler";
}

SmallDisk::SmallDisk(std::size_t bytes) {
  if (::geteuid() != 0) {
    whyNot_ = "only root may mount one (run the tests as root, as CI does)";
    return;
  }
  // Few inodes too, so that a full disk also refuses new files.
  const std::string options =
      "size=" + std::to_string(bytes) + ",nr_inodes=256,mode=0755";
  if (::mount("ftnmsg-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    whyNot_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  const int fd = ::open(file(kFiller).c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Large blocks first, then single bytes for what is left of the last one.
  const std::vector<char> block(64 * 1024, 'f');
  for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
    while (::write(fd, block.data(), size) > 0) {
    }
  }
  ::fsync(fd);
  ::close(fd);
  // Then every free inode, with empty files.
  for (int n = 0;; ++n) {
    const int empty = ::open(file(kFiller + std::to_string(n)).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (empty < 0) break;
    ::close(empty);
    fillers_ = n + 1;
  }
}

void SmallDisk::release() {
  ::unlink(file(kFiller).c_str());
  for (int n = 0; n < fillers_; ++n)
    ::unlink(file(kFiller + std::to_string(n)).c_str());
  fillers_ = 0;
}

}  // namespace testing_support
