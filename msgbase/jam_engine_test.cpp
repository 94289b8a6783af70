// The JAM engine through the message-base interface: messages stored,
// replaced, rewritten and killed read back in the same and in a fresh open,
// with the bytes other JAM software reads; damaged bases cost one message,
// never the area.
#include "msgbase/jam_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/jam_format.h"
#include "msgbase/msg_format.h"
#include "platform/fields.h"
#include "testing/jam_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::MakeSample;
using testing_support::OpenJamBase;
using testing_support::ReadIndexedHeader;
using testing_support::ReadJamLayout;
using testing_support::Sample;
using testing_support::Stored;
using testing_support::TempDir;
using testing_support::Val;

// What a JAM area gives back of a sample: no UTC offset, one reply slot,
// the date text made from the date written (taken from the sample's text
// when its stamp is no date), no destination in echo areas, and in others
// the addresses shown as INTL and TOPT lines before the control items.
Stored JamView(const Sample& s, bool echo) {
  Stored v;
  v.header = s.header;
  MsgHeader& h = v.header;
  h.utcOffset = 0;
  // Slot 0, the first reply, stays as the sample has it; slots 1 to 9 have no place in a JAM
  // header.
  for (int i = 1; i < 10; ++i) h.replies[i] = 0;
  Stamp written = h.dateWritten;
  if (!PlausibleStamp(written))
    ParseFtsDate(platform::FieldView(s.header.dateText), &written);
  h.dateWritten = written;
  // Made from the stamp settled above, so the text and the numeric date agree even when the
  // sample's own stamp was no date.
  platform::CopyField(h.dateText, FormatFtsDate(written));
  const NetAddr o = h.orig, d = h.dest;
  if (echo) {
    h.dest = NetAddr{0, 0, 0, 0};
    v.ctrl = s.ctrl;
  } else {
    // The destination comes first and points are left out. From 2:5020/1.3 to 2:5030/7.4 the lines
    // are INTL 2:5030/7 2:5020/1, then FMPT 3, then TOPT 4, run together with nothing but the \x01
    // before each.
    v.ctrl = "\x01INTL " + std::to_string(d.zone) + ":" +
             std::to_string(d.net) + "/" + std::to_string(d.node) + " " +
             std::to_string(o.zone) + ":" + std::to_string(o.net) + "/" +
             std::to_string(o.node);
    if (o.point != 0)
      v.ctrl +=
          "\x01"
          "FMPT " +
          std::to_string(o.point);
    if (d.point != 0) v.ctrl += "\x01TOPT " + std::to_string(d.point);
    v.ctrl += s.ctrl;
  }
  v.text = s.text;
  return v;
}

::testing::AssertionResult Holds(Area& area, std::uint32_t number,
                                 const Stored& want) {
  Stored got;
  if (!testing_support::ReadMessage(area, number, &got))
    return ::testing::AssertionFailure()
           << "message " << number << " does not open";
  // The whole struct is compared, so bytes behind the end of a name or subject count too. The
  // failure text shows just the subject and date; if those look right, another field or such a
  // trailing byte differs.
  if (std::memcmp(&got.header, &want.header, sizeof got.header) != 0)
    return ::testing::AssertionFailure()
           << "header of " << number << ": "
           << platform::FieldView(got.header.subject) << " / "
           << platform::FieldView(got.header.dateText);
  if (got.ctrl != want.ctrl)
    return ::testing::AssertionFailure() << "ctrl " << got.ctrl;
  if (got.text != want.text)
    return ::testing::AssertionFailure() << "text " << got.text;
  // Reported lengths include the ending zero: a text of 20 characters must give 21.
  if (got.textLen != want.text.size() + 1 ||
      got.ctrlLen != want.ctrl.size() + 1)
    return ::testing::AssertionFailure() << "lengths";
  return ::testing::AssertionSuccess();
}

TEST(JamEngine, StoredMessagesReadBackInTheSameAndAFreshOpen) {
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "echo" : "netmail");
    TempDir dir;
    const std::string base = dir.file("area");
    auto area = OpenJamBase(base, /*create=*/true, nullptr, echo);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->messageCount(), 0u);
    std::vector<Sample> samples;
    for (int i = 1; i <= 6; ++i) {
      samples.push_back(MakeSample(i * 5));
      ASSERT_TRUE(testing_support::AddMessage(*area, samples.back()));
    }
    // The first pass reads through the area that stored the messages, the second through a fresh
    // open, so neither can pass on what the other remembers.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(area->messageCount(), 6u);
      for (std::uint32_t n = 1; n <= 6; ++n) {
        EXPECT_TRUE(Holds(*area, n, JamView(samples[n - 1], echo)));
        EXPECT_EQ(area->msgnToUid(n), n);
      }
      area = OpenJamBase(base, false, nullptr, echo);
      ASSERT_NE(area, nullptr);
    }
    // The bytes other programs read: a base header counting six changes
    // and six messages, index CRCs of the addressee, numbered headers.
    const auto l = ReadJamLayout(base);
    // A new base starts at 1 and each of the six stores adds one, which gives 7.
    EXPECT_EQ(l.header.modCounter, 7u);
    EXPECT_EQ(l.header.activeMsgs, 6u);
    EXPECT_EQ(l.header.baseMsgNum, 1u);
    EXPECT_EQ(l.header.passwordCrc, kJamNone);
    ASSERT_EQ(l.index.size(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(l.index[i].userCrc,
                JamCrc(platform::FieldView(samples[i].header.to)));
      // The index position is zero-based while message numbers start at BaseMsgNum, here 1, so
      // record 0 holds message 1.
      const auto h = ReadIndexedHeader(base, i);
      EXPECT_EQ(h.header.messageNumber, i + 1);
      // Masking with both type bits makes the comparison also prove that the other bit is clear.
      EXPECT_EQ(h.header.attribute & (kJamAttrTypeEcho | kJamAttrTypeNet),
                echo ? kJamAttrTypeEcho : kJamAttrTypeNet);
      EXPECT_EQ(h.header.passwordCrc, kJamNone);
      // The CRC covers the MSGID value alone. "\x01MSGID: " is 8 characters, and the search starts
      // at 1 to pass over the leading \x01. With the next item at 30, the value is the 22
      // characters from 8.
      EXPECT_EQ(h.header.msgIdCrc,
                JamCrc(samples[i].ctrl.substr(
                    8, samples[i].ctrl.find('\x01', 1) - 8)));
      ASSERT_GE(h.subfields.size(), 3u);
      EXPECT_EQ(h.subfields[0].loId, kJamSenderName);
    }
    // Storing messages makes no lastread file.
    EXPECT_FALSE(testing_support::FileExists(base + ".jlr"));
  }
}

TEST(JamEngine, ReplaceKeepsTheNumberAndMarksTheOldCopyDead) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("area"));
  // Taken before the change, since the old header's offset and the old file size can't be had from
  // the base afterwards.
  const auto before = ReadJamLayout(base);
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  Stored other;
  // Position 3 is the neighbour that the replace must leave alone. The small fixture has no live
  // message 3, so its UID is 4.
  ASSERT_TRUE(testing_support::ReadMessage(*area, 3, &other));
  const Sample s = MakeSample(12, 700);
  ASSERT_TRUE(testing_support::ReplaceMessage(*area, 2, s));
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(Holds(*area, 2, JamView(s, true)));
    EXPECT_EQ(area->msgnToUid(2), 2u);
    EXPECT_TRUE(Holds(*area, 3, other));
    area = OpenJamBase(base, false, nullptr, true);
  }
  const auto l = ReadJamLayout(base);
  EXPECT_EQ(l.index[1].hdrOffset, before.jhrSize);  // the new copy
  // The old header stays in the file at its old offset. The deleted bit and the zero text length
  // tell programs that walk the header file that it is no message.
  const auto dead =
      testing_support::ReadJamHeader(base, before.index[1].hdrOffset);
  EXPECT_NE(dead.header.attribute & kJamAttrDeleted, 0u);
  EXPECT_EQ(dead.header.txtLen, 0u);
  // Writing a new copy and killing the old one count as one change, and the number of live
  // messages stays the same.
  EXPECT_EQ(l.header.modCounter, before.header.modCounter + 1);
  EXPECT_EQ(l.header.activeMsgs, before.header.activeMsgs);
  EXPECT_EQ(ReadIndexedHeader(base, 1).header.messageNumber, 2u);
}

TEST(JamEngine, HeaderRewriteInPlaceOrMovedKeepsEverythingElse) {
  struct Case {
    const char* name;
    const char* prefix;  // put before the subject
    bool moves;
  };
  // With no prefix the subject keeps its length and the header fits where it is. "[rw] " makes it
  // five bytes longer, so the header has to move to the end of the file.
  for (const Case& c :
       {Case{"read mark", "", false}, Case{"longer subject", "[rw] ", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base =
        testing_support::CopyJamFixture("jam/small", dir.file("area"));
    const auto before = ReadJamLayout(base);
    const auto oldHeader = ReadIndexedHeader(base, 1);
    auto area = OpenJamBase(base, false, nullptr, true);
    ASSERT_NE(area, nullptr);
    Stored m;
    ASSERT_TRUE(testing_support::ReadMessage(*area, 2, &m));
    MsgHeader h = m.header;
    h.attr = h.attr | MSG_ATTR_READ | MSG_ATTR_RECEIVED;
    platform::CopyField(
        h.subject,
        c.prefix + std::string(platform::FieldView(m.header.subject)));
    ASSERT_TRUE(testing_support::RewriteHeader(*area, 2, h));
    Stored want = m;
    want.header = h;
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_TRUE(Holds(*area, 2, want));
      area = OpenJamBase(base, false, nullptr, true);
    }
    const auto l = ReadJamLayout(base);
    const auto now = ReadIndexedHeader(base, 1);
    // The two marks set above are kept apart in the base: the read mark as a TimesRead of 1, the
    // received mark as an attribute bit.
    EXPECT_EQ(now.header.timesRead, 1u);
    EXPECT_NE(now.header.attribute & 0x8u, 0u);  // READ, the received bit
    // A header rewrite leaves the text where it is: even a moved header points at the same bytes
    // of the text file.
    EXPECT_EQ(now.header.txtOffset, oldHeader.header.txtOffset);
    EXPECT_EQ(now.header.txtLen, oldHeader.header.txtLen);
    EXPECT_EQ(now.header.dateWritten, oldHeader.header.dateWritten);
    EXPECT_EQ(now.header.dateProcessed, oldHeader.header.dateProcessed);
    EXPECT_EQ(now.header.replyNext, oldHeader.header.replyNext);
    // Past the names and the subject, the subfields are as they were.
    ASSERT_EQ(now.subfields.size(), oldHeader.subfields.size());
    for (std::size_t i = 3; i < now.subfields.size(); ++i)
      EXPECT_EQ(now.subfields[i], oldHeader.subfields[i]) << i;
    EXPECT_EQ(l.header.modCounter, before.header.modCounter + 1);
    if (c.moves) {
      // The moved header starts where the header file used to end, and the index record is turned
      // to it.
      EXPECT_EQ(l.index[1].hdrOffset, before.jhrSize);
      const auto dead =
          testing_support::ReadJamHeader(base, before.index[1].hdrOffset);
      EXPECT_NE(dead.header.attribute & kJamAttrDeleted, 0u);
      EXPECT_EQ(dead.header.txtLen, 0u);
    } else {
      // In place means the same offset and no growth of the header file.
      EXPECT_EQ(l.index[1].hdrOffset, before.index[1].hdrOffset);
      EXPECT_EQ(l.jhrSize, before.jhrSize);
    }
  }
}

// The moved fixture: the index, not the file order, says which header is
// which message, and a dead copy is no message.
TEST(JamEngine, MovedHeaderIsFoundThroughTheIndex) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/moved", dir.file("area"));
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), 5u);
  Stored m;
  ASSERT_TRUE(testing_support::ReadMessage(*area, 2, &m));
  // The prefix shows that the moved copy was read and not the dead one.
  EXPECT_EQ(platform::FieldView(m.header.subject).substr(0, 5), "[rw] ");
  // Number 3 is gone, so the live UIDs run 1, 2, 4 and position 3 holds UID 4. An exact search for
  // 3 gives 0, while the search for the previous one falls back to position 2.
  EXPECT_EQ(area->msgnToUid(3), 4u);
  EXPECT_EQ(area->uidToMsgn(3, kUidExact), 0u);
  EXPECT_EQ(area->uidToMsgn(3, kUidPrevious), 2u);
}

TEST(JamEngine, KillTakesTheMessageOutOfItsParentsReplyChain) {
  // large: 1.Reply1st = 2, 2.ReplyNext = 3, both reply to 1; 5.Reply1st = 6.
  struct Case {
    const char* fixture;
    std::uint32_t killed;      // its UID (= position: nothing killed yet)
    std::uint32_t linkHolder;  // UID whose link pointed at it
    bool viaReplyNext;         // the sibling's ReplyNext, else Reply1st
    std::uint32_t expected;
  };
  // Killing 2 hands its ReplyNext, 3, to the Reply1st of 1. Killing 3, the last in its chain,
  // leaves 0 in the ReplyNext of 2. Killing 6, the sole reply to 5, leaves 0 in the Reply1st of 5.
  for (const Case& c :
       {Case{"jam/large", 2, 1, false, 3}, Case{"jam/large", 3, 2, true, 0},
        Case{"jam/large", 6, 5, false, 0}}) {
    SCOPED_TRACE(c.killed);
    TempDir dir;
    const std::string base =
        testing_support::CopyJamFixture(c.fixture, dir.file("area"));
    const auto before = ReadJamLayout(base);
    const auto holder = ReadIndexedHeader(base, c.linkHolder - 1);
    // Checks the fixture first: if the link did not point at the victim, the test would prove
    // nothing.
    ASSERT_EQ(c.viaReplyNext ? holder.header.replyNext : holder.header.reply1st,
              c.killed);
    auto area = OpenJamBase(base, false, nullptr, true);
    ASSERT_NE(area, nullptr);
    const std::uint32_t count = area->messageCount();
    Stored next;
    // Read before the kill, because afterwards this message stands one position lower, in the
    // victim's place.
    ASSERT_TRUE(testing_support::ReadMessage(*area, c.killed + 1, &next));
    ASSERT_EQ(area->killMsg(c.killed), kStatusOk);
    EXPECT_EQ(area->messageCount(), count - 1);
    // Numbers never shift: the next message keeps its UID.
    EXPECT_EQ(area->msgnToUid(c.killed), c.killed + 1);
    EXPECT_TRUE(Holds(*area, c.killed, next));
    EXPECT_EQ(area->uidToMsgn(c.killed, kUidExact), 0u);

    const auto l = ReadJamLayout(base);
    // The index record is blanked and not removed. Later records keep their places, and so their
    // UIDs, since a UID is the record's place plus BaseMsgNum.
    EXPECT_EQ(l.index[c.killed - 1], (JamIndexRecord{kJamNone, kJamNone}));
    // The offset comes from the layout read before the kill, as the blanked index record no longer
    // has it.
    const auto dead = testing_support::ReadJamHeader(
        base, before.index[c.killed - 1].hdrOffset);
    EXPECT_NE(dead.header.attribute & kJamAttrDeleted, 0u);
    EXPECT_EQ(dead.header.txtLen, 0u);
    // The parent or sibling was relinked in its own header; that write is part of the one change
    // counted below.
    const auto h = ReadIndexedHeader(base, c.linkHolder - 1).header;
    EXPECT_EQ(c.viaReplyNext ? h.replyNext : h.reply1st, c.expected);
    EXPECT_EQ(l.header.activeMsgs, before.header.activeMsgs - 1);
    EXPECT_EQ(l.header.modCounter, before.header.modCounter + 1);
    EXPECT_EQ(OpenJamBase(base, false, nullptr, true)->messageCount(),
              count - 1);
  }
}

// A damaged base costs the damaged message, never the area.
TEST(JamDamage, OneMessageUnreadableNeverTheArea) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    bool opens;
    std::uint32_t count;       // messages counted
    std::uint32_t unreadable;  // position that gives no handle, 0 none
  };
  using testing_support::PokeLe32;
  // pos is a zero-based index record, not a message position: the killed message 3 still has
  // record 2, so from there on the two drift apart.
  const auto index = [](const std::string& b, std::uint32_t pos) {
    return ReadJamLayout(b).index[pos].hdrOffset;
  };
  // Damage falls into three groups. A broken base header or a missing index refuses the area. An
  // index record with an impossible offset, or one naming a deleted header, is not counted, so 4
  // of the 5 messages remain. A live record whose header is damaged still counts, and just that
  // position fails to open.
  const std::vector<Case> cases = {
      {"header file too short",
       [](const std::string& b) {
         // The JAM base header takes 1024 bytes, so 1000 cuts it short. The same figure serves
         // below as an index offset that falls inside it.
         testing_support::TruncateFile(b + ".jhr", 1000);
       },
       false, 0, 0},
      {"no signature",
       [](const std::string& b) { PokeLe32(b + ".jhr", 0, 0x4D414A00u); },
       false, 0, 0},
      {"index missing",
       [](const std::string& b) { std::remove((b + ".jdx").c_str()); }, false,
       0, 0},
      {"index record past the end",
       [](const std::string& b) { PokeLe32(b + ".jdx", 12, 0x7FFFFFF0u); },
       true, 4, 0},
      {"index record inside the base header",
       [](const std::string& b) { PokeLe32(b + ".jdx", 12, 1000); }, true, 4,
       0},
      {"wrong header revision",
       [&](const std::string& b) {
         // The index offset is still good, so the count stays 5 and position 2 alone gives no
         // handle.
         testing_support::PokeBytes(b + ".jhr", index(b, 1) + 4, {2, 0});
       },
       true, 5, 2},
      {"wrong header signature",
       [&](const std::string& b) { PokeLe32(b + ".jhr", index(b, 1), 0); },
       true, 5, 2},
      {"subfields past the end",
       [&](const std::string& b) {
         // The subfield length is set to 256 MiB, far past the end of the file, and must be
         // refused before it is believed.
         PokeLe32(b + ".jhr", index(b, 4) + 8, 0x10000000u);
       },
       true, 5, 4},  // index record 4 is message 5, the fourth live
      {"a deleted header the index still names",
       [&](const std::string& b) {
         PokeLe32(b + ".jhr", index(b, 1) + 52, kJamAttrDeleted);
       },
       true, 4, 0},
      {"torn index record at the end",
       [](const std::string& b) {
         // Six records of 8 bytes fill 48, so these three bytes are the start of a seventh that is
         // not whole and is not counted.
         testing_support::PokeBytes(b + ".jdx", 48, {1, 2, 3});
       },
       true, 5, 0},
      {"ActiveMsgs and MessageNumber wrong",
       [&](const std::string& b) {
         // Neither field is relied on: the count comes from the live index records, the number
         // from the record's place.
         PokeLe32(b + ".jhr", 12, 900);
         PokeLe32(b + ".jhr", index(b, 0) + 48, 77);
       },
       true, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base =
        testing_support::CopyJamFixture("jam/small", dir.file("area"));
    c.damage(base);
    auto area = OpenJamBase(base, false, nullptr, true);
    ASSERT_EQ(area != nullptr, c.opens);
    if (!area) continue;
    ASSERT_EQ(area->messageCount(), c.count);
    for (std::uint32_t n = 1; n <= c.count; ++n) {
      Stored m;
      // Positions start at 1, so an unreadable of 0 matches none and the whole area has to read.
      EXPECT_EQ(testing_support::ReadMessage(*area, n, &m), n != c.unreadable)
          << n;
    }
    // The area still takes a message, and gives it back.
    const Sample s = MakeSample(40);
    // The new message must come out at the last position, even behind a torn index record or a
    // damaged neighbour.
    ASSERT_TRUE(testing_support::AddMessage(*area, s));
    EXPECT_TRUE(Holds(*area, area->messageCount(), JamView(s, true)));
  }
}

TEST(JamDamage, TextsRunningPastTheFileAndBaseNumberZero) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("area"));
  auto area = OpenJamBase(base, false, nullptr, true);
  Stored whole;
  ASSERT_TRUE(testing_support::ReadMessage(*area, 5, &whole));
  // Index record 5 is UID 6, which stands at position 5 because number 3 is killed. The header is
  // read before the cut to learn where the text begins.
  const auto h = ReadIndexedHeader(base, 5).header;
  testing_support::TruncateFile(base + ".jdt", h.txtOffset + 10);
  testing_support::PokeLe32(base + ".jhr", 20, 0);  // BaseMsgNum 0 reads as 1
  area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  // With the base number taken as 1, record 5 gives 1 + 5 = 6; taken as 0 it would give 5.
  EXPECT_EQ(area->msgnToUid(5), 6u);
  Stored cut;
  ASSERT_TRUE(testing_support::ReadMessage(*area, 5, &cut));
  // Ten bytes of text, then the lines kept in subfields.
  EXPECT_EQ(cut.text.substr(0, 10), whole.text.substr(0, 10));
  EXPECT_EQ(cut.text.substr(10, 9), "SEEN-BY: ");
  // A length no text has is not allocated: the header opens, the text
  // does not.
  testing_support::PokeLe32(
      base + ".jhr",
      testing_support::ReadJamLayout(base).index[0].hdrOffset + 64,
      0x7FFFFFFFu);
  // The damage was done to the files behind the open area, so a fresh open is needed to see it.
  area = OpenJamBase(base, false, nullptr, true);
  Stored huge;
  ASSERT_TRUE(testing_support::ReadMessage(*area, 1, &huge));
  // A loaded text counts its ending zero, so even an empty one would report 1; 0 says that no text
  // was loaded.
  EXPECT_EQ(huge.textLen, 0u);
  EXPECT_EQ(huge.text, "");
}

TEST(JamEngine, FilesAreFoundInAnyCase) {
  TempDir dir;
  for (const char* ext : {"jhr", "jdt", "jdx"}) {
    std::string upper = ext;
    // Shifts by the distance between the cases, which is right for these extensions because they
    // are all lower-case letters.
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    testing_support::CopyFixture(std::string("jam/small.") + ext,
                                 dir.file("AREA." + upper));
  }
  auto area = OpenJamBase(dir.file("AREA"), false, nullptr, true);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), 5u);
  ASSERT_TRUE(testing_support::AddMessage(*area, MakeSample(3)));
  // Still the three files copied in: the message went into the upper-case files, and no lower-case
  // set was made beside them.
  EXPECT_EQ(testing_support::ListDirectory(dir.path()).size(), 3u);
}

}  // namespace
}  // namespace msgbase
