// The purge limits in a Squish base header (skip count at offset 12,
// maximum count at 124, maximum age in days at 128), read and written in
// the data file directly, with or without the area open. Any thread; no
// api mutex: a write takes the same byte-0 lock of the data file that
// every Squish writer takes.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace core {

// 0 read; 1 not a Squish area, or the file cannot be read; 4 the tag is not
// in the list; 5 the data file cannot be opened. A file too short for a
// field leaves that field of params as it was.
std::int32_t ReadSquishParams(SquishParams* params, AreaEntry* list,
                              const char* tag);

// Writes the three fields and no other byte. 0 written; 1 not a Squish
// area, the file is too short to hold them (it is left as it is) or a write
// failed; 4 the tag is not in the list; 5 the data file cannot be opened or
// locked.
std::int32_t WriteSquishParams(const SquishParams* params, AreaEntry* list,
                               const char* tag);

}  // namespace core
