// The text a new message starts with: the greeting and closing templates
// expanded into the record write/NewMessage prepared. Composing a message
// builds on templates, as replies and forwards do, never the other way
// round. Any thread; nothing here reaches a message base.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace templates {

// Writes the greeting for the header's addressee and the closing for its
// sender into the message text; *cursor becomes the offset where the
// closing starts, where the user's typing goes. The buffer grows to hold
// the expansions when they exceed writing::kNewTextRoom. 0 done; 2 the
// buffer cannot be allocated (the record unchanged).
std::int32_t NewMessageStep2(const TemplateSet* templates, FtnMessage* message,
                             const MsgHeader* header, std::int32_t* cursor);

}  // namespace templates
