// A FileSystem that forwards every call to another one and fails, or ends
// the process at, the n-th call of a chosen kind. Tests walk n forward until
// a run no longer reaches it, so every point where a store can fail or crash
// is exercised without mocks. Not thread-safe; one per test.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace testing_support {

enum class Op {
  kOpen,    // open without creating, a directory watch
  kCreate,  // open that may create (kIfMissing, kExclusive), unnamed file,
            // mkdir
  kRead,
  kWrite,
  kTruncate,
  kSync,    // file and directory syncs
  kRename,  // link (also naming an unnamed file), rename without replacing,
            // atomic replace, exchange
  kRemove,
  kLock,
  kMutating,  // any of: create, write, truncate, sync, rename, remove
  kAny,
};

enum class FaultAction {
  kFail,        // the call returns error without doing anything
  kCrash,       // the process ends with _exit(kCrashExitCode) before the call
  kTorn,        // a write does its first half, then the process ends
  kShort,       // a write does its first half, then returns the error (a device
                // failing part-way); other calls fail as with kFail
  kInterleave,  // runs the interleaved action (another process's change)
                // just before the call, then makes the call as asked
};

inline constexpr int kCrashExitCode = 77;

struct FaultPlan {
  Op op = Op::kAny;
  int failAt = 0;       // the n-th matching call (1-based); 0 never
  bool sticky = false;  // keep failing every matching call after the n-th
  FaultAction action = FaultAction::kFail;
  platform::Error error = platform::Error::kIo;
  std::string pathContains;  // when set, only calls on such paths count
};

// Shorthands (aggregate initialisation would need every field under -Wextra).
inline FaultPlan FailAt(Op op, int n, bool sticky = false,
                        platform::Error error = platform::Error::kIo) {
  FaultPlan plan;
  plan.op = op;
  plan.failAt = n;
  plan.sticky = sticky;
  plan.error = error;
  return plan;
}
inline FaultPlan CrashAt(Op op, int n,
                         FaultAction action = FaultAction::kCrash) {
  FaultPlan plan;
  plan.op = op;
  plan.failAt = n;
  plan.action = action;
  return plan;
}

class FaultyFileSystem final : public platform::FileSystem {
 public:
  FaultyFileSystem(platform::FileSystem& base, FaultPlan plan);
  ~FaultyFileSystem() override;

  // True once the planned fault has happened.
  bool fired() const;
  // Matching calls seen so far.
  int calls() const;
  void setPlan(FaultPlan plan);
  // A plan that runs interleaved right before the n-th matching call.
  void interleaveAt(Op op, int n, std::function<void()> interleaved,
                    std::string pathContains = {});
  // Off, the file system behaves as one that cannot make unnamed files:
  // createUnnamed fails at once, without counting as a call.
  void setUnnamedFiles(bool on);
  // Off, the file system offers no directory watches (as one without them).
  void setWatches(bool on);

  platform::Error open(const std::string& path,
                       const platform::OpenOptions& options,
                       std::unique_ptr<platform::File>* file) override;
  platform::Error stat(const std::string& path,
                       platform::FileInfo* info) override;
  platform::Error listDirectory(
      const std::string& path,
      std::vector<platform::DirEntry>* entries) override;
  platform::Error createDirectory(const std::string& path) override;
  platform::Error watchDirectory(
      const std::string& path,
      std::unique_ptr<platform::DirectoryWatch>* watch) override;
  platform::Error createUnnamed(const std::string& directory,
                                std::unique_ptr<platform::File>* file) override;
  platform::Error linkNoReplace(const std::string& from,
                                const std::string& to) override;
  platform::Error renameNoReplace(const std::string& from,
                                  const std::string& to) override;
  platform::Error replace(const std::string& from,
                          const std::string& to) override;
  platform::Error exchange(const std::string& from,
                           const std::string& to) override;
  platform::Error remove(const std::string& path) override;
  platform::Error syncDirectory(const std::string& path) override;

  struct Counter;

 private:
  platform::FileSystem& base_;
  std::shared_ptr<Counter> counter_;
  bool unnamedFiles_ = true;
  bool watches_ = true;
};

}  // namespace testing_support
