// Replies: turning a message as read into the reply to be edited (quote,
// quote header, reply reference, addressing, new-message defaults), and the
// second step that puts the gateway line, area notice, greeting and closing
// around it. Works only on the caller's records, never on a message base;
// any thread, one message record and header per call.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace templates {

// 0 done; 2 memory cannot be had; 4 a tag names no area of the list. On 2
// and 4 the message, the header and cursor are unchanged.
std::int32_t QuoteMessage(const TemplateSet& t, FtnMessage& message,
                          MsgHeader& header, AreaEntry* list,
                          const char* sourceTag, const char* replyTag,
                          bool toAddressee, bool quote, bool keepBreaks,
                          const char* userName, const char* userAddress,
                          std::int32_t* cursor);

// 0 done; 2 memory cannot be had; 4 the tag names no area of the list. On 2
// and 4 the message and cursor are unchanged.
std::int32_t QuoteMessageStep2(const TemplateSet& t, FtnMessage& message,
                               const MsgHeader& header, AreaEntry* list,
                               const char* tag, bool areaNotice,
                               const char* userName, std::int32_t* cursor);

}  // namespace templates
