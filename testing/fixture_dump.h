// Test helper: the fixtures' message dumps (NAME.expect.txt, *.MSG and
// Squish alike) parsed into records, so every test reads them the same way.
// Test code only; any thread, nothing shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftnmsg.h"

namespace testing_support {

// One "--- msg N" block. Texts are unescaped and kept as dumped, NULs
// included.
struct DumpMessage {
  std::uint32_t number = 0;     // N: the message's position in the area
  std::uint32_t uid = 0;        // the file number in *.MSG dumps
  std::uint32_t indexHash = 0;  // Squish dumps only
  std::uint32_t attr = 0;
  std::string from, to, subject;
  NetAddr orig{}, dest{};
  std::uint32_t dateWrittenRaw = 0, dateArrivedRaw = 0;  // date low, time high
  int utcOffset = 0;
  std::string dateText;  // ftsc_date
  std::uint32_t replyTo = 0;
  std::uint32_t replies[9] = {};
  std::uint32_t headerUid = 0;  // hdr_umsgid
  std::uint32_t ctrlLen = 0;
  std::string ctrl;
  std::uint32_t textLen = 0;
  std::string text;  // the concatenated "|" pieces
};

struct FixtureDump {
  std::uint32_t numMsg = 0, highMsg = 0;
  std::uint32_t nextUid = 0;          // Squish dumps only
  std::vector<DumpMessage> messages;  // in dump order
};

// Parses the dump at path; throws std::runtime_error on a line, escape or
// field it cannot read, so a damaged dump fails the test instead of
// comparing against zeros.
FixtureDump ParseFixtureDump(const std::string& path);

// s up to its first NUL (all of it when it has none).
std::string UpToNul(const std::string& s);

}  // namespace testing_support
