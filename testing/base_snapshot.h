// What a message base holds, read through a message-base library of its
// own (as another program would read it), for tests that damage, fill or
// kill a writer and then check that nothing earlier was lost. Test-only;
// one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// One text per message, in number order: names, subject, control lines and
// text. False (*messages emptied) when the area does not open or a message
// in it cannot be read whole.
bool SnapshotArea(const std::string& path, std::uint16_t type,
                  std::vector<std::string>* messages);

// The messages of before that after lacks (order kept), for a failure
// message that shows what was lost.
std::vector<std::string> Missing(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);

}  // namespace testing_support
