/*
 * Checks how new messages begin: the header defaults, the emptying of a reused record, the
 * splitting of a file list into subjects, and the storing of file requests. InitNewHeader and
 * RequestSubjects are called directly, while NewMessage and RequestFiles are reached through their
 * MSG_ entry points. The header tests create a ScopedLibrary first, because InitNewHeader takes
 * its time from the current environment's clock. The last test goes all the way round: it stores
 * requests in a temporary area, then opens that area again and reads them back.
 */
#include "write/new_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api.h"
#include "platform/fields.h"
#include "read/reader.h"
#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/packed.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace writing {
namespace {

using testing_support::Val;

TEST(InitNewHeader, DefaultsFromAreaUserAndClock) {
  testing_support::ScopedLibrary library;
  library.clock().local = platform::LocalTime{2024, 3, 5, 13, 7, 45};
  // Flags of 0 leave just local and read, 0x0500. Private with kill-sent adds 0x0081, crash with
  // hold adds 0x0202, and echoArea adds no bit. An address without a point must parse to point 0.
  struct Case {
    std::uint16_t flags;
    const char* own;
    std::uint32_t attr;
    NetAddr orig;
  } cases[] = {
      {0, "2:240/10.3", 0x0500, NetAddr{2, 240, 10, 3}},
      {defPrivate | defKillSent, "2:240/10", 0x0581, NetAddr{2, 240, 10, 0}},
      {defCrash | defHold | echoArea, "1:105/42", 0x0702,
       NetAddr{1, 105, 42, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    AreaEntry area =
        testing_support::MakeArea("A", MSG_STORAGE_MSG, "/x", c.flags);
    MsgHeader h{};
    // Addressee, subject and destination start out filled because InitNewHeader must leave them
    // alone; NewMessage is what clears them.
    platform::CopyField(h.to, "Kept");
    platform::CopyField(h.subject, "Kept too");
    h.dest = NetAddr{3, 4, 5, 6};
    h.replyTo = 7;
    // The first and last of the ten reply slots are set, so a clearing loop that is off by one at
    // either end shows up.
    h.replies[0] = 8;
    h.replies[9] = 9;
    h.utcOffset = 60;
    InitNewHeader(h, area, "Anne Smith", c.own);
    EXPECT_EQ(Val(h.attr), c.attr);
    EXPECT_EQ(platform::FieldView(h.from), "Anne Smith");
    const NetAddr o = h.orig;
    EXPECT_EQ(std::memcmp(&o, &c.orig, sizeof o), 0);
    EXPECT_EQ(Val(h.replyTo), 0u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Val(h.replies[i]), 0u);
    // 45 seconds are stored halved, 22, and the date text says 44: the
    // two-second steps of the DOS stamp.
    EXPECT_EQ(testing_support::StampRaw(h.dateWritten),
              testing_support::StampRaw(h.dateArrived));
    // Day 5 sits in the low five bits, month 3 starts at bit 5, and the year is 2024 - 1980 = 44
    // from bit 9.
    EXPECT_EQ(Val(h.dateWritten.date), (5u | (3u << 5) | (44u << 9)));
    EXPECT_EQ(Val(h.dateWritten.time), (22u | (7u << 5) | (13u << 11)));
    EXPECT_EQ(platform::FieldView(h.dateText), "05 Mar 24  13:07:44");
    EXPECT_EQ(platform::FieldView(h.to), "Kept");
    EXPECT_EQ(platform::FieldView(h.subject), "Kept too");
    EXPECT_EQ(Val(h.dest.point), 6u);
    EXPECT_EQ(Val(h.utcOffset), 60);
  }
}

TEST(InitNewHeader, LongSenderNameIsCutToTheField) {
  testing_support::ScopedLibrary library;
  AreaEntry area = testing_support::MakeArea("A", MSG_STORAGE_MSG, "/x");
  MsgHeader h{};
  // The temporary string lives until the end of this statement, so its pointer holds for the whole
  // call.
  InitNewHeader(h, area, std::string(50, 'n').c_str(), "2:5020/1");
  EXPECT_EQ(platform::FieldView(h.from), std::string(35, 'n'));
}

// Frees the record's buffers on every way out of a test, including the early return of a failed
// ASSERT.
struct Record {
  FtnMessage m{};
  ~Record() { testing_support::FreeRecord(m); }
};

TEST(NewMessage, EmptiesTheRecordAndGivesHeaderDefaults) {
  testing_support::ScopedLibrary library;
  library.clock().local = platform::LocalTime{2024, 3, 5, 13, 7, 45};
  AreaEntry area = testing_support::MakeArea("NET", MSG_STORAGE_MSG, "/x",
                                             defPrivate | defKillSent);
  Record r;
  // What an earlier read or store left: both buffers and every slot.
  r.m.text = static_cast<char*>(std::malloc(10));
  std::strcpy(r.m.text, "old text");
  r.m.ctrl = static_cast<char*>(std::malloc(10));
  std::strcpy(r.m.ctrl, "\x01OLD");
  // seenBy points into the text buffer and is no allocation of its own, so NewMessage may only
  // null it; freeing it as well would break the heap.
  r.m.seenBy = r.m.text + 4;
  r.m.textLen = 9;
  r.m.ctrlLen = 5;
  r.m.seenByLen = 5;
  std::memset(&r.m.kludges, 'k', sizeof r.m.kludges);
  MsgHeader h{};
  platform::CopyField(h.to, "Someone");
  platform::CopyField(h.subject, "Old");
  h.dest = NetAddr{1, 2, 3, 4};
  std::int32_t cursor = 99;
  // An unknown tag returns before anything is touched, so the cursor keeps its 99 and the old text
  // survives.
  EXPECT_EQ(
      MSG_NewMessage(&r.m, &h, &area, "nope", "Anne", "2:240/10.3", &cursor),
      MSG_E_TAG);
  EXPECT_EQ(cursor, 99);
  EXPECT_STREQ(r.m.text, "old text");
  // The tag is given in lower case while the area is "NET": the lookup must match regardless of
  // case.
  ASSERT_EQ(MSG_NewMessage(&r.m, &h, &area, "net", "Anne Smith", "2:240/10.3",
                           &cursor),
            MSG_OK);
  EXPECT_EQ(cursor, 0);
  ASSERT_NE(Val(r.m.text), nullptr);
  EXPECT_STREQ(r.m.text, "");
  // The length counts the terminating NUL, so an empty text has length 1, not 0.
  EXPECT_EQ(Val(r.m.textLen), 1);
  EXPECT_EQ(Val(r.m.ctrl), nullptr);
  EXPECT_EQ(Val(r.m.seenBy), nullptr);
  EXPECT_EQ(Val(r.m.ctrlLen), 0);
  EXPECT_EQ(Val(r.m.seenByLen), 0);
  const KludgeFields zero{};
  EXPECT_EQ(std::memcmp(&r.m.kludges, &zero, sizeof zero), 0);
  EXPECT_EQ(Val(h.attr), 0x0581u);
  EXPECT_EQ(platform::FieldView(h.from), "Anne Smith");
  EXPECT_EQ(platform::FieldView(h.to), "");
  EXPECT_EQ(platform::FieldView(h.subject), "");
  const NetAddr d = h.dest, o = h.orig;
  EXPECT_EQ(d.zone + d.net + d.node + d.point, 0);
  EXPECT_EQ(Val(o.point), 3u);
  EXPECT_EQ(platform::FieldView(h.dateText), "05 Mar 24  13:07:44");
  // The caller types into the buffer it got: it has the room it always had.
  std::memset(r.m.text, 'u', kNewTextRoom - 1);
}

TEST(RequestSubjects, CutsAtBlanksWithinTheSubjectField) {
  const std::string s71(71, 'a');
  std::string hundred(100, 'f');
  // Index 71 is no blank, so the search runs back from 70 and cuts at 65. The 34 characters after
  // that blank fit one subject, and the blank at 80 stays inside it.
  hundred[30] = hundred[65] = hundred[80] = ' ';
  // In the case with 66 letters before "FILE !secret", the blank at index 71 stands before "!" and
  // is refused, so the cut falls back to 66. In the last case the search reaches only the blank at
  // 0, which is dropped without a subject; the next round then cuts at 71.
  const struct {
    const char* name;
    std::string files;
    std::vector<std::string> subjects;
  } cases[] = {
      {"two files", "FILES NEWS.TXT", {"FILES NEWS.TXT"}},
      {"empty", "", {}},
      {"exactly 71", s71, {s71}},
      {"72, blank last", s71 + " ", {s71}},
      {"73, blank at 71", s71 + " b", {s71, "b"}},
      {"blanks at 30, 65, 80",
       hundred,
       {hundred.substr(0, 65), hundred.substr(66)}},
      {"one name longer than a subject",
       std::string(80, 'L') + " small.zip",
       {"small.zip"}},
      {"only a long name", std::string(200, 'L'), {}},
      {"long name after a short one",
       "a.zip " + std::string(90, 'L') + " b",
       {"a.zip", "b"}},
      {"a password stays with its file",
       std::string(66, 'a') + " FILE !secret",
       {std::string(66, 'a'), "FILE !secret"}},
      {"passwords in one subject",
       "A.ZIP !pw1 B.ZIP !pw2 C.ZIP",
       {"A.ZIP !pw1 B.ZIP !pw2 C.ZIP"}},
      {"blank before a password at the cut",
       std::string(60, 'a') + " " + std::string(10, 'b') + " !pw",
       {std::string(60, 'a'), std::string(10, 'b') + " !pw"}},
      {"blank at the cut's start",
       " " + std::string(71, 'x') + " y",
       {std::string(71, 'x'), "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RequestSubjects(c.files), c.subjects);
  }
}

TEST(RequestFiles, OneNetmailPerSubjectThroughTheStore) {
  testing_support::ScopedLibrary library;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir dir;
  AreaEntry area = testing_support::MakeArea(
      "NET", MSG_STORAGE_MSG, dir.file("net"), defPrivate | defHold);
  UserSettings settings{};
  ComposeOptions options{};
  // With both of these set, the stored text is expected to come back empty.
  options.nonEchoTear = options.nonEchoOrigin = 1;
  EXPECT_EQ(MSG_RequestFiles(&area, "other", "2:240/5", "Sysop", "A", "Anne",
                             "2:240/10.3", &settings, &options, 0),
            MSG_E_TAG);
  // An empty list succeeds without storing anything, which the count of two messages further down
  // confirms.
  EXPECT_EQ(MSG_RequestFiles(&area, "NET", "2:240/5", "Sysop", "", "Anne",
                             "2:240/10.3", &settings, &options, 0),
            MSG_OK);
  // The list has 84 characters with blanks at 14 and 75. The first cut therefore falls at 14, and
  // the remaining 69 characters go into the second subject.
  const std::string files =
      "FILES NEWS.TXT " + std::string(60, 'x') + " LAST.ZIP";
  ASSERT_EQ(MSG_RequestFiles(&area, "NET", "2:240/5", "Sysop", files.c_str(),
                             "Anne", "2:240/10.3", &settings, &options, 0),
            MSG_OK);
  // Opened and closed around each request.
  EXPECT_EQ(Val(area.openCount), 0);
  EXPECT_EQ(Val(area.areaHandle), nullptr);
  ASSERT_EQ(MSG_OpenArea(&area, "NET", 0), MSG_OK);
  ASSERT_EQ(Val(area.msgCount), 2u);
  const std::string subjects[] = {"FILES NEWS.TXT",
                                  std::string(60, 'x') + " LAST.ZIP"};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    Record r;
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryMessage(r.m, h, area, n), MSG_OK);
    EXPECT_EQ(platform::FieldView(h.subject), subjects[n - 1]);
    // Crash, kill-sent, local and file request only: the area's private and hold defaults must not
    // appear, since RequestFiles overwrites what InitNewHeader set.
    EXPECT_EQ(Val(h.attr), 0x0982u);
    EXPECT_EQ(platform::FieldView(h.to), "Sysop");
    EXPECT_EQ(platform::FieldView(h.from), "Anne");
    const NetAddr d = h.dest;
    EXPECT_EQ(Val(d.net), 240u);
    EXPECT_EQ(Val(d.node), 5u);
    EXPECT_STREQ(r.m.text, "");
    const std::string ctrl = r.m.ctrl;
    // Searching backwards from position 0 tests for a prefix, so the serial after the address is
    // left open. The literal is split after \x01 because the F of FMPT would otherwise be read as
    // another hex digit.
    EXPECT_EQ(ctrl.rfind("\x01"
                         "FMPT 3\x01MSGID: 2:240/10.3 ",
                         0),
              0u)
        << ctrl;
  }
  ASSERT_EQ(MSG_CloseArea(&area, "NET", 0, 0), MSG_OK);
}

}  // namespace
}  // namespace writing
