// A reply to an echo message written by independent FTN software, built
// and stored through the exported functions, read back from both storage
// kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ftnmsg.h"
#include "platform/fields.h"
#include "templates/kludge_parse.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace templates {
namespace {

using testing_support::StorageKind;

// Holds no state of its own; the parameter picks the storage kind of the area the reply is stored
// in, while the source area is MSG in both runs.
class ReplyFixture : public testing::TestWithParam<StorageKind> {};

// Takes one message through the whole reply cycle: read, quote, second step, store, read back. The
// text is compared before and after storage, so a change made by either half shows up where it
// happens.
TEST_P(ReplyFixture, StoredReplyNamesTheSourceMsgidAndQuotesItsCp866Text) {
  testing_support::ScopedLibrary library;
  testing_support::TempDir dir;
  const std::string sourcePath =
      testing_support::CopyFixture("msg/echo", dir.file("source"));
  // Source and reply get separate copies in separate directories, even when both come from the
  // same fixture, so storing the reply cannot alter the base the source is read from.
  const std::string replyPath =
      GetParam().storageType == MSG_STORAGE_MSG
          ? testing_support::CopyFixture("msg/echo", dir.file("reply"))
          : testing_support::CopySquishFixture("squish/small",
                                               dir.file("reply"));
  // Both entries start zeroed, which leaves reply.next null and ends the list after two areas. The
  // list links these locals directly, so they have to stay in place until the API is closed.
  AreaEntry source{}, reply{};
  platform::CopyField(source.tag, "PEER.ECHO");
  platform::CopyField(source.description, "Peer echo");
  platform::CopyField(source.path, sourcePath);
  source.storageType = MSG_STORAGE_MSG;
  source.areaFlags = echoArea;
  source.next = &reply;
  platform::CopyField(reply.tag, "REPLY.ECHO");
  platform::CopyField(reply.path, replyPath);
  reply.storageType = GetParam().storageType;
  reply.areaFlags = echoArea;
  AreaEntry* list = &source;

  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  ASSERT_EQ(MSG_OpenArea(list, "PEER.ECHO", 0), MSG_OK);
  ASSERT_EQ(MSG_OpenArea(list, "REPLY.ECHO", 0), MSG_OK);

  // Message 5 of the fixture: from Hiro Sato, CHRS CP866, a CP866 line.
  FtnMessage msg{};
  MsgHeader hdr{};
  ASSERT_EQ(MSG_ReadNum(&msg, &hdr, list, "PEER.ECHO", 5), MSG_OK);
  ASSERT_EQ(platform::FieldView(hdr.from), "Hiro Sato");

  TemplateSet tpl{};
  tpl.quoteWidth = 300;  // joined paragraphs stay on one line
  tpl.joinLength = 40;
  tpl.useInitials = 1;
  tpl.greeting = "Hello %Z!";
  tpl.closing = "Regards, %U";
  tpl.quoteHeader = "On %D %M %F wrote to %T in %A:";
  tpl.areaNotice = "";
  // No valid cursor is negative, so a call that failed to write it would be noticed below.
  std::int32_t cursor = -1;
  // The flags ask for a reply to the sender rather than the addressee, with a quote and without
  // kept line breaks. That is why the long paragraph below comes out as a single quoted line.
  ASSERT_EQ(MSG_QuoteMessage(&tpl, &msg, &hdr, list, "PEER.ECHO", "REPLY.ECHO",
                             0, 1, 0, "Anne Smith", "2:5020/1", &cursor),
            MSG_OK);
  // Runs on the records the first step left: hdr already names the sender as addressee, so %Z
  // greets the person being answered, and cursor is moved on from its earlier value.
  ASSERT_EQ(MSG_QuoteMessageStep2(&tpl, &msg, &hdr, list, "REPLY.ECHO", 0,
                                  "Anne Smith", &cursor),
            MSG_OK);
  // The CP866 bytes must come through unconverted. The quoted tear and origin lines appear as
  // "-!-" and " ! Origin:", so they cannot be taken for the reply's own.
  const std::string quote =
      "Hello Hiro!\n"
      "On 01.01.24 05:06:00 Hiro Sato wrote to Carol Ng in PEER.ECHO:\n"
      " HS> Hello Carol Ng,\n"
      "\n"
      " HS> CP866: \x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!\n"
      " HS> early moderator kludge of poll tosser inbound netmail netmail "
      "conference the netmail new new editor areafix offset quote reply new "
      "quote in template modem with tearline index line message the inbound "
      "point inbound message nodelist origin counter marker that with it "
      "node.\n"
      "\n"
      " HS> -!- PeerGen 1.0\n"
      " HS>  ! Origin: Peer test node 5 (2:5020/105)\n"
      "Regards, Anne Smith\n";
  EXPECT_EQ(std::string(msg.text), quote);
  // The greeting line is 12 characters and the quote header 63, both counted with their line feed,
  // so the cursor, 75, stands on the first quoted line.
  EXPECT_EQ(cursor, 12 + 63);

  UserSettings settings{};
  platform::CopyField(settings.ownAddresses[0], "2:5020/1");
  platform::CopyField(settings.defaultOrigin, "Our board");
  ASSERT_EQ(MSG_AddMessage(&msg, &hdr, list, "REPLY.ECHO", &settings, nullptr),
            MSG_OK);
  // Read after the add, so the count includes the new message and serves as its number.
  const std::uint32_t stored = reply.msgCount;

  FtnMessage back{};
  MsgHeader backHeader{};
  ASSERT_EQ(MSG_ReadNum(&back, &backHeader, list, "REPLY.ECHO", stored),
            MSG_OK);
  // Parsed again from the control text that came out of the base, so these checks cover what was
  // stored and not the slots left in msg.
  KludgeFields kludges;
  ParseKludges(back.ctrl, kludges);
  EXPECT_EQ(platform::FieldView(kludges.reply), "2:5020/105 4d4f6075");
  // QuoteMessage moved the source's MSGID to the reply slot and cleared its own, so a value here
  // was given when the message was stored.
  EXPECT_NE(platform::FieldView(kludges.msgid), "");
  EXPECT_EQ(platform::FieldView(backHeader.to), "Hiro Sato");
  EXPECT_EQ(platform::FieldView(backHeader.from), "Anne Smith");
  EXPECT_EQ(platform::FieldView(backHeader.subject),
            "Topic 5 about the point modem");
  // The stored text is the edited one, closed with the reply's own tear
  // and origin lines.
  EXPECT_EQ(std::string(back.text).substr(0, quote.size()), quote);
  // The quoted tear line now reads "-!-", so a match can come only from a tear line added on
  // storing.
  EXPECT_NE(std::string(back.text).find("\n--- "), std::string::npos);

  testing_support::FreeRecord(msg);
  testing_support::FreeRecord(back);
  EXPECT_EQ(MSG_CloseArea(list, "REPLY.ECHO", 0, 0), MSG_OK);
  EXPECT_EQ(MSG_CloseArea(list, "PEER.ECHO", 0, 0), MSG_OK);
  EXPECT_EQ(MSG_CloseApi(list), MSG_OK);
}

// Reads a stamp three ways: formatted from the packed value, as the header's date text, and
// through the %M token. Twelve seconds is even and so survives the packed time's two-second steps.
TEST(PeerStamp, APeerWrittenMessageShowsItsSecondsInTextAndQuoteHeader) {
  // The first message of each base, written by peers at 01:01:12.
  const struct {
    const char* fixture;
    std::uint16_t storageType;
    const char* date;
  } cases[] = {
      {"squish/small", MSG_STORAGE_SQUISH, "01 Jan 24  01:01:12"},
      {"jam/small", MSG_STORAGE_JAM, "02 Jan 24  01:01:12"},
  };
  // A new library and directory for each case keep one storage kind's state away from the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    testing_support::ScopedLibrary library;
    testing_support::TempDir dir;
    AreaEntry area{};
    platform::CopyField(area.tag, "PEER");
    platform::CopyField(
        area.path,
        c.storageType == MSG_STORAGE_JAM
            ? testing_support::CopyJamFixture(c.fixture, dir.file("base"))
            : testing_support::CopySquishFixture(c.fixture, dir.file("base")));
    area.storageType = c.storageType;
    ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
    ASSERT_EQ(MSG_OpenArea(&area, "PEER", 0), MSG_OK);
    FtnMessage msg{};
    MsgHeader hdr{};
    ASSERT_EQ(MSG_ReadNum(&msg, &hdr, &area, "PEER", 1), MSG_OK);
    // The date text is 19 characters long, so 20 leaves room for exactly the closing NUL.
    char text[20];
    StampToString(text, hdr.dateWritten);
    EXPECT_STREQ(text, c.date);
    EXPECT_EQ(platform::FieldView(hdr.dateText), c.date);
    // The templates not set here stay null, which expands like an empty template.
    TemplateSet tpl{};
    tpl.quoteWidth = 79;
    tpl.quoteHeader = "At %M:";
    std::int32_t cursor = 0;
    // The same tag is source and reply area, which is allowed: the two lookups are independent.
    ASSERT_EQ(MSG_QuoteMessage(&tpl, &msg, &hdr, &area, "PEER", "PEER", 0, 1, 0,
                               "Anne Smith", "2:5020/1", &cursor),
              MSG_OK);
    // rfind with position 0 can match only at the start, which makes it a prefix test; the quoted
    // text after the header is not looked at.
    EXPECT_EQ(std::string(msg.text).rfind("At 01:01:12:\n", 0), 0u) << msg.text;
    testing_support::FreeRecord(msg);
    EXPECT_EQ(MSG_CloseArea(&area, "PEER", 0, 0), MSG_OK);
    EXPECT_EQ(MSG_CloseApi(&area), MSG_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplyFixture,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind),
                         testing_support::KindName);

}  // namespace
}  // namespace templates
