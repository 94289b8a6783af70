// MSGIDs from one run after another. The library starts its MSGID serial
// from the clock in every process, so two runs of the program within the
// same second would give their messages the same MSGID, and a tosser's
// duplicate check drops the second. The guard keeps the last serial this
// user's runs handed out in a state file and, holding a lock on it, waits
// before a store until the clock has passed that serial.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

class MsgidGuard {
 public:
  // Takes the lock and waits for the clock; without a usable state file
  // (no home directory, a read-only one) it does nothing.
  MsgidGuard();
  ~MsgidGuard();
  MsgidGuard(const MsgidGuard&) = delete;
  MsgidGuard& operator=(const MsgidGuard&) = delete;

  // After a store: the MSGID value of the last part stored ("address
  // serial"), or for stores that do not show it, the number of MSGIDs made.
  void stored(const char* msgid);
  void storedCount(std::uint32_t made);

 private:
  void save(std::uint32_t serial);

  int fd_ = -1;
  std::uint32_t last_ = 0;
};

// The state file's path: $XDG_STATE_HOME/ftnmsg/msgid, else
// ~/.local/state/ftnmsg/msgid; empty when neither can be found.
std::string MsgidStatePath();

}  // namespace cli
