// POSIX implementation of the file funnel.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::atomic<bool> diskSync{true};

std::atomic<unsigned> forkGeneration{0};

Error FromErrno(int e) {
  switch (e) {
    case 0:
      return Error::kOk;
    case ENOENT:
    case ENOTDIR:
      return Error::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
      return Error::kAccess;
    case ENOSPC:
    case EDQUOT:
      return Error::kNoSpace;
    case EMFILE:
    case ENFILE:
      return Error::kNoHandles;
    case EEXIST:
      return Error::kExists;
    case EAGAIN:
      return Error::kLocked;
    default:
      return Error::kIo;
  }
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                  st.st_mtim.tv_nsec;
  info->ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                  st.st_ctim.tv_nsec;
  info->isDirectory = S_ISDIR(st.st_mode);
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->inode = static_cast<std::uint64_t>(st.st_ino);
}

// Whether the directory lives on a file system that other machines write
// too (network and user-space file systems): a watch there sees only what
// this machine does, so none is given.
bool SharedWithOtherMachines(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969ul:      // NFS
    case 0x517Bul:      // SMB
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case 0x65735546ul:  // FUSE
    case 0x01021997ul:  // 9P
    case 0x00C36400ul:  // Ceph
    case 0x5346414Ful:  // AFS
    case 0x6B414653ul:  // kAFS
    case 0x73757245ul:  // Coda
    case 0x564Cul:      // NCP
    case 0x47504653ul:  // GPFS
    case 0x0BD00BD0ul:  // Lustre
    case 0x013111A8ul:  // IBRIX
    case 0x19830326ul:  // FhGFS/BeeGFS
    case 0x7461636Ful:  // OCFS2
    case 0x01161970ul:  // GFS2
      return true;
    default:
      return false;
  }
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd, std::int64_t openedSize = -1)
      : fd_(fd), openedSize_(openedSize) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Error readAt(std::uint64_t offset, void* buffer, std::size_t n,
               std::size_t* got) override {
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < n) {
      ssize_t r =
          ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return FromErrno(errno);
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    *got = done;
    return Error::kOk;
  }

  Error readOnce(std::uint64_t offset, void* buffer, std::size_t n,
                 std::size_t* got) override {
    for (;;) {
      const ssize_t r = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
      if (r >= 0) {
        *got = static_cast<std::size_t>(r);
        return Error::kOk;
      }
      if (errno != EINTR) {
        *got = 0;
        return FromErrno(errno);
      }
    }
  }

  Error writeAt(std::uint64_t offset, const void* data,
                std::size_t n) override {
    std::size_t done = 0;
    const auto* in = static_cast<const char*>(data);
    while (done < n) {
      ssize_t r =
          ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return FromErrno(errno);
      }
      done += static_cast<std::size_t>(r);
    }
    return Error::kOk;
  }

  Error size(std::uint64_t* bytes) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    *bytes = static_cast<std::uint64_t>(st.st_size);
    return Error::kOk;
  }

  Error openedSize(std::uint64_t* bytes) override {
    if (openedSize_ < 0) return size(bytes);
    *bytes = static_cast<std::uint64_t>(openedSize_);
    return Error::kOk;
  }

  Error truncate(std::uint64_t bytes) override {
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
      return FromErrno(errno);
    return Error::kOk;
  }

  Error sync() override {
    if (!diskSync.load(std::memory_order_relaxed)) return Error::kOk;
    if (::fdatasync(fd_) != 0) return FromErrno(errno);
    return Error::kOk;
  }

  Error lock(std::uint64_t offset, std::uint64_t length, bool exclusive,
             bool wait) override {
    struct flock fl {};
    fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for open-file-description locks
    for (;;) {
      if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
        return Error::kOk;
      if (errno == EINTR) continue;
      if (errno == EACCES || errno == EAGAIN) return Error::kLocked;
      return FromErrno(errno);
    }
  }

  Error unlock(std::uint64_t offset, std::uint64_t length) override {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return FromErrno(errno);
    return Error::kOk;
  }

  Error info(FileInfo* out) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    FillInfo(st, out);
    return Error::kOk;
  }

  bool stampedByEveryChange() override {
    // Asked once: a file stays on the file system it was opened on.
    if (local_ < 0) {
      struct statfs where {};
      local_ = ::fstatfs(fd_, &where) == 0 && !SharedWithOtherMachines(where);
    }
    return local_ == 1;
  }

  Error linkAs(const std::string& path) override {
    // The descriptor itself serves where the process may link by it
    // (CAP_DAC_READ_SEARCH); elsewhere its name under /proc does, which
    // the kernel follows to the same file.
    if (!linkByProc.load(std::memory_order_relaxed)) {
      if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return Error::kOk;
      if (errno != ENOENT && errno != EPERM) return FromErrno(errno);
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) !=
        0)
      return FromErrno(errno);
    linkByProc.store(true, std::memory_order_relaxed);
    return Error::kOk;
  }

 private:
  // Linking by the bare descriptor was refused once: this process lacks
  // the right, so the /proc name is used from then on.
  static inline std::atomic<bool> linkByProc{false};
  int fd_;
  std::int64_t openedSize_;  // -1: not measured
  int local_ = -1;           // stampedByEveryChange; -1: not asked yet
};

// Wraps a descriptor just opened. Measured, it is refused if it names a
// directory and keeps its size; unmeasured, a directory shows itself at the
// first read instead, which saves the status call on the read path.
Error AdoptOpened(int fd, bool measure, std::unique_ptr<File>* file) {
  if (!measure) {
    *file = std::make_unique<PosixFile>(fd);
    return Error::kOk;
  }
  struct stat st {};
  const bool measured = ::fstat(fd, &st) == 0;
  if (measured && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error::kAccess;
  }
  *file = std::make_unique<PosixFile>(
      fd, measured ? static_cast<std::int64_t>(st.st_size) : -1);
  return Error::kOk;
}

// The directories above path, from the root down, each with the name of
// the next step; empty when path is not absolute, or leads through a
// symbolic link, "." or "..": then what the path names is not simply the
// chain of these entries.
std::vector<std::pair<std::string, std::string>> PathSteps(
    const std::string& path) {
  std::vector<std::pair<std::string, std::string>> steps;
  if (path.empty() || path[0] != '/') return {};
  std::string normal;
  std::string above = "/";
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) break;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    if (name == "." || name == "..") return {};
    steps.emplace_back(above, name);
    normal += "/" + name;
    above = normal;
    at = end;
  }
  if (steps.empty()) return {};
  char* real = ::realpath(normal.c_str(), nullptr);
  if (real == nullptr) return {};
  const bool plain = normal == real;
  std::free(real);
  if (!plain) return {};
  return steps;
}

// Each watch is an inotify instance of its own, and a user has few of
// those (128 by default) for every program he runs: the library takes no
// more than this many at once, and areas beyond look for themselves.
constexpr int kMaxWatches = 32;
std::atomic<int> liveWatches{0};

// Bumped in the child of every fork: an inotify instance is shared with
// the parent, and whichever reads first takes the other's events, so a
// watch made before the fork tells nothing in either process.
void CountFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// Closing an inotify instance that had watches waits for the kernel to let
// go of them (milliseconds); removing the watches does not. So an instance
// whose watch ended is kept, empty, for the next watch. Emptied on the
// first use after a fork: the instances are shared with the parent.
class IdleInstances {
 public:
  // A fresh or idle instance with nothing queued; -1 (errno set) if none.
  int take() {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const unsigned now = forkGeneration.load(std::memory_order_relaxed);
      if (generation_ != now) {
        for (int idle : fds_) ::close(idle);
        fds_.clear();
        generation_ = now;
      }
      if (!fds_.empty()) {
        fd = fds_.back();
        fds_.pop_back();
      }
    }
    if (fd < 0) return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // What the ended watches left (their removal notices) goes.
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    return fd;
  }
  void give(int fd, unsigned generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == generation_ &&
        fds_.size() < static_cast<std::size_t>(kMaxWatches)) {
      fds_.push_back(fd);
      return;
    }
    ::close(fd);
  }

 private:
  std::mutex mutex_;
  std::vector<int> fds_;
  unsigned generation_ = 0;
};

IdleInstances& Idle() {
  static IdleInstances* idle = new IdleInstances;  // outlives every watch
  return *idle;
}

class InotifyWatch final : public DirectoryWatch {
 public:
  InotifyWatch(int fd, int self)
      : fd_(fd),
        self_(self),
        generation_(forkGeneration.load(std::memory_order_relaxed)) {}
  ~InotifyWatch() override {
    if (dirFd_ >= 0) ::close(dirFd_);
    liveWatches.fetch_sub(1, std::memory_order_relaxed);
    // After a fork the instance is the other process's too: its watches
    // are left alone.
    if (generation_ != forkGeneration.load(std::memory_order_relaxed)) {
      ::close(fd_);
      return;
    }
    ::inotify_rm_watch(fd_, self_);
    for (const auto& step : steps_) ::inotify_rm_watch(fd_, step.first);
    Idle().give(fd_, generation_);
  }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  // Also watches each directory above for the entry that leads down, and
  // holds the directory open; false where the path cannot be followed so.
  void followPath(const std::string& path) {
    auto steps = PathSteps(path);
    if (steps.empty()) return;
    for (const auto& [above, name] : steps) {
      const int wd = ::inotify_add_watch(
          fd_, above.c_str(),
          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
      if (wd < 0) return;
      steps_.emplace_back(wd, name);
    }
    // Opened after the watches: a swap of any step before this open is
    // told by them.
    dirFd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    following_ = dirFd_ >= 0;
  }

  bool followsPath() const override { return following_; }

  bool changes(
      const std::function<void(NameChange, std::string_view)>& seen) override {
    if (lost_) return false;
    if (generation_ != forkGeneration.load(std::memory_order_relaxed)) {
      lost_ = true;
      return false;
    }
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        lost_ = true;
        return false;
      }
      std::size_t at = 0;
      while (at + sizeof(struct inotify_event) <= static_cast<std::size_t>(n)) {
        const auto* e =
            reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += sizeof(struct inotify_event) + e->len;
        if ((e->mask & IN_Q_OVERFLOW) != 0 || !told(*e, seen)) {
          lost_ = true;
          return false;
        }
      }
      // The kernel hands over as many events as fit: room to spare means
      // the queue was empty.
      if (static_cast<std::size_t>(n) + sizeof(struct inotify_event) +
              NAME_MAX + 1 <=
          sizeof buffer)
        return true;
    }
  }

  Error open(const std::string& name, const OpenOptions& options,
             std::unique_ptr<File>* file) override;

 private:
  // False when the event means the watch can no longer vouch.
  bool told(const struct inotify_event& e,
            const std::function<void(NameChange, std::string_view)>& seen) {
    if (e.wd == self_) {
      // The directory itself moved away or went: what arrives under its
      // path from now on is no longer watched.
      if ((e.mask &
           (IN_IGNORED | IN_UNMOUNT | IN_MOVE_SELF | IN_DELETE_SELF)) != 0)
        return false;
      if (e.len == 0) return true;
      seen((e.mask & (IN_CREATE | IN_MOVED_TO)) != 0 ? NameChange::kArrived
                                                     : NameChange::kLeft,
           std::string_view(e.name));
      return true;
    }
    for (const auto& [wd, name] : steps_) {
      if (wd != e.wd) continue;
      // A step of the path renamed, removed or replaced: the path may
      // name another directory now.
      if ((e.mask & (IN_IGNORED | IN_UNMOUNT)) != 0) return false;
      if (e.len != 0 && name == e.name) return false;
    }
    return true;
  }

  int fd_;
  int self_;
  unsigned generation_;
  int dirFd_ = -1;
  bool following_ = false;
  bool lost_ = false;
  std::vector<std::pair<int, std::string>> steps_;
};

Error InotifyWatch::open(const std::string& name, const OpenOptions& options,
                         std::unique_ptr<File>* file) {
  if (!following_ || lost_ ||
      generation_ != forkGeneration.load(std::memory_order_relaxed) ||
      options.write || options.create != Create::kNever ||
      name.find('/') != std::string::npos)
    return Error::kIo;
  int fd;
  do {
    fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FromErrno(errno);
  return AdoptOpened(fd, options.measure, file);
}

class PosixFileSystem final : public FileSystem {
 public:
  Error open(const std::string& path, const OpenOptions& options,
             std::unique_ptr<File>* file) override {
    int flags = (options.write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (options.create == Create::kIfMissing) flags |= O_CREAT;
    if (options.create == Create::kExclusive) flags |= O_CREAT | O_EXCL;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FromErrno(errno);
    return AdoptOpened(fd, options.measure || options.create != Create::kNever,
                       file);
  }

  Error stat(const std::string& path, FileInfo* info) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FromErrno(errno);
    FillInfo(st, info);
    return Error::kOk;
  }

  Error listDirectory(const std::string& path,
                      std::vector<DirEntry>* entries) override {
    entries->clear();
    return forEachEntry(path,
                        [&](const DirEntry& e) { entries->push_back(e); });
  }

  Error forEachEntry(
      const std::string& path,
      const std::function<void(const DirEntry&)>& visit) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return FromErrno(errno);
    std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
    DirEntry entry;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) return FromErrno(errno);
        break;
      }
      const char* name = e->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      entry.isHidden = name[0] == '.';
      entry.isDirectory = false;
      if (e->d_type == DT_DIR) {
        entry.isDirectory = true;
      } else if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0)
          entry.isDirectory = S_ISDIR(st.st_mode);
      }
      entry.name.assign(name);
      visit(entry);
    }
    return Error::kOk;
  }

  Error createDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return FromErrno(errno);
    return Error::kOk;
  }

  Error watchDirectory(const std::string& path,
                       std::unique_ptr<DirectoryWatch>* watch) override {
    struct statfs where {};
    if (::statfs(path.c_str(), &where) != 0) return FromErrno(errno);
    if (SharedWithOtherMachines(where)) return Error::kIo;
    static const bool forksCounted =
        ::pthread_atfork(nullptr, nullptr, CountFork) == 0;
    if (!forksCounted) return Error::kIo;
    if (liveWatches.fetch_add(1, std::memory_order_relaxed) >= kMaxWatches) {
      liveWatches.fetch_sub(1, std::memory_order_relaxed);
      return Error::kIo;
    }
    const int fd = Idle().take();
    if (fd < 0) {
      const int e = errno;
      liveWatches.fetch_sub(1, std::memory_order_relaxed);
      return FromErrno(e);
    }
    const int self = ::inotify_add_watch(fd, path.c_str(),
                                         IN_CREATE | IN_MOVED_TO | IN_DELETE |
                                             IN_MOVED_FROM | IN_MOVE_SELF |
                                             IN_DELETE_SELF | IN_ONLYDIR);
    if (self < 0) {
      const int e = errno;
      Idle().give(fd, forkGeneration.load(std::memory_order_relaxed));
      liveWatches.fetch_sub(1, std::memory_order_relaxed);
      return FromErrno(e);
    }
    auto made = std::make_unique<InotifyWatch>(fd, self);
    made->followPath(path);
    *watch = std::move(made);
    return Error::kOk;
  }

  Error createUnnamed(const std::string& directory,
                      std::unique_ptr<File>* file) override {
#ifdef O_TMPFILE
    int fd;
    do {
      fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // Kernels and file systems without such files say EOPNOTSUPP, EISDIR
    // or EINVAL; the caller then names a temporary file instead.
    if (fd < 0) return FromErrno(errno);
    *file = std::make_unique<PosixFile>(fd);
    return Error::kOk;
#else
    (void)directory;
    (void)file;
    return Error::kIo;
#endif
  }

  Error linkNoReplace(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return FromErrno(errno);
    return Error::kOk;
  }

  Error renameNoReplace(const std::string& from,
                        const std::string& to) override {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  1u /* RENAME_NOREPLACE */) == 0)
      return Error::kOk;
    if (errno != ENOSYS && errno != EINVAL) return FromErrno(errno);
#endif
    // File systems without RENAME_NOREPLACE: link then unlink never
    // replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return FromErrno(errno);
    ::unlink(from.c_str());
    return Error::kOk;
  }

  Error replace(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return FromErrno(errno);
    return Error::kOk;
  }

  Error exchange(const std::string& from, const std::string& to) override {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  2u /* RENAME_EXCHANGE */) == 0)
      return Error::kOk;
    if (errno == ENOENT) return Error::kNotFound;
    if (errno != ENOSYS && errno != EINVAL) return FromErrno(errno);
#endif
    return Error::kIo;  // the caller falls back to a plain replace
  }

  Error remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return FromErrno(errno);
    return Error::kOk;
  }

  Error syncDirectory(const std::string& path) override {
    if (!diskSync.load(std::memory_order_relaxed)) return Error::kOk;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    return rc == 0 ? Error::kOk : FromErrno(e);
  }
};

}  // namespace

Error FileSystem::forEachEntry(
    const std::string& path,
    const std::function<void(const DirEntry&)>& visit) {
  std::vector<DirEntry> entries;
  if (Error e = listDirectory(path, &entries); e != Error::kOk) return e;
  for (const DirEntry& entry : entries) visit(entry);
  return Error::kOk;
}

namespace {
thread_local DirectorySyncGroup* openGroup = nullptr;
}  // namespace

DirectorySyncGroup::DirectorySyncGroup() : outer_(openGroup) {
  openGroup = this;
}

DirectorySyncGroup::~DirectorySyncGroup() {
  openGroup = outer_;
  // The syncs were already owed when the call that noted them returned
  // success; a failure now only leaves their durability to the system.
  for (const Pending& p : pending_) (void)SyncDirectory(*p.fs, p.path);
}

bool ReadExact(File& file, std::uint64_t offset, void* buffer, std::size_t n) {
  std::size_t got = 0;
  return file.readAt(offset, buffer, n, &got) == Error::kOk && got == n;
}

bool ReadAll(File& file, std::vector<unsigned char>* out) {
  std::uint64_t size = 0;
  if (file.size(&size) != Error::kOk) return false;
  out->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (size != 0 && file.readAt(0, out->data(), out->size(), &got) != Error::kOk)
    return false;
  out->resize(got);
  return true;
}

Error ReadPath(FileSystem& fs, const std::string& path,
               std::vector<unsigned char>* out) {
  out->clear();
  std::unique_ptr<File> file;
  const Error e = fs.open(path, {}, &file);
  if (e != Error::kOk) return e;
  return ReadAll(*file, out) ? Error::kOk : Error::kIo;
}

Error SyncDirectory(FileSystem& fs, const std::string& path) {
  if (openGroup == nullptr) return fs.syncDirectory(path);
  DirectorySyncGroup* outermost = openGroup;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  for (const DirectorySyncGroup::Pending& p : outermost->pending_)
    if (p.fs == &fs && p.path == path) return Error::kOk;
  outermost->pending_.push_back({&fs, path});
  return Error::kOk;
}

void SetDiskSync(bool on) { diskSync.store(on, std::memory_order_relaxed); }

bool DiskSync() { return diskSync.load(std::memory_order_relaxed); }

FileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == kPathSeparator) return directory + name;
  return directory + kPathSeparator + name;
}

}  // namespace platform
