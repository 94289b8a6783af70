// The *.MSG engine: one directory per area, one FTS-0001 file per message,
// shared with tossers and readers written by others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/msgbase.h"

namespace msgbase {

// Opens the *.MSG area in directory path (creating the directory when
// create is set). echo selects echo-area rules; defaultZone is the zone of
// addresses that no kludge line gives. Null when it cannot be opened.
std::unique_ptr<Area> OpenMsgArea(platform::FileSystem& fs,
                                  platform::Clock& clock,
                                  const std::string& path, bool create,
                                  bool echo, std::uint16_t defaultZone);

}  // namespace msgbase
