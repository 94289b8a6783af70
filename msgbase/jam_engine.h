// The JAM engine: a header file (.JHR), a text file (.JDT) and an index
// (.JDX), shared with JAM tossers, packers and readers written by others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/msgbase.h"

namespace msgbase {

// Opens the JAM base path (without extension), creating an empty base when
// create is set and none exists. echo: an echo area (addresses, the type
// bit of new messages). Null when it cannot be opened.
std::unique_ptr<Area> OpenJamArea(platform::FileSystem& fs,
                                  platform::Clock& clock,
                                  const std::string& path, bool create,
                                  bool echo, std::uint16_t defaultZone);

}  // namespace msgbase
