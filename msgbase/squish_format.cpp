/*
 * Converts the structures of a Squish message base between their little-endian bytes and in-memory
 * structs, and judges whether decoded values can be relied on. Callers read and write the bytes
 * themselves; the functions here work on buffers that must already be large enough, and keep no
 * state between calls. The header is decoded and checked first, because the frame bounds test
 * depends on its end offset and frame header size. A frame then passes the bounds test before its
 * message lengths mean anything, and only then is its XMSG converted.
 */
#include "msgbase/squish_format.h"

#include <cstring>

#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe16;
using platform::StoreLe32;

// Base header field offsets.
constexpr std::size_t kHdrLen = 0;
constexpr std::size_t kHdrNumMsg = 4;
constexpr std::size_t kHdrHighMsg = 8;
constexpr std::size_t kHdrUid = 20;
constexpr std::size_t kHdrBeginFrame = 104;
constexpr std::size_t kHdrLastFrame = 108;
constexpr std::size_t kHdrFreeFrame = 112;
constexpr std::size_t kHdrLastFreeFrame = 116;
constexpr std::size_t kHdrEndFrame = 120;
constexpr std::size_t kHdrFrameHeaderSize = 130;

// The largest header length other Squish readers accept.
constexpr std::uint16_t kMaxHeaderLen = 1024;

// XMSG field offsets.
constexpr std::size_t kXAttr = 0;
constexpr std::size_t kXFrom = 4;
constexpr std::size_t kXTo = 40;
constexpr std::size_t kXSubject = 76;
constexpr std::size_t kXOrig = 148;
constexpr std::size_t kXDest = 156;
constexpr std::size_t kXDateWritten = 164;
constexpr std::size_t kXDateArrived = 168;
constexpr std::size_t kXUtcOffset = 172;
constexpr std::size_t kXReplyTo = 174;
constexpr std::size_t kXReplies = 178;  // nine slots
constexpr std::size_t kXUid = 214;      // the tenth slot of older writers
constexpr std::size_t kXDateText = 218;
constexpr std::size_t kStoredReplies = 9;

// Copies a fixed string field of n bytes up to its first NUL, at most n - 1
// bytes, and fills the rest of the destination with NULs.
void CopyString(char* to, const char* from, std::size_t n) {
  const std::size_t len = platform::BoundedLength(from, n - 1);
  std::memcpy(to, from, len);
  // Since len is at most n - 1, at least one NUL is written here, so the result is terminated even
  // when the source fills its whole field.
  std::memset(to + len, 0, n - len);
}

NetAddr LoadAddr(const unsigned char* p) {
  NetAddr a{};
  a.zone = LoadLe16(p);
  a.net = LoadLe16(p + 2);
  a.node = LoadLe16(p + 4);
  a.point = LoadLe16(p + 6);
  return a;
}

void StoreAddr(unsigned char* p, const NetAddr& a) {
  StoreLe16(p, a.zone);
  StoreLe16(p + 2, a.net);
  StoreLe16(p + 4, a.node);
  StoreLe16(p + 6, a.point);
}

Stamp LoadStamp(const unsigned char* p) {
  Stamp s{};
  s.date = LoadLe16(p);
  s.time = LoadLe16(p + 2);
  return s;
}

void StoreStamp(unsigned char* p, const Stamp& s) {
  StoreLe16(p, s.date);
  StoreLe16(p + 2, s.time);
}

// Zero means no frame. An offset equal to endFrame passes as a link, although SquishFrameInBounds
// refuses to accept a frame located there.
bool ValidPointer(std::uint32_t p, std::uint32_t endFrame) {
  return p == 0 || (p >= kSquishHeaderSize && p <= endFrame);
}

}  // namespace

SquishHeader NewSquishHeader() {
  SquishHeader h;
  h.len = static_cast<std::uint16_t>(kSquishHeaderSize);
  // Starts at 1 because CheckSquishHeader requires uid to be greater than numMsg, even for an
  // empty base.
  h.uid = 1;
  h.endFrame = kSquishHeaderSize;
  h.frameHeaderSize = static_cast<std::uint16_t>(kSquishFrameHeaderSize);
  // Brings the raw bytes into line with the fields just set.
  EncodeSquishHeader(&h);
  return h;
}

SquishHeader DecodeSquishHeader(const unsigned char* bytes) {
  SquishHeader h;
  // Keeps the whole block, so bytes that have no field of their own survive a later encode.
  std::memcpy(h.raw.data(), bytes, kSquishHeaderSize);
  h.len = LoadLe16(bytes + kHdrLen);
  h.numMsg = LoadLe32(bytes + kHdrNumMsg);
  h.highMsg = LoadLe32(bytes + kHdrHighMsg);
  h.uid = LoadLe32(bytes + kHdrUid);
  h.beginFrame = LoadLe32(bytes + kHdrBeginFrame);
  h.lastFrame = LoadLe32(bytes + kHdrLastFrame);
  h.freeFrame = LoadLe32(bytes + kHdrFreeFrame);
  h.lastFreeFrame = LoadLe32(bytes + kHdrLastFreeFrame);
  h.endFrame = LoadLe32(bytes + kHdrEndFrame);
  h.frameHeaderSize = LoadLe16(bytes + kHdrFrameHeaderSize);
  return h;
}

// Overwrites only the known fields inside raw and leaves the bytes between them as they were.
// Changes to the struct do not reach raw until this runs.
void EncodeSquishHeader(SquishHeader* h) {
  unsigned char* p = h->raw.data();
  StoreLe16(p + kHdrLen, h->len);
  StoreLe32(p + kHdrNumMsg, h->numMsg);
  StoreLe32(p + kHdrHighMsg, h->highMsg);
  StoreLe32(p + kHdrUid, h->uid);
  StoreLe32(p + kHdrBeginFrame, h->beginFrame);
  StoreLe32(p + kHdrLastFrame, h->lastFrame);
  StoreLe32(p + kHdrFreeFrame, h->freeFrame);
  StoreLe32(p + kHdrLastFreeFrame, h->lastFreeFrame);
  StoreLe32(p + kHdrEndFrame, h->endFrame);
  StoreLe16(p + kHdrFrameHeaderSize, h->frameHeaderSize);
}

// Tests run from worst to mildest: everything that means kDamaged is ruled out before the first
// kReadOnly result, so the order of the two groups matters.
HeaderUse CheckSquishHeader(const SquishHeader& h, std::uint64_t fileSize) {
  if (fileSize < kSquishHeaderSize) return HeaderUse::kDamaged;
  if (h.len < kSquishHeaderSize || h.len >= kMaxHeaderLen)
    return HeaderUse::kDamaged;
  if (h.frameHeaderSize < kSquishFrameHeaderSize) return HeaderUse::kDamaged;
  // With 5 messages, highMsg must also be 5 and uid at least 6.
  if (h.numMsg != h.highMsg || h.numMsg >= h.uid) return HeaderUse::kDamaged;
  if (h.endFrame < kSquishHeaderSize) return HeaderUse::kDamaged;
  // Only the upper limit counts as damage. A non-zero offset that points inside the base header
  // gets past this test and makes the base read-only further down.
  if (h.beginFrame > h.endFrame || h.lastFrame > h.endFrame ||
      h.freeFrame > h.endFrame || h.lastFreeFrame > h.endFrame)
    return HeaderUse::kDamaged;
  // Readable through the index, but a writer would link into frames that
  // cannot be there, or past the end of a truncated file.
  if (h.frameHeaderSize != kSquishFrameHeaderSize) return HeaderUse::kReadOnly;
  if (h.endFrame > fileSize || h.uid == kSquishBlankUid)
    return HeaderUse::kReadOnly;
  if (!ValidPointer(h.beginFrame, h.endFrame) ||
      !ValidPointer(h.lastFrame, h.endFrame) ||
      !ValidPointer(h.freeFrame, h.endFrame) ||
      !ValidPointer(h.lastFreeFrame, h.endFrame))
    return HeaderUse::kReadOnly;
  // Both ends of the message chain must be zero exactly when there are no messages, and the free
  // chain must have both ends or neither.
  if ((h.beginFrame == 0) != (h.numMsg == 0) ||
      (h.lastFrame == 0) != (h.numMsg == 0) ||
      (h.freeFrame == 0) != (h.lastFreeFrame == 0))
    return HeaderUse::kReadOnly;
  return HeaderUse::kWritable;
}

SquishFrame DecodeSquishFrame(const unsigned char* b) {
  SquishFrame f;
  f.id = LoadLe32(b);
  f.next = LoadLe32(b + kSquishNextField);
  f.prev = LoadLe32(b + kSquishPrevField);
  f.frameLength = LoadLe32(b + 12);
  f.msgLength = LoadLe32(b + 16);
  f.clen = LoadLe32(b + 20);
  f.type = LoadLe16(b + 24);
  return f;
}

void EncodeSquishFrame(const SquishFrame& f, unsigned char* b) {
  StoreLe32(b, f.id);
  StoreLe32(b + kSquishNextField, f.next);
  StoreLe32(b + kSquishPrevField, f.prev);
  StoreLe32(b + 12, f.frameLength);
  StoreLe32(b + 16, f.msgLength);
  StoreLe32(b + 20, f.clen);
  StoreLe16(b + 24, f.type);
  // The last two of the 28 bytes carry no field; writing zero keeps stale buffer contents out of
  // the file.
  StoreLe16(b + 26, 0);
}

// Checks one frame against the header and against limit, the end of the readable data. It vouches
// for the links' range only, not for what lies at their targets.
bool SquishFrameInBounds(const SquishFrame& f, std::uint32_t ofs,
                         const SquishHeader& h, std::uint64_t limit) {
  if (ofs < kSquishHeaderSize || ofs >= h.endFrame) return false;
  if (f.id != kSquishFrameId) return false;
  // Summed in 64 bits because a corrupt length could wrap. With offset 300, a 28-byte frame header
  // and length 0xFFFFFFFF, a 32-bit sum would be 327 and look valid.
  const std::uint64_t end =
      std::uint64_t{ofs} + h.frameHeaderSize + f.frameLength;
  if (end > limit) return false;
  // A frame linked to itself would hold a chain walk in place forever.
  if (f.next == ofs || f.prev == ofs) return false;
  return ValidPointer(f.next, h.endFrame) && ValidPointer(f.prev, h.endFrame);
}

// The XMSG and the clen bytes must fit in the message, and the message in its frame. The frame may
// be longer than its message.
bool SquishMessageFrameValid(const SquishFrame& f) {
  if (f.type != kSquishFrameMessage) return false;
  const std::uint64_t used = std::uint64_t{kSquishXmsgSize} + f.clen;
  return used <= f.msgLength && f.msgLength <= f.frameLength;
}

SquishRecord DecodeSquishRecord(const unsigned char* b) {
  SquishRecord r;
  r.ofs = LoadLe32(b);
  r.uid = LoadLe32(b + 4);
  r.hash = LoadLe32(b + 8);
  return r;
}

void EncodeSquishRecord(const SquishRecord& r, unsigned char* b) {
  StoreLe32(b, r.ofs);
  StoreLe32(b + 4, r.uid);
  StoreLe32(b + 8, r.hash);
}

// Folds ASCII letters only, so "Al" and "AL" both give 0x61, then 0x610 + 0x6C = 0x67C. An empty
// name gives 0.
std::uint32_t SquishNameHash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into the sum.
    std::uint32_t c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c += 32;
    h = (h << 4) + c;
    // Unlike the classic PJW hash the top bits stay: other software's
    // index files were written this way.
    const std::uint32_t top = h & 0xF0000000u;
    // Copies the top four bits into bits 4 to 7, so 0x12345608 becomes 0x12345618. The next shift
    // drops the originals, but the copy stays in the hash.
    if (top != 0) h |= top >> 24;
  }
  return h & 0x7FFFFFFFu;
}

std::uint32_t SquishIndexHash(const MsgHeader& header) {
  // The name as the XMSG stores it: at most 35 characters and its NUL.
  std::uint32_t h = SquishNameHash(
      platform::FieldView(header.to).substr(0, sizeof header.to - 1));
  // Marking a message as received changes its hash even though the name stays the same.
  if ((header.attr & kSquishAttrReceived) != 0) h |= kSquishHashReadBit;
  return h;
}

MsgHeader XmsgToHeader(const unsigned char* x) {
  MsgHeader h{};
  const char* c = reinterpret_cast<const char*>(x);
  std::uint32_t attr = LoadLe32(x + kXAttr);
  // Member sizes double as stored widths here and in HeaderToXmsg. The offsets leave 36, 36 and 72
  // bytes for these three strings; a larger member would run into the next field.
  CopyString(h.from, c + kXFrom, sizeof h.from);
  CopyString(h.to, c + kXTo, sizeof h.to);
  CopyString(h.subject, c + kXSubject, sizeof h.subject);
  h.orig = LoadAddr(x + kXOrig);
  h.dest = LoadAddr(x + kXDest);
  h.dateWritten = LoadStamp(x + kXDateWritten);
  h.dateArrived = LoadStamp(x + kXDateArrived);
  // The cast restores the sign: a stored 0xFFC4 becomes -60.
  h.utcOffset = static_cast<std::int16_t>(LoadLe16(x + kXUtcOffset));
  h.replyTo = LoadLe32(x + kXReplyTo);
  for (std::size_t i = 0; i < kStoredReplies; ++i)
    h.replies[i] = LoadLe32(x + kXReplies + 4 * i);
  // The flag tells whether the last four-byte slot holds a uid or a tenth reply. A uid must not
  // surface as a reply link, and the flag is removed because it describes only the stored form.
  if ((attr & kSquishAttrUid) != 0) {
    h.replies[kStoredReplies] = 0;
    attr &= ~kSquishAttrUid;
  } else {
    h.replies[kStoredReplies] = LoadLe32(x + kXUid);
  }
  h.attr = attr;
  CopyString(h.dateText, c + kXDateText, sizeof h.dateText);
  return h;
}

// Returns false and leaves *uid untouched when the slot holds a reply instead.
bool XmsgUid(const unsigned char* x, std::uint32_t* uid) {
  if ((LoadLe32(x + kXAttr) & kSquishAttrUid) == 0) return false;
  *uid = LoadLe32(x + kXUid);
  return true;
}

// Reverses XmsgToHeader. A tenth reply takes precedence over the uid, which is then not stored,
// and XmsgUid will return false for that message.
void HeaderToXmsg(const MsgHeader& h, std::uint32_t uid, unsigned char* x) {
  char* c = reinterpret_cast<char*>(x);
  // Any flag passed in by the caller is dropped first, so the stored one always matches what the
  // slot really contains.
  std::uint32_t attr = h.attr & ~kSquishAttrUid;
  const std::uint32_t tenth = h.replies[kStoredReplies];
  if (tenth == 0) attr |= kSquishAttrUid;
  StoreLe32(x + kXAttr, attr);
  CopyString(c + kXFrom, h.from, sizeof h.from);
  CopyString(c + kXTo, h.to, sizeof h.to);
  CopyString(c + kXSubject, h.subject, sizeof h.subject);
  StoreAddr(x + kXOrig, h.orig);
  StoreAddr(x + kXDest, h.dest);
  StoreStamp(x + kXDateWritten, h.dateWritten);
  StoreStamp(x + kXDateArrived, h.dateArrived);
  StoreLe16(x + kXUtcOffset, static_cast<std::uint16_t>(h.utcOffset));
  StoreLe32(x + kXReplyTo, h.replyTo);
  for (std::size_t i = 0; i < kStoredReplies; ++i)
    StoreLe32(x + kXReplies + 4 * i, h.replies[i]);
  // With uid 57 and no tenth reply, 57 is stored with the flag set; with a tenth reply of 12, 12
  // is stored with the flag clear.
  StoreLe32(x + kXUid, tenth == 0 ? uid : tenth);
  CopyString(c + kXDateText, h.dateText, sizeof h.dateText);
}

}  // namespace msgbase
