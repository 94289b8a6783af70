// A file system that passes every call on to another: the base of wrappers
// that count or change a few calls and leave the rest as they are. The
// calls that have a fallback (the directory watch, the unnamed file, the
// swap of two names, the listing handed over one entry at a time) reach the
// other file system only where the wrapper lets them through; else they
// answer as a file system without them does, and the caller takes its
// other path. Each wrapper says which, so it exercises the path it means
// to. Thread safety as the file system wrapped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// The calls with a fallback that go on to the file system wrapped.
struct ForwardedCalls {
  bool watch = false;      // watchDirectory
  bool unnamed = false;    // createUnnamed
  bool exchange = false;   // exchange
  bool eachEntry = false;  // forEachEntry (else through listDirectory)
};
// Everything through, as the file system wrapped answers it.
inline constexpr ForwardedCalls kForwardAll{true, true, true, true};

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& base,
                                ForwardedCalls through = ForwardedCalls{})
      : base_(base), through_(through) {}

  Error open(const std::string& path, const OpenOptions& options,
             std::unique_ptr<File>* file) override {
    return base_.open(path, options, file);
  }
  Error stat(const std::string& path, FileInfo* info) override {
    return base_.stat(path, info);
  }
  Error listDirectory(const std::string& path,
                      std::vector<DirEntry>* entries) override {
    return base_.listDirectory(path, entries);
  }
  Error forEachEntry(
      const std::string& path,
      const std::function<void(const DirEntry&)>& visit) override {
    return through_.eachEntry ? base_.forEachEntry(path, visit)
                              : FileSystem::forEachEntry(path, visit);
  }
  Error createDirectory(const std::string& path) override {
    return base_.createDirectory(path);
  }
  Error createUnnamed(const std::string& directory,
                      std::unique_ptr<File>* file) override {
    return through_.unnamed ? base_.createUnnamed(directory, file)
                            : FileSystem::createUnnamed(directory, file);
  }
  Error watchDirectory(const std::string& path,
                       std::unique_ptr<DirectoryWatch>* watch) override {
    return through_.watch ? base_.watchDirectory(path, watch)
                          : FileSystem::watchDirectory(path, watch);
  }
  Error linkNoReplace(const std::string& from, const std::string& to) override {
    return base_.linkNoReplace(from, to);
  }
  Error renameNoReplace(const std::string& from,
                        const std::string& to) override {
    return base_.renameNoReplace(from, to);
  }
  Error replace(const std::string& from, const std::string& to) override {
    return base_.replace(from, to);
  }
  Error exchange(const std::string& from, const std::string& to) override {
    return through_.exchange ? base_.exchange(from, to)
                             : FileSystem::exchange(from, to);
  }
  Error remove(const std::string& path) override { return base_.remove(path); }
  Error syncDirectory(const std::string& path) override {
    return base_.syncDirectory(path);
  }

 protected:
  FileSystem& base() { return base_; }

 private:
  FileSystem& base_;
  ForwardedCalls through_;
};

}  // namespace platform
