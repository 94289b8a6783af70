// Renumbering a *.MSG area: its message files get the numbers that follow
// one another without gaps, in their old order, and every reply link, the
// area's number table, the lastread records and a tosser's high-water mark
// are carried over to the new numbers. Progress goes to the caller's window.
// Any thread, one per area; the api mutex is taken here where needed
// (callers must not hold it).
#pragma once

#include <cstdint>

#include "ftnmsg.h"

namespace ops {

// Renumbers the area tag (opening it for the run, and closing it with the
// lastread saved, when it was not open). 1.MSG is never created: tossers
// keep their high-water mark there and overwrite it. An area that has a
// 1.MSG keeps it as message 1 and numbers the rest from 2; one without it
// is numbered from 2. No file is ever renamed over another.
//
// The run is built so that, wherever it stops (a refused rename, a crash),
// every message is one file under one number, every link names the right
// message or none, and every lastread record names the message it named.
//
// 0 done (also for an empty area); 1 not a *.MSG area; 4 the tag is not in
// the list; 5 the area cannot be opened; 11 the directory cannot be listed,
// or its files do not match the number table even after a rebuild;
// 12 a rename (its target taken, or refused) or a header rewrite was
// refused, or two files name one number: the run stopped there, and what
// was done so far is consistent.
std::int32_t RenumberArea(AreaEntry* list, const char* tag,
                          const MsgWindow* window, std::int32_t userIndex);

}  // namespace ops
