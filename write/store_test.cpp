/*
 * Stores messages with the add and change calls, reads them back through the reader and compares
 * header, control lines, text, message count and current position. The Store tests run once for
 * each storage kind given at the instantiation, while the plain tests each pick one kind to pin
 * down addressing, file bytes or cost. Each test needs a ScopedLibrary and a successful OpenApi
 * before it opens an area, and it sets the entry's current message after opening, since that
 * position decides where the store leaves it. The library's clock and its probe of faults and call
 * counts are shared by all that runs under it, so tests set or reset them just before the store
 * they watch.
 */
#include "write/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/numbers.h"
#include "msgbase/jam_engine.h"
#include "msgbase/squish_engine.h"
#include "platform/fields.h"
#include "platform/forwarding_file_system.h"
#include "read/reader.h"
#include "testing/core_areas.h"
#include "testing/faulty_file_system.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"
#include "write/closing.h"
#include "write/kludges.h"
#include "write/new_message.h"
#include "write/split.h"

namespace writing {
namespace {

using testing_support::FreeRecord;
using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StorageKind;
using testing_support::StoredMessage;
using testing_support::Val;

// A message record the test owns, freed whatever happens.
using Record = testing_support::TextRecord;

// Gives a header with all the fields a store needs; tests change single fields afterwards. The
// addresses matter most, because the destination's zone can make the store replace orig with one
// of the user's own addresses.
MsgHeader Header(const std::string& subject, NetAddr orig, NetAddr dest) {
  MsgHeader h{};
  platform::CopyField(h.from, "Anne Smith");
  platform::CopyField(h.to, "John Smith");
  platform::CopyField(h.subject, subject);
  h.orig = orig;
  h.dest = dest;
  // Day 5, month 3, year 1980 + 44; then 13 hours, 7 minutes and 22 units of two seconds, which is
  // 13:07:44. dateText below must name the same moment, because the split test expects that date
  // and time in its SPLIT line.
  h.dateWritten = Stamp{static_cast<std::uint16_t>(5 | (3 << 5) | (44 << 9)),
                        static_cast<std::uint16_t>(22 | (7 << 5) | (13 << 11))};
  h.dateArrived = h.dateWritten;
  platform::CopyField(h.dateText, "05 Mar 24  13:07:44");
  h.attr = MSG_ATTR_LOCAL | MSG_ATTR_PRIVATE;
  return h;
}

// The caller must not pass more addresses than the settings have slots, as the loop does not
// check. Slots left over stay zeroed, and an empty slot ends the list of own addresses for the
// store.
UserSettings Settings(std::vector<std::string> own, const std::string& origin) {
  UserSettings s{};
  for (std::size_t i = 0; i < own.size(); ++i)
    platform::CopyField(s.ownAddresses[i], own[i]);
  platform::CopyField(s.defaultOrigin, origin);
  return s;
}

// Takes an array of exactly 100 characters, so a field of another width does not compile here. The
// result is a copy and outlives the record.
std::string Field(const char (&f)[100]) {
  return std::string(platform::FieldView(f));
}

bool SameAddress(const NetAddr& a, const NetAddr& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The text as the reader gives it back after storing: the end tidied and
// closed, tabs as blanks.
std::string AsStored(std::string text, bool echo, const ComposeOptions& o,
                     const std::string& origin, const NetAddr& from) {
  // The order follows the store: the end is trimmed before the closing lines go on, and tabs are
  // replaced last. As this calls the same TrimTextEnd and AddTearAndOrigin as the library, it
  // shows that the store applies them, not that their output is right; other tests spell the
  // closing lines out.
  TrimTextEnd(text);
  AddTearAndOrigin(text, echo, o, origin, from);
  for (char& c : text)
    if (c == '\t') c = ' ';
  return text;
}

class Store : public testing::TestWithParam<StorageKind> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a library that
  // did not open.
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  std::string Path(const std::string& name) {
    return GetParam().areaPath(dir_.path(), name);
  }

  // An area holding count messages stored from outside.
  std::string Filled(const std::string& name, int count, bool echo = false) {
    // Subjects count from "old 0", so the message at position 1 is "old 0". With count 0 nothing
    // is written and only the path is returned, which leaves it to the opening of the area to
    // start an empty base.
    std::vector<StoredMessage> messages;
    for (int i = 0; i < count; ++i)
      messages.push_back(
          MakeStored("X", "old " + std::to_string(i), "", "old\r"));
    const std::string path = Path(name);
    if (count > 0) {
      EXPECT_TRUE(testing_support::StoreMessages(
          path, GetParam().typeCode(echo), messages));
    }
    return path;
  }

  std::int32_t Read(AreaEntry& e, std::uint32_t n, Record& r, MsgHeader& h) {
    return reading::ReadEntryMessage(r.m, h, e, n);
  }

  // Built before SetUp runs, so OpenApi already finds the test environment. Members go in reverse
  // order: the directory is removed first and the library environment ends last, after the areas
  // that a test body holds as locals.
  testing_support::ScopedLibrary lib_;
  testing_support::TempDir dir_;
};

TEST_P(Store, ReadsBackWithTheSameHeaderControlInformationAndText) {
  const ComposeOptions options{0, 1, 0, 1};
  const UserSettings settings = Settings({"2:5020/1"}, "Default origin");
  for (const bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "echo" : "netmail");
    OpenedArea area(echo ? "ECHO" : "NET", Path(echo ? "echo" : "net"),
                    GetParam().storageType, echo);
    ASSERT_EQ(area.openResult(), MSG_OK);
    // Each piece tests one rule: the tab comes back as a blank, the byte 8D passes unchanged, and
    // the blank lines at the end are trimmed away.
    const std::string text = "Hello John,\n\tindented\nbyte \x8D kept\n\n  \n";
    Record r(text);
    // Three slots with different fates: reply and append must reach the control lines, while
    // replyAddr must be emptied by the store.
    platform::CopyField(r.m.kludges.reply, "2:5020/2 0000abcd");
    platform::CopyField(r.m.kludges.replyAddr, "dropped");
    platform::CopyField(r.m.kludges.append, "kept");
    MsgHeader h =
        Header("Round trip", NetAddr{2, 5020, 1, 4}, NetAddr{2, 5020, 2, 0});
    ASSERT_EQ(
        MSG_AddMessage(&r.m, &h, area.list(), area.tag(), &settings, &options),
        MSG_OK);
    // The record's text is untouched; its control information is the part's.
    EXPECT_STREQ(r.m.text, text.c_str());
    EXPECT_EQ(Val(r.m.textLen), static_cast<std::int32_t>(text.size() + 1));
    EXPECT_EQ(Field(r.m.kludges.replyAddr), "");
    const std::string msgid = Field(r.m.kludges.msgid);
    EXPECT_EQ(msgid.rfind("2:5020/1.4 ", 0), 0u) << msgid;
    const std::string ctrl = r.m.ctrl;
    // FMPT appears in netmail only, because the origin has point 4. There is no TOPT, as the
    // destination has no point, and no INTL, as both addresses are in zone 2. The literals are
    // split after \x01 where the next letter, F or A, is a hex digit and would be read as part of
    // the escape.
    EXPECT_EQ(ctrl, std::string(echo ? ""
                                     : "\x01"
                                       "FMPT 4") +
                        "\x01MSGID: " + msgid +
                        "\x01REPLY: 2:5020/2 0000abcd\x01"
                        "APPEND: kept");
    // The length counts the closing NUL, as textLen does above.
    EXPECT_EQ(Val(r.m.ctrlLen), static_cast<std::int32_t>(ctrl.size() + 1));

    Record back;
    MsgHeader got{};
    ASSERT_EQ(Read(area.entry(), 1, back, got), MSG_OK);
    // Not every kind can hold the whole header, so the expected one is first reduced to what this
    // kind gives back. memcmp then covers each byte, including fields the test does not name.
    const MsgHeader want = GetParam().storedView(h, echo);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof h), 0);
    // Some kinds' readers show address lines of their own in front of the stored ones; addressCtrl
    // supplies that prefix for the comparison.
    EXPECT_EQ(std::string(back.m.ctrl), GetParam().addressCtrl(echo) + ctrl);
    EXPECT_EQ(std::string(back.m.text),
              AsStored(text, echo, options, "Default origin",
                       NetAddr{2, 5020, 1, 4}));
  }
}

TEST_P(Store, CountAndCurrentMessageFollowTheStore) {
  // The rule in numbers: a user on the last message moves on to the new one (10 of 10 gives 11), a
  // user in the middle stays (3 stays 3), and a position of 0 becomes 1 even when older messages
  // exist.
  const struct {
    const char* name;
    int before;
    std::uint32_t current;
    std::uint32_t after;
  } cases[] = {
      {"empty", 0, 0, 1},
      {"at the last", 10, 10, 11},
      {"in the middle", 10, 3, 3},
      {"no current message", 4, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedArea area("A", Filled(c.name, c.before), GetParam().storageType,
                    false);
    ASSERT_EQ(Val(area.entry().msgCount), static_cast<std::uint32_t>(c.before));
    area.entry().currentMsg = c.current;
    Record r("Short.\n");
    MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
    ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
    EXPECT_EQ(Val(area.entry().msgCount),
              static_cast<std::uint32_t>(c.before + 1));
    EXPECT_EQ(Val(area.entry().currentMsg), c.after);
    if (GetParam().storageType == MSG_STORAGE_MSG) {
      // The table grew by the new file and matches the directory.
      const auto grown = testing_support::TableOf(area.entry());
      // Rebuilds the table from the area itself, so the copy taken before must be what the store
      // kept up by its own bookkeeping.
      ASSERT_EQ(core::BuildMsgNumbers(area.entry()), MSG_OK);
      EXPECT_EQ(grown, testing_support::TableOf(area.entry()));
    }
  }
}

// Another program changed the base since the entry's count: the position
// after a store still follows the message the user was on, found among the
// messages the base holds now (Squish and JAM; a *.MSG area goes by its
// table until it is rebuilt).
TEST_P(Store, CurrentMessageFollowsTheStoreAfterAnotherWriter) {
  const std::uint16_t type = GetParam().storageType;
  if (type == MSG_STORAGE_MSG) GTEST_SKIP() << "numbered by the entry's table";
  // The position is judged against the base as it is at the store. After the kill 9 messages are
  // left, so 9 is now the last and moves to 10, 5 is kept, and 10 lies past the end and falls back
  // to 1. After the add there are 11, so 10 is no longer the last and stays.
  const struct {
    const char* name;
    bool kill;  // message 2 killed, else one message added
    std::uint32_t current;
    std::uint32_t after;
  } cases[] = {
      {"a kill before the current one", true, 5, 5},
      {"a kill, the current one now last", true, 9, 10},
      {"a kill, the current one gone past the end", true, 10, 1},
      {"an add after the current last", false, 10, 10},
      {"an add, in the middle", false, 3, 3},
      {"an add, no current message", false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Filled(c.name, 10);
    OpenedArea area("A", path, type, false);
    ASSERT_EQ(Val(area.entry().msgCount), 10u);
    area.entry().currentMsg = c.current;
    {
      // A second handle on the same path plays the other program. It goes round the entry, whose
      // count stays at 10, and it is dropped at the end of the block, before the store begins.
      platform::Clock& clock = platform::RealClock();
      platform::FileSystem& fs = platform::RealFileSystem();
      auto other = type == MSG_STORAGE_JAM
                       ? msgbase::OpenJamArea(fs, clock, path, false, false, 2)
                       : msgbase::OpenSquishArea(fs, clock, path, false);
      ASSERT_NE(other, nullptr);
      if (c.kill)
        ASSERT_EQ(other->killMsg(2), msgbase::kStatusOk);
      else
        ASSERT_TRUE(testing_support::AddMessage(
            *other, testing_support::MakeSample(1)));
    }
    Record r("Short.\n");
    MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
    ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
    // The new count includes the other program's change: 10 - 1 + 1 = 10 after the kill, 10 + 1 +
    // 1 = 12 after the add.
    EXPECT_EQ(Val(area.entry().msgCount), c.kill ? 10u : 12u);
    EXPECT_EQ(Val(area.entry().currentMsg), c.after);
  }
}

TEST_P(Store, LongTextBecomesThreeTiedParts) {
  const std::string path = Filled("echo", 57, true);
  OpenedArea area("ECHO", path, GetParam().storageType, true);
  area.entry().currentMsg = 57;
  std::string text;
  // Lines of 60 characters, 500 or more beyond two full parts, so the text needs a third part and
  // each cut can fall on a line feed.
  while (text.size() < 2 * kPartLimit + 500)
    text += std::string(59, 'w') + "\n";
  Record r(text);
  MsgHeader h = Header("Report", NetAddr{2, 240, 10, 3}, NetAddr{2, 240, 1, 0});
  h.attr = h.attr | MSG_ATTR_FILE_ATTACHED;
  const UserSettings settings = Settings({}, "Origin");
  const ComposeOptions options{};
  ASSERT_EQ(MSG_AddMessage(&r.m, &h, area.list(), "ECHO", &settings, &options),
            MSG_OK);
  EXPECT_EQ(Val(area.entry().msgCount), 60u);
  EXPECT_EQ(Val(area.entry().currentMsg), 60u);
  // The caller's header is changed for each part in turn and is left with the subject of the last
  // one. The first part keeps the plain subject.
  EXPECT_EQ(platform::FieldView(h.subject), "Report ( 3)");
  std::uint32_t lastSerial = 0;
  std::string joined;
  const char* const subjects[] = {"Report", "Report ( 2)", "Report ( 3)"};
  for (std::uint32_t part = 1; part <= 3; ++part) {
    SCOPED_TRACE(part);
    Record back;
    MsgHeader got{};
    ASSERT_EQ(Read(area.entry(), 57 + part, back, got), MSG_OK);
    EXPECT_EQ(platform::FieldView(got.subject), subjects[part - 1]);
    // The attached file must go with one message only, so the flag is expected on part 1 and
    // cleared on the later parts.
    EXPECT_EQ((Val(got.attr) & MSG_ATTR_FILE_ATTACHED) != 0, part == 1);
    const std::string ctrl = back.m.ctrl;
    // The line repeats the header's date and time and the origin's net and node, 240/10, and ends
    // with the part's number and the total, here 01/03 to 03/03.
    const std::string split =
        "\x01SPLIT: 05 Mar 24 13:07:44 @240/10      57 "
        "   0" +
        std::to_string(part) + "/03 ++++++++++++";
    EXPECT_NE(ctrl.find(split), std::string::npos) << ctrl;
    const std::size_t id = ctrl.find("\x01MSGID: 2:240/10.3 ");
    ASSERT_NE(id, std::string::npos) << ctrl;
    // The text searched for is 19 characters long: ^A, the 7 of "MSGID: " and the 11 of
    // "2:240/10.3 ". The hex serial starts right after it, and it must rise from part to part.
    const auto serial = static_cast<std::uint32_t>(
        std::strtoul(ctrl.c_str() + id + 19, nullptr, 16));
    EXPECT_GT(serial, lastSerial);
    lastSerial = serial;
    // Every part closes with its own tear and origin lines.
    std::string body = back.m.text;
    const std::string closing =
        "\n\n--- Tarnwhistle 0.87wb\n * Origin: Origin (2:240/10.3)\n";
    ASSERT_GE(body.size(), closing.size());
    EXPECT_EQ(body.substr(body.size() - closing.size()), closing);
    // Taking off the closing lines also takes off the line feed at which the text was cut, so one
    // is put back for each part. Joined like this, the parts must give the original text with
    // nothing lost or doubled.
    joined += body.substr(0, body.size() - closing.size()) + "\n";
  }
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the whole texts.
  EXPECT_TRUE(joined == text) << joined.size() << " " << text.size();
}

TEST_P(Store, EveryPartCarriesTheHeadControlLinesAndTheGatewayLine) {
  OpenedArea area("NET", Path("net"), GetParam().storageType, false);
  ASSERT_EQ(area.openResult(), MSG_OK);
  const std::string head =
      "\x01"
      "CHRS: UTF-8 4\n\x01TZUTC: 0300\n";
  // The first line addresses a gateway. A reader of part 2 or 3 alone would have no such line
  // unless the store repeats it, so it is looked for at the start of each part.
  std::string body = "To: user@example.org\n\n";
  while (body.size() < 2 * kPartLimit + 500)
    body += "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 " +
            std::string(47, 'w') + "\n";
  Record r(head + body);
  MsgHeader h =
      Header("Long", NetAddr{2, 240, 10, 3}, NetAddr{2, 5020, 400, 0});
  const UserSettings settings = Settings({}, "Origin");
  const ComposeOptions options{};
  ASSERT_EQ(MSG_AddMessage(&r.m, &h, area.list(), "NET", &settings, &options),
            MSG_OK);
  ASSERT_EQ(Val(area.entry().msgCount), 3u);
  for (std::uint32_t part = 1; part <= 3; ++part) {
    SCOPED_TRACE(part);
    Record back;
    MsgHeader got{};
    ASSERT_EQ(Read(area.entry(), part, back, got), MSG_OK);
    const std::string ctrl = back.m.ctrl != nullptr ? back.m.ctrl : "";
    EXPECT_NE(ctrl.find("\x01"
                        "CHRS: UTF-8 4"),
              std::string::npos)
        << ctrl;
    EXPECT_NE(ctrl.find("\x01TZUTC: 0300"), std::string::npos) << ctrl;
    const std::string text = back.m.text;
    EXPECT_EQ(text.rfind("To: user@example.org\n", 0), 0u)
        << text.substr(0, 80);
    // The control lines at the head of the text must have moved to ctrl; none may stay behind in
    // the visible text.
    EXPECT_EQ(text.find('\x01'), std::string::npos);
  }
}

TEST_P(Store, ANewMessageReadsBackWithTheSecondsItWasWritten) {
  OpenedArea area("ECHO", Path("echo"), GetParam().storageType, true);
  ASSERT_EQ(area.openResult(), MSG_OK);
  const UserSettings settings = Settings({}, "Origin");
  const ComposeOptions options{};
  // Odd and even seconds, and the two that a field of seconds unhalved
  // would show as 60 and 62.
  const struct {
    int second;
    const char* shown;
  } cases[] = {
      {5, "10:07:04"}, {30, "10:07:30"}, {31, "10:07:30"}, {59, "10:07:58"}};
  std::uint32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // InitNewHeader takes the time of writing from this clock, so it has to be set before the
    // header is filled.
    lib_.clock().local = platform::LocalTime{2026, 12, 21, 10, 7, c.second};
    Record r("Hello\n");
    MsgHeader h{};
    writing::InitNewHeader(h, area.entry(), "Anne Smith", "2:240/10");
    platform::CopyField(h.to, "All");
    platform::CopyField(h.subject, "Time");
    ASSERT_EQ(
        MSG_AddMessage(&r.m, &h, area.list(), "ECHO", &settings, &options),
        MSG_OK);
    Record back;
    MsgHeader got{};
    // Each round adds one message to the same area, so the position read goes up with the rounds.
    ASSERT_EQ(Read(area.entry(), ++n, back, got), MSG_OK);
    const unsigned time = got.dateWritten.time;
    // The low five bits hold the seconds halved, and an odd second loses one: 31 / 2 = 15 is shown
    // as 30, and 59 / 2 = 29 as 58. The date text must come from this rounded value to agree with
    // it.
    EXPECT_EQ(time & 0x1Fu, static_cast<unsigned>(c.second / 2));
    char text[20];
    StampToString(text, got.dateWritten);
    EXPECT_EQ(std::string(text), std::string("21 Dec 26  ") + c.shown);
    EXPECT_EQ(platform::FieldView(got.dateText), std::string(text));
  }
}

TEST_P(Store, LocalAreaMessageGetsNoNetmailKludgesAndNoDestination) {
  OpenedArea area("LOCAL", Path("local"), GetParam().storageType, false);
  ASSERT_EQ(area.openResult(), MSG_OK);
  // Opened again as the caller hands a local area over.
  ASSERT_EQ(MSG_CloseArea(area.list(), "LOCAL", 0, 0), MSG_OK);
  // The flags are changed between closing and opening, so that the area is opened as a local one
  // and not as netmail.
  area.entry().areaFlags = localArea;
  ASSERT_EQ(MSG_OpenArea(area.list(), "LOCAL", 0), MSG_OK);
  AreaEntry& entry = area.entry();
  Record r("Note to self.\n");
  platform::CopyField(r.m.kludges.intl, "stale");
  // Addresses that would call for the full netmail treatment: the zones differ, both sides have
  // points, and 1:2/5 below is an own address in the destination's zone. The MSGID with
  // 2:5020/9999.1 shows that the origin is nevertheless kept.
  MsgHeader h = Header("Local", NetAddr{2, 5020, 9999, 1}, NetAddr{1, 2, 3, 4});
  const UserSettings settings = Settings({"1:2/5"}, "Origin");
  const ComposeOptions options{};
  ASSERT_EQ(MSG_AddMessage(&r.m, &h, area.list(), "LOCAL", &settings, &options),
            MSG_OK);
  Record back;
  MsgHeader got{};
  ASSERT_EQ(Read(entry, 1, back, got), MSG_OK);
  const std::string ctrl = back.m.ctrl != nullptr ? back.m.ctrl : "";
  // A JAM base keeps the origin's point in its address field, which its
  // reader shows as FMPT: only the other two are looked for there.
  std::vector<const char*> kludges = {"INTL", "TOPT"};
  if (GetParam().storageType != MSG_STORAGE_JAM) kludges.push_back("FMPT");
  for (const char* kludge : kludges)
    EXPECT_EQ(ctrl.find(kludge), std::string::npos) << kludge << " " << ctrl;
  EXPECT_NE(ctrl.find("\x01MSGID: 2:5020/9999.1 "), std::string::npos) << ctrl;
  const NetAddr dest = got.dest, orig = got.orig;
  // A *.MSG file has no zone field: its reader takes the base's own zone.
  EXPECT_EQ(dest.net | dest.node | dest.point, 0);
  if (GetParam().storageType != MSG_STORAGE_MSG) {
    EXPECT_EQ(dest.zone, 0);
  }
  EXPECT_EQ(orig.node, 9999);
}

TEST_P(Store, PartLimitIsOneMessageAndOneCharacterMoreIsTwo) {
  struct Case {
    std::size_t length;
    std::uint32_t messages;
  };
  // The limit itself still fits: kPartLimit characters make one message, and kPartLimit + 1 make a
  // full part and a second part of one character.
  for (const Case c : {Case{kPartLimit - 1, 1}, Case{kPartLimit, 1},
                       Case{kPartLimit + 1, 2}}) {
    SCOPED_TRACE(c.length);
    testing_support::TempDir dir;
    OpenedArea area("A", GetParam().areaPath(dir.path(), "a"),
                    GetParam().storageType, false);
    // No blank or line feed to cut at: a second part is cut hard.
    const std::string text(c.length, 'q');
    Record r(text);
    MsgHeader h =
        Header("Edge", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
    ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
    ASSERT_EQ(Val(area.entry().msgCount), c.messages);
    std::string joined;
    for (std::uint32_t n = 1; n <= c.messages; ++n) {
      Record back;
      MsgHeader got{};
      ASSERT_EQ(Read(area.entry(), n, back, got), MSG_OK);
      const std::string body = back.m.text;
      ASSERT_GE(body.size(), 2u);
      EXPECT_EQ(body.substr(body.size() - 2), "\n\n");
      // A netmail part without origin or options closes with two line feeds. A hard cut drops no
      // character, so without them the bodies join up to the exact text, and no line feed is put
      // back.
      joined += body.substr(0, body.size() - 2);
    }
    EXPECT_TRUE(joined == text) << joined.size();
  }
}

TEST_P(Store, WriteFailureOnTheSecondPartKeepsTheFirstComplete) {
  const struct {
    const char* name;
    bool create;
    std::int32_t rc;
  } cases[] = {{"write refused", false, MSG_E_WRITE},
               {"create refused", true, MSG_E_CREATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedArea area("A", Filled(c.name, 2), GetParam().storageType, false);
    area.entry().currentMsg = 2;
    // Clears what earlier cases and the opening of the area left behind, so that the fault number
    // and the call count below both start at this store.
    lib_.probe().faults = testing_support::MsgApiFaults();
    lib_.probe().calls = testing_support::MsgApiCalls();
    // Create handles are the only openMsg calls a store makes.
    if (c.create)
      lib_.probe().faults.openMsg = 2;
    else
      lib_.probe().faults.writeMsg = 2;
    // Ten characters more than two parts, so a third part is due, which the failure in the second
    // must prevent.
    Record r(std::string(kPartLimit * 2 + 10, 'x'));
    MsgHeader h =
        Header("Three", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
    EXPECT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), c.rc);
    lib_.probe().faults = testing_support::MsgApiFaults();
    // Two old messages and the first part make 3, and the position moves from 2 to 3 with it. The
    // count and position follow after each stored part, so the failure does not undo them.
    EXPECT_EQ(Val(area.entry().msgCount), 3u);
    EXPECT_EQ(Val(area.entry().currentMsg), 3u);
    // The header was already made ready for part 2 when that part failed, while the stored part 1
    // below has the plain subject.
    EXPECT_EQ(platform::FieldView(h.subject), "Three ( 2)");
    // No third part was tried.
    EXPECT_EQ(lib_.probe().calls.openMsg, 2);
    Record back;
    MsgHeader got{};
    ASSERT_EQ(Read(area.entry(), 3, back, got), MSG_OK);
    EXPECT_EQ(platform::FieldView(got.subject), "Three");
    const std::string first = back.m.text;
    EXPECT_TRUE(first == std::string(kPartLimit, 'x') + "\n\n") << first.size();
    // A fresh look at the base finds the same messages.
    core::ApiLock lock(core::ApiMutex());
    EXPECT_EQ(core::AreaOf(area.entry())->messageCount(), 3u);
  }
}

TEST_P(Store, FileFaultWhileStoringLeavesOnlyCompleteParts) {
  // The line feed sits exactly at the cut and is swallowed by it, so one part is all 'a' and the
  // other all 'b', and a torn or mixed part is seen at once.
  const std::string text =
      std::string(kPartLimit, 'a') + "\n" + std::string(kPartLimit, 'b');
  bool failedInTheSecondPart = false;
  // Each round builds a new library and directory and lets the n-th changing file operation fail.
  // The sweep needs no known number of operations: it ends in the first round whose fault never
  // fires, because the store was done before reaching it.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    testing_support::TempDir dir;
    testing_support::FaultyFileSystem fs(platform::RealFileSystem(),
                                         testing_support::FaultPlan());
    testing_support::ScopedLibrary lib(&fs);
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
    const std::string path = GetParam().areaPath(dir.path(), "a");
    std::uint32_t reported = 0;
    std::int32_t rc = MSG_OK;
    bool fired = false;
    {
      OpenedArea area("A", path, GetParam().storageType, false);
      ASSERT_EQ(area.openResult(), MSG_OK);
      // Set only after the area is open, so that counting begins with the store, and cleared again
      // before the block ends, so that closing the area cannot meet the fault.
      fs.setPlan(testing_support::FailAt(testing_support::Op::kMutating, n));
      Record r(text);
      MsgHeader h = Header("F", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
      rc = AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr);
      reported = area.entry().msgCount;
      fired = fs.fired();
      fs.setPlan(testing_support::FaultPlan());
    }
    // Success is possible even when the fault fired, if the failed operation was one the store can
    // do without; both parts must then be there.
    if (rc == MSG_OK) {
      EXPECT_EQ(reported, 2u);
    }
    // What the base holds, seen afresh: exactly the parts reported stored,
    // each whole.
    OpenedArea again("A", path, GetParam().storageType, false);
    ASSERT_EQ(again.openResult(), MSG_OK);
    EXPECT_EQ(Val(again.entry().msgCount), reported);
    for (std::uint32_t p = 1; p <= again.entry().msgCount; ++p) {
      Record back;
      MsgHeader got{};
      ASSERT_EQ(reading::ReadEntryMessage(back.m, got, again.entry(), p),
                MSG_OK);
      const std::string part = back.m.text;
      EXPECT_TRUE(part == std::string(kPartLimit, p == 1 ? 'a' : 'b') + "\n\n")
          << part.size();
    }
    // Guards the sweep itself: at least one round must have kept part 1 and lost part 2, or the
    // test has not met the case it is meant for.
    if (rc != MSG_OK && reported == 1) failedInTheSecondPart = true;
    if (!fired) break;
  }
  EXPECT_TRUE(failedInTheSecondPart);
}

TEST_P(Store, TooLongTextIsRefusedBeforeAnythingChanges) {
  OpenedArea area("A", Filled("a", 1), GetParam().storageType, false);
  // One character more than the greatest number of full parts can hold.
  Record r(std::string(kPartLimit * kMaxParts + 1, 'x'));
  MsgHeader h = Header("Huge", NetAddr{2, 5020, 1, 0}, NetAddr{1, 1, 1, 1});
  const MsgHeader before = h;
  const KludgeFields kludges = r.m.kludges;
  // An own address in the destination's zone 1 would replace the origin in a normal store. That
  // the header is still the same byte for byte shows that the length is checked before addresses
  // and slots are touched.
  const UserSettings settings = Settings({"1:2/3"}, "");
  EXPECT_EQ(MSG_AddMessage(&r.m, &h, area.list(), "A", &settings, nullptr),
            MSG_E_TOO_LONG);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  EXPECT_EQ(std::memcmp(&r.m.kludges, &kludges, sizeof kludges), 0);
  EXPECT_EQ(Val(r.m.ctrl), nullptr);
  EXPECT_EQ(Val(area.entry().msgCount), 1u);
  EXPECT_EQ(lib_.probe().calls.openMsg, 0);
}

TEST_P(Store, AreaNotOpenOrNoCurrentMessageStoresNothing) {
  const std::string path = Filled("a", 2);
  // An entry that is in the list but was never opened. Its tag is found, so the calls fail with
  // the create code; only the unknown tag "B" gives the tag code.
  AreaEntry closed =
      testing_support::MakeArea("A", GetParam().storageType, path);
  Record r("Text\n");
  MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
  EXPECT_EQ(MSG_AddMessage(&r.m, &h, &closed, "A", nullptr, nullptr),
            MSG_E_CREATE);
  EXPECT_EQ(MSG_ChangeMessage(&r.m, &h, &closed, "A", nullptr, nullptr),
            MSG_E_CREATE);
  EXPECT_EQ(MSG_AddMessage(&r.m, &h, &closed, "B", nullptr, nullptr),
            MSG_E_TAG);
  EXPECT_EQ(MSG_ChangeMessage(&r.m, &h, &closed, "B", nullptr, nullptr),
            MSG_E_TAG);
  OpenedArea area("A", path, GetParam().storageType, false);
  area.entry().currentMsg = 0;
  // A change adds the local flag to the header, so an unchanged attr shows that the call gave up
  // before that step.
  const std::uint32_t attr = h.attr = MSG_ATTR_RECEIVED;
  EXPECT_EQ(MSG_ChangeMessage(&r.m, &h, area.list(), "A", nullptr, nullptr),
            MSG_E_CREATE);
  EXPECT_EQ(Val(h.attr), attr);
  EXPECT_EQ(lib_.probe().calls.openMsg, 0);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 0);
}

TEST_P(Store, ChangeKeepsTheControlInformationByteForByte) {
  const std::string ctrl =
      "\x01MSGID: 2:5020/9 12345678\x01REPLY: 2:5020/1 0000beef\x01PID: "
      "Other";
  const std::string path = Path("echo");
  ASSERT_TRUE(testing_support::StoreMessages(
      path, GetParam().typeCode(true),
      {MakeStored("X", "first", "", "first\r"),
       MakeStored("X", "edit me", ctrl,
                  "Text\r--- Other 1.0\r * Origin: There (2:5020/9)\r\r\r")}));
  OpenedArea area("ECHO", path, GetParam().storageType, true);
  Record r;
  MsgHeader h{};
  ASSERT_EQ(Read(area.entry(), 2, r, h), MSG_OK);
  ASSERT_EQ(std::string(r.m.ctrl), ctrl);
  area.entry().currentMsg = 2;
  // Skips the 5 characters of "Text\n" and keeps the tear and origin lines as the reader gave
  // them. The new text is put together in a string of its own before setText replaces the record's
  // text.
  const std::string edited =
      std::string("Edited\ttext\n") + (r.m.text + 5) + "\n\n\n";
  r.setText(edited);
  platform::CopyField(h.subject, "edited");
  // Asks for a PID kludge on purpose: a change must still leave the stored "PID: Other" alone and
  // add no line of its own.
  const ComposeOptions usePid{0, 0, 1, 0};
  ASSERT_EQ(MSG_ChangeMessage(&r.m, &h, area.list(), "ECHO", nullptr, &usePid),
            MSG_OK);
  EXPECT_NE(Val(h.attr) & MSG_ATTR_LOCAL, 0u);
  EXPECT_EQ(Val(area.entry().msgCount), 2u);
  Record back;
  MsgHeader got{};
  ASSERT_EQ(Read(area.entry(), 2, back, got), MSG_OK);
  EXPECT_EQ(std::string(back.m.ctrl), ctrl);
  EXPECT_EQ(platform::FieldView(got.subject), "edited");
  EXPECT_NE(Val(got.attr) & MSG_ATTR_LOCAL, 0u);
  // Nothing added: the own tear and origin lines stay the last ones.
  EXPECT_STREQ(back.m.text,
               "Edited text\n--- Other 1.0\n * Origin: There (2:5020/9)\n");
  // The message next to the changed one must not have moved or been overwritten.
  ASSERT_EQ(Read(area.entry(), 1, back, got), MSG_OK);
  EXPECT_EQ(platform::FieldView(got.subject), "first");
}

TEST_P(Store, ChangeOfANetmailOnlyTidiesTheEnd) {
  const std::string path = Filled("net", 1);
  OpenedArea area("NET", path, GetParam().storageType, false);
  area.entry().currentMsg = 1;
  Record r("Reply text  \n \n\n");
  MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
  h.attr = MSG_ATTR_RECEIVED;
  ASSERT_EQ(MSG_ChangeMessage(&r.m, &h, area.list(), "NET", nullptr, nullptr),
            MSG_OK);
  Record back;
  MsgHeader got{};
  ASSERT_EQ(Read(area.entry(), 1, back, got), MSG_OK);
  // Blanks after the text and the blank lines go, and the two line feeds of a netmail end are put
  // on; no tear or origin line is added. The received flag below survives, and the local flag
  // joins it.
  EXPECT_STREQ(back.m.text, "Reply text\n\n");
  EXPECT_EQ(Val(got.attr), MSG_ATTR_RECEIVED | MSG_ATTR_LOCAL);
}

TEST_P(Store, ThreadsAddingAtOnceGetDistinctIdentifiers) {
  OpenedArea area("A", Path("a"), GetParam().storageType, false);
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::string> ids[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Record r("From a thread.\n");
        MsgHeader h =
            Header("T", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
        // Each thread writes only to its own vector, so the test needs no lock; the vectors are
        // read after the joins. A failed store adds no identifier, so it shows up as fewer than 20
        // in the checks below.
        if (AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr) == MSG_OK)
          ids[t].push_back(Field(r.m.kludges.msgid));
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // The set drops repeated identifiers, so 4 * 5 = 20 entries remain only if each store got one of
  // its own.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(Val(area.entry().msgCount), std::uint32_t{kThreads * kEach});
  if (GetParam().storageType == MSG_STORAGE_MSG) {
    const auto table = testing_support::TableOf(area.entry());
    ASSERT_EQ(core::BuildMsgNumbers(area.entry()), MSG_OK);
    EXPECT_EQ(table, testing_support::TableOf(area.entry()));
  }
}

// Runs each Store test once per storage kind, with the kind in the test's name. A new kind has to
// be listed here to be tested at all.
INSTANTIATE_TEST_SUITE_P(BothKinds, Store,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

// ---- Netmail addressing -------------------------------------------------

TEST(StoreNetmail, OriginChoiceAndAddressKludges) {
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  // The first own address in the destination's zone becomes the origin, else the given one stays.
  // In the first case 1:105/42.5 is chosen, which puts both sides in zone 1 and makes INTL
  // needless. In the last case the empty text hides 3:9/9, which would otherwise match zone 3.
  const struct {
    const char* name;
    NetAddr orig, dest;
    std::vector<std::string> own;
    NetAddr chosen;
    const char *fmpt, *topt, *intl;
  } cases[] = {
      {"own address in the destination zone",
       NetAddr{2, 240, 10, 3},
       NetAddr{1, 105, 42, 0},
       {"2:240/10.3", "1:105/42.5"},
       NetAddr{1, 105, 42, 5},
       "5",
       "",
       ""},
      {"none in that zone",
       NetAddr{2, 240, 10, 3},
       NetAddr{1, 105, 42, 0},
       {"2:240/10.3"},
       NetAddr{2, 240, 10, 3},
       "3",
       "",
       "1:105/42 2:240/10"},
      {"to a point in the same zone",
       NetAddr{1, 105, 1, 0},
       NetAddr{1, 105, 42, 7},
       {"2:240/10"},
       NetAddr{1, 105, 1, 0},
       "",
       "7",
       ""},
      {"an empty text ends the list",
       NetAddr{2, 240, 10, 0},
       NetAddr{3, 1, 1, 0},
       {"2:240/10", "2:240/11", "", "3:9/9"},
       NetAddr{2, 240, 10, 0},
       "",
       "",
       "3:1/1 2:240/10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedArea area("NET", dir.file(c.name), MSG_STORAGE_MSG, false);
    Record r("Hi.\n");
    // Two of the cases need no INTL, and for them the slot must end up empty and not keep this old
    // value.
    platform::CopyField(r.m.kludges.intl, "stale");
    MsgHeader h = Header("S", c.orig, c.dest);
    const UserSettings settings = Settings(c.own, "");
    ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), &settings, nullptr),
              MSG_OK);
    EXPECT_TRUE(SameAddress(h.orig, c.chosen));
    EXPECT_EQ(Field(r.m.kludges.fmpt), c.fmpt);
    EXPECT_EQ(Field(r.m.kludges.topt), c.topt);
    EXPECT_EQ(Field(r.m.kludges.intl), c.intl);
    char address[24];
    NetAddrToString(address, c.chosen);
    // The identifier must be built from the origin as chosen, not as passed in. Searching
    // backwards from 0 makes this a test of the beginning only.
    EXPECT_EQ(Field(r.m.kludges.msgid).rfind(std::string(address) + " ", 0),
              0u);
    EXPECT_EQ(Field(r.m.kludges.pid), "");
  }
}

TEST(StoreNetmail, EchoAreaKeepsTheAddressSlotsAndAlwaysCloses) {
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  OpenedArea area("ECHO", dir.file("echo"), MSG_STORAGE_SQUISH, true);
  platform::CopyField(area.entry().origin, "Area origin");
  Record r("Hi.\n");
  // Echomail gets no addressing kludges, so a value in this slot is left as it is, while the flags
  // slot is emptied here too.
  platform::CopyField(r.m.kludges.fmpt, "9");
  platform::CopyField(r.m.kludges.flags, "gone");
  MsgHeader h = Header("S", NetAddr{2, 240, 10, 0}, NetAddr{1, 1, 1, 1});
  const UserSettings settings = Settings({"1:2/3"}, "Default");
  const ComposeOptions pid{0, 0, 1, 0};
  ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), &settings, &pid), MSG_OK);
  EXPECT_EQ(Field(r.m.kludges.fmpt), "9");
  EXPECT_EQ(Field(r.m.kludges.flags), "");
  EXPECT_EQ(Field(r.m.kludges.pid), kProductName);
  Record back;
  MsgHeader got{};
  ASSERT_EQ(reading::ReadEntryMessage(back.m, got, area.entry(), 1), MSG_OK);
  // The area's own origin text wins over the default one, and the address is the own one in the
  // destination's zone 1, not 2:240/10. The tear line is bare because usePid moves the product
  // name to the PID kludge.
  EXPECT_STREQ(back.m.text, "Hi.\n\n---\n * Origin: Area origin (1:2/3)\n");
}

// A program names itself through the record's PID slot: in the PID kludge
// with usePid, else in the tear line of every part; an empty slot gives the
// library's own name.
TEST(StoreProduct, TheCallersPidSlotNamesTheProductInEveryPart) {
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  struct Case {
    std::int32_t usePid;
    std::string slot, tear, pid;
  };
  for (const Case& c : std::vector<Case>{
           {0, "Reader 2.1", "--- Reader 2.1\n", ""},
           {1, "Reader 2.1", "---\n", "Reader 2.1"},
           {0, "", std::string("--- ") + kProductName + "\n", ""},
       }) {
    SCOPED_TRACE(c.slot + (c.usePid != 0 ? " with PID" : ""));
    testing_support::TempDir dir;
    OpenedArea area("ECHO", dir.file("echo"), MSG_STORAGE_SQUISH, true);
    // Two parts: each closes with the same tear line.
    std::string text;
    while (text.size() < 15000) text += "A line of some length to fill it.\n";
    // The text of 15000 characters or a little more is expected to fill two parts, which the count
    // below confirms.
    Record r(text);
    platform::CopyField(r.m.kludges.pid, c.slot);
    MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{0, 0, 0, 0});
    const UserSettings settings = Settings({"2:5020/1"}, "Here");
    const ComposeOptions options{0, 0, c.usePid, 0};
    ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), &settings, &options),
              MSG_OK);
    ASSERT_EQ(static_cast<std::uint32_t>(area.entry().msgCount), 2u);
    for (std::uint32_t n = 1; n <= 2; ++n) {
      Record back;
      MsgHeader got{};
      ASSERT_EQ(reading::ReadEntryMessage(back.m, got, area.entry(), n),
                MSG_OK);
      const std::string stored = back.m.text;
      // The search starts with a line feed and runs into the origin line, so the tear line must
      // match from its first to its last character. A bare "---" would not pass for one with a
      // name.
      EXPECT_NE(stored.find("\n" + c.tear + " * Origin: Here"),
                std::string::npos)
          << stored.substr(stored.size() - 80);
      const std::string ctrl = back.m.ctrl != nullptr ? back.m.ctrl : "";
      if (c.pid.empty()) {
        EXPECT_EQ(ctrl.find("\x01PID:"), std::string::npos) << ctrl;
      } else {
        EXPECT_NE(ctrl.find("\x01PID: " + c.pid), std::string::npos) << ctrl;
      }
    }
  }
}

TEST(StoreBytes, MsgFileHoldsKludgeLinesThenTheTextWithCarriageReturns) {
  testing_support::ScopedLibrary lib;
  // A clock value this high makes the serial tell: it must not be below the clock, and strtoul has
  // to read it as unsigned.
  lib.clock().seconds = 0xF1000000u;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  OpenedArea area("NET", dir.file("net"), MSG_STORAGE_MSG, false);
  Record r("a\tb\nc\x8d\xd0\x9d\n");
  MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 3});
  ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
  const std::string msgid = Field(r.m.kludges.msgid);
  EXPECT_EQ(msgid.substr(0, 9), "2:5020/1 ");
  EXPECT_GE(std::strtoul(msgid.c_str() + 9, nullptr, 16), 0xF1000000ul);
  // The first message stored in an empty area goes to 2.msg, not 1.msg.
  const auto bytes = testing_support::ReadFileBytes(dir.file("net") + "/2.msg");
  ASSERT_GT(bytes.size(), 190u);
  // The first 190 bytes are the fixed header. After it each control line ends with a carriage
  // return, then comes the text with the tab as a blank and line feeds as carriage returns, and a
  // NUL ends the file. The length 10 counts the text's bytes with its two final carriage returns.
  EXPECT_EQ(std::string(bytes.begin() + 190, bytes.end()),
            "\x01TOPT 3\r\x01MSGID: " + msgid + "\r" +
                std::string("a b\rc\x8d\xd0\x9d\r\r", 10) + '\0');
  // The record keeps its line feeds and tab.
  EXPECT_STREQ(r.m.text, "a\tb\nc\x8d\xd0\x9d\n");
}

// ---- Cost per store -------------------------------------------------------

// Counts directory listings and directory syncs; lets no call with a
// fallback through, so the store takes its plain paths.
class ListingCounter final : public platform::ForwardingFileSystem {
 public:
  explicit ListingCounter(platform::FileSystem& base)
      : ForwardingFileSystem(base) {}
  int listings = 0;
  int directorySyncs = 0;
  platform::Error listDirectory(const std::string& p,
                                std::vector<platform::DirEntry>* e) override {
    // Counted before the call is passed on, so a listing that fails counts as well.
    ++listings;
    return ForwardingFileSystem::listDirectory(p, e);
  }
  platform::Error syncDirectory(const std::string& p) override {
    ++directorySyncs;
    return ForwardingFileSystem::syncDirectory(p);
  }
};

TEST(StoreCost, PartsOfOneStoreShareOneDirectorySync) {
  ListingCounter fs(platform::RealFileSystem());
  testing_support::ScopedLibrary lib(&fs);
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  OpenedArea area("NET", dir.file("net"), MSG_STORAGE_MSG, false);
  ASSERT_EQ(area.openResult(), MSG_OK);
  // Taken after the opening, so syncs made while the area was set up are left out.
  const int before = fs.directorySyncs;
  // Three runs of exactly one part each; the line feeds between them are used up by the cuts, so
  // no fourth part arises.
  Record r(std::string(kPartLimit, 'a') + "\n" + std::string(kPartLimit, 'b') +
           "\n" + std::string(kPartLimit, 'c'));
  MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
  ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
  EXPECT_EQ(Val(area.entry().msgCount), 3u);
  // Made before the call returned, once for the three new names.
  EXPECT_EQ(fs.directorySyncs - before, 1);
  // A single message still gets its own.
  Record one("Hi.\n");
  ASSERT_EQ(AddEntryMessage(one.m, h, area.entry(), nullptr, nullptr), MSG_OK);
  EXPECT_EQ(fs.directorySyncs - before, 2);
}

TEST(StoreCost, StoringInAMsgAreaListsNoDirectory) {
  ListingCounter fs(platform::RealFileSystem());
  testing_support::ScopedLibrary lib(&fs);
  // The clock far from the directory's time, so no scan counts as racy.
  lib.clock().seconds = 0xF0000000u;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  std::vector<StoredMessage> old(40, MakeStored("X", "old", "", "old\r"));
  ASSERT_TRUE(testing_support::StoreMessages(dir.file("net"), 1, old));
  OpenedArea area("NET", dir.file("net"), MSG_STORAGE_MSG, false);
  const int afterOpen = fs.listings;
  for (int i = 0; i < 5; ++i) {
    Record r("Hi.\n");
    MsgHeader h = Header("S", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
    ASSERT_EQ(AddEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
  }
  // Checked before the table is rebuilt below, as the rebuild looks at the directory again. The
  // equal tables then show that the new numbers were right without a listing.
  EXPECT_EQ(fs.listings, afterOpen);
  EXPECT_EQ(Val(area.entry().msgCount), 45u);
  const auto table = testing_support::TableOf(area.entry());
  ASSERT_EQ(core::BuildMsgNumbers(area.entry()), MSG_OK);
  EXPECT_EQ(table, testing_support::TableOf(area.entry()));
}

TEST(StoreChange, MsgAreaReplacesTheFileOfTheCurrentPosition) {
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  const std::string path = dir.file("net");
  ASSERT_TRUE(testing_support::StoreMessages(
      path, 1,
      {MakeStored("X", "one", "", "a\r"), MakeStored("X", "three", "", "b\r"),
       MakeStored("X", "ten", "", "c\r")}));
  namespace fs = std::filesystem;
  // The messages were stored as 2, 3 and 4. Renamed to 1, 3 and 10 before the area is opened, they
  // have gaps, so position 3 means 10.msg while a file 3.msg exists as well. Taking the position
  // for a file number would overwrite the wrong message.
  fs::rename(path + "/2.msg", path + "/1.msg");
  fs::rename(path + "/4.msg", path + "/10.msg");
  OpenedArea area("NET", path, MSG_STORAGE_MSG, false);
  ASSERT_EQ(testing_support::TableOf(area.entry()),
            (std::vector<std::uint32_t>{1, 3, 10}));
  area.entry().currentMsg = 3;
  Record r("changed\n");
  MsgHeader h =
      Header("changed", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 2, 0});
  ASSERT_EQ(ChangeEntryMessage(r.m, h, area.entry(), nullptr, nullptr), MSG_OK);
  const auto ten = testing_support::ReadFileBytes(path + "/10.msg");
  const auto three = testing_support::ReadFileBytes(path + "/3.msg");
  // The subject starts at byte 72 of the file, after the two name fields of 36 bytes each.
  EXPECT_EQ(std::string(ten.begin() + 72, ten.begin() + 79), "changed");
  EXPECT_EQ(std::string(three.begin() + 72, three.begin() + 77), "three");
  EXPECT_EQ(testing_support::TableOf(area.entry()),
            (std::vector<std::uint32_t>{1, 3, 10}));
}

}  // namespace
}  // namespace writing
