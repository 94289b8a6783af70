// The process-wide mutex, the clock and posting to the caller's window.
// All of it may be used from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ftnmsg.h"

namespace platform {

// The library's mutex around every call into the message bases: unnamed and
// private to this process, waited for without a time limit. A plain wait is
// safe for a caller's window thread because the library never waits for a
// window while it holds the mutex (posting to a window never waits), and
// holds it only around single message-base operations, so no holder can
// depend on a window thread's message queue being serviced.
class Mutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

using MutexLock = std::lock_guard<Mutex>;

struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1 January 1970, UTC.
  virtual std::uint32_t secondsSince1970() = 0;
  // The same in nanoseconds, as finely as the clock knows it.
  virtual std::int64_t nanosecondsSince1970() {
    return std::int64_t{secondsSince1970()} * 1000000000;
  }
  virtual LocalTime localNow() = 0;
};

Clock& RealClock();

// Where the library keeps this user's state between runs (the last MSGID
// serial): $XDG_STATE_HOME/ftnmsg, else ~/.local/state/ftnmsg, the home
// taken from $HOME, else from the user database. It may not exist yet.
// Absolute, or "" when the user has no home. Any thread.
std::string UserStateDirectory();

// For a user without a usable state directory (no home, or one that cannot
// be written): ftnmsg-<uid> in $TMPDIR (or /tmp), made for this user alone.
// Others can make names there too, so it is given only when it is no link,
// is this user's, and nobody else may write or look into it; "" otherwise.
// Any thread.
std::string PrivateTempDirectory();

// The identifier of the running process: a process forked from this one
// gets another. Any thread.
std::int64_t ProcessId();

// Posts one message to the caller's window without waiting; a null window
// or post function posts nothing.
void PostToWindow(const MsgWindow* window, std::uint32_t message,
                  std::uint32_t param1, std::uint32_t param2);

}  // namespace platform
