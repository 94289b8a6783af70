// The Squish engine: a data file (.SQD) of linked message frames and an
// index file (.SQI), shared with Squish tossers, packers and readers
// written by others.
#pragma once

#include <memory>
#include <string>

#include "msgbase/msgbase.h"

namespace msgbase {

// Opens the Squish base path (without extension), creating an empty base
// when create is set and none exists. Null when it cannot be opened.
std::unique_ptr<Area> OpenSquishArea(platform::FileSystem& fs,
                                     platform::Clock& clock,
                                     const std::string& path, bool create);

}  // namespace msgbase
