/*
 * Runs the two forwarding steps on message records built in memory and compares the resulting
 * text, header and cursor with literal expectations. Each test builds its own areas, templates and
 * record, since a successful call rewrites the record it is given. The first step wraps the body
 * and turns the header into a new one; the second puts greeting and closing around text that is
 * already wrapped. The last test runs both steps on one record, in that order.
 */
#include "templates/forward.h"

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

// A two-area list: the echo is the head and the netmail area follows it. The netmail area's
// address and user name are what a forward into it must show as the new sender.
struct Areas {
  AreaEntry echo = MakeArea("FIDO.TEST", MSG_STORAGE_SQUISH, "/x", echoArea);
  AreaEntry net = MakeArea("NETMAIL", MSG_STORAGE_MSG, "/y", defKillSent);
  Areas() {
    platform::CopyField(echo.description, "Test echo");
    platform::CopyField(net.description, "Net mail");
    platform::CopyField(net.address, "2:5020/1.7");
    platform::CopyField(net.userName, "Area User");
    // This points into the same object, so a copied Areas would still lead to the net member of
    // the original.
    echo.next = &net;
  }
  AreaEntry* list() { return &echo; }
};

TemplateSet Templates() {
  TemplateSet t{};
  t.greeting = "Hello %Z!";
  t.closing = "Bye, %I";
  t.forwardHeader = "* Forwarded from %A by %U, %F to %T <%R> own %W";
  t.forwardFooter = "* End of forward (%G)";
  return t;
}

const char kBody[] =
    "Text\n--- Tool\n * Origin: Home (2:240/10)\n--- again\n * Origin: two\n";
// Only the first tear line and the first origin line are changed; the second pair stays as
// written.
const char kDefused[] =
    "Text\n-!- Tool\n ! Origin: Home (2:240/10)\n--- again\n * Origin: two\n";

TEST(ForwardMessage, WrapsTheTextAndMakesANewHeader) {
  struct Case {
    const char* source;
    const char* addresseeAddress;
  };
  // An echo passes no addressee address, so %R expands to nothing and leaves "<>"; from netmail it
  // is the header's dest, read before the header is replaced.
  const Case cases[] = {{"FIDO.TEST", ""}, {"NETMAIL", "2:5020/1.3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    testing_support::ScopedLibrary library;
    library.clock().local = platform::LocalTime{2024, 3, 5, 13, 7, 45};
    Areas areas;
    TemplateSet t = Templates();
    ReadRecord r(kBody, "\x01MSGID: 2:240/10 1234abcd");
    MsgHeader h = SourceHeader();
    // The target tag is given in lower case and must still find NETMAIL.
    ASSERT_EQ(ForwardMessage(t, r.m, h, areas.list(), c.source, "netmail",
                             "Fwd User"),
              MSG_OK);
    EXPECT_EQ(r.text(), std::string("* Forwarded from ") + c.source +
                            " by Fwd User, John Q Public to Anne Smith <" +
                            c.addresseeAddress + "> own 2:5020/1.7\n" +
                            kDefused + "* End of forward (John)\n");
    // The stored length counts the closing NUL.
    EXPECT_EQ(Val(r.m.textLen), static_cast<std::int32_t>(r.text().size() + 1));
    // The old control lines belong to the original message, so neither they nor the parsed kludges
    // may pass into the forward.
    EXPECT_EQ(r.m.ctrl, nullptr);
    EXPECT_EQ(Val(r.m.ctrlLen), 0);
    EXPECT_EQ(r.m.seenBy, nullptr);
    EXPECT_EQ(Val(r.m.seenByLen), 0);
    KludgeFields empty{};
    EXPECT_EQ(std::memcmp(&r.m.kludges, &empty, sizeof empty), 0);
    EXPECT_EQ(platform::FieldView(h.from), "Area User");
    EXPECT_EQ(platform::FieldView(h.to), "");
    EXPECT_EQ(platform::FieldView(h.subject), "Test");
    const NetAddr orig = h.orig, dest = h.dest;
    EXPECT_EQ(orig.zone, 2);
    EXPECT_EQ(orig.net, 5020);
    EXPECT_EQ(orig.node, 1);
    EXPECT_EQ(orig.point, 7);
    // The OR is zero only if all four parts are zero.
    EXPECT_EQ(dest.zone | dest.net | dest.node | dest.point, 0);
    EXPECT_EQ(Val(h.replyTo), 0u);
    EXPECT_EQ(Val(h.replies[0]), 0u);
    EXPECT_EQ(Val(h.attr), MSG_ATTR_LOCAL | MSG_ATTR_READ | MSG_ATTR_KILL_SENT);
    // The clock was set to second 45, but the header's date is expected with the even second 44.
    EXPECT_EQ(platform::FieldView(h.dateText), "05 Mar 24  13:07:44");
  }
}

// The blank before the empty %R must go from the end of its line, and the footer must not run on
// from an origin line that has no line end.
TEST(ForwardMessage, TemplateLinesStandApartFromTheForwardedText) {
  testing_support::ScopedLibrary library;
  Areas areas;
  TemplateSet t = Templates();
  t.forwardHeader = "* Forwarded by %U (%W)\n* To:   %T %R\n* Subj: %S";
  t.forwardFooter = "* End of the forwarded message";
  // As read: the text ends with its origin line, without a line end.
  ReadRecord r("Text\n--- Tool\n * Origin: Home (2:5020/8080.1)", "");
  MsgHeader h = SourceHeader();
  ASSERT_EQ(
      ForwardMessage(t, r.m, h, areas.list(), "FIDO.TEST", "NETMAIL", "Me"),
      MSG_OK);
  EXPECT_EQ(r.text(),
            "* Forwarded by Me (2:5020/1.7)\n* To:   Anne Smith\n* Subj: Test\n"
            "Text\n-!- Tool\n ! Origin: Home (2:5020/8080.1)\n"
            "* End of the forwarded message\n");
}

TEST(ForwardMessage, SecondStepPlacesGreetingAndClosing) {
  const std::string block = "* Fwd\nbody\n* End\n";
  struct Case {
    int forwardFirst;
    std::string text;
    std::int32_t cursor;
  };
  // "Hello Bob!" and its line end make 11 characters, so typing starts at 11. With the forward
  // first, the 17 characters of the block come before them and the cursor is 28.
  const Case cases[] = {
      {0, "Hello Bob!\n\n\n" + block + "Bye, Me\n", 11},
      {1, block + "Hello Bob!\nBye, Me\n",
       static_cast<std::int32_t>(block.size() + 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwardFirst);
    Areas areas;
    TemplateSet t = Templates();
    t.forwardFirst = c.forwardFirst;
    ReadRecord r(block, "");
    MsgHeader h{};
    platform::CopyField(h.to, "Bob Jones");
    std::int32_t cursor = -1;
    ASSERT_EQ(ForwardMessageStep2(t, r.m, h, areas.list(), "NETMAIL", "Me Too",
                                  &cursor),
              MSG_OK);
    EXPECT_EQ(r.text(), c.text);
    EXPECT_EQ(cursor, c.cursor);
    EXPECT_EQ(Val(r.m.textLen), static_cast<std::int32_t>(r.text().size() + 1));
  }
}

TEST(ForwardMessage, TagNamingNoAreaChangesNothing) {
  testing_support::ScopedLibrary library;
  Areas areas;
  TemplateSet t = Templates();
  ReadRecord r(kBody, "\x01MSGID: 2:240/10 1234abcd");
  // The pointers are kept as well as the contents, to show that a refused call does not even
  // replace the buffers.
  const char* text = r.m.text;
  const char* ctrl = r.m.ctrl;
  MsgHeader h = SourceHeader();
  const MsgHeader before = h;
  EXPECT_EQ(ForwardMessage(t, r.m, h, areas.list(), "FIDO.TEST", "NOSUCH", "U"),
            MSG_E_TAG);
  // Here the target is found and the source is not, so the second lookup must also come before any
  // change.
  EXPECT_EQ(ForwardMessage(t, r.m, h, areas.list(), "NOSUCH", "NETMAIL", "U"),
            MSG_E_TAG);
  std::int32_t cursor = 9;
  EXPECT_EQ(
      ForwardMessageStep2(t, r.m, h, areas.list(), "NOSUCH", "U", &cursor),
      MSG_E_TAG);
  EXPECT_EQ(r.m.text, text);
  EXPECT_EQ(r.m.ctrl, ctrl);
  EXPECT_EQ(r.text(), kBody);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  EXPECT_EQ(cursor, 9);
}

// The first step's text has 9001 + 100001 + 8001 = 117003 characters, more than the 104001 (body,
// NUL and reserve) it passes to TextBuffer, so the buffer has to follow the text and not the
// reserve.
TEST(ForwardMessage, TemplatesFarPastTheReserve) {
  testing_support::ScopedLibrary library;
  Areas areas;
  const std::string header(9000, 'h'), footer(8000, 'f'), greeting(7000, 'g'),
      closing(6000, 'c');
  TemplateSet t = Templates();
  t.forwardHeader = header.c_str();
  t.forwardFooter = footer.c_str();
  t.greeting = greeting.c_str();
  t.closing = closing.c_str();
  const std::string body(100000, 'b');
  ReadRecord r(body, "");
  MsgHeader h = SourceHeader();
  ASSERT_EQ(
      ForwardMessage(t, r.m, h, areas.list(), "FIDO.TEST", "NETMAIL", "U"),
      MSG_OK);
  EXPECT_EQ(r.text(), header + "\n" + body + "\n" + footer + "\n");
  std::int32_t cursor = 0;
  ASSERT_EQ(
      ForwardMessageStep2(t, r.m, h, areas.list(), "NETMAIL", "U", &cursor),
      MSG_OK);
  // The greeting's 7000 characters and the line end added after it.
  EXPECT_EQ(cursor, 7001);
  EXPECT_EQ(r.text(), greeting + "\n\n\n" + header + "\n" + body + "\n" +
                          footer + "\n" + closing + "\n");
}

}  // namespace
}  // namespace templates
