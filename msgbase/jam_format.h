// The stored structures of a JAM base: the 1024-byte base header of the
// .JHR, the 76-byte message header and its subfields, the 8-byte .JDX
// record, the 16-byte .JLR record and the JAM CRC; and how a message's
// subfields and text map onto the caller's header, control information and
// text. Pure functions over byte buffers; any thread.
//
// Map: sizes and names; CRC; base header; message header; subfields;
// index and lastread records; dates, addresses and attributes; the
// caller's view of a stored message and the stored form of the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"

namespace msgbase {

inline constexpr std::uint32_t kJamBaseHeaderSize = 1024;
inline constexpr std::uint32_t kJamMsgHeaderSize = 76;
inline constexpr std::uint32_t kJamIndexRecordSize = 8;
// Offsets and lengths are 32-bit on disk.
inline constexpr std::uint64_t kJamMaxOffset = 0xFFFFFFFFu;
inline constexpr std::uint32_t kJamLastreadSize = 16;
inline constexpr std::uint16_t kJamRevision = 1;

// Index and lastread values that mean "nothing here".
inline constexpr std::uint32_t kJamNone = 0xFFFFFFFFu;

// Attribute bits the engine itself works with.
inline constexpr std::uint32_t kJamAttrTypeEcho = 0x01000000u;
inline constexpr std::uint32_t kJamAttrTypeNet = 0x02000000u;
inline constexpr std::uint32_t kJamAttrDeleted = 0x80000000u;

// Subfield types.
enum JamSubfieldId : std::uint16_t {
  kJamOAddress = 0,
  kJamDAddress = 1,
  kJamSenderName = 2,
  kJamReceiverName = 3,
  kJamMsgId = 4,
  kJamReplyId = 5,
  kJamSubject = 6,
  kJamPid = 7,
  kJamTrace = 8,
  kJamEnclosedFile = 9,
  kJamEnclosedFreq = 11,
  kJamFtsKludge = 2000,
  kJamSeenBy2D = 2001,
  kJamPath2D = 2002,
  kJamFlags = 2003,
  kJamTzUtcInfo = 2004,
};

// ---- CRC -------------------------------------------------------------------

// The JAM CRC-32 of text with only A-Z lowered: reflected, polynomial
// 0xEDB88320, started at 0xFFFFFFFF and not inverted at the end.
std::uint32_t JamCrc(std::string_view text);

// ---- Base header -----------------------------------------------------------

// raw keeps every byte as read, so that writing it back keeps what other
// programs keep in the reserved bytes.
struct JamBaseHeader {
  std::array<unsigned char, kJamBaseHeaderSize> raw{};
  std::uint32_t dateCreated = 0;
  std::uint32_t modCounter = 0;
  std::uint32_t activeMsgs = 0;
  std::uint32_t passwordCrc = 0;
  std::uint32_t baseMsgNum = 0;
};

bool JamSignatureAt(const unsigned char* bytes);
JamBaseHeader NewJamBaseHeader(std::uint32_t dateCreated);
JamBaseHeader DecodeJamBaseHeader(const unsigned char* bytes);
void EncodeJamBaseHeader(JamBaseHeader* header);
// The number of index record 0; a stored 0 (no such number) reads as 1.
std::uint32_t JamBaseNumber(const JamBaseHeader& header);

// ---- Message header --------------------------------------------------------

struct JamMsgHeader {
  bool signature = true;
  std::uint16_t revision = kJamRevision;
  std::uint16_t reservedWord = 0;
  std::uint32_t subfieldLen = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = kJamNone;
  std::uint32_t replyCrc = kJamNone;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t replyNext = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t messageNumber = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t txtOffset = 0;
  std::uint32_t txtLen = 0;
  std::uint32_t passwordCrc = kJamNone;
  std::uint32_t cost = 0;
};

JamMsgHeader DecodeJamMsgHeader(const unsigned char* bytes);
void EncodeJamMsgHeader(const JamMsgHeader& header, unsigned char* bytes);
// A header of a layout this engine knows: signature and revision.
bool JamMsgHeaderKnown(const JamMsgHeader& header);

// ---- Subfields -------------------------------------------------------------

struct JamSubfield {
  std::uint16_t loId = 0;
  std::uint16_t hiId = 0;
  std::string data;
  bool operator==(const JamSubfield&) const = default;
};

// The subfields of bytes[0, size), up to the first whose 8 bytes or data do
// not fit.
std::vector<JamSubfield> DecodeJamSubfields(const unsigned char* bytes,
                                            std::size_t size);
std::string EncodeJamSubfields(const std::vector<JamSubfield>& subfields);
// The data of the first subfield of type id, or null.
const std::string* FirstJamSubfield(const std::vector<JamSubfield>& subfields,
                                    std::uint16_t id);

// ---- Index and lastread records --------------------------------------------

struct JamIndexRecord {
  std::uint32_t userCrc = kJamNone;
  std::uint32_t hdrOffset = kJamNone;
  bool operator==(const JamIndexRecord&) const = default;
};
JamIndexRecord DecodeJamIndexRecord(const unsigned char* bytes);
void EncodeJamIndexRecord(const JamIndexRecord& record, unsigned char* bytes);
// Where the index record at position pos (from 0) lies in the .JDX.
inline constexpr std::uint64_t JamIndexOffset(std::uint64_t pos) {
  return pos * kJamIndexRecordSize;
}

struct JamLastread {
  std::uint32_t userCrc = kJamNone;
  std::uint32_t userId = kJamNone;
  std::uint32_t lastReadMsg = 0;
  std::uint32_t highReadMsg = 0;
};
JamLastread DecodeJamLastread(const unsigned char* bytes);
void EncodeJamLastread(const JamLastread& record, unsigned char* bytes);
inline bool JamLastreadDeleted(const JamLastread& r) {
  return r.userCrc == kJamNone && r.userId == kJamNone;
}

// ---- Dates, addresses, attributes ------------------------------------------

// Stored dates count the local wall-clock time as if it were UTC seconds.
// A date that no packed stamp can hold (0, before 1980, after 2107) gives
// the zero stamp.
Stamp JamDateToStamp(std::uint32_t date);
// The stamp's fields counted as UTC; 0 for a stamp that is not a date.
std::uint32_t StampToJamDate(const Stamp& stamp);
std::uint32_t JamDateOf(int year, int month, int day, int hour, int minute,
                        int second);

// "zone:net/node[.point][@domain]"; a missing zone is defaultZone. False,
// *out 0:0/0.0, when the text is not an address.
bool ParseJamAddress(std::string_view text, std::uint16_t defaultZone,
                     NetAddr* out);
// "zone:net/node", with ".point" only when it is not 0.
std::string FormatJamAddress(const NetAddr& addr);

// The caller's attribute from the stored one (and TimesRead, which carries
// the read mark).
std::uint32_t JamToMsgAttr(std::uint32_t attribute, std::uint32_t timesRead);
// The stored attribute for the caller's: the bits the caller has no bit for
// come from kept (the stored attribute of a rewritten header, or the type
// bit of a new message).
std::uint32_t MsgToJamAttr(std::uint32_t attr, std::uint32_t kept);

// ---- The caller's view of a stored message ---------------------------------

// Names, subject and addresses of header from the subfields; everything
// else of header from the 76 bytes. echo: addresses are not turned into
// INTL lines (see JamControlInfo).
void JamToMsgHeader(const JamMsgHeader& stored,
                    const std::vector<JamSubfield>& subfields,
                    std::uint16_t defaultZone, MsgHeader* header);
// The control information as ^A items, without line ends and without NUL:
// INTL/FMPT/TOPT made from the addresses (non-echo areas), then the kludge
// subfields in stored order.
std::string JamControlInfo(const std::vector<JamSubfield>& subfields, bool echo,
                           std::uint16_t defaultZone);
// The text: the stored text up to its first NUL, then the SEEN-BY lines,
// the PATH lines and the Via lines rebuilt from their subfields.
// JamPresentTextInPlace: the same with the stored text in *text, which
// becomes the text as shown.
void JamPresentTextInPlace(std::string* text,
                           const std::vector<JamSubfield>& subfields);
std::string JamPresentText(std::string_view stored,
                           const std::vector<JamSubfield>& subfields);

// ---- The stored form of the caller's message -------------------------------

struct JamComposed {
  std::vector<JamSubfield> subfields;
  std::string text;  // for the .JDT: CRs kept, no NUL
};

// The subfields and .JDT text of a message with header, control
// information ctrl and text (both without their NULs) in an area of the
// given kind.
JamComposed ComposeJam(const MsgHeader& header, std::string_view ctrl,
                       std::string_view text, bool echo);

// The subfields of a header rewrite: the names, subject and addresses of
// header in place of the old first SENDERNAME, RECEIVERNAME, SUBJECT,
// OADDRESS and (non-echo areas) DADDRESS; every other old subfield as it
// was, in its order.
std::vector<JamSubfield> RewriteJamSubfields(
    const std::vector<JamSubfield>& old, const MsgHeader& header, bool echo);

// The 76 bytes of a stored header for the caller's header: attribute, read
// mark, links and dates from header, everything else from base (the old
// header of a rewrite or replace, or a new one). now is the date used for
// what header leaves unset. CRCs follow the subfields.
JamMsgHeader ApplyMsgHeader(const JamMsgHeader& base, const MsgHeader& header,
                            const std::vector<JamSubfield>& subfields,
                            std::uint32_t now);

}  // namespace msgbase
