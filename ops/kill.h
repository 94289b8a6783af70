// Killing one message of an area: the message goes, the reply links that
// named it are repaired, the area's count, position and *.MSG number table
// follow, and the message now current is read into the caller's record.
// Any thread; the message base is reached under the api mutex, taken here
// (callers must not hold it). One thread per area, as for reading.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace ops {

// Kills message msgn (0: currentMsg) of entry, then reads the message now
// current into message and header. 0 killed and read; 7 nothing to kill
// (record and header untouched), or the area is empty now (record empty);
// 11 killed, but the message now current cannot be read; 13 the base
// refused the kill (nothing changed, record and header untouched). An area
// of an unknown storage type gives 0 and changes nothing.
std::int32_t KillEntryMessage(FtnMessage& message, MsgHeader& header,
                              AreaEntry& entry, std::uint32_t msgn);

// The exported kill: the entry found by tag, 4 when it is not there.
std::int32_t KillMessage(FtnMessage* message, MsgHeader* header,
                         AreaEntry* list, const char* tag, std::uint32_t msgn);

}  // namespace ops
