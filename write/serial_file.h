// The MSGID serial shared by every process of the user: the last serial
// handed out, kept as eight hex digits and a line end in a small file that
// a process locks while it takes the next one. Processes that add to bases
// at the same moment thus never give two messages one identifier, and a
// new run carries on from where the last one stopped, without waiting for
// the clock. Any thread; the file is opened anew for every serial, so two
// threads never share its handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace writing {

// The file's name in its directory.
inline constexpr char kSerialFileName[] = "msgid";

// The serial a file holds: up to eight hex digits at its start (either
// case), 0 when it holds none (empty, damaged, written by something else).
std::uint32_t ParseSerialText(std::string_view text);

// Takes the serial after the greater of floor and the one in
// directory/msgid for a clock reading of now (NextSerial), writes it back
// and gives it in *serial, all under an exclusive lock on the file. The
// directory and its parents are made when missing. False, the file
// unchanged, when it cannot be made, locked, read or written.
bool TakeSerialFromFile(platform::FileSystem& fs, const std::string& directory,
                        std::uint32_t now, std::uint32_t floor,
                        std::uint32_t* serial);

}  // namespace writing
