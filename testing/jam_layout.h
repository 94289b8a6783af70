// Test helpers for the JAM engine: opening a base through the engine, and
// the raw layout of its files read byte by byte (base header, index
// records, the headers they point to), for checks on what was written.
// Test code only; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/jam_format.h"
#include "msgbase/msgbase.h"
#include "platform/file_system.h"

namespace testing_support {

// Opens the JAM base at base (without extension), default zone 2; fs null:
// the real one.
std::unique_ptr<msgbase::Area> OpenJamBase(const std::string& base,
                                           bool create = false,
                                           platform::FileSystem* fs = nullptr,
                                           bool echo = false);

struct JamLayout {
  msgbase::JamBaseHeader header;
  std::vector<msgbase::JamIndexRecord> index;
  std::uint64_t jhrSize = 0, jdtSize = 0, jdxSize = 0;
};
JamLayout ReadJamLayout(const std::string& base);

// The header (and its subfields) stored at offset of the .jhr.
struct JamHeaderAt {
  msgbase::JamMsgHeader header;
  std::vector<msgbase::JamSubfield> subfields;
};
JamHeaderAt ReadJamHeader(const std::string& base, std::uint32_t offset);
// The header that index record pos points to.
JamHeaderAt ReadIndexedHeader(const std::string& base, std::uint32_t pos);

}  // namespace testing_support
