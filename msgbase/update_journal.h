// The undo journal of one locked update of a base: it holds the update's
// lock (byte 0 of the base's lock file) for its life, keeps the old bytes
// of every write made before commit(), and on an update that ends
// uncommitted puts them back, newest first, so the base is as it was. After
// commit() the change is in the base; later steps only tidy, and their
// failures are noted (markFailed) so that the base drops what it cached.
// Used by the Squish and JAM bases; one thread, for one update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_system.h"

namespace msgbase {

// Taking turns at a base's lock with other writers. A lock released and
// taken again at once, as each message of a bulk operation does (a long
// text's parts, a run of copies, a front end's loop), keeps a writer that
// waits for it out: the waiter is only woken, and the lock goes to whoever
// asks first, and a writer that polls for it (tries, sleeps, tries again)
// almost never lands in the gap. Once another writer was seen holding the
// lock, a take that follows our release within a turn waits the turn out
// first: as long as our last hold was (between kTurn and kMaxTurn), so
// that a waiter woken by the release and a poller alike get in. A writer
// alone pays nothing. One per base handle.
class LockTurns {
 public:
  // Takes the exclusive lock on byte 0 of lockFile, waiting for it.
  platform::Error take(platform::File& lockFile);
  // Unlocks, noting when.
  void release(platform::File& lockFile);

  // How long a waiter is given at least and at most, and how long a writer
  // seen at work is taken to be at work still.
  static constexpr std::chrono::milliseconds kTurn{2};
  static constexpr std::chrono::milliseconds kMaxTurn{20};
  static constexpr std::chrono::seconds kOthersWindow{10};

 private:
  using Clock = std::chrono::steady_clock;
  bool released_ = false;
  Clock::time_point takenAt_{};
  Clock::time_point releasedAt_{};
  bool othersSeen_ = false;
  Clock::time_point othersSeenAt_{};
};

class UpdateJournal {
 public:
  // How the update ended, for the base to bring its caches in line.
  enum class Outcome {
    kUntouched,  // nothing was written
    kWritten,    // every step that was tried went through
    kFailed,     // a step failed or the update ended uncommitted
  };

  // Takes the exclusive lock on byte 0 of lockFile, waiting for it, in
  // turn with other writers where turns is given.
  explicit UpdateJournal(platform::File& lockFile, LockTurns* turns = nullptr);
  // Puts back what an uncommitted update wrote (as finish()) and unlocks.
  ~UpdateJournal();
  UpdateJournal(const UpdateJournal&) = delete;
  UpdateJournal& operator=(const UpdateJournal&) = delete;

  bool locked() const { return locked_; }
  bool committed() const { return committed_; }

  // Writes n bytes at offset; old, when given, is what the first oldBytes
  // of them (all n unless said) replace, copied before writing: a write
  // that fails may still have changed part of the range. Appended bytes
  // need no old ones: nothing reaches them yet.
  bool write(platform::File& file, std::uint64_t offset, const void* data,
             std::size_t n, const void* old, std::size_t oldBytes = 0);
  // The same, with old (all n bytes of it) not copied: the caller keeps it
  // as it is until the update ends.
  bool writeOverKept(platform::File& file, std::uint64_t offset,
                     const void* data, std::size_t n, const unsigned char* old);
  bool sync(platform::File& file);
  // The change is in the base: nothing is put back any more.
  void commit();
  // A step after the commit failed: the caches no longer match the files.
  void markFailed() { failed_ = true; }

  // Ends the update: uncommitted writes are put back. Called by the base's
  // update before it looks at the outcome; later calls change nothing.
  Outcome finish();

 private:
  struct Undo {
    platform::File* file;
    std::uint64_t offset;
    std::vector<unsigned char> bytes;
    const unsigned char* kept = nullptr;  // instead of bytes
    std::size_t keptSize = 0;
  };
  platform::File& lockFile_;
  LockTurns* turns_;
  bool locked_;
  bool touched_ = false;
  bool committed_ = false;
  bool failed_ = false;
  std::vector<Undo> undo_;
};

}  // namespace msgbase
