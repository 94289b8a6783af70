/*
 * Passes file operations to a base file system and injects one planned fault or action among them.
 * Each counted operation first asks Counter::check with its kind and path; the answer is to
 * forward, to return an error, or, for a write, to do half of it. Files and directory watches
 * opened here are wrapped with the same Counter, so one count runs across the file system and
 * everything opened through it. setPlan restarts that count, also for files that are already open.
 */
#include "testing/faulty_file_system.h"

#include <unistd.h>

namespace testing_support {

using platform::Error;

// Held by shared_ptr in the file system and in each wrapped file and watch, so it stays valid for
// a file that outlives the file system object.
struct FaultyFileSystem::Counter {
  FaultPlan plan;
  std::function<void()> interleaved;
  int seen = 0;
  bool fired = false;

  // Opens without creating, reads and locks are left out, so a plan for kMutating steps only
  // through calls that can change what is stored.
  static bool Mutating(Op op) {
    return op == Op::kCreate || op == Op::kWrite || op == Op::kTruncate ||
           op == Op::kSync || op == Op::kRename || op == Op::kRemove;
  }
  // The path filter comes first and holds for kAny and kMutating too. It is a plain substring test
  // on the path as passed, so a directory name can match as well.
  bool matches(Op op, const std::string& path) const {
    if (!plan.pathContains.empty() &&
        path.find(plan.pathContains) == std::string::npos)
      return false;
    if (plan.op == Op::kAny) return true;
    if (plan.op == Op::kMutating) return Mutating(op);
    return plan.op == op;
  }
  // What to do with this call: kOk to forward it, anything else to fail.
  // A crash never returns.
  Error check(Op op, const std::string& path, bool* torn = nullptr) {
    // Without a plan (failAt 0) nothing is counted, so calls() stays 0. To count the matching
    // calls of a run without disturbing it, failAt must be larger than their number.
    if (plan.failAt <= 0 || !matches(op, path)) return Error::kOk;
    ++seen;
    if (seen < plan.failAt) return Error::kOk;
    // With failAt 2, call 1 is forwarded, call 2 gets the fault and call 3 is forwarded again, or
    // fails too when sticky.
    if (seen > plan.failAt && !plan.sticky) return Error::kOk;
    fired = true;
    // fired and seen are already updated here. If the action itself uses this file system, its
    // matching calls count as n+1 and later, and a plan that is not sticky forwards them instead
    // of running the action again.
    if (plan.action == FaultAction::kInterleave) {
      if (interleaved) interleaved();
      return Error::kOk;
    }
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so what remains is
    // what had been handed to the system, as after a kill.
    if (plan.action == FaultAction::kCrash) ::_exit(kCrashExitCode);
    // A write cannot be torn here, as its data is not known: *torn with kOk tells writeAt to write
    // half and exit. Other operations have no half, so the process ends before them.
    if (plan.action == FaultAction::kTorn) {
      if (torn != nullptr && op == Op::kWrite) {
        *torn = true;
        return Error::kOk;
      }
      ::_exit(kCrashExitCode);
    }
    // *torn together with an error tells writeAt to write half and then return that error.
    if (plan.action == FaultAction::kShort && torn != nullptr &&
        op == Op::kWrite)
      *torn = true;
    return plan.error;
  }
};

namespace {

class FaultyFile final : public platform::File {
 public:
  FaultyFile(std::unique_ptr<platform::File> base,
             std::shared_ptr<FaultyFileSystem::Counter> counter,
             std::string path)
      : base_(std::move(base)),
        counter_(std::move(counter)),
        path_(std::move(path)) {}

  Error readAt(std::uint64_t offset, void* buffer, std::size_t n,
               std::size_t* got) override {
    // A failed read reports 0 bytes, so the caller finds no stale count in *got.
    if (Error e = counter_->check(Op::kRead, path_); e != Error::kOk) {
      *got = 0;
      return e;
    }
    return base_->readAt(offset, buffer, n, got);
  }
  Error readOnce(std::uint64_t offset, void* buffer, std::size_t n,
                 std::size_t* got) override {
    if (Error e = counter_->check(Op::kRead, path_); e != Error::kOk) {
      *got = 0;
      return e;
    }
    return base_->readOnce(offset, buffer, n, got);
  }
  Error writeAt(std::uint64_t offset, const void* data,
                std::size_t n) override {
    bool torn = false;
    if (Error e = counter_->check(Op::kWrite, path_, &torn); e != Error::kOk) {
      // Half is rounded down: of 5 bytes 2 are written, of 1 byte none. The result of this write
      // is ignored, because the planned error is what the caller must see.
      if (torn) base_->writeAt(offset, data, n / 2);  // kShort
      return e;
    }
    if (torn) {
      // The first half goes to the base before the process ends, so a reader afterwards finds the
      // front of the new data followed by whatever was there before.
      base_->writeAt(offset, data, n / 2);
      ::_exit(kCrashExitCode);
    }
    return base_->writeAt(offset, data, n);
  }
  Error size(std::uint64_t* bytes) override { return base_->size(bytes); }
  Error truncate(std::uint64_t bytes) override {
    if (Error e = counter_->check(Op::kTruncate, path_); e != Error::kOk)
      return e;
    return base_->truncate(bytes);
  }
  Error sync() override {
    if (Error e = counter_->check(Op::kSync, path_); e != Error::kOk) return e;
    return base_->sync();
  }
  Error lock(std::uint64_t offset, std::uint64_t length, bool exclusive,
             bool wait) override {
    if (Error e = counter_->check(Op::kLock, path_); e != Error::kOk) return e;
    return base_->lock(offset, length, exclusive, wait);
  }
  Error unlock(std::uint64_t offset, std::uint64_t length) override {
    // Not counted: a plan for kLock or kAny counts locks but steps over their release.
    return base_->unlock(offset, length);
  }
  Error info(platform::FileInfo* out) override { return base_->info(out); }
  bool stampedByEveryChange() override { return base_->stampedByEveryChange(); }
  Error linkAs(const std::string& path) override {
    // Checked against the new name, not path_. path_ stays as it was, so later calls on this file
    // are still matched by the path it was opened with.
    if (Error e = counter_->check(Op::kRename, path); e != Error::kOk) return e;
    return base_->linkAs(path);
  }

 private:
  std::unique_ptr<platform::File> base_;
  std::shared_ptr<FaultyFileSystem::Counter> counter_;
  std::string path_;
};

// Opens through the watch's directory count as opens of the file's path.
class FaultyWatch final : public platform::DirectoryWatch {
 public:
  FaultyWatch(std::unique_ptr<platform::DirectoryWatch> base,
              std::shared_ptr<FaultyFileSystem::Counter> counter,
              std::string path)
      : base_(std::move(base)),
        counter_(std::move(counter)),
        path_(std::move(path)) {}

  bool changes(const std::function<void(platform::NameChange,
                                        std::string_view)>& seen) override {
    return base_->changes(seen);
  }
  bool followsPath() const override { return base_->followsPath(); }
  Error open(const std::string& name, const platform::OpenOptions& options,
             std::unique_ptr<platform::File>* file) override {
    // The full path is built so that a pathContains filter works the same as for a file opened
    // directly; the base watch still gets the bare name.
    const std::string path = platform::JoinPath(path_, name);
    const Op op =
        options.create == platform::Create::kNever ? Op::kOpen : Op::kCreate;
    if (Error e = counter_->check(op, path); e != Error::kOk) return e;
    std::unique_ptr<platform::File> inner;
    if (Error e = base_->open(name, options, &inner); e != Error::kOk) return e;
    *file = std::make_unique<FaultyFile>(std::move(inner), counter_, path);
    return Error::kOk;
  }

 private:
  std::unique_ptr<platform::DirectoryWatch> base_;
  std::shared_ptr<FaultyFileSystem::Counter> counter_;
  std::string path_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(platform::FileSystem& base, FaultPlan plan)
    : base_(base), counter_(std::make_shared<Counter>()) {
  counter_->plan = std::move(plan);
}

FaultyFileSystem::~FaultyFileSystem() = default;

bool FaultyFileSystem::fired() const { return counter_->fired; }
int FaultyFileSystem::calls() const { return counter_->seen; }
void FaultyFileSystem::interleaveAt(Op op, int n,
                                    std::function<void()> interleaved,
                                    std::string pathContains) {
  // setPlan resets the counts but does not touch the stored action, so the action is set
  // separately. An earlier one stays stored but runs only under a kInterleave plan.
  FaultPlan plan;
  plan.op = op;
  plan.failAt = n;
  plan.action = FaultAction::kInterleave;
  plan.pathContains = std::move(pathContains);
  setPlan(std::move(plan));
  counter_->interleaved = std::move(interleaved);
}

void FaultyFileSystem::setUnnamedFiles(bool on) { unnamedFiles_ = on; }
void FaultyFileSystem::setWatches(bool on) { watches_ = on; }

void FaultyFileSystem::setPlan(FaultPlan plan) {
  counter_->plan = std::move(plan);
  counter_->seen = 0;
  counter_->fired = false;
}

Error FaultyFileSystem::open(const std::string& path,
                             const platform::OpenOptions& options,
                             std::unique_ptr<platform::File>* file) {
  // Any mode that may create counts as kCreate, even when the file already exists.
  const Op op =
      options.create == platform::Create::kNever ? Op::kOpen : Op::kCreate;
  if (Error e = counter_->check(op, path); e != Error::kOk) return e;
  std::unique_ptr<platform::File> inner;
  Error e = base_.open(path, options, &inner);
  // *file is set only on success, so a failed open leaves the caller's pointer as it was.
  if (e != Error::kOk) return e;
  *file = std::make_unique<FaultyFile>(std::move(inner), counter_, path);
  return Error::kOk;
}

Error FaultyFileSystem::stat(const std::string& path,
                             platform::FileInfo* info) {
  // Not counted and never made to fail, so checks for a file's presence do not shift the n of a
  // plan.
  return base_.stat(path, info);
}

Error FaultyFileSystem::listDirectory(
    const std::string& path, std::vector<platform::DirEntry>* entries) {
  // A listing counts as a read, matched by the directory's path.
  if (Error e = counter_->check(Op::kRead, path); e != Error::kOk) return e;
  return base_.listDirectory(path, entries);
}

Error FaultyFileSystem::watchDirectory(
    const std::string& path, std::unique_ptr<platform::DirectoryWatch>* watch) {
  // The switch comes before check, so a refused watch does not move the count; the same holds for
  // createUnnamed.
  if (!watches_) return Error::kIo;
  if (Error e = counter_->check(Op::kOpen, path); e != Error::kOk) return e;
  std::unique_ptr<platform::DirectoryWatch> inner;
  if (Error e = base_.watchDirectory(path, &inner); e != Error::kOk) return e;
  *watch = std::make_unique<FaultyWatch>(std::move(inner), counter_, path);
  return Error::kOk;
}

Error FaultyFileSystem::createDirectory(const std::string& path) {
  if (Error e = counter_->check(Op::kCreate, path); e != Error::kOk) return e;
  return base_.createDirectory(path);
}

Error FaultyFileSystem::createUnnamed(const std::string& directory,
                                      std::unique_ptr<platform::File>* file) {
  if (!unnamedFiles_) return Error::kIo;
  // The file has no name yet, so this call and later ones on the file are matched by the
  // directory's path.
  if (Error e = counter_->check(Op::kCreate, directory); e != Error::kOk)
    return e;
  std::unique_ptr<platform::File> inner;
  Error e = base_.createUnnamed(directory, &inner);
  if (e != Error::kOk) return e;
  *file = std::make_unique<FaultyFile>(std::move(inner), counter_, directory);
  return Error::kOk;
}

Error FaultyFileSystem::linkNoReplace(const std::string& from,
                                      const std::string& to) {
  // As in the three operations below, the filter sees only the target: a plan for the source name
  // does not match.
  if (Error e = counter_->check(Op::kRename, to); e != Error::kOk) return e;
  return base_.linkNoReplace(from, to);
}

Error FaultyFileSystem::renameNoReplace(const std::string& from,
                                        const std::string& to) {
  if (Error e = counter_->check(Op::kRename, to); e != Error::kOk) return e;
  return base_.renameNoReplace(from, to);
}

Error FaultyFileSystem::replace(const std::string& from,
                                const std::string& to) {
  if (Error e = counter_->check(Op::kRename, to); e != Error::kOk) return e;
  return base_.replace(from, to);
}

Error FaultyFileSystem::exchange(const std::string& from,
                                 const std::string& to) {
  if (Error e = counter_->check(Op::kRename, to); e != Error::kOk) return e;
  return base_.exchange(from, to);
}

Error FaultyFileSystem::remove(const std::string& path) {
  if (Error e = counter_->check(Op::kRemove, path); e != Error::kOk) return e;
  return base_.remove(path);
}

Error FaultyFileSystem::syncDirectory(const std::string& path) {
  // Shares kSync with file syncs; a pathContains filter can tell the two apart when the file's own
  // name is in it.
  if (Error e = counter_->check(Op::kSync, path); e != Error::kOk) return e;
  return base_.syncDirectory(path);
}

}  // namespace testing_support
