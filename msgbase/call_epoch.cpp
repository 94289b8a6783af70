#include "msgbase/call_epoch.h"

#include <atomic>

namespace msgbase {
namespace {

// Epochs are drawn from one counter, so no two calls of any threads share
// one.
std::atomic<std::uint64_t> gLastEpoch{0};
thread_local std::uint64_t tEpoch = 0;

}  // namespace

std::uint64_t CurrentCallEpoch() noexcept { return tEpoch; }

CallEpoch::CallEpoch() noexcept : outer_(tEpoch) {
  tEpoch = gLastEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
}

CallEpoch::~CallEpoch() { tEpoch = outer_; }

}  // namespace msgbase
