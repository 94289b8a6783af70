// Which message the library last handed its caller at each position of an
// open area, by UID. The caller names messages by position, and positions
// move when another process kills a message in front of them; with this
// record an operation on a position acts on the message the caller read
// there, wherever it stands now, or on none when it is gone. Kept with the
// area's handle, so it lives exactly as long as the open area. Not
// thread-safe: the core reads and changes it under its api mutex.
#pragma once

#include <cstdint>
#include <vector>

namespace msgbase {

class DeliveredUids {
 public:
  // uid was delivered at position (from 1). Positions beyond what an area
  // can sensibly hold, or a record that cannot grow, are not noted: an
  // operation there acts on the position as it is.
  void note(std::uint32_t position, std::uint32_t uid);
  // The UID delivered at position, 0 when none was.
  std::uint32_t at(std::uint32_t position) const;
  // The library killed uid, which stood at position: it is forgotten, and
  // the record of every later position moves down by one, as the
  // positions themselves did.
  void killed(std::uint32_t position, std::uint32_t uid);
  // The caller's current position was lowered from from to to (the base
  // shrank under it): the message delivered at from is the one meant at to.
  void moved(std::uint32_t from, std::uint32_t to);
  // The message uid now has the UID renamed (a *.MSG file renumbered).
  void renamed(std::uint32_t uid, std::uint32_t renamedTo);

 private:
  std::vector<std::uint32_t> uids_;  // entry p - 1 for position p; 0 none
};

}  // namespace msgbase
