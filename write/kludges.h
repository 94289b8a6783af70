// Control information of a stored message: the kludge lines composed from
// the thirteen known slots of a message record, and the message identifiers
// with the serial they share across the user's processes. Any thread; the
// serial steps atomically.
#pragma once

#include <cstdint>
#include <string>

#include "ftnmsg.h"

namespace writing {

// The product this library names in PID kludges and tear lines, unless
// the caller names its own in the record's PID slot (ProductName).
inline constexpr const char kProductName[] = "Tarnwhistle 0.87wb";

// The product a new or changed message names: the caller's PID slot when
// it holds a text, else kProductName.
std::string ProductName(const KludgeFields& slots);

// The thirteen known kludges, each with the keyword its control line starts
// with (colon included where it has one) and its slot, in the order FTN
// software writes them: FMPT, TOPT, INTL, MSGID, REPLY, REPLYTO, REPLYADDR,
// FLAGS, SPLIT, PID, AREA, APPEND, REALADDRESS. No keyword is the start of
// another ("REPLY:" has its colon), so a reader may try them in any order.
struct KnownKludge {
  const char* keyword;
  char (KludgeFields::*slot)[100];
};
extern const KnownKludge kKnownKludges[13];

// The control information for slots, in the order FTN software writes it:
// FMPT, TOPT, INTL, MSGID, REPLY, REPLYTO, REPLYADDR, FLAGS, SPLIT, PID,
// AREA, APPEND, REALADDRESS; each non-empty slot as ^A, its keyword, one
// blank and the value, with no line ends between. A slot is read up to its
// NUL or its full width. With every slot empty the result is ^A alone.
std::string WriteKludges(const KludgeFields& slots);

// Replaces the control information of message with WriteKludges of its
// slots, in a buffer sized to it, and sets ctrlLen. On a failed allocation
// (std::bad_alloc) the record is unchanged.
void InstallKludges(FtnMessage& message);

// The next MSGID serial after last for a clock reading of now: now itself
// when it is above last, else last + 1.
std::uint32_t NextSerial(std::uint32_t last, std::uint32_t now);

// Takes the next serial from the library's clock and the serial file
// shared by the user's processes (serial_file.h), in one indivisible step:
// no two calls, on any threads or in any of the user's processes, get the
// same value, and each gets more than every earlier one, also after the
// clock went back or the program started again. Each value is the clock
// reading where that is above the last one given, else the last one + 1.
// The process reserves serials in blocks: the first call one, and each
// time a block is used up twice as many as before, up to 64, with the
// block's last serial written to the file; a block the clock runs past
// is left and the next is one serial again. A forked child (another
// process id) leaves its parent's block and reserves its own. Without any
// file it can write (no home, a read-only one, and no private temporary
// directory) the serial is this process's alone, started from the clock.
std::uint32_t TakeMsgIdSerial();

// Writes "address serial" into slot: the address as printed (the point
// only when it is not 0), a blank and serial as eight lower-case hex
// digits.
void WriteMsgId(char (&slot)[100], const NetAddr& origin, std::uint32_t serial);

// WriteMsgId with TakeMsgIdSerial().
void MakeMsgId(char (&slot)[100], const NetAddr& origin);

}  // namespace writing
