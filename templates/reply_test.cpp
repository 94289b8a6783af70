/*
 * Checks the two steps that turn a read message into a reply, working on records in memory without
 * opening a message base. A test builds a record from text and control lines, runs QuoteMessage
 * and, where the outer parts matter, QuoteMessageStep2 on the same record, header and cursor. The
 * order counts: the second step greets whoever the first one put in the header, reads the gateway
 * address it left in the kludge slots and adds to its cursor. The expected values cover text,
 * cursor, addressing and slots, for an echo area and a netmail area linked in one list.
 */
#include "templates/reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fields.h"
#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/packed.h"
#include "testing/text_records.h"

namespace templates {
namespace {

using testing_support::MakeArea;
using testing_support::ReadRecord;
using testing_support::SourceHeader;
using testing_support::Val;

// Ends in a tear line and an origin line, which have to be altered in a quote, and in a line feed,
// which gives the quote its last, empty line.
const char kSourceText[] =
    "Hello Anne,\nthis is a test.\n--- Tool 1.0\n * Origin: Home (2:240/10)\n";
// The prefix holds the sender's three initials. The bare prefix at the end is the empty piece
// after the source's last line feed; it has no line feed itself, which the second step's expected
// text relies on.
const char kQuoted[] =
    " JQP> Hello Anne,\n JQP> this is a test.\n JQP> -!- Tool 1.0\n"
    " JQP>  ! Origin: Home (2:240/10)\n JQP> ";

// The list links two members of the same object, so an Areas must not be copied: the copy's echo
// would still point at the original's net.
struct Areas {
  // echoArea makes a reply here ignore REPLYTO and drop the gateway address.
  AreaEntry echo = MakeArea("FIDO.TEST", MSG_STORAGE_SQUISH, "/x", echoArea);
  // defPrivate is what gives a reply in this area the private attribute.
  AreaEntry net = MakeArea("NETMAIL", MSG_STORAGE_MSG, "/y", defPrivate);
  Areas() {
    platform::CopyField(echo.description, "Test echo");
    platform::CopyField(net.description, "Net mail");
    echo.next = &net;
  }
  AreaEntry* list() { return &echo; }
};

// The set holds plain pointers. Literals outlive it; a test that puts in its own strings has to
// keep them alive through both steps.
TemplateSet Templates() {
  TemplateSet t{};
  t.quoteWidth = 79;
  t.joinLength = 40;
  t.useInitials = 1;
  t.greeting = "Hello %Z!";
  t.closing = "Bye, %I";
  t.quoteHeader = "In %A (%E) %F wrote to %O on %D:";
  t.areaNotice = "[%A: %E]";
  return t;
}

// Compares all bytes, so the point number counts too: 2:5020/1 and 2:5020/1.3 differ.
bool SameAddr(NetAddr a, NetAddr b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The main path through both steps, with the slots and header fields checked between them because
// the second step starts from them.
TEST(QuoteMessage, EchoReplyQuotesAndGoesBackToTheSender) {
  testing_support::ScopedLibrary library;
  // An odd second, chosen to show the rounding in the header's date text further down.
  library.clock().local = platform::LocalTime{2024, 3, 5, 13, 7, 45};
  Areas areas;
  TemplateSet t = Templates();
  // REPLYTO is written without a colon here, and the parser has to accept both forms.
  const std::string ctrl =
      "\x01MSGID: 2:240/10 1234abcd\x01PID: X 1\x01REPLYTO 2:292/854 UUCP";
  ReadRecord r(kSourceText, ctrl);
  MsgHeader h = SourceHeader();
  std::int32_t cursor = -1;
  // The reply tag is in lower case and still finds FIDO.TEST: area lookup ignores case.
  ASSERT_EQ(
      QuoteMessage(t, r.m, h, areas.list(), "FIDO.TEST", "fido.test", false,
                   true, false, "Anne Smith", "2:5020/1.3", &cursor),
      MSG_OK);
  // %F and %O both give the sender, since the reply goes to the sender. The date is the source
  // message's, as the header is expanded before the new-message defaults replace it.
  const std::string quoteHeader =
      "In FIDO.TEST (Test echo) John Q Public wrote to John Q Public on "
      "05.03.94:\n";
  EXPECT_EQ(r.text(), quoteHeader + kQuoted);
  // textLen counts the closing NUL.
  EXPECT_EQ(Val(r.m.textLen), static_cast<std::int32_t>(r.text().size() + 1));
  EXPECT_EQ(cursor, static_cast<std::int32_t>(quoteHeader.size()));
  // SEEN-BY lines belong to the message that was read, so the reply must not carry them on.
  EXPECT_EQ(r.m.seenBy, nullptr);
  EXPECT_EQ(Val(r.m.seenByLen), 0);
  EXPECT_EQ(std::string(r.m.ctrl), ctrl);  // left as it was
  EXPECT_EQ(platform::FieldView(r.m.kludges.reply), "2:240/10 1234abcd");
  EXPECT_EQ(platform::FieldView(r.m.kludges.msgid), "");
  // The reply is not written by the quoted message's program: no PID of
  // its own until the store names the product.
  EXPECT_EQ(platform::FieldView(r.m.kludges.pid), "");
  // An echo reply area ignores REPLYTO and keeps it.
  EXPECT_EQ(platform::FieldView(r.m.kludges.replyTo), "2:292/854 UUCP");
  EXPECT_EQ(platform::FieldView(h.to), "John Q Public");
  EXPECT_TRUE(SameAddr(h.dest, NetAddr{2, 240, 10, 0}));
  EXPECT_EQ(platform::FieldView(h.from), "Anne Smith");
  // The point number of the user's address has to survive into the header.
  EXPECT_TRUE(SameAddr(h.orig, NetAddr{2, 5020, 1, 3}));
  EXPECT_EQ(platform::FieldView(h.subject), "Test");
  // The packed time counts in steps of two seconds: 45 / 2 gives 22, which reads back as 44.
  EXPECT_EQ(platform::FieldView(h.dateText), "05 Mar 24  13:07:44");
  EXPECT_EQ(Val(h.attr), MSG_ATTR_LOCAL | MSG_ATTR_READ);
  // This is a message number in the header, not the REPLYTO text slot checked above.
  EXPECT_EQ(Val(h.replyTo), 0u);

  ASSERT_EQ(QuoteMessageStep2(t, r.m, h, areas.list(), "FIDO.TEST", true,
                              "Anne Smith", &cursor),
            MSG_OK);
  // The notice ends in two line feeds, leaving a blank line, and the greeting in one.
  const std::string above = "[FIDO.TEST: Test echo]\n\nHello John!\n";
  // The line feed before the closing is the one the second step adds after the old text; here it
  // ends the bare last prefix.
  EXPECT_EQ(r.text(), above + quoteHeader + kQuoted + "\nBye, Anne\n");
  // The second step adds the length of what it put above, so the cursor stays on the same
  // character of the text.
  EXPECT_EQ(cursor,
            static_cast<std::int32_t>(above.size() + quoteHeader.size()));
  EXPECT_EQ(r.text().substr(static_cast<std::size_t>(cursor), 6), " JQP> ");
}

// Without a quote there is no quote header either, so the first step leaves an empty text and
// cursor 0.
TEST(QuoteMessage, WithoutQuoteTheTextStartsEmpty) {
  testing_support::ScopedLibrary library;
  Areas areas;
  TemplateSet t = Templates();
  ReadRecord r(kSourceText, "");
  MsgHeader h = SourceHeader();
  std::int32_t cursor = -1;
  ASSERT_EQ(
      QuoteMessage(t, r.m, h, areas.list(), "FIDO.TEST", "FIDO.TEST", false,
                   false, false, "Anne Smith", "2:5020/1", &cursor),
      MSG_OK);
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(cursor, 0);
  EXPECT_EQ(platform::FieldView(r.m.kludges.reply), "");
  ASSERT_EQ(QuoteMessageStep2(t, r.m, h, areas.list(), "FIDO.TEST", false,
                              "Anne Smith", &cursor),
            MSG_OK);
  // The blank line is the line feed added after the empty old text; it is where the user's own
  // text goes.
  EXPECT_EQ(r.text(), "Hello John!\n\nBye, Anne\n");
  // "Hello John!" and its line feed make 12, added to a cursor of 0.
  EXPECT_EQ(cursor, 12);
}

// Answers the person the message was written to. The header keeps that name and address, and %O
// and %P follow it, while the quote prefix still shows the author's initials.
TEST(QuoteMessage, ToAddresseeKeepsTheAddressee) {
  testing_support::ScopedLibrary library;
  Areas areas;
  TemplateSet t = Templates();
  t.quoteHeader = "%O|%P|%T";
  ReadRecord r("x", "");
  MsgHeader h = SourceHeader();
  std::int32_t cursor = 0;
  ASSERT_EQ(QuoteMessage(t, r.m, h, areas.list(), "FIDO.TEST", "NETMAIL", true,
                         true, false, "Me", "2:5020/1", &cursor),
            MSG_OK);
  // The source has no final line feed, so no bare prefix follows the quoted line.
  EXPECT_EQ(r.text(), "Anne Smith|Anne|Anne Smith\n JQP> x");
  EXPECT_EQ(platform::FieldView(h.to), "Anne Smith");
  EXPECT_TRUE(SameAddr(h.dest, NetAddr{2, 5020, 1, 3}));
  EXPECT_EQ(Val(h.attr), MSG_ATTR_LOCAL | MSG_ATTR_READ | MSG_ATTR_PRIVATE);
}

// The value is split at its first space: address before, name after, with the blanks between them
// dropped. Without a space the name is empty and so is the reply's addressee.
TEST(QuoteMessage, ReplyToAddressesANetmailReply) {
  struct Case {
    const char* replyTo;
    const char* replyArea;
    const char* to;
    NetAddr dest;
    // The REPLYTO slot after the call: emptied once its value has gone into the header, kept when
    // the reply goes to an echo.
    const char* slotAfter;
  };
  const Case cases[] = {
      {"2:292/854 UUCP", "NETMAIL", "UUCP", NetAddr{2, 292, 854, 0}, ""},
      {"2:292/854   Gate Way", "NETMAIL", "Gate Way", NetAddr{2, 292, 854, 0},
       ""},
      {"2:292/854.1", "NETMAIL", "", NetAddr{2, 292, 854, 1}, ""},
      {"2:292/854 UUCP", "FIDO.TEST", "John Q Public", NetAddr{2, 240, 10, 0},
       "2:292/854 UUCP"},
  };
  // QuoteMessage rewrites the record and the header, so each case needs new ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.replyTo) + " to " + c.replyArea);
    testing_support::ScopedLibrary library;
    Areas areas;
    TemplateSet t = Templates();
    ReadRecord r("x", std::string("\x01REPLYTO ") + c.replyTo);
    MsgHeader h = SourceHeader();
    std::int32_t cursor = 0;
    ASSERT_EQ(QuoteMessage(t, r.m, h, areas.list(), "FIDO.TEST", c.replyArea,
                           false, true, false, "Me", "2:5020/1", &cursor),
              MSG_OK);
    EXPECT_EQ(platform::FieldView(h.to), c.to);
    EXPECT_TRUE(SameAddr(h.dest, c.dest));
    EXPECT_EQ(platform::FieldView(r.m.kludges.replyTo), c.slotAfter);
  }
}

// Covers REPLYADDR without REPLYTO: the sender stays the addressee, and the address goes through
// the slot as it was written.
TEST(QuoteMessage, ReplyAddrPutsAToLineOnTop) {
  testing_support::ScopedLibrary library;
  Areas areas;
  TemplateSet t = Templates();
  // An empty greeting still ends in its line feed, which accounts for one of the four in the
  // expected text.
  t.greeting = "";
  ReadRecord r("x", "\x01REPLYADDR user@example.org\x01MSGID: 1:2/3 abc");
  MsgHeader h = SourceHeader();
  std::int32_t cursor = 0;
  ASSERT_EQ(QuoteMessage(t, r.m, h, areas.list(), "NETMAIL", "NETMAIL", false,
                         false, false, "Me", "2:5020/1", &cursor),
            MSG_OK);
  EXPECT_EQ(platform::FieldView(r.m.kludges.replyAddr), "user@example.org");
  ASSERT_EQ(QuoteMessageStep2(t, r.m, h, areas.list(), "NETMAIL", false, "Me",
                              &cursor),
            MSG_OK);
  EXPECT_EQ(r.text(), "To: user@example.org\n\n\n\nBye, Me\n");
  // "To: " is 4, the address 16 and its two line feeds 2; the empty greeting's line feed makes 23.
  EXPECT_EQ(cursor, 23);
  // The second step clears the slot once the address stands in the text.
  EXPECT_EQ(platform::FieldView(r.m.kludges.replyAddr), "");
  EXPECT_EQ(platform::FieldView(r.m.kludges.reply), "1:2/3 abc");
}

// Follows REPLYTO and REPLYADDR through both steps together. The header has to name the gate while
// the greeting names the person, so the person's name travels in the REPLYADDR slot.
TEST(QuoteMessage, GatedMailIsAnsweredThroughTheGateByNetmailOnly) {
  struct Case {
    const char* ctrl;
    const char* replyArea;
    const char* to;
    NetAddr dest;
    // Only the beginning is compared, down to the greeting, because the quote below it is covered
    // by other tests.
    const char* textStart;
  };
  const char kGated[] =
      "\x01MSGID: 2:5020/400 1a2b3c4d\x01REPLYTO: 2:5020/400 UUCP"
      "\x01REPLYADDR: \"Jane Roe\" <user@example.org>";
  const Case cases[] = {
      // Colon, quoted name: the gate gets the reply, the person the greeting.
      {kGated, "NETMAIL", "UUCP", NetAddr{2, 5020, 400, 0},
       "To: user@example.org\n\nHello Jane!\n"},
      // Without colons, lower case, a bare address: the greeting names the
      // sender the gate wrote in.
      {"\x01replyto 2:5020/400 UUCP\x01replyaddr user@example.org", "NETMAIL",
       "UUCP", NetAddr{2, 5020, 400, 0},
       "To: user@example.org\n\nHello John!\n"},
      {"\x01REPLYTO: 2:5020/400 UUCP\x01REPLYADDR: user@example.org (Jane Roe)",
       "NETMAIL", "UUCP", NetAddr{2, 5020, 400, 0},
       "To: user@example.org\n\nHello Jane!\n"},
      // An echo reply goes back to the sender in the echo: no gateway line.
      {kGated, "FIDO.TEST", "John Q Public", NetAddr{2, 240, 10, 0},
       "Hello John!\n"},
      // Ordinary echo mail: nothing of a gate.
      {"\x01MSGID: 2:240/10 1a2b3c4d", "FIDO.TEST", "John Q Public",
       NetAddr{2, 240, 10, 0}, "Hello John!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ctrl) + " to " + c.replyArea);
    testing_support::ScopedLibrary library;
    Areas areas;
    TemplateSet t = Templates();
    ReadRecord r("Hi there\n", c.ctrl);
    MsgHeader h = SourceHeader();
    std::int32_t cursor = 0;
    ASSERT_EQ(QuoteMessage(t, r.m, h, areas.list(), "FIDO.TEST", c.replyArea,
                           false, true, false, "Me", "2:5020/1", &cursor),
              MSG_OK);
    EXPECT_EQ(platform::FieldView(h.to), c.to);
    EXPECT_TRUE(SameAddr(h.dest, c.dest));
    // The tag stays FIDO.TEST even for netmail replies: with the notice off, the area only has to
    // exist.
    ASSERT_EQ(QuoteMessageStep2(t, r.m, h, areas.list(), "FIDO.TEST", false,
                                "Me", &cursor),
              MSG_OK);
    const std::string text = r.text();
    EXPECT_EQ(text.rfind(c.textStart, 0), 0u) << text;
    // The search starts at 1 to step over a wanted first line, so a second "To:" line fails; the
    // echo cases were just shown to start with the greeting.
    EXPECT_EQ(text.find("To:", 1), std::string::npos) << text;
  }
}

// Failing calls must leave the caller's records as they were, whether the tag is unknown or null
// and whichever of the two is wrong.
TEST(QuoteMessage, TagNamingNoAreaChangesNothing) {
  testing_support::ScopedLibrary library;
  Areas areas;
  TemplateSet t = Templates();
  ReadRecord r(kSourceText, "\x01MSGID: 1:2/3 abc");
  // Keeping the pointer as well as the text shows that the buffer was not replaced by an equal
  // one.
  const char* text = r.m.text;
  MsgHeader h = SourceHeader();
  const MsgHeader before = h;
  std::int32_t cursor = 5;
  const char* tags[][2] = {{"NOSUCH", "NETMAIL"},
                           {"NETMAIL", "NOSUCH"},
                           {nullptr, "NETMAIL"},
                           {"NETMAIL", nullptr}};
  for (const auto& tag : tags) {
    EXPECT_EQ(QuoteMessage(t, r.m, h, areas.list(), tag[0], tag[1], false, true,
                           false, "Me", "2:5020/1", &cursor),
              MSG_E_TAG);
  }
  EXPECT_EQ(
      QuoteMessageStep2(t, r.m, h, areas.list(), "NOSUCH", true, "Me", &cursor),
      MSG_E_TAG);
  EXPECT_EQ(r.m.text, text);
  EXPECT_EQ(r.text(), kSourceText);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  EXPECT_EQ(r.m.kludges.msgid[0], '\0');  // not parsed
  EXPECT_EQ(cursor, 5);
}

// Makes every part longer than the room kept for in-place edits, so a length taken from a fixed
// size instead of the real text would break the sums below.
TEST(QuoteMessage, TextsAndTemplatesFarPastEveryReserve) {
  testing_support::ScopedLibrary library;
  Areas areas;
  std::string source;
  for (int i = 0; i < 30000; ++i) source += "line " + std::to_string(i) + "\n";
  // Named locals and not temporaries, because the template set keeps only their c_str pointers.
  const std::string header(20000, 'h'), greeting(9000, 'g'), notice(7000, 'n'),
      closing(6000, 'c');
  const std::string greetingTemplate = greeting + "%T";
  TemplateSet t = Templates();
  t.quoteHeader = header.c_str();
  t.greeting = greetingTemplate.c_str();
  t.areaNotice = notice.c_str();
  t.closing = closing.c_str();
  // 300 characters are more than the slot holds; the expected "To:" line shows that 99 are kept.
  // The reply goes to NETMAIL, as an echo reply would clear the slot.
  ReadRecord r(source, "\x01REPLYADDR " + std::string(300, 'r'));
  MsgHeader h = SourceHeader();
  std::int32_t cursor = 0;
  ASSERT_EQ(QuoteMessage(t, r.m, h, areas.list(), "FIDO.TEST", "NETMAIL", false,
                         true, false, "Me", "2:5020/1", &cursor),
            MSG_OK);
  // 20000 characters of header and its line feed.
  EXPECT_EQ(cursor, 20001);
  EXPECT_GT(r.text().size(), 50000u + 5000u);
  const std::size_t quoteLength = r.text().size();
  ASSERT_EQ(QuoteMessageStep2(t, r.m, h, areas.list(), "FIDO.TEST", true, "Me",
                              &cursor),
            MSG_OK);
  const std::string toLine = "To: " + std::string(99, 'r') + "\n\n";
  // From the top: the "To:" line of 105, the notice of 7000 with two line feeds, the greeting of
  // 9000 with the 13-character name and one line feed, then the old cursor. The sum is 36122.
  EXPECT_EQ(cursor, static_cast<std::int32_t>(toLine.size() + 7002 + 9000 + 13 +
                                              1 + 20001));
  // Taking 20001 from the cursor leaves the length put above the old text. One line feed after
  // that text and the closing with its own make up the rest.
  EXPECT_EQ(r.text().size(),
            static_cast<std::size_t>(cursor) - 20001 + quoteLength + 1 + 6001);
  EXPECT_EQ(Val(r.m.textLen), static_cast<std::int32_t>(r.text().size() + 1));
  EXPECT_EQ(r.text().rfind(closing + "\n"), r.text().size() - 6001);
}

}  // namespace
}  // namespace templates
