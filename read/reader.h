// Reading messages into the caller's records, and stepping through an
// area. Any thread; the message base is reached under the api mutex, taken
// here (callers must not hold it), and the text is shaped after it is
// released.
//
// Buffers: FtnMessage::text and ::ctrl are malloc()ed (the C caller frees
// them with free()); every read takes the previous ones over (reusing them
// for the new texts, or freeing them) and leaves both null when it fails,
// so a failed read leaks nothing.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace reading {

// Texts and control information longer than this are not taken from a
// base: the record's lengths are 32-bit, and a length this large from a
// message base is damage, not mail.
inline constexpr std::uint32_t kMaxStoredLength = 64u * 1024u * 1024u;

// Reads message msgn of entry (0: the first) into message and header,
// shaped for display: line feeds as line ends, the SEEN-BY (echo) or Via
// block in seenBy, control lines moved into ctrl, and in echo areas the
// origin address recovered into header.orig. Does not move currentMsg.
// 0 read; 7 the area holds no messages (record empty; names, subject and
// addresses of header emptied); 11 no such message, it cannot be opened, a
// length is out of bounds or memory ran out (record empty, header as it
// was).
std::int32_t ReadEntryMessage(FtnMessage& message, MsgHeader& header,
                              AreaEntry& entry, std::uint32_t msgn);

// The exported reads. ReadAct reads the current message, ReadNum message
// msgn without moving; both give 4 for a tag not in the list. ReadNext and
// ReadPrev step currentMsg by one (refreshing the count from the base
// first) and read; 1 for a tag not in the list, 9 / 8 at the end of the
// area, when nothing changes.
std::int32_t ReadAct(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                     const char* tag);
std::int32_t ReadNum(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                     const char* tag, std::uint32_t msgn);
std::int32_t ReadNext(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                      const char* tag);
std::int32_t ReadPrev(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                      const char* tag);

}  // namespace reading
