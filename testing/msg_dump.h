// Test helpers for *.MSG areas: the fixture dumps (NAME.expect.txt) parsed
// into records, and reading one message whole through a message-base area.
// Not thread-safe; tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"

namespace testing_support {

struct DumpMessage {
  std::uint32_t uid = 0;  // the file number in *.MSG dumps
  std::uint32_t attr = 0;
  std::string from, to, subject;
  NetAddr orig{}, dest{};
  std::uint32_t writtenRaw = 0, arrivedRaw = 0;  // date word low, time high
  int utcOffset = 0;
  std::string dateText;
  std::uint32_t replyTo = 0;
  std::uint32_t replies[9] = {};
  std::uint32_t ctrlLen = 0;
  std::string ctrl;  // with the NUL the dump shows
  std::uint32_t textLen = 0;
  std::string text;  // with the NUL the dump shows, when it shows one
};

struct Dump {
  std::uint32_t numMsg = 0;
  std::vector<DumpMessage> messages;
};

// Parses a dump; throws std::runtime_error on a line it cannot read.
Dump ParseDump(const std::string& path);

// Reads every message of the dump through area (opened with the default
// zone 2 of the fixtures) and checks it field by field. Where our mapping
// reads a field differently from the dumping program, this says why.
void ExpectAreaMatchesDump(msgbase::Area& area, const Dump& dump);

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
