// Storing composed messages: adding a message as one or more new messages
// (origin address, netmail kludges, parts, identifiers, closing lines) and
// writing an edited message back over the current one. Any thread; the
// message base is reached under the api mutex, taken here (callers must
// not hold it), one part at a time.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace writing {

// Adds message to the open area entry. 0 all parts stored; 10 a message
// cannot be created (also: the area is not open); 12 a write was refused;
// 14 more than 100 parts would be needed (nothing stored or changed). On 10
// and 12 the parts before stay stored, with count and position updated for
// them. settings and options may be null (no own addresses, no default
// origin; all options off).
std::int32_t AddEntryMessage(FtnMessage& message, MsgHeader& header,
                             AreaEntry& entry, const UserSettings* settings,
                             const ComposeOptions* options);

// Writes message back over the current message of the open area entry,
// keeping its control information as the record holds it. 0 replaced; 10
// the area is not open, has no current message (nothing changed) or the
// message cannot be opened; 12 the write was refused.
std::int32_t ChangeEntryMessage(const FtnMessage& message, MsgHeader& header,
                                AreaEntry& entry, const UserSettings* settings,
                                const ComposeOptions* options);

// The exported calls: the entry found by tag, 4 when it is not there.
std::int32_t AddMessage(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                        const char* tag, const UserSettings* settings,
                        const ComposeOptions* options);
std::int32_t ChangeMessage(const FtnMessage* message, MsgHeader* header,
                           AreaEntry* list, const char* tag,
                           const UserSettings* settings,
                           const ComposeOptions* options);

}  // namespace writing
