/*
 * Pins the stored form of JAM messages with fixed values and round trips over byte buffers,
 * without a base on disk. The small conversions come first: CRC, dates, addresses, attributes and
 * the subfield encoding. Then messages are composed from one sample header, their subfields are
 * compared by type and order, and a composed result is read back as control information and text.
 * The last two cases rewrite a stored message and check that what the caller cannot express
 * survives. The tests share no state, so they can run in any order.
 */
#include "msgbase/jam_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fields.h"
#include "testing/packed.h"

namespace msgbase {
namespace {

using testing_support::Val;

// A subfield type this engine has no use for.
constexpr std::uint16_t kJamUnknownForTest = 3000;

// The empty text gives the start value, because nothing is inverted at the end; that is also the
// value of kJamNone, so an empty name cannot be told from "no CRC". For the same reason
// "123456789" gives 0x340BC6D9, the bitwise complement of the usual CRC-32 check value 0xCBF43926.
TEST(JamCrc, MatchesTheValuesOtherJamSoftwareComputes) {
  struct Case {
    std::string input;
    std::uint32_t crc;
  };
  for (const Case& c : std::vector<Case>{
           {"", 0xFFFFFFFFu},
           {"All", 0xC4E78E22u},
           {"all", 0xC4E78E22u},
           {"ALL", 0xC4E78E22u},
           {"Sysop", 0x754FADB6u},
           {"John Doe", 0x54FCCA8Fu},
           {"Grace Lindqvist", 0xBBE0AFD4u},
           {"Peer Sysop", 0x540A1945u},
           {"123456789", 0x340BC6D9u},
           {"2:5021/101 c46d79b1", 0xA1FB2B9Cu},
           {"\x82\xE1\xA5\xAC", 0x3DDB43ABu},  // capitals beyond A-Z stay
           {"\xC0\xC9Z", 0x3BF94488u},
       }) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JamCrc(c.input), c.crc);
  }
}

// In 0x08265822 the low word 0x5822 is the date (44 years after 1980, month 1, day 2) and the high
// word 0x0826 the time (1 h, 1 min, 6 two-second units). 315532799 is the last second before 1980,
// so it tests the exact lower edge.
TEST(JamDates, StampsAndStoredDatesConvertBothWays) {
  struct Case {
    std::uint32_t date;
    std::uint32_t stampRaw;  // as the dumps show a stamp: date low
  };
  for (const Case& c : std::vector<Case>{
           {0x65936058u, 0x08265822u},  // 2024-01-02 01:01:12
           {0x65936DC5u, 0x0F4E5822u},  // 01:58:29, read as 01:58:28
           {0, 0},                      // not set
           {315532799u, 0},             // 1979: no packed stamp holds it
       }) {
    SCOPED_TRACE(c.date);
    const Stamp s = JamDateToStamp(c.date);
    EXPECT_EQ(testing_support::StampRaw(s), c.stampRaw);
  }
  // Odd seconds read as the stamp's 2-second field, rounded down.
  EXPECT_EQ(StampToJamDate(JamDateToStamp(0x65936059u)), 0x65936058u);
  EXPECT_EQ(StampToJamDate(Stamp{0x5822, 0x0826}), 0x65936058u);
  EXPECT_EQ(StampToJamDate(Stamp{0, 0}), 0u);
  EXPECT_EQ(JamDateOf(2024, 1, 2, 1, 1, 12), 0x65936058u);
}

// "0:0/0" parses to the same address that a failure leaves behind, so only the return value tells
// the two apart. 70000 does not fit a 16-bit net and must fail rather than wrap to 4464.
TEST(JamAddress, ParsesWhatTheSubfieldsHold) {
  struct Case {
    const char* text;
    bool ok;
    NetAddr addr;
  };
  for (const Case& c : std::vector<Case>{
           {"2:5021/101", true, {2, 5021, 101, 0}},
           {"2:5023/103.4", true, {2, 5023, 103, 4}},
           {"1:2/3.4@fidonet", true, {1, 2, 3, 4}},
           {"5020/1", true, {7, 5020, 1, 0}},  // the default zone
           {"0:0/0", true, {0, 0, 0, 0}},
           {"2:5020", false, {0, 0, 0, 0}},
           {"2:5020/1x", false, {0, 0, 0, 0}},
           {"2:70000/1", false, {0, 0, 0, 0}},
           {"", false, {0, 0, 0, 0}},
       }) {
    SCOPED_TRACE(c.text);
    // Starts from nonzero fields so that a failed parse must actively clear the address; leaving
    // it untouched would show up as 9s.
    NetAddr a{9, 9, 9, 9};
    EXPECT_EQ(ParseJamAddress(c.text, 7, &a), c.ok);
    EXPECT_EQ(Val(a.zone), Val(c.addr.zone));
    EXPECT_EQ(Val(a.net), Val(c.addr.net));
    EXPECT_EQ(Val(a.node), Val(c.addr.node));
    EXPECT_EQ(Val(a.point), Val(c.addr.point));
  }
  EXPECT_EQ(FormatJamAddress(NetAddr{2, 5020, 1, 0}), "2:5020/1");
  EXPECT_EQ(FormatJamAddress(NetAddr{2, 5020, 1, 3}), "2:5020/1.3");
}

// The same flags sit at different bits on each side, so attributes must be translated and never
// copied: stored 0x010D is 0x0107 for the caller. In the last check the kept 0x04 (private)
// disappears although it was stored, because the caller has a bit for it and left it clear; of the
// caller's four bits only "sent" arrives, as 0x10.
TEST(JamAttributes, MapBothWaysAndKeepWhatHasNoBitOfOurs) {
  // Private, crash, received, local: 0x0004 0x0100 0x0008 0x0001.
  EXPECT_EQ(JamToMsgAttr(0x0000010Du, 0), 0x0107u);
  // TimesRead is our read mark; the stored DIRECT bit is not.
  EXPECT_EQ(JamToMsgAttr(0x00000400u, 0), 0u);
  EXPECT_EQ(JamToMsgAttr(0, 2), MSG_ATTR_READ);
  EXPECT_EQ(MsgToJamAttr(0x0107u, 0), 0x0000010Du);
  // Bits of ours without a stored bit are dropped; stored bits without one
  // of ours (DIRECT, GATE, TYPEECHO) stay; DELETED is never kept.
  EXPECT_EQ(MsgToJamAttr(MSG_ATTR_AUDIT_REQUEST | MSG_ATTR_SCANNED |
                             MSG_ATTR_READ | MSG_ATTR_SENT,
                         0x81000C04u),
            0x01000C10u);
}

// The three encoded subfields take 13, 8 and 21 bytes, 42 in all. The one with empty data must
// survive the round trip as an entry of its own.
TEST(JamSubfields, StopAtTheFirstThatDoesNotFit) {
  std::vector<JamSubfield> in = {{kJamSenderName, 0, "Carol"},
                                 {kJamSubject, 0, ""},
                                 {kJamFtsKludge, 0, "CHRS: CP866 2"}};
  const std::string bytes = EncodeJamSubfields(in);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(DecodeJamSubfields(b, bytes.size()), in);
  // Cut inside the last one's data, then inside its 8 bytes.
  EXPECT_EQ(DecodeJamSubfields(b, bytes.size() - 1).size(), 2u);
  // The first two subfields end at byte 21, so 25 bytes leave only half of the third one's 8-byte
  // head.
  EXPECT_EQ(DecodeJamSubfields(b, 8 + 5 + 8 + 4).size(), 2u);
  std::string huge = bytes;
  // Bytes 4 to 7 of a subfield hold its data length. With an impossible length in the first one,
  // the start of the next is unknown, so the intact ones behind it are not returned either.
  platform::StoreLe32(huge.data() + 4, 0xFFFFFFF0u);
  EXPECT_TRUE(
      DecodeJamSubfields(reinterpret_cast<const unsigned char*>(huge.data()),
                         huge.size())
          .empty());
}

// Both addresses have a point and their zones differ, so a composed netmail exercises INTL, FMPT
// and TOPT together. Fields not set here, such as attributes, dates and links, are zero.
MsgHeader Header(bool withDest = true) {
  MsgHeader h{};
  platform::CopyField(h.from, "Carol Ng");
  platform::CopyField(h.to, "Frank");
  platform::CopyField(h.subject, "Topic");
  h.orig = NetAddr{2, 5021, 101, 4};
  h.dest = withDest ? NetAddr{3, 5005, 6, 7} : NetAddr{0, 0, 0, 0};
  return h;
}

std::vector<std::uint16_t> Ids(const std::vector<JamSubfield>& fields) {
  std::vector<std::uint16_t> ids;
  for (const auto& f : fields) ids.push_back(f.loId);
  return ids;
}

TEST(JamCompose, KludgesAndTheTrailingBlockGoToSubfieldsAndReadBack) {
  // The literal is split after some \x01 escapes because a hex escape takes in every hex digit
  // that follows: "\x01F" would be the single character 0x1F, and "\x01C" would go wrong likewise.
  const std::string ctrl =
      "\x01INTL 3:5005/6 2:5021/101\x01"
      "FMPT 4\x01MSGID: 2:5021/101 1\x01"
      "REPLY:  2:5020/1 2 \x01PID: T\x01TZUTC: 0100\x01"
      "FLAGS DIR NPD"
      "\x01"
      "CHRS: CP866 2";
  // Only the run of control lines at the very end may leave the text. The ^A line in the middle
  // has ordinary text after it and must stay, as must the empty line before "bye".
  const std::string text =
      "Hello\r\x01"
      "INSIDE: stays\r\rbye\rSEEN-BY: 5021/101\r"
      "\x01PATH: 5021/101\r\x01Via 2:5020/1 @20240101\rSEEN-BY: 5020/1\r";
  const JamComposed c = ComposeJam(Header(), ctrl, text, false);
  // INTL and FMPT leave no subfield of their own, since the header's addresses already carry them.
  // The trailing block is grouped by kind, so the second SEEN-BY moves ahead of PATH although it
  // came last in the text.
  EXPECT_EQ(Ids(c.subfields),
            (std::vector<std::uint16_t>{
                kJamSenderName, kJamReceiverName, kJamSubject, kJamOAddress,
                kJamDAddress, kJamMsgId, kJamReplyId, kJamPid, kJamTzUtcInfo,
                kJamFlags, kJamFtsKludge, kJamSeenBy2D, kJamSeenBy2D,
                kJamPath2D, kJamFtsKludge}));
  EXPECT_EQ(c.subfields[3].data, "2:5021/101.4");
  EXPECT_EQ(c.subfields[4].data, "3:5005/6.7");
  EXPECT_EQ(c.subfields[6].data, "2:5020/1 2");
  EXPECT_EQ(c.subfields[9].data, "DIR NPD");
  EXPECT_EQ(c.subfields[14].data, "Via 2:5020/1 @20240101");
  EXPECT_EQ(c.text, "Hello\r\x01INSIDE: stays\r\rbye\r");

  // TOPT 7 was not in the control information given; it is made from the destination's point. CHRS
  // and Via share one subfield type, so reading back must look at the data: CHRS belongs here,
  // while Via belongs to the text.
  EXPECT_EQ(JamControlInfo(c.subfields, false, 2),
            "\x01INTL 3:5005/6 2:5021/101\x01"
            "FMPT 4\x01TOPT 7"
            "\x01MSGID: 2:5021/101 1\x01REPLY: 2:5020/1 2\x01PID: T"
            "\x01TZUTC: 0100\x01"
            "FLAGS DIR NPD\x01"
            "CHRS: CP866 2");
  // Echo areas: no address lines, and no destination stored.
  EXPECT_EQ(JamControlInfo(c.subfields, true, 2).rfind("\x01MSGID", 0), 0u);
  EXPECT_EQ(Ids(ComposeJam(Header(), "", "", true).subfields),
            (std::vector<std::uint16_t>{kJamSenderName, kJamReceiverName,
                                        kJamSubject, kJamOAddress}));
  // Reading back is not byte for byte: the two SEEN-BY lines now stand together, ahead of PATH and
  // Via.
  EXPECT_EQ(JamPresentText(c.text, c.subfields),
            "Hello\r\x01INSIDE: stays\r\rbye\rSEEN-BY: 5021/101\r"
            "SEEN-BY: 5020/1\r\x01PATH: 5021/101\r"
            "\x01Via 2:5020/1 @20240101\r");
  // The stored text ends at its first NUL (a tosser's empty text is one).
  EXPECT_EQ(JamPresentText(std::string("\0", 1), c.subfields).substr(0, 8),
            "SEEN-BY:");
}

// The subject is stored unchanged, spaces included, while the names are split from it without
// empty entries for the leading or doubled space.
TEST(JamCompose, AttachedFilesAreNamedInSubfieldsToo) {
  MsgHeader h = Header();
  platform::CopyField(h.subject, " a.zip  b.txt");
  h.attr = MSG_ATTR_FILE_ATTACHED;
  const JamComposed c = ComposeJam(h, "", "", false);
  // Five subfields come from the header and two from the file names. This has to be an ASSERT, as
  // the indexing below would run past the end of a shorter list.
  ASSERT_EQ(c.subfields.size(), 7u);
  EXPECT_EQ(c.subfields[2].data, " a.zip  b.txt");
  EXPECT_EQ(c.subfields[5], (JamSubfield{kJamEnclosedFile, 0, "a.zip"}));
  EXPECT_EQ(c.subfields[6], (JamSubfield{kJamEnclosedFile, 0, "b.txt"}));
  h.attr = MSG_ATTR_FILE_REQUEST;
  EXPECT_EQ(ComposeJam(h, "", "", false).subfields[5].loId, kJamEnclosedFreq);
}

TEST(JamCompose, HeaderRewriteReplacesTheFiveAndKeepsTheRest) {
  // The header's fields are scattered among the others on purpose, and DADDRESS occurs twice, so
  // that both replacing only the first and keeping the order of the rest can be seen.
  const std::vector<JamSubfield> old = {
      {kJamSeenBy2D, 0, "1/1"},        {kJamSenderName, 0, "Old"},
      {kJamUnknownForTest, 0, "keep"}, {kJamSubject, 0, "Old subject"},
      {kJamOAddress, 0, "1:1/1"},      {kJamDAddress, 0, "1:2/2"},
      {kJamDAddress, 0, "1:3/3"},      {kJamReceiverName, 0, "Old to"},
      {kJamMsgId, 0, "1:1/1 1"},
  };
  const auto net = RewriteJamSubfields(old, Header(), false);
  EXPECT_EQ(Ids(net), (std::vector<std::uint16_t>{
                          kJamSenderName, kJamReceiverName, kJamSubject,
                          kJamOAddress, kJamDAddress, kJamSeenBy2D,
                          kJamUnknownForTest, kJamDAddress, kJamMsgId}));
  EXPECT_EQ(net[0].data, "Carol Ng");
  EXPECT_EQ(net[7].data, "1:3/3");  // a carbon copy stays
  // An echo area stores no destination of the header's, and keeps one a
  // tosser stored.
  const auto echo = RewriteJamSubfields(old, Header(), true);
  // Nine subfields go in and nine come out, but here only four are replaced, so both old DADDRESS
  // entries stay, in their old order.
  EXPECT_EQ(Ids(echo), (std::vector<std::uint16_t>{
                           kJamSenderName, kJamReceiverName, kJamSubject,
                           kJamOAddress, kJamSeenBy2D, kJamUnknownForTest,
                           kJamDAddress, kJamDAddress, kJamMsgId}));
}

TEST(JamHeader, ApplyKeepsWhatTheCallerHasNoFieldFor) {
  JamMsgHeader old;
  old.attribute = 0x01000C00u;  // TYPEECHO DIRECT GATE
  old.attribute2 = 0x800;
  old.timesRead = 3;
  old.replyNext = 9;
  old.cost = 5;
  old.passwordCrc = 0x1234;
  old.dateReceived = 77;
  old.dateWritten = 0x65936059u;  // odd seconds
  old.dateProcessed = 0x6593605Bu;
  MsgHeader h{};
  // The caller's header is made from the stored one, as in a read followed by a rewrite, so its
  // stamps have already lost the odd seconds.
  JamToMsgHeader(old, {}, 2, &h);
  EXPECT_EQ(Val(h.attr), MSG_ATTR_READ);
  h.replyTo = 4;
  h.replies[0] = 6;
  // The date 100 passed as now must not appear in this result, because both dates are already set.
  const JamMsgHeader now =
      ApplyMsgHeader(old, h, {{kJamMsgId, 0, "2:5021/101 c46d79b1"}}, 100);
  EXPECT_EQ(now.attribute, 0x01000C00u);
  EXPECT_EQ(now.attribute2, 0x800u);
  // The read mark is still set, so the count stays at 3 instead of falling to 1.
  EXPECT_EQ(now.timesRead, 3u);
  EXPECT_EQ(now.replyNext, 9u);
  EXPECT_EQ(now.cost, 5u);
  EXPECT_EQ(now.passwordCrc, 0x1234u);
  EXPECT_EQ(now.dateReceived, 77u);
  // Dates the caller left as read keep their odd seconds.
  EXPECT_EQ(now.dateWritten, 0x65936059u);
  EXPECT_EQ(now.dateProcessed, 0x6593605Bu);
  EXPECT_EQ(now.replyTo, 4u);
  EXPECT_EQ(now.reply1st, 6u);
  // The CRC follows the MSGID subfield passed in, and is the value the CRC table above has for the
  // same text. Without a REPLYID the reply CRC is the "none" value.
  EXPECT_EQ(now.msgIdCrc, 0xA1FB2B9Cu);
  EXPECT_EQ(now.replyCrc, 0xFFFFFFFFu);
  // Unread, with no date: TimesRead 0, the date from the text or now.
  h.attr = 0;
  h.dateWritten = Stamp{0, 0};
  h.dateArrived = Stamp{0, 0};
  platform::CopyField(h.dateText, "02 Jan 24  01:01:12");
  // The arrival date has no text to fall back on, so it takes now (100), while the written date is
  // read from dateText.
  const JamMsgHeader fresh = ApplyMsgHeader(JamMsgHeader{}, h, {}, 100);
  EXPECT_EQ(fresh.timesRead, 0u);
  EXPECT_EQ(fresh.dateWritten, 0x65936058u);
  EXPECT_EQ(fresh.dateProcessed, 100u);
}

}  // namespace
}  // namespace msgbase
