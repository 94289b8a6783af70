// A message-base library wrapper that refuses chosen operations on their
// n-th call and records what it was asked; everything it does not refuse is
// done by the real library under it. Not thread-safe; one per test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "platform/system.h"

namespace testing_support {

// For each operation: 0 never refuse, n refuse the n-th call (once), or
// every call from the n-th on when sticky is set.
struct MsgApiFaults {
  int openApi = 0;
  int closeApi = 0;
  int openArea = 0;
  int closeArea = 0;
  int openMsg = 0;
  int writeMsg = 0;
  int killMsg = 0;
  // The n-th msgnToUid / uidToMsgn call (counted together) throws
  // std::bad_alloc, as an engine that cannot hold a grown index does.
  int convertNoMemory = 0;
  bool sticky = false;
  // Nonzero: every message reports this as its text / control length, as
  // a damaged base might (the real length is still what can be read).
  std::uint32_t reportTextLen = 0;
  std::uint32_t reportCtrlLen = 0;
};

struct MsgApiCalls {
  int openApi = 0, closeApi = 0, openArea = 0, closeArea = 0, openMsg = 0,
      writeMsg = 0, killMsg = 0, readMsg = 0, convert = 0;
  std::uint16_t lastDefaultZone = 0;
  std::vector<std::uint16_t> openAreaTypes;
  std::vector<std::uint16_t> openMsgModes;
  // Lengths the last readMsg was asked for (text bytes, control bytes).
  std::uint32_t lastReadTextBytes = 0, lastReadCtrlBytes = 0;
};

struct MsgApiProbe {
  MsgApiFaults faults;
  MsgApiCalls calls;
};

// Wraps inner; probe (shared with the test) holds the faults and counts.
std::unique_ptr<msgbase::MsgApi> MakeFailingMsgApi(
    std::unique_ptr<msgbase::MsgApi> inner, std::shared_ptr<MsgApiProbe> probe);

// A clock the test sets.
class FixedClock final : public platform::Clock {
 public:
  std::uint32_t seconds = 1700000000;
  platform::LocalTime local{2024, 3, 5, 13, 7, 44};
  std::uint32_t secondsSince1970() override { return seconds; }
  platform::LocalTime localNow() override { return local; }
};

}  // namespace testing_support
