// The bytes of one *.MSG file: the 190-byte stored header and how it maps
// onto MsgHeader, the FTS-0001 date text, and the kludge lines at the top of
// the text that carry control information, zones and points.
// Pure functions on memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftnmsg.h"

namespace msgbase {

inline constexpr std::size_t kMsgHeaderSize = 190;

// Offsets into the stored header.
inline constexpr std::size_t kMsgFromOffset = 0;
inline constexpr std::size_t kMsgToOffset = 36;
inline constexpr std::size_t kMsgSubjectOffset = 72;
inline constexpr std::size_t kMsgDateOffset = 144;
inline constexpr std::size_t kMsgTimesReadOffset = 164;
inline constexpr std::size_t kMsgDestNodeOffset = 166;
inline constexpr std::size_t kMsgOrigNodeOffset = 168;
inline constexpr std::size_t kMsgCostOffset = 170;
inline constexpr std::size_t kMsgOrigNetOffset = 172;
inline constexpr std::size_t kMsgDestNetOffset = 174;
inline constexpr std::size_t kMsgWrittenOffset = 176;
inline constexpr std::size_t kMsgArrivedOffset = 180;
inline constexpr std::size_t kMsgReplyToOffset = 184;
inline constexpr std::size_t kMsgAttrOffset = 186;
inline constexpr std::size_t kMsgNextReplyOffset = 188;

// A stamp whose fields could be a real date and time (day 1-31, month 1-12,
// hour <= 23, minute <= 59, seconds field <= 29). Tossers put other words
// (zones, points) where the stamps belong; this is how they are told apart.
bool PlausibleStamp(const Stamp& stamp);

// Parses the stored date text in its standard form ("07 Mar 24  09:05:00"),
// the SEAdog form ("Thu 07 Mar 24 09:05"), without seconds, or
// "MM/DD/YY HH:MM:SS". Two-digit years 80-99 are 19xx, 00-79 20xx.
bool ParseFtsDate(std::string_view text, Stamp* stamp);

// The standard form of stamp, or "" when the stamp is not plausible.
std::string FormatFtsDate(const Stamp& stamp);

// Fills everything of header the 190 stored bytes give: names, date text,
// net/node words, stamps (from the date text where a stamp is not
// plausible), reply links, attribute and the origin point that some writers
// hide in timesRead/cost. Zones are left 0 and other slots cleared; the
// kludge lines complete the address (ApplyAddressKludges).
void DecodeMsgHeader(const unsigned char* raw, MsgHeader* header);

// Writes the 190 stored bytes for header; timesRead and cost are given by
// the caller (0 for a new file, the old words for a rewrite).
void EncodeMsgHeader(const MsgHeader& header, std::uint16_t timesRead,
                     std::uint16_t cost, unsigned char* raw);

// The leading kludge run of a stored text: every line at the very top that
// starts with ^A (LFs between lines ignored), each up to its CR.
struct KludgeRun {
  std::string ctrl;       // the lines joined as ^A..^A.., no line ends, no NUL
  std::size_t end = 0;    // offset in the text where the message text starts
  bool complete = false;  // the run ended inside the bytes scanned
};

// Scans bytes[0, size) of a stored text. When the bytes end inside the run
// (more of the file may follow), complete is false and end is where the
// scan must resume from with more bytes; the run is then to be rescanned.
KludgeRun ScanLeadingKludges(const char* bytes, std::size_t size,
                             bool atEndOfText);

// Zone and point of orig and dest from the control information: INTL (only
// when its net/node pairs are the header's), FMPT and TOPT; a zone nothing
// gives is defaultZone.
void ApplyAddressKludges(std::string_view ctrl, std::uint16_t defaultZone,
                         MsgHeader* header);

// The kludge lines (each "^A...\r") a non-echo message needs on top so that
// its zones and points read back: INTL when a zone is not the default, FMPT
// and TOPT for points, each only when ctrl does not already hold one.
std::string AddressKludgeLines(const MsgHeader& header, std::string_view ctrl,
                               std::uint16_t defaultZone);

// The control information as stored lines: each ^A line of ctrl (up to its
// first NUL) ended by a CR. CR and LF bytes inside a line are dropped: they
// would end the kludge line early and push its rest into the text.
std::string ControlLines(std::string_view ctrl);

}  // namespace msgbase
