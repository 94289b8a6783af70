// The stored structures of a Squish base: the 256-byte base header of the
// .SQD, the frame header, the 12-byte .SQI record, the XMSG and the name hash,
// with the checks a reader makes before trusting any of them. Pure functions
// over byte buffers; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftnmsg.h"

namespace msgbase {

inline constexpr std::uint32_t kSquishHeaderSize = 256;
inline constexpr std::uint32_t kSquishFrameHeaderSize = 28;
inline constexpr std::uint32_t kSquishXmsgSize = 238;
inline constexpr std::uint32_t kSquishRecordSize = 12;
// Frame offsets and lengths are 32-bit on disk.
inline constexpr std::uint64_t kSquishMaxOffset = 0xFFFFFFFFu;
inline constexpr std::uint32_t kSquishFrameId = 0xAFAE4453u;

inline constexpr std::uint16_t kSquishFrameMessage = 0;
inline constexpr std::uint16_t kSquishFrameFree = 1;
inline constexpr std::uint16_t kSquishFrameUpdate = 3;  // another writer's

// Attribute bit: the XMSG's umsgid field holds the message's UID.
inline constexpr std::uint32_t kSquishAttrUid = 0x00020000u;
// Attribute bit mirrored into the index hash (the received bit).
inline constexpr std::uint32_t kSquishAttrReceived = 0x00000004u;
inline constexpr std::uint32_t kSquishHashReadBit = 0x80000000u;

// Index values that mark a record as unused.
inline constexpr std::uint32_t kSquishBlankUid = 0xFFFFFFFFu;
inline constexpr std::uint32_t kSquishBlankHash = 0xFFFFFFFFu;

// Byte offsets of the two link fields inside a frame header.
inline constexpr std::uint32_t kSquishNextField = 4;
inline constexpr std::uint32_t kSquishPrevField = 8;

// The base header. raw keeps every byte as read, so that writing it back
// keeps the fields this engine does not own (purge limits, high-water mark,
// base name, reserved bytes) exactly as the last writer left them.
struct SquishHeader {
  std::array<unsigned char, kSquishHeaderSize> raw{};
  std::uint16_t len = 0;
  std::uint32_t numMsg = 0;
  std::uint32_t highMsg = 0;
  std::uint32_t uid = 0;
  std::uint32_t beginFrame = 0;
  std::uint32_t lastFrame = 0;
  std::uint32_t freeFrame = 0;
  std::uint32_t lastFreeFrame = 0;
  std::uint32_t endFrame = 0;
  std::uint16_t frameHeaderSize = 0;

  // The fields that change when a writer adds, replaces or kills a message.
  bool sameLayout(const SquishHeader& o) const {
    return numMsg == o.numMsg && highMsg == o.highMsg && uid == o.uid &&
           beginFrame == o.beginFrame && lastFrame == o.lastFrame &&
           freeFrame == o.freeFrame && lastFreeFrame == o.lastFreeFrame &&
           endFrame == o.endFrame;
  }
};

// A header of an empty base, as a new base is made.
SquishHeader NewSquishHeader();
SquishHeader DecodeSquishHeader(const unsigned char* bytes);
// Stores the decoded fields into raw.
void EncodeSquishHeader(SquishHeader* header);

enum class HeaderUse {
  kDamaged,   // cannot be used at all: the base does not open
  kReadOnly,  // messages can be read, but writing could make things worse
  kWritable,
};
// fileSize is the size of the .SQD.
HeaderUse CheckSquishHeader(const SquishHeader& header, std::uint64_t fileSize);

struct SquishFrame {
  std::uint32_t id = kSquishFrameId;
  std::uint32_t next = 0;
  std::uint32_t prev = 0;
  std::uint32_t frameLength = 0;
  std::uint32_t msgLength = 0;
  std::uint32_t clen = 0;
  std::uint16_t type = kSquishFrameMessage;
};

SquishFrame DecodeSquishFrame(const unsigned char* bytes);
void EncodeSquishFrame(const SquishFrame& frame, unsigned char* bytes);

// Whether a frame header read at ofs may be trusted as a frame of the base:
// its id, its place and extent inside the base and the file, and links that
// stay inside the base. limit is min(end_frame, file size).
bool SquishFrameInBounds(const SquishFrame& frame, std::uint32_t ofs,
                         const SquishHeader& header, std::uint64_t limit);
// Whether a frame in bounds holds a message whose parts fit its capacity.
bool SquishMessageFrameValid(const SquishFrame& frame);

// No member defaults: a table of records is made in one piece and read
// over, and setting each one first would cost as much as reading them.
struct SquishRecord {
  std::uint32_t ofs;
  std::uint32_t uid;
  std::uint32_t hash;
  bool operator==(const SquishRecord&) const = default;
};
// What an unused index slot holds.
inline constexpr SquishRecord kSquishBlankRecord{0, kSquishBlankUid,
                                                 kSquishBlankHash};

SquishRecord DecodeSquishRecord(const unsigned char* bytes);
void EncodeSquishRecord(const SquishRecord& record, unsigned char* bytes);
// Where the index record at position pos (from 0) lies in the index file.
inline constexpr std::uint64_t SquishIndexOffset(std::uint64_t pos) {
  return pos * kSquishRecordSize;
}

// The 31-bit hash of an addressee name, as other Squish software computes
// it: bytes taken unsigned, only A-Z folded to lower case.
std::uint32_t SquishNameHash(std::string_view name);
// The index hash of a header: the name hash of to, with the read bit when
// the received attribute is set.
std::uint32_t SquishIndexHash(const MsgHeader& header);

// The caller's header from a stored XMSG. The UID bit is the engine's: when
// it is set, the tenth reply slot (where the XMSG keeps the message's own
// UID) reads as 0 and the bit is cleared. Every string is NUL-terminated
// inside its field, with NULs after its end.
MsgHeader XmsgToHeader(const unsigned char* xmsg);
// Whether the stored XMSG claims a UID for itself (its UID bit), and which.
bool XmsgUid(const unsigned char* xmsg, std::uint32_t* uid);
// The XMSG for a caller's header of the message uid: a free tenth reply slot
// takes the UID and the UID bit is set; a used one is stored as it is and
// the bit is cleared.
void HeaderToXmsg(const MsgHeader& header, std::uint32_t uid,
                  unsigned char* xmsg);

}  // namespace msgbase
