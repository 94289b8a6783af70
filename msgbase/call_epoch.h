// Which exported call the current thread is in. An engine that checked a
// base's state in one call may trust that look for the rest of the same
// call; the next call, or another thread's, has another epoch and looks
// again. Outside any exported call the epoch is 0: nothing is trusted.
// The exported-call entry sets it; the storage engines read it, so it sits
// with them. Any thread.
#pragma once

#include <cstdint>

namespace msgbase {

// The current thread's call epoch: unique to one exported call of one
// thread, 0 outside every call.
std::uint64_t CurrentCallEpoch() noexcept;

// Marks one exported call for its life: a fresh epoch on entry, the one
// before it restored on exit.
class CallEpoch {
 public:
  CallEpoch() noexcept;
  ~CallEpoch();
  CallEpoch(const CallEpoch&) = delete;
  CallEpoch& operator=(const CallEpoch&) = delete;

 private:
  std::uint64_t outer_;
};

}  // namespace msgbase
