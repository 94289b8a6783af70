// What the files of one JAM base's updates share: the locked Update, with
// the files' sizes as measured under the lock. Internal to jam_*.cpp; one
// thread, for one update.
#pragma once

#include <cstdint>

#include "msgbase/jam_base.h"
#include "msgbase/update_journal.h"

namespace msgbase {

// One locked update of the base (see UpdateJournal). After commit() the
// change is in the base (the index says so) and later failures only leave a
// dead copy unmarked, a reply link stale or the base header's hints behind,
// none of which a reader trusts.
class JamBase::Update : public UpdateJournal {
 public:
  explicit Update(JamBase& base)
      : UpdateJournal(*base.jhr_, &base.turns_), base_(base) {
    base_.updating_ = true;
  }
  ~Update() {
    base_.updating_ = false;
    // A change of ours is no change by another program: the files' times
    // are taken again, so that the next refresh does not re-read them all.
    switch (finish()) {
      case Outcome::kFailed:
        base_.forget();
        break;
      case Outcome::kWritten:
        base_.ownChange();
        break;
      case Outcome::kUntouched:
        break;
    }
  }

  // Sizes of the files, measured under the lock.
  std::uint64_t jhrSize = 0, jdtSize = 0;

 private:
  JamBase& base_;
};

}  // namespace msgbase
