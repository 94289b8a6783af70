// Forwards: wrapping a message as read between the forward header and
// footer and turning its header into that of a new message in the target
// area, and the second step that adds greeting and closing. Works only on
// the caller's records, never on a message base; any thread, one message
// record and header per call.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace templates {

// 0 done; 2 memory cannot be had; 4 a tag names no area of the list. On 2
// and 4 the message and the header are unchanged.
std::int32_t ForwardMessage(const TemplateSet& t, FtnMessage& message,
                            MsgHeader& header, AreaEntry* list,
                            const char* sourceTag, const char* targetTag,
                            const char* userName);

// 0 done; 2 memory cannot be had; 4 the tag names no area of the list. On 2
// and 4 the message and cursor are unchanged.
std::int32_t ForwardMessageStep2(const TemplateSet& t, FtnMessage& message,
                                 const MsgHeader& header, AreaEntry* list,
                                 const char* tag, const char* userName,
                                 std::int32_t* cursor);

}  // namespace templates
