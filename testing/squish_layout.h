// Test helpers for Squish bases: a raw reader of the .sqd/.sqi layout that
// does not use the engine's codecs (so it does not share their faults), its
// text form as the fixture dumps (NAME.frames.txt) print it, and a
// structural checker. The message dumps (NAME.expect.txt) are read by
// testing/fixture_dump.h.
// Test code only; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct SquishLayout {
  std::uint64_t size = 0;  // of the .sqd
  std::uint32_t len = 0, numMsg = 0, highMsg = 0, skipMsg = 0, highWater = 0,
                uid = 0, beginFrame = 0, lastFrame = 0, freeFrame = 0,
                lastFreeFrame = 0, endFrame = 0, maxMsg = 0;
  std::uint16_t keepDays = 0, szSqhdr = 0;
  std::string baseName;

  struct Frame {
    std::uint32_t ofs = 0, next = 0, prev = 0, frameLength = 0, msgLength = 0,
                  clen = 0;
    std::uint16_t type = 0;
    bool idOk = false;
    std::uint32_t umsgid = 0, attr = 0;  // from the XMSG of message frames
  };
  std::vector<Frame> frames;    // in file order, from 256 to end_frame
  bool physicalWalkOk = false;  // frames cover [256, end_frame) exactly
  std::vector<std::uint32_t> messageChain, freeChain;

  struct Record {
    std::uint32_t ofs = 0, uid = 0, hash = 0;
  };
  std::vector<Record> index;  // every record in the file
};

// Reads base.sqd and base.sqi (lower-case extensions).
SquishLayout ReadSquishLayout(const std::string& base);

// The layout as the fixture dumps print it, from their second line on.
std::string SquishLayoutText(const SquishLayout& layout);

// Everything that is not as a consistent base has it: header, chains,
// index against chain, hashes and XMSG UIDs. With allowLeaks, frames that
// are in neither chain (space an interrupted update left unlinked) pass.
std::vector<std::string> SquishLayoutProblems(const SquishLayout& layout,
                                              bool allowLeaks = false);

}  // namespace testing_support
