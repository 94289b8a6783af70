// The JAM fixture bases (written by independent FTN software) read header
// by header through the exported functions, and their lastread records,
// compared with what the dumps and the records imply.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/jam_format.h"
#include "platform/fields.h"
#include "testing/fixture_dump.h"
#include "testing/library_environment.h"
#include "testing/packed.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::DumpMessage;
using testing_support::StampRaw;
using testing_support::Val;

struct JamFixture {
  const char* fixture;
  bool echo;
};

AreaEntry MakeEntry(const std::string& path, bool echo,
                    const std::string& user = "Peer Sysop") {
  AreaEntry e{};
  platform::CopyField(e.tag, "JAM");
  platform::CopyField(e.path, path);
  platform::CopyField(e.userName, user);
  e.storageType = MSG_STORAGE_JAM;
  e.areaFlags = echo ? echoArea : 0;
  return e;
}

bool SameAddr(const NetAddr& a, const NetAddr& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node &&
         a.point == b.point;
}

TEST(JamFixtureHeaders, EveryHeaderReadsAsItsDumpImplies) {
  for (const JamFixture& f :
       {JamFixture{"jam/small", true}, JamFixture{"jam/moved", true},
        JamFixture{"jam/netmail", false}, JamFixture{"jam/tossed", true},
        JamFixture{"jam/large", true}}) {
    SCOPED_TRACE(f.fixture);
    const auto dump = testing_support::ParseFixtureDump(
        testing_support::FixturePath(std::string(f.fixture) + ".expect.txt"));
    testing_support::TempDir dir;
    const std::string path =
        testing_support::CopyJamFixture(f.fixture, dir.file("area"));
    testing_support::ScopedLibrary lib;
    ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
    AreaEntry e = MakeEntry(path, f.echo);
    ASSERT_EQ(MSG_OpenArea(&e, "JAM", 0), MSG_OK);
    // The count is the live index records, whatever ActiveMsgs says.
    ASSERT_EQ(Val(e.msgCount), dump.numMsg);
    for (const DumpMessage& d : dump.messages) {
      SCOPED_TRACE(d.number);
      MsgHeader h{};
      ASSERT_EQ(MSG_ReadHeader(&h, &e, "JAM", d.number), MSG_OK);
      EXPECT_EQ(MSG_MsgnToUid(&e, "JAM", d.number), d.uid);
      EXPECT_EQ(MSG_UidToMsgn(&e, "JAM", d.uid, 1), d.number);
      EXPECT_EQ(platform::FieldView(h.from), d.from);
      EXPECT_EQ(platform::FieldView(h.to), d.to);
      EXPECT_EQ(platform::FieldView(h.subject), d.subject);
      // The read mark is TimesRead (slot 8 of the dump), where the dump's
      // 0x0400 would be the stored DIRECT bit.
      const std::uint32_t timesRead = d.replies[7];
      EXPECT_EQ(Val(h.attr), (d.attr & ~MSG_ATTR_READ) |
                                 (timesRead > 0 ? MSG_ATTR_READ : 0));
      EXPECT_EQ(StampRaw(h.dateWritten), d.dateWrittenRaw);
      EXPECT_EQ(StampRaw(h.dateArrived), d.dateArrivedRaw);
      EXPECT_EQ(platform::FieldView(h.dateText), d.dateText);
      EXPECT_EQ(Val(h.utcOffset), 0);
      EXPECT_EQ(Val(h.replyTo), d.replyTo);
      // Reply1st is the first slot; ReplyNext, TimesRead and Cost (the dump's
      // slots 9, 8 and 7) are not header fields of ours: those slots read 0.
      EXPECT_EQ(Val(h.replies[0]), d.replies[0]);
      for (int i = 1; i < 10; ++i) EXPECT_EQ(Val(h.replies[i]), 0u) << i;
      EXPECT_TRUE(SameAddr(h.orig, d.orig));
      // In echo areas the dump shows the MSGID address as the destination
      // where the base stores none; the header gives what is stored.
      EXPECT_TRUE(SameAddr(h.dest, f.echo ? NetAddr{0, 0, 0, 0} : d.dest));
    }
    EXPECT_EQ(MSG_CloseArea(&e, "JAM", 0, 0), MSG_OK);
  }
}

// small.jlr holds four records in no order: user 0 "Peer Sysop" at 2, a
// deleted one, user 5 "Alice Hopper" at 6, user 1 "Bob Tanaka" at 3 (the
// killed message).
TEST(JamFixtureLastread, PositionsComeFromTheUsersRecords) {
  struct Case {
    std::int32_t user;
    const char* name;
    std::uint32_t position;  // of messages 1 2 4 5 6
  };
  for (const Case& c : {Case{0, "Peer Sysop", 2}, Case{5, "Alice Hopper", 5},
                        Case{1, "Bob Tanaka", 2},
                        // No record with the index: found by the name's CRC.
                        Case{9, "Alice Hopper", 5},
                        // Neither: no position.
                        Case{9, "Nobody", 0}, Case{3, "", 0}}) {
    SCOPED_TRACE(c.user);
    testing_support::TempDir dir;
    const std::string path =
        testing_support::CopyJamFixture("jam/small", dir.file("area"));
    testing_support::ScopedLibrary lib;
    ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
    AreaEntry e = MakeEntry(path, true, c.name);
    ASSERT_EQ(MSG_OpenArea(&e, "JAM", c.user), MSG_OK);
    EXPECT_EQ(Val(e.currentMsg), c.position);
    EXPECT_EQ(MSG_CloseArea(&e, "JAM", 0, c.user), MSG_OK);
  }
}

std::vector<JamLastread> Records(const std::string& path) {
  const auto bytes = testing_support::ReadFileBytes(path);
  std::vector<JamLastread> out;
  for (std::size_t i = 0; i + kJamLastreadSize <= bytes.size();
       i += kJamLastreadSize)
    out.push_back(DecodeJamLastread(bytes.data() + i));
  return out;
}

TEST(JamLastread, TwoUsersRoundTripInTheRecordFile) {
  testing_support::TempDir dir;
  const std::string path =
      testing_support::CopyJamFixture("jam/small", dir.file("area"));
  const auto before = Records(path + ".jlr");
  ASSERT_EQ(before.size(), 4u);
  {
    testing_support::ScopedLibrary lib;
    ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
    AreaEntry peer = MakeEntry(path, true, "Peer Sysop");
    ASSERT_EQ(MSG_OpenArea(&peer, "JAM", 0), MSG_OK);
    peer.currentMsg = 4;  // UID 5
    ASSERT_EQ(MSG_CloseArea(&peer, "JAM", 1, 0), MSG_OK);
    AreaEntry carol = MakeEntry(path, true, "Carol Ng");
    ASSERT_EQ(MSG_OpenArea(&carol, "JAM", 7), MSG_OK);
    EXPECT_EQ(Val(carol.currentMsg), 0u);
    carol.currentMsg = 3;  // UID 4
    ASSERT_EQ(MSG_CloseArea(&carol, "JAM", 1, 7), MSG_OK);
    ASSERT_EQ(MSG_CloseApi(nullptr), MSG_OK);
  }
  const auto after = Records(path + ".jlr");
  ASSERT_EQ(after.size(), 5u);
  // User 0's record changed in place: last 5, high the larger of 4 and 5.
  EXPECT_EQ(after[0].userId, 0u);
  EXPECT_EQ(after[0].userCrc, JamCrc("Peer Sysop"));
  EXPECT_EQ(after[0].lastReadMsg, 5u);
  EXPECT_EQ(after[0].highReadMsg, 5u);
  // The others, the deleted one included, are as they were.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(after[i].userCrc, before[i].userCrc) << i;
    EXPECT_EQ(after[i].userId, before[i].userId) << i;
    EXPECT_EQ(after[i].lastReadMsg, before[i].lastReadMsg) << i;
  }
  // The new user got a record of its own at the end.
  EXPECT_EQ(after[4].userId, 7u);
  EXPECT_EQ(after[4].userCrc, JamCrc("Carol Ng"));
  EXPECT_EQ(after[4].lastReadMsg, 4u);
  EXPECT_EQ(after[4].highReadMsg, 4u);

  // And both come back in a fresh session.
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  AreaEntry peer = MakeEntry(path, true, "Peer Sysop");
  AreaEntry carol = MakeEntry(path, true, "Carol Ng");
  ASSERT_EQ(MSG_OpenArea(&peer, "JAM", 0), MSG_OK);
  EXPECT_EQ(Val(peer.currentMsg), 4u);
  EXPECT_EQ(MSG_QueryHomeMsg(&peer, "JAM"), 4u);
  ASSERT_EQ(MSG_OpenArea(&carol, "JAM", 7), MSG_OK);
  EXPECT_EQ(Val(carol.currentMsg), 3u);
  EXPECT_EQ(MSG_CloseArea(&peer, "JAM", 0, 0), MSG_OK);
  EXPECT_EQ(MSG_CloseArea(&carol, "JAM", 0, 7), MSG_OK);
}

TEST(JamLastread, FirstSaveCreatesTheFile) {
  testing_support::TempDir dir;
  const std::string path =
      testing_support::CopyJamFixture("jam/netmail", dir.file("area"));
  ASSERT_FALSE(testing_support::FileExists(path + ".jlr"));
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  AreaEntry e = MakeEntry(path, false);
  ASSERT_EQ(MSG_OpenArea(&e, "JAM", 2), MSG_OK);
  e.currentMsg = 5;
  ASSERT_EQ(MSG_CloseArea(&e, "JAM", 1, 2), MSG_OK);
  const auto records = Records(path + ".jlr");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].userId, 2u);
  EXPECT_EQ(records[0].lastReadMsg, 5u);
}

std::string Owned(char* text) {
  std::string s = text != nullptr ? text : "";
  std::free(text);
  return s;
}

// A new JAM area made at its first open, filled and changed through the
// exported functions, and read back in a fresh session.
TEST(JamArea, StoredAndChangedMessagesReadBackInAFreshSession) {
  testing_support::TempDir dir;
  const std::string path = dir.file("new");
  UserSettings settings{};
  platform::CopyField(settings.ownAddresses[0], "2:5020/1");
  platform::CopyField(settings.defaultOrigin, "JAM test");
  const ComposeOptions options{0, 0, 1, 0};
  {
    testing_support::ScopedLibrary lib;
    ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
    AreaEntry e = MakeEntry(path, true);
    ASSERT_EQ(MSG_OpenArea(&e, "JAM", 0), MSG_OK);
    for (const char* subject : {"first", "second"}) {
      FtnMessage m{};
      std::string text = std::string("Text of the ") + subject + " one.\n";
      m.text = text.data();
      m.textLen = static_cast<std::int32_t>(text.size() + 1);
      MsgHeader h{};
      platform::CopyField(h.from, "Peer Sysop");
      platform::CopyField(h.to, "All");
      platform::CopyField(h.subject, subject);
      h.orig = NetAddr{2, 5020, 1, 0};
      ASSERT_EQ(MSG_AddMessage(&m, &h, &e, "JAM", &settings, &options), MSG_OK);
      Owned(m.ctrl);
    }
    ASSERT_EQ(Val(e.msgCount), 2u);
    FtnMessage m{};
    MsgHeader h{};
    ASSERT_EQ(MSG_ReadNum(&m, &h, &e, "JAM", 1), MSG_OK);
    e.currentMsg = 1;
    std::string changed = "Changed text.\n";
    Owned(m.text);
    m.text = changed.data();
    m.textLen = static_cast<std::int32_t>(changed.size() + 1);
    platform::CopyField(h.subject, "first, changed");
    ASSERT_EQ(MSG_ChangeMessage(&m, &h, &e, "JAM", &settings, &options),
              MSG_OK);
    m.text = nullptr;
    Owned(m.ctrl);
    ASSERT_EQ(MSG_CloseArea(&e, "JAM", 1, 0), MSG_OK);
  }
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  AreaEntry e = MakeEntry(path, true);
  ASSERT_EQ(MSG_OpenArea(&e, "JAM", 0), MSG_OK);
  ASSERT_EQ(Val(e.msgCount), 2u);
  EXPECT_EQ(Val(e.currentMsg), 1u);  // the saved lastread
  e.currentMsg = 0;
  const char* subjects[] = {"first, changed", "second"};
  const char* texts[] = {"Changed text.\n", "Text of the second one.\n"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    FtnMessage m{};
    MsgHeader h{};
    ASSERT_EQ(MSG_ReadNext(&m, &h, &e, "JAM"), MSG_OK);
    EXPECT_EQ(platform::FieldView(h.subject), subjects[i]);
    const std::string text = Owned(m.text);
    const std::string ctrl = Owned(m.ctrl);
    EXPECT_EQ(text.rfind(texts[i], 0), 0u) << text;
    EXPECT_NE(text.find(" * Origin: JAM test (2:5020/1)"), std::string::npos)
        << text;
    EXPECT_EQ(ctrl.rfind("\x01MSGID: 2:5020/1 ", 0), 0u) << ctrl;
    // The origin the reader recovers, and the stored one.
    EXPECT_TRUE(SameAddr(h.orig, NetAddr{2, 5020, 1, 0}));
  }
  EXPECT_EQ(MSG_CloseArea(&e, "JAM", 0, 0), MSG_OK);
}

// The Squish limits belong to another kind.
TEST(JamArea, KindSpecificFunctionsRefuseIt) {
  testing_support::TempDir dir;
  const std::string path =
      testing_support::CopyJamFixture("jam/small", dir.file("area"));
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  AreaEntry e = MakeEntry(path, true);
  ASSERT_EQ(MSG_OpenArea(&e, "JAM", 0), MSG_OK);
  SquishParams p{};
  EXPECT_EQ(MSG_ReadSquishParams(&p, &e, "JAM"), MSG_E_API);
  EXPECT_EQ(MSG_WriteSquishParams(&p, &e, "JAM"), MSG_E_API);
  EXPECT_EQ(MSG_CloseArea(&e, "JAM", 0, 0), MSG_OK);
}

}  // namespace
}  // namespace msgbase
