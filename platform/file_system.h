// The one funnel through which the storage engines and the core reach files.
// Engines take a FileSystem& and never call the OS themselves, so tests can
// wrap it (testing/faulty_file_system.h) to fail or crash at any call.
// Implementations are safe to call from several threads at once; a File is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Error {
  kOk = 0,
  kNotFound,   // no such file or directory
  kAccess,     // refused: permissions, sharing conflict, device busy
  kNoSpace,    // disk full
  kNoHandles,  // the process has no free file handle
  kExists,     // the target name is taken (exclusive create, rename)
  kLocked,     // a non-waiting lock request met another holder
  kIo,         // anything else
};

// How open() treats a missing file. Every file is opened for binary access
// and shared with other processes for reading and writing (no deny mode).
enum class Create {
  kNever,      // the file must exist
  kIfMissing,  // create when absent, never truncate
  kExclusive,  // create; fail with kExists when the name is taken
};

struct OpenOptions {
  bool write = false;  // read is always allowed
  Create create = Create::kNever;
  // The open measures the file (File::openedSize) and refuses a directory
  // (kAccess). Off, for an open of an existing file, neither: a directory
  // then fails at the open (for writing) or at its first read (kIo), and
  // the size is the caller's to ask.
  bool measure = true;
};

// Byte-range locks are open-file-description locks: they belong to this
// File, so closing another descriptor of the same file elsewhere in the
// process does not drop them, and they exclude classic fcntl locks that
// other programs take on the same bytes.
struct FileInfo;

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset; *got is what was read (short at EOF).
  virtual Error readAt(std::uint64_t offset, void* buffer, std::size_t n,
                       std::size_t* got) = 0;
  // Writes all n bytes at offset (extending the file, zero-filled gaps).
  // One read of up to n bytes at offset: *got may be short of n before the
  // end where the OS gave less (a regular file gives less only at its end).
  // By default readAt, which reads on to n or the end.
  virtual Error readOnce(std::uint64_t offset, void* buffer, std::size_t n,
                         std::size_t* got) {
    return readAt(offset, buffer, n, got);
  }
  virtual Error writeAt(std::uint64_t offset, const void* data,
                        std::size_t n) = 0;
  virtual Error size(std::uint64_t* bytes) = 0;
  // The size the file had when it was opened, where the open measured it
  // anyway; by default its size now.
  virtual Error openedSize(std::uint64_t* bytes) { return size(bytes); }
  virtual Error truncate(std::uint64_t bytes) = 0;
  virtual Error sync() = 0;
  // Exclusive (write) or shared (read) lock on [offset, offset+length).
  virtual Error lock(std::uint64_t offset, std::uint64_t length, bool exclusive,
                     bool wait) = 0;
  virtual Error unlock(std::uint64_t offset, std::uint64_t length) = 0;
  // What stat() gives for the file this handle has open, whatever name it
  // has now. While a handle is open its identity is never given to another
  // file. kIo where the file system cannot tell.
  virtual Error info(FileInfo* out) {
    (void)out;
    return Error::kIo;
  }
  // Whether info() shows every change made to the file, by any process,
  // in its status-change time as soon as it is made: the file system is
  // local. False where other machines write it too (network and user-space
  // file systems), whose times may lag behind the bytes, and by default.
  virtual bool stampedByEveryChange() { return false; }
  // Gives a file that FileSystem::createUnnamed made its name, never
  // replacing anything (kExists, changing nothing, when path is taken).
  // Once named, a file whose name is removed again cannot take another.
  // kIo by default: the file cannot be named this way.
  virtual Error linkAs(const std::string& path) {
    (void)path;
    return Error::kIo;
  }
};

// How a name changed in a watched directory.
enum class NameChange {
  kArrived,  // created, linked or renamed into it
  kLeft,     // removed, or renamed out of it
};

// Tells of the names that arrive in and leave one directory, so that a
// cache of its listing can be kept exact without looking again.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Hands each name that arrived or left since the last call (or since the
  // watch began) to seen, oldest first. False, for good, once the watch may
  // have missed some (its queue overflowed, the directory moved or went):
  // nothing is known from it then.
  virtual bool changes(
      const std::function<void(NameChange, std::string_view)>& seen) = 0;
  // Whether the watch also loses track (changes() false) as soon as its
  // path may name another directory: one above it renamed, removed or
  // replaced. Only then may a caller trust it instead of looking at the
  // path. False by default.
  virtual bool followsPath() const { return false; }
  // Opens name in the watched directory without walking the path again;
  // valid while changes() keeps saying true and followsPath(). kIo by
  // default, and callers open by the path.
  virtual Error open(const std::string& name, const OpenOptions& options,
                     std::unique_ptr<File>* file) {
    (void)name;
    (void)options;
    (void)file;
    return Error::kIo;
  }
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  bool isHidden = false;  // a dot file on this platform
};

struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds
  // Status change time, nanoseconds: moved by every write and by setting
  // the modification time back. 0 where the file system has none to give.
  std::int64_t ctimeNs = 0;
  bool isDirectory = false;
  // Together the file's identity: a name renamed over it gives new ones.
  // 0 where the file system has none to give.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Error open(const std::string& path, const OpenOptions& options,
                     std::unique_ptr<File>* file) = 0;
  virtual Error stat(const std::string& path, FileInfo* info) = 0;
  // Every entry of a directory but "." and "..", in the order the OS gives.
  virtual Error listDirectory(const std::string& path,
                              std::vector<DirEntry>* entries) = 0;
  // The same entries handed to visit one at a time (the entry is valid only
  // during the call), so a huge directory is never held whole. By default
  // through listDirectory, which wrappers thus still see.
  virtual Error forEachEntry(const std::string& path,
                             const std::function<void(const DirEntry&)>& visit);
  virtual Error createDirectory(const std::string& path) = 0;
  // A new empty file in directory that has no name yet, open for writing:
  // no other process sees it before File::linkAs names it, and should the
  // process end first the file system frees it, so nothing is left to
  // clean up. Any error (kIo where the OS or the file system has no such
  // files) and callers use a temporary name instead.
  virtual Error createUnnamed(const std::string& directory,
                              std::unique_ptr<File>* file) {
    (void)directory;
    (void)file;
    return Error::kIo;
  }
  // A watch on the names arriving in and leaving directory from now on.
  // Any error
  // (kIo where the OS has no such watches) and callers look for
  // themselves.
  virtual Error watchDirectory(const std::string& path,
                               std::unique_ptr<DirectoryWatch>* watch) {
    (void)path;
    (void)watch;
    return Error::kIo;
  }
  // Gives from the name to as well; fails with kExists, changing nothing,
  // when to is taken. Used to put a complete new file into place.
  virtual Error linkNoReplace(const std::string& from,
                              const std::string& to) = 0;
  // Renames without ever replacing an existing to (kExists).
  virtual Error renameNoReplace(const std::string& from,
                                const std::string& to) = 0;
  // Atomically replaces to with from (to may or may not exist).
  virtual Error replace(const std::string& from, const std::string& to) = 0;
  // Swaps the files of two existing names in one step: kNotFound, changing
  // nothing, when either is missing. A file system that cannot swap says
  // kIo and callers fall back to replace().
  virtual Error exchange(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return Error::kIo;
  }
  virtual Error remove(const std::string& path) = 0;
  // Makes the directory's entries (new names, renames) durable.
  virtual Error syncDirectory(const std::string& path) = 0;
};

// The real file system of the host.
FileSystem& RealFileSystem();

// Reads exactly n bytes at offset: false on an error or a short read.
bool ReadExact(File& file, std::uint64_t offset, void* buffer, std::size_t n);
// Reads a whole open file into *out. False on an error.
bool ReadAll(File& file, std::vector<unsigned char>* out);
// Opens path and reads it whole; a missing file gives kNotFound and an
// empty *out.
Error ReadPath(FileSystem& fs, const std::string& path,
               std::vector<unsigned char>* out);

// Whether File::sync() and syncDirectory() of the real file system wait for
// the disk (the default). Off, every write still happens in the same order
// and only the waits go: a killed process leaves what a synced one would,
// a power cut may lose what was not yet written back. Any thread.
void SetDiskSync(bool on);
bool DiskSync();

// Directory syncs that one call can make once at its end. While a group
// lives on a thread, SyncDirectory() only notes the directory; the group's
// end syncs each noted one once. A directory sync makes names durable and
// orders nothing after it, so the messages of one call (the parts of a long
// text) can share it: a power cut before the end may lose the latest names,
// never show a message that is not complete. Groups nest; the outermost
// syncs. One thread only.
class DirectorySyncGroup {
 public:
  DirectorySyncGroup();
  ~DirectorySyncGroup();
  DirectorySyncGroup(const DirectorySyncGroup&) = delete;
  DirectorySyncGroup& operator=(const DirectorySyncGroup&) = delete;

 private:
  struct Pending {
    FileSystem* fs;
    std::string path;
  };
  friend Error SyncDirectory(FileSystem& fs, const std::string& path);
  DirectorySyncGroup* outer_;
  std::vector<Pending> pending_;
};

// fs.syncDirectory(path) now, or at the end of this thread's group.
Error SyncDirectory(FileSystem& fs, const std::string& path);

// The directory separator where the stored paths say "\".
inline constexpr char kPathSeparator = '/';

std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace platform
