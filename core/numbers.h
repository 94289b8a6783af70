// Message numbers and UIDs: the *.MSG message-number table kept in an open
// area's entry (position p holds the file number of the p-th message) and
// the conversions between positions and UIDs for both storage kinds.
// Any thread; the table is replaced, freed and read under the api mutex.
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace core {

// The table of a *.MSG area is a new[] array of msgCount file numbers,
// ascending, each naming a message file of the directory; it is null while
// msgCount is 0. It has exactly msgCount entries, or more where a kill
// shortened it in place or AppendMsgNumber gave it room to grow (it keeps
// that size itself). It is released with FreeMsgNumbers (delete[]) and
// nothing else. Whoever changes msgCount of a *.MSG area changes the
// table with it: rebuilding with BuildMsgNumbers sets both.

// Rebuilds the table of a *.MSG area from the files its directory holds
// (the message-file name rule the engine counts by) and makes msgCount the
// table's length, lowering currentMsg to it when it was above. The
// directory is the truth here, so a count the engine read a moment earlier
// can never leave an entry without a file: an open area's engine brings its
// look at the directory up to date and hands over what it found (one
// listing serves count and table); a closed one is listed here. 0 built
// (also for an empty directory); 1 not a *.MSG area (nothing changes), or
// the directory cannot be listed or the table cannot be allocated (the
// table is left absent and msgCount 0). Takes the api mutex; the caller
// must not hold it.
std::int32_t BuildMsgNumbers(AreaEntry& entry);
// The same, from the engine's look as its messageCount() just took it
// (nothing is listed again); a closed area is listed.
std::int32_t BuildCountedMsgNumbers(AreaEntry& entry);

// Brings msgCount (and currentMsg) up to what the base holds now, where
// other processes added or killed since they were last set. False when a
// *.MSG area's table must be rebuilt for it (BuildCountedMsgNumbers, which
// takes the mutex itself and sets count and table together); an area that
// is not open changes nothing. Requires apiMutex: the engines are not safe
// to call concurrently, the count included (a *.MSG area may look at its
// directory for it).
bool FollowBaseLocked(AreaEntry& entry);
// The same, the rebuild included: every call that takes a position or a
// number comes here first, so that an area opened while another process
// writes (or while empty) sees what it added. Takes the api mutex; the
// caller must not hold it.
void FollowBase(AreaEntry& entry);

// Frees the table and nulls the pointer. Requires apiMutex.
void FreeMsgNumbers(AreaEntry& entry);

// Enters a message file the library itself just stored in a *.MSG area:
// the table gains fileNumber in its ascending place and msgCount grows by
// one, without listing the directory (a number the table holds already
// changes nothing). Another process's files are not looked for; a count
// that differs from the base's brings a rebuild where positions move on.
// False, with table and count unchanged, for a number 0, an area that is
// not *.MSG or when the larger table cannot be allocated. Requires
// apiMutex.
bool AppendMsgNumber(AreaEntry& entry, std::uint32_t fileNumber);

// The position in table[0..count) of uid: its own when present, else 0 when
// exact, else the number of entries below it (the nearest lower message).
std::uint32_t TablePosition(const std::uint32_t* table, std::uint32_t count,
                            std::uint32_t uid, bool exact);

// Conversions on an entry; 0 when the area is not open, is empty or holds
// no such message. Take the api mutex; the caller must not hold it.
std::uint32_t EntryUidToMsgn(const AreaEntry& entry, std::uint32_t uid,
                             bool exact);
std::uint32_t EntryMsgnToUid(const AreaEntry& entry, std::uint32_t msgn);

// The exported conversions: 0 also for a tag that is not in the list.
std::uint32_t UidToMsgn(AreaEntry* list, const char* tag, std::uint32_t uid,
                        std::int32_t exact);
std::uint32_t MsgnToUid(AreaEntry* list, const char* tag, std::uint32_t msgn);
// The position of the message the lastread file held at the area's first
// load (or of the nearest lower one); 0 before the first open, while closed
// or when there is none.
std::uint32_t QueryHomeMsg(AreaEntry* list, const char* tag);

}  // namespace core
