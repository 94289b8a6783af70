// Lastread files: each user's position in an area, one 4-byte little-endian
// record per user at 4 * user index, in "<base>.SQL" beside a Squish base or
// "LASTREAD" in a *.MSG directory; a JAM base keeps 16-byte records of its
// own in "<base>.JLR" (msgbase/jam_lastread.h). Shared with other programs:
// records are written in place, never truncated. Any thread; the file work runs
// outside the api mutex (the number conversions take it themselves).
#pragma once

#include <cstdint>
#include <string>

#include "ftnmsg.h"
#include "platform/file_system.h"

namespace core {

// The longest area path whose lastread name still fits the 260-byte name
// buffer other programs form it in: *.MSG path + "\LASTREAD", base + ".SQL".
inline constexpr std::size_t kMaxMsgLastreadPath = 250;
inline constexpr std::size_t kMaxSquishPath = 255;

// The lastread file of the area: the existing one, matched without regard to
// case, or the name a new one gets. False when path is empty or too long.
bool LastreadPath(platform::FileSystem& fs, const AreaEntry& entry,
                  std::string* path);

// Reads the record of userIndex. False, *value untouched, when the file
// cannot be opened, is too short for the record, or userIndex is negative.
bool ReadLastreadRecord(platform::FileSystem& fs, const std::string& path,
                        std::int32_t userIndex, std::uint32_t* value);

// Writes the record of userIndex with one 4-byte write, creating the file
// when it is absent (records skipped over read as 0). A file that exists but
// is refused (access, no free handle, disk full) is left as it is: 0. 1 when
// the file cannot be created or written, or userIndex is negative (nothing
// is touched).
std::int32_t WriteLastreadRecord(platform::FileSystem& fs,
                                 const std::string& path,
                                 std::int32_t userIndex, std::uint32_t value);

// Sets currentMsg from the user's record (the message with the stored UID
// or the nearest lower one, 0 when none or when the record cannot be read)
// and, while it is 0, homeUid from the stored value. Returns currentMsg.
// For an open area with messages, at its first open.
std::uint32_t LoadLastread(AreaEntry& entry, std::int32_t userIndex);

// Stores the UID of currentMsg (JAM: in the user's .JLR record; *.MSG: file
// number in the low word, the highest file number in the high word) as the
// user's record. 0 stored or left alone as above; 1 it could not be stored. For
// an open area.
std::int32_t SaveLastread(const AreaEntry& entry, std::int32_t userIndex);

}  // namespace core
