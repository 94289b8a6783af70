#include "msgbase/msg_engine.h"

namespace msgbase {

// Not yet written: no *.MSG area can be opened.
std::unique_ptr<Area> OpenMsgArea(platform::FileSystem&, platform::Clock&,
                                  const std::string&, bool, bool,
                                  std::uint16_t) {
  return nullptr;
}

}  // namespace msgbase
