// Bringing areas of the caller's list into use and out of it: counted opens
// (only the first reaches the message base, only the last close releases
// it), the *.MSG number table and the lastread position at open, the
// lastread save at close, and closing the whole library. Any thread; the
// open count, the handle and the table change under the api mutex.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace core {

// 0 opened; 3 the tag is not in the list; 5 the area cannot be opened (the
// entry stays closed).
std::int32_t OpenArea(AreaEntry* list, const char* tag, std::int32_t userIndex);

// 0 closed (also for a tag not in the list and an area that is not open,
// which changes nothing); 6 the area cannot be closed (it stays open with
// its count, the lastread record already saved).
std::int32_t CloseArea(AreaEntry* list, const char* tag, std::int32_t save,
                       std::int32_t userIndex);

// CloseArea for one entry of the list.
std::int32_t CloseEntry(AreaEntry& entry, bool save, std::int32_t userIndex);

// Closes each entry that holds an area handle once (saving user 0's
// position), then the message-base library. 0 closed; 1 it refused (the
// library stays usable).
std::int32_t CloseApi(AreaEntry* list);

}  // namespace core
