/*
 * Feeds control information written as string literals to the kludge parser and checks single
 * slots, the whole block, or the position handed back. Blocks are filled with garbage before
 * parsing, so a slot that reads as empty shows that the parser cleared it.
 */
#include "templates/kludge_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fields.h"

namespace templates {
namespace {

TEST(ParseKludges, FillsKnownSlots) {
  // As many characters as a slot holds before its NUL; the "tail" put after them below must be cut
  // off.
  const std::string long99(99, 'v');
  struct Case {
    std::string ctrl;
    // A pointer to member lets each row name the one slot it checks.
    char (KludgeFields::*slot)[kKludgeSlotSize];
    std::string expected;
  };
  // Literals are split after \x01 where the next letter is a hex digit, as in FMPT or AREA,
  // because the escape would otherwise take that letter in. MSGIDX must leave msgid empty, since
  // the keyword's own colon is part of the match, and in "MSGID: :odd" the second colon belongs to
  // the value.
  const Case cases[] = {
      {"\x01REPLYTO 2:292/854 UUCP", &KludgeFields::replyTo, "2:292/854 UUCP"},
      {"\x01msgid: 2:240/10 1234abcd", &KludgeFields::msgid,
       "2:240/10 1234abcd"},
      {"\x01MSGID: one\x01PID: P 1\x01MSGID: two", &KludgeFields::msgid, "two"},
      {"\x01MSGID: one\x01PID: P 1\x01MSGID: two", &KludgeFields::pid, "P 1"},
      {"\x01REPLY: 1:2/3 0000abcd\x01REPLYADDR gate@x", &KludgeFields::reply,
       "1:2/3 0000abcd"},
      {"\x01REPLY: 1:2/3 0000abcd\x01REPLYADDR gate@x",
       &KludgeFields::replyAddr, "gate@x"},
      {"\x01"
       "FMPT 3\x01TOPT 4\x01INTL 2:1/2 2:3/4",
       &KludgeFields::intl, "2:1/2 2:3/4"},
      {"\x01"
       "FMPT 3\x01TOPT 4",
       &KludgeFields::topt, "4"},
      {" \x01\x01  FLAGS   DIR IMM", &KludgeFields::flags, "DIR IMM"},
      {"\x01SPLIT: 1 2\x01"
       "AREA:FIDO.TEST",
       &KludgeFields::area, "FIDO.TEST"},
      {"\x01realaddress: 1:1/1\x01"
       "APPEND: x",
       &KludgeFields::realAddress, "1:1/1"},
      {"\x01"
       "APPEND: x",
       &KludgeFields::append, "x"},
      {"\x01MSGID: " + long99 + "tail", &KludgeFields::msgid, long99},
      {"\x01TZUTC: 0100\x01MSGIDX", &KludgeFields::msgid, ""},
      // Gates write a colon the keywords have none of; any case.
      {"\x01REPLYTO: 2:5020/400 UUCP", &KludgeFields::replyTo,
       "2:5020/400 UUCP"},
      {"\x01replyto:2:5020/400 UUCP", &KludgeFields::replyTo,
       "2:5020/400 UUCP"},
      {"\x01REPLYADDR: \"Name\" <user@example.org>", &KludgeFields::replyAddr,
       "\"Name\" <user@example.org>"},
      {"\x01ReplyAddr user@example.org", &KludgeFields::replyAddr,
       "user@example.org"},
      {"\x01"
       "FLAGS: DIR",
       &KludgeFields::flags, "DIR"},
      {"\x01MSGID: :odd", &KludgeFields::msgid, ":odd"},
      {"", &KludgeFields::msgid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctrl);
    KludgeFields fields;
    std::memset(&fields, 'x', sizeof fields);
    ParseKludges(c.ctrl.c_str(), fields);
    EXPECT_EQ(platform::FieldView(fields.*(c.slot)), c.expected);
  }
}

TEST(ParseKludges, UnknownKludgesFillNothing) {
  KludgeFields fields;
  std::memset(&fields, 'x', sizeof fields);
  ParseKludges(
      "\x01TZUTC: 0100\x01"
      "CHRS: CP866 2\x01Via 1:2/3",
      fields);
  KludgeFields empty{};
  // Comparing the whole block also catches a value written to a slot that no row above looks at.
  EXPECT_EQ(std::memcmp(&fields, &empty, sizeof fields), 0);
  // Garbage again, so that the null case has to do its own clearing.
  std::memset(&fields, 'x', sizeof fields);
  ParseKludges(nullptr, fields);
  EXPECT_EQ(std::memcmp(&fields, &empty, sizeof fields), 0);
}

TEST(ParseKludges, CopyKludgeValueReturnsTheNextMark) {
  char slot[kKludgeSlotSize];
  const char* ctrl = "MSGID:   a b\x01PID: x";
  const char* next = CopyKludgeValue(slot, ctrl, 6);
  EXPECT_STREQ(slot, "a b");
  // Six characters of name, three blanks and three of value put the next ^A at offset 12.
  EXPECT_EQ(next, ctrl + 12);
  // The returned position is the mark itself, so one is added to reach the name; "PID:" has 4
  // characters, and with no further mark the result is the closing NUL.
  next = CopyKludgeValue(slot, next + 1, 4);
  EXPECT_STREQ(slot, "x");
  EXPECT_EQ(*next, '\0');
}

}  // namespace
}  // namespace templates
