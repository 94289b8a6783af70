// The MSGID serial shared by every process of the user: the last serial
// any process reserved, kept as eight hex digits and a line end in a small
// file that a process locks while it reserves the next ones. A process
// takes a block of serials at once and hands them out from memory
// (TakeMsgIdSerial in kludges.h), so the file is past every serial that a
// running process may still give: processes that add to bases at the same
// moment thus never give two messages one identifier, and a new run
// carries on from where the last one stopped, without waiting for the
// clock. Any thread; the file is opened anew for every block, so two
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

// Reserves count serials (at least 1) from directory/msgid: the first is
// the serial after the greater of floor and the one the file holds for a
// clock reading of now (NextSerial), and the block runs on from it, cut
// short where it would pass ffffffff. Writes the block's last serial back
// and gives the block in *first and *last, all under an exclusive lock on
// the file. The directory and its parents are made when missing. False,
// the file unchanged, when it cannot be made, locked, read or written.
bool TakeSerialsFromFile(platform::FileSystem& fs, const std::string& directory,
                         std::uint32_t now, std::uint32_t floor,
                         std::uint32_t count, std::uint32_t* first,
                         std::uint32_t* last);

}  // namespace writing
