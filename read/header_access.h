// Operations on a stored message header alone, without its text: reading,
// rewriting and setting the user's read mark. Any thread; each call into
// the message base runs under the api mutex, taken here (callers must not
// hold it).
#pragma once

#include <cstdint>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"

namespace reading {

// The number a message base knows the message at position msgn (1 to
// msgCount) of entry by: the file number in a *.MSG area that has its
// number table, the position itself otherwise. Requires apiMutex.
std::uint32_t BaseNumber(const AreaEntry& entry, std::uint32_t msgn);

// The position now of the message the caller means by msgn (from 1): the
// one the library last delivered to it at msgn, wherever kills by other
// processes have moved it since; msgn itself when none was delivered there.
// 0 when the message delivered there is gone. *uid receives that message's
// UID, 0 when none was delivered at msgn. Requires apiMutex.
std::uint32_t MeantPosition(const AreaEntry& entry, std::uint32_t msgn,
                            std::uint32_t* uid);

// Records that the message uid was delivered to the caller at msgn. Requires
// apiMutex.
void NoteDelivered(const AreaEntry& entry, std::uint32_t msgn,
                   std::uint32_t uid);

// Empties what a header says about who and what: names and subject become
// empty texts, both addresses 0:0/0.0; nothing else changes.
void EmptyHeaderNames(MsgHeader& header);

// msgn 0 means entry.currentMsg. 0 read; 7 the area holds no messages
// (header emptied by EmptyHeaderNames); 11 no such message, or it cannot be
// opened (header untouched). An area of an unknown storage type gives 0
// and leaves the header alone. With deliver, the header goes to the caller
// (NoteDelivered); the library's own looks at headers leave no record.
std::int32_t ReadEntryHeader(MsgHeader& header, AreaEntry& entry,
                             std::uint32_t msgn, bool deliver = false);

// Rewrites the stored header of msgn (0: the current message); text and
// control information stay as stored. 0 written (also: unknown storage
// type, nothing written); 10 no such message or it cannot be opened; 12
// the base refused the write.
std::int32_t WriteEntryHeader(const MsgHeader& header, AreaEntry& entry,
                              std::uint32_t msgn);

// Sets MSG_ATTR_READ in the stored header of msgn (0: the current
// message), writing only when it was not set. 0 marked or already marked;
// 7 empty area; 11 the header cannot be read; 12 it cannot be written.
std::int32_t MarkEntryRead(AreaEntry& entry, std::uint32_t msgn);

// The exported operations: the entry found by tag, 4 when it is not there.
std::int32_t ReadHeader(MsgHeader* header, AreaEntry* list, const char* tag,
                        std::uint32_t msgn);
std::int32_t WriteHeader(const MsgHeader* header, AreaEntry* list,
                         const char* tag, std::uint32_t msgn);
std::int32_t MarkRead(AreaEntry* list, const char* tag, std::uint32_t msgn);

}  // namespace reading
