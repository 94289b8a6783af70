// Reading the known kludges out of a message's control information into
// the KludgeFields block, for a reply. Pure functions; any thread.
#pragma once

#include <cstddef>

#include "ftnmsg.h"

namespace templates {

// Size of one kludge slot: at most this minus one characters and a NUL.
inline constexpr std::size_t kKludgeSlotSize = sizeof(KludgeFields::msgid);

// Clears every slot of fields, then fills the slots of the known kludges
// found in ctrl (control lines each introduced by ^A; null: none). Names
// match without regard to case; the last of a repeated kludge wins.
void ParseKludges(const char* ctrl, KludgeFields& fields);

// Copies the value of the kludge whose name of nameLength characters starts
// at pos: a colon right after a name that has none of its own ("REPLYTO:")
// and the blanks after it skipped, up to the next ^A or the end, cut
// to kKludgeSlotSize - 1 characters. Returns the position of that ^A or of
// the end.
const char* CopyKludgeValue(char (&slot)[kKludgeSlotSize], const char* pos,
                            std::size_t nameLength);

}  // namespace templates
