#include "msgbase/squish_engine.h"

namespace msgbase {

// Not yet written: no Squish base can be opened.
std::unique_ptr<Area> OpenSquishArea(platform::FileSystem&, platform::Clock&,
                                     const std::string&, bool) {
  return nullptr;
}

}  // namespace msgbase
