// The Squish codecs on their own: the name hash other software computes,
// the mapping between the caller's header and the XMSG, and which base
// headers may be read or written.
#include "msgbase/squish_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fields.h"

namespace msgbase {
namespace {

TEST(SquishFormat, NameHashMatchesOtherSoftware) {
  struct Case {
    std::string name;
    std::uint32_t hash;
  };
  for (const Case& c : {
           Case{"", 0x00000000u},
           Case{"All", 0x0000682Cu},
           Case{"ALL", 0x0000682Cu},
           Case{"Sysop", 0x007B0A60u},
           Case{"John Doe", 0x15F07055u},
           Case{"Area Manager", 0x780CFFF2u},      // the top bits fold back
           Case{"\x82\xE1\xA5\xAC", 0x00090BFCu},  // bytes taken unsigned
           Case{"\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8", 0x7EDCCAF8u},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SquishNameHash(c.name), c.hash);
  }
}

TEST(SquishFormat, IndexHashCarriesTheReceivedBitOnly) {
  MsgHeader h{};
  platform::CopyField(h.to, "All");
  EXPECT_EQ(SquishIndexHash(h), 0x0000682Cu);
  h.attr = MSG_ATTR_READ;  // the library's own mark stays out of the index
  EXPECT_EQ(SquishIndexHash(h), 0x0000682Cu);
  h.attr = MSG_ATTR_RECEIVED;
  EXPECT_EQ(SquishIndexHash(h), 0x8000682Cu);
  // A name filling its field without a NUL hashes its 35 characters.
  std::memset(h.to, 'a', sizeof h.to);
  h.attr = 0;
  EXPECT_EQ(SquishIndexHash(h), SquishNameHash(std::string(35, 'a')));
  // A repeated letter soon hashes the same however long it runs; a name
  // that does not repeat shows the 36th character left out.
  const std::string name = "John Doe Somebody Quite Long Name 12";
  std::memcpy(h.to, name.data(), sizeof h.to);
  EXPECT_EQ(SquishIndexHash(h), SquishNameHash(name.substr(0, 35)));
}

MsgHeader FullHeader() {
  MsgHeader h{};
  h.attr = 0x40010305u;  // reserved and tosser bits are the caller's too
  platform::CopyField(h.from, "From Name");
  platform::CopyField(h.to, "To Name");
  platform::CopyField(h.subject, "Subject");
  h.orig = NetAddr{2, 5020, 1, 3};
  h.dest = NetAddr{3, 5005, 6, 7};
  h.dateWritten = Stamp{0x5821, 0x0826};
  h.dateArrived = Stamp{0x5821, 0x08c7};
  h.utcOffset = -60;
  h.replyTo = 11;
  for (std::uint32_t i = 0; i < 9; ++i) h.replies[i] = 20 + i;
  platform::CopyField(h.dateText, "01 Jan 24  01:01:12");
  return h;
}

TEST(SquishFormat, HeaderRoundTripsAndTheUidTakesAFreeTenthSlot) {
  unsigned char x[kSquishXmsgSize];
  const MsgHeader h = FullHeader();
  HeaderToXmsg(h, 42, x);
  EXPECT_EQ(platform::LoadLe32(x), h.attr | kSquishAttrUid);
  EXPECT_EQ(platform::LoadLe32(x + 214), 42u);
  std::uint32_t uid = 0;
  EXPECT_TRUE(XmsgUid(x, &uid));
  EXPECT_EQ(uid, 42u);
  const MsgHeader back = XmsgToHeader(x);
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);

  // A used tenth slot is stored as it is, without the UID bit; the bit
  // the caller may set is not the caller's.
  MsgHeader ten = h;
  ten.replies[9] = 77;
  ten.attr |= kSquishAttrUid;
  HeaderToXmsg(ten, 42, x);
  EXPECT_EQ(platform::LoadLe32(x), h.attr);
  EXPECT_EQ(platform::LoadLe32(x + 214), 77u);
  EXPECT_FALSE(XmsgUid(x, &uid));
  const MsgHeader tenBack = XmsgToHeader(x);
  ten.attr = h.attr;
  EXPECT_EQ(std::memcmp(&tenBack, &ten, sizeof ten), 0);
}

TEST(SquishFormat, StoredStringsEndInsideTheirFields) {
  unsigned char x[kSquishXmsgSize];
  std::memset(x, 'x', sizeof x);
  platform::StoreLe32(x, 0);
  std::memcpy(x + 4, "Name\0garbage", 12);  // bytes after the NUL dropped
  const MsgHeader h = XmsgToHeader(x);
  EXPECT_EQ(platform::FieldView(h.from), "Name");
  for (std::size_t i = 4; i < sizeof h.from; ++i) EXPECT_EQ(h.from[i], 0);
  EXPECT_EQ(platform::FieldView(h.to), std::string(35, 'x'));
  EXPECT_EQ(platform::FieldView(h.subject), std::string(71, 'x'));
  EXPECT_EQ(platform::FieldView(h.dateText), std::string(19, 'x'));
}

TEST(SquishFormat, WhichHeadersMayBeReadOrWritten) {
  struct Case {
    const char* name;
    void (*change)(SquishHeader*);
    std::uint64_t fileSize;
    HeaderUse use;
  };
  auto base = [] {
    SquishHeader h = NewSquishHeader();
    h.numMsg = h.highMsg = 2;
    h.uid = 3;
    h.beginFrame = 256;
    h.lastFrame = 600;
    h.endFrame = 1000;
    return h;
  };
  const Case cases[] = {
      {"sound", [](SquishHeader*) {}, 1000, HeaderUse::kWritable},
      {"file shorter than a header", [](SquishHeader*) {}, 200,
       HeaderUse::kDamaged},
      {"length 255", [](SquishHeader* h) { h->len = 255; }, 1000,
       HeaderUse::kDamaged},
      {"length 1024", [](SquishHeader* h) { h->len = 1024; }, 1000,
       HeaderUse::kDamaged},
      {"length 300", [](SquishHeader* h) { h->len = 300; }, 1000,
       HeaderUse::kWritable},
      {"frame header 20", [](SquishHeader* h) { h->frameHeaderSize = 20; },
       1000, HeaderUse::kDamaged},
      {"frame header 32", [](SquishHeader* h) { h->frameHeaderSize = 32; },
       1000, HeaderUse::kReadOnly},
      {"high_msg differs", [](SquishHeader* h) { h->highMsg = 3; }, 1000,
       HeaderUse::kDamaged},
      {"count reaches the next UID", [](SquishHeader* h) { h->uid = 2; }, 1000,
       HeaderUse::kDamaged},
      {"end_frame inside the header", [](SquishHeader* h) { h->endFrame = 0; },
       1000, HeaderUse::kDamaged},
      {"last_frame past the end", [](SquishHeader* h) { h->lastFrame = 1001; },
       1000, HeaderUse::kDamaged},
      {"file cut before end_frame", [](SquishHeader*) {}, 999,
       HeaderUse::kReadOnly},
      {"UIDs used up", [](SquishHeader* h) { h->uid = 0xFFFFFFFFu; }, 1000,
       HeaderUse::kReadOnly},
      {"frame pointer inside the header",
       [](SquishHeader* h) { h->beginFrame = 100; }, 1000,
       HeaderUse::kReadOnly},
      {"messages without a first frame",
       [](SquishHeader* h) { h->beginFrame = 0; }, 1000, HeaderUse::kReadOnly},
      {"half a free chain", [](SquishHeader* h) { h->freeFrame = 700; }, 1000,
       HeaderUse::kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquishHeader h = base();
    c.change(&h);
    EncodeSquishHeader(&h);
    const SquishHeader decoded = DecodeSquishHeader(h.raw.data());
    EXPECT_EQ(CheckSquishHeader(decoded, c.fileSize), c.use);
  }
}

}  // namespace
}  // namespace msgbase
