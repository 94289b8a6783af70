// What the files of one Squish base's updates share: the locked Update,
// with the base header as it is on disk while the update holds the lock.
// Internal to squish_*.cpp; one thread, for one update.
#pragma once

#include <array>

#include "msgbase/squish_base.h"
#include "msgbase/update_journal.h"

namespace msgbase {

// One locked update of the base (see UpdateJournal). Writes made before
// commit() that change structures other software may follow are kept with
// their old bytes; after commit() the message is in the base and later
// failures only leave space unlinked or a chain link stale, which nothing
// that reads through the index depends on.
class SquishBase::Update : public UpdateJournal {
 public:
  explicit Update(SquishBase& base)
      : UpdateJournal(*base.sqd_, &base.turns_), base_(base) {
    base_.updating_ = true;
  }
  ~Update() {
    base_.updating_ = false;
    if (finish() == Outcome::kFailed) base_.forget();
  }

  // The base header as it is on disk now.
  std::array<unsigned char, kSquishHeaderSize> diskHeader{};

 private:
  SquishBase& base_;
};

}  // namespace msgbase
