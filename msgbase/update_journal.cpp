/*
 * Runs one exclusive update from lock to unlock. The constructor takes the lock, directly or
 * through a LockTurns that paces a busy writer; writes record undo entries until commit() drops
 * them, and finish() turns the touched, committed and failed flags into an outcome. A lock that
 * could not be taken shows only in locked(), so callers check it before writing.
 */
#include "msgbase/update_journal.h"

#include <algorithm>
#include <thread>

namespace msgbase {

using platform::Error;
using platform::File;

Error LockTurns::take(File& lockFile) {
  if (othersSeen_ && released_) {
    // After a 5 ms hold released 1 ms ago, turn is 5 ms and the sleep 4 ms; a hold under 2 ms
    // counts as 2, one of 50 ms as 20.
    const Clock::time_point now = Clock::now();
    const Clock::duration turn =
        std::clamp<Clock::duration>(releasedAt_ - takenAt_, kTurn, kMaxTurn);
    if (now - othersSeenAt_ < kOthersWindow && now - releasedAt_ < turn)
      std::this_thread::sleep_for(turn - (now - releasedAt_));
  }
  // Asked without waiting first: a holder met is another writer at work.
  Error e = lockFile.lock(0, 1, /*exclusive=*/true, /*wait=*/false);
  if (e == Error::kLocked) {
    othersSeen_ = true;
    othersSeenAt_ = Clock::now();
    e = lockFile.lock(0, 1, /*exclusive=*/true, /*wait=*/true);
  }
  takenAt_ = Clock::now();
  return e;
}

void LockTurns::release(File& lockFile) {
  lockFile.unlock(0, 1);
  released_ = true;
  releasedAt_ = Clock::now();
}

UpdateJournal::UpdateJournal(File& lockFile, LockTurns* turns)
    : lockFile_(lockFile),
      turns_(turns),
      locked_((turns != nullptr ? turns->take(lockFile)
                                : lockFile.lock(0, 1, /*exclusive=*/true,
                                                /*wait=*/true)) == Error::kOk) {
}

UpdateJournal::~UpdateJournal() {
  // The old bytes go back while the lock is still held, so the next writer to get it does not
  // start from a half-undone base.
  finish();
  if (!locked_) return;
  if (turns_ != nullptr)
    turns_->release(lockFile_);
  else
    lockFile_.unlock(0, 1);
}

bool UpdateJournal::write(File& file, std::uint64_t offset, const void* data,
                          std::size_t n, const void* old,
                          std::size_t oldBytes) {
  touched_ = true;
  if (old != nullptr && !committed_) {
    const auto* b = static_cast<const unsigned char*>(old);
    const std::size_t keep = oldBytes == 0 ? n : std::min(oldBytes, n);
    undo_.push_back({&file, offset, std::vector<unsigned char>(b, b + keep)});
  }
  if (file.writeAt(offset, data, n) != Error::kOk) {
    failed_ = true;
    return false;
  }
  return true;
}

bool UpdateJournal::writeOverKept(File& file, std::uint64_t offset,
                                  const void* data, std::size_t n,
                                  const unsigned char* old) {
  touched_ = true;
  if (!committed_) undo_.push_back({&file, offset, {}, old, n});
  if (file.writeAt(offset, data, n) != Error::kOk) {
    failed_ = true;
    return false;
  }
  return true;
}

bool UpdateJournal::sync(File& file) {
  if (file.sync() == Error::kOk) return true;
  failed_ = true;
  return false;
}

void UpdateJournal::commit() {
  committed_ = true;
  undo_.clear();
}

UpdateJournal::Outcome UpdateJournal::finish() {
  if (!committed_ && touched_) {
    // Where two writes hit the same bytes, A to B and then B to C, this walk restores B, then A;
    // forward order would leave B.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      if (it->kept != nullptr)
        it->file->writeAt(it->offset, it->kept, it->keptSize);
      else
        it->file->writeAt(it->offset, it->bytes.data(), it->bytes.size());
    }
    // With the list empty, a second call, such as the destructor's after a derived class has
    // finished, writes nothing, and failed_ keeps the outcome kFailed.
    undo_.clear();
    failed_ = true;
  }
  if (failed_) return Outcome::kFailed;
  return touched_ ? Outcome::kWritten : Outcome::kUntouched;
}

}  // namespace msgbase
