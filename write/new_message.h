// New messages: the header defaults of a message a user starts in an area
// (also used by replies and file requests), and the two calls that prepare
// an empty message record and put greeting and closing into it. Any
// thread; nothing here reaches a message base.
//
// The namespace is `writing`, as read/ uses `reading`: POSIX declares a
// global function write(), and a namespace of that name cannot coexist
// with <unistd.h> in one translation unit.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace writing {

// Gives header the defaults of a new message from senderName (at most 35
// characters kept) at ownAddress in area: sender, origin address, both
// dates and the date text from the local clock, reply links cleared, and
// the attributes local and read plus the area's default bits. The
// addressee, subject and destination are left as they are.
void InitNewHeader(MsgHeader& header, const AreaEntry& area,
                   const char* senderName, const char* ownAddress);

}  // namespace writing
