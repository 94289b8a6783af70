// Lastread records of a JAM base (<base>.JLR): 16 bytes per user, in no
// order, found by the user's index in UserID or else by the CRC of the
// user's name. Shared with other programs: a record is written in place
// under the base's lock, never moved, and the file is never truncated.
// Any thread; through the file funnel only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace msgbase {

// The LastReadMsg of user userIndex (named userName) in the base at
// basePath (without extension). False when the file or the record is not
// there or userIndex is negative.
// ReadJamLastreadFile: the same from the lastread file at jlrPath.
bool ReadJamLastreadFile(platform::FileSystem& fs, const std::string& jlrPath,
                         std::int32_t userIndex, std::string_view userName,
                         std::uint32_t* value);
bool ReadJamLastread(platform::FileSystem& fs, const std::string& basePath,
                     std::int32_t userIndex, std::string_view userName,
                     std::uint32_t* value);

enum class LastreadWrite {
  kStored,
  kRefused,  // the file exists but may not be written: left as it is
  kFailed,
};

// Stores uid as the user's LastReadMsg (HighReadMsg raised to it), in the
// record that ReadJamLastread would find, or in a new record at the end.
LastreadWrite WriteJamLastread(platform::FileSystem& fs,
                               const std::string& basePath,
                               std::int32_t userIndex,
                               std::string_view userName, std::uint32_t uid);

}  // namespace msgbase
