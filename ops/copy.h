// Copying a message the caller holds into another area as a new local
// message, and moving it (copy, then kill in its own area). Any thread;
// the message base is reached under the api mutex, taken here (callers
// must not hold it).
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace ops {

// Stores a copy of message and header in the open area dest: no reply
// links, no scanned mark (nor a sent one in an echo area), the local mark set,
// no SEEN-BY or Via block (the record's text ends before it). *stored tells
// whether a message was stored. 0 stored, or nothing to store in an area of an
// unknown storage type; 10 dest is not open or refused to create a
// message; 12 dest refused the write. On 10 and 12 dest is as it was.
std::int32_t CopyToEntry(const FtnMessage& message, const MsgHeader& header,
                         AreaEntry& dest, bool* stored);

// The exported copy: 4 when destTag is not in the list.
std::int32_t CopyMessage(const FtnMessage* message, const MsgHeader* header,
                         AreaEntry* list, const char* destTag);

// Copies message msgn of sourceTag (0: its current one; message and header
// must hold that message as read) into destTag, then kills it in the
// source area, which refills message and header with the message now
// current there. Tags equal without regard to case: 0, nothing changes.
// 0 moved (also when the source area is empty now); 4 a tag is not in the
// list (nothing stored); 10, 12 as for copying, the source kept; else the
// kill's result (11: killed, the next cannot be read; 13: the kill was
// refused, the message is in both areas).
std::int32_t MoveMessage(FtnMessage* message, MsgHeader* header,
                         AreaEntry* list, const char* sourceTag,
                         const char* destTag, std::uint32_t msgn);

}  // namespace ops
