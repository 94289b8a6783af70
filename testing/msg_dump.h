// Test helpers for *.MSG areas: an area checked against its fixture dump
// (parsed by testing/fixture_dump.h), and reading one message whole through
// a message-base area. Not thread-safe; tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"
#include "testing/fixture_dump.h"

namespace testing_support {

// Reads every message of the dump through area (opened with the default
// zone 2 of the fixtures) and checks it field by field. Where our mapping
// reads a field differently from the dumping program, this says why.
void ExpectAreaMatchesDump(msgbase::Area& area, const FixtureDump& dump);

// One message read through an area: the header alone, then lengths and
// everything.
struct ReadBack {
  bool opened = false;
  MsgHeader headerOnly{};
  MsgHeader header{};
  std::uint32_t textLen = 0, ctrlLen = 0;
  std::string text, ctrl;  // as copied, including the NUL when one fit
};
ReadBack ReadWhole(msgbase::Area& area, std::uint32_t number);

// A plain header to write.
MsgHeader MakeHeader(const std::string& from, const std::string& to,
                     const std::string& subject, NetAddr orig, NetAddr dest,
                     std::uint32_t attr);

// Creates a message (mode 0, number 0) with text and ctrl as NUL-ended
// strings whose lengths count the NUL; status of writeMsg, or -2 when no
// handle.
int CreateMessage(msgbase::Area& area, const MsgHeader& header,
                  const std::string& text, const std::string& ctrl);

}  // namespace testing_support
