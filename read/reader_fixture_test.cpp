// Reads every fixture base (written by independent FTN software) from the
// first message to the last through the exported functions, and compares
// each message with what its dump implies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/address.h"
#include "ftnmsg.h"
#include "platform/fields.h"
#include "testing/fixture_dump.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace reading {
namespace {

using testing_support::Val;

using testing_support::DumpMessage;
using testing_support::UpToNul;

struct Expected {
  std::string text, ctrl, seenBy;
  bool hasSeenBy = false;
};

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// What a reader shows of a stored message, worked out line by line from
// the dump (the library walks bytes; this takes whole lines).
Expected Expect(const DumpMessage& d, bool echo) {
  // The stored text and control information end at their first NUL.
  const std::string text = UpToNul(d.text);
  // Stored line ends are CRs (a LF after one belongs to it); tabs and
  // other LFs show as blanks. The fixtures' charsets (none, CP866) have a
  // character at 0x8D, so it stays.
  std::string stored;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' && i > 0 && text[i - 1] == '\r') continue;
    stored += (c == '\t' || c == '\n') ? ' ' : c;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t cr; (cr = stored.find('\r', start)) != std::string::npos;
       start = cr + 1)
    lines.push_back(stored.substr(start, cr - start));
  const bool lastEnded = start == stored.size();
  if (!lastEnded) lines.push_back(stored.substr(start));

  // The block starts at a line (never the first) with its mark; in echo
  // areas at the first SEEN-BY line from the first origin line on.
  std::size_t from = 1;
  if (echo) {
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (StartsWith(lines[i], " * Origin: ")) {
        from = i;
        break;
      }
  }
  std::size_t cut = lines.size();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (StartsWith(lines[i], echo ? "SEEN-BY: " : "\x01Via ")) {
      cut = i;
      break;
    }

  Expected e;
  e.ctrl = UpToNul(d.ctrl);
  for (std::size_t i = 0; i < cut; ++i) {
    const bool ended = i + 1 < cut || (cut == lines.size() && lastEnded);
    if (StartsWith(lines[i], "\x01"))
      e.ctrl += lines[i];
    else
      e.text += lines[i] + (ended ? "\n" : "");
  }
  e.hasSeenBy = cut < lines.size();
  for (std::size_t i = cut; i < lines.size(); ++i)
    e.seenBy += lines[i] + (i + 1 < lines.size() || lastEnded ? "\n" : "");
  return e;
}

struct Record {
  FtnMessage m{};
  ~Record() { testing_support::FreeRecord(m); }
};

struct FixtureCase {
  const char* name;     // test name
  const char* fixture;  // under testdata/fixtures
  std::uint16_t storageType;
  bool echo;
};

class ReaderFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(ReaderFixtures, EveryMessageReadsAsItsDumpImplies) {
  const FixtureCase& c = GetParam();
  const std::vector<DumpMessage> dump =
      testing_support::ParseFixtureDump(
          testing_support::FixturePath(std::string(c.fixture) + ".expect.txt"))
          .messages;
  ASSERT_FALSE(dump.empty());

  testing_support::TempDir dir;
  std::string path = dir.file("area");
  if (c.storageType == MSG_STORAGE_SQUISH) {
    testing_support::CopySquishFixture(c.fixture, path);
  } else if (c.storageType == MSG_STORAGE_JAM) {
    testing_support::CopyJamFixture(c.fixture, path);
    // Read from the first message on, whatever position a user kept.
    std::remove((path + ".jlr").c_str());
  } else
    testing_support::CopyFixture(c.fixture, path);

  testing_support::ScopedLibrary lib;
  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  testing_support::OpenedArea area("FIXTURE", path, c.storageType, c.echo);
  ASSERT_EQ(area.openResult(), MSG_OK);
  AreaEntry& entry = area.entry();
  ASSERT_EQ(Val(entry.msgCount), dump.size());
  ASSERT_EQ(Val(entry.currentMsg), 0u);  // the copies have no lastread files

  Record r;
  FtnMessage& m = r.m;
  MsgHeader h{};
  std::size_t read = 0;
  for (const DumpMessage& d : dump) {
    SCOPED_TRACE(d.number);
    ASSERT_EQ(MSG_ReadNext(&m, &h, &entry, "FIXTURE"), MSG_OK);
    ASSERT_EQ(Val(entry.currentMsg), d.number);
    ++read;
    const Expected e = Expect(d, c.echo);
    ASSERT_NE(Val(m.text), nullptr);
    ASSERT_NE(Val(m.ctrl), nullptr);
    EXPECT_EQ(std::string(m.text), e.text);
    EXPECT_EQ(Val(m.textLen), static_cast<std::int32_t>(e.text.size() + 1));
    EXPECT_EQ(std::string(m.ctrl), e.ctrl);
    EXPECT_EQ(Val(m.ctrlLen), static_cast<std::int32_t>(e.ctrl.size() + 1));
    ASSERT_EQ(m.seenBy != nullptr, e.hasSeenBy);
    if (e.hasSeenBy) {
      EXPECT_EQ(std::string(m.seenBy), e.seenBy);
      EXPECT_EQ(Val(m.seenByLen),
                static_cast<std::int32_t>(e.seenBy.size() + 1));
    }
    EXPECT_EQ(std::string(platform::FieldView(h.subject)), d.subject);

    const NetAddr o = h.orig;
    if (c.echo) {
      // Every fixture message has a MSGID whose address has a zone.
      const std::size_t at = e.ctrl.find("MSGID: ");
      ASSERT_NE(at, std::string::npos);
      NetAddr msgid{};
      core::ParseNetAddr(e.ctrl.c_str() + at + 7, &msgid, nullptr);
      ASSERT_NE(Val(msgid.zone), 0);
      EXPECT_EQ(Val(o.zone), Val(msgid.zone));
      EXPECT_EQ(Val(o.net), Val(msgid.net));
      EXPECT_EQ(Val(o.node), Val(msgid.node));
      EXPECT_EQ(Val(o.point), Val(msgid.point));
    } else if (c.storageType != MSG_STORAGE_MSG) {
      // Squish and JAM keep the whole origin with the header: as dumped.
      EXPECT_EQ(Val(o.zone), Val(d.orig.zone));
      EXPECT_EQ(Val(o.net), Val(d.orig.net));
      EXPECT_EQ(Val(o.node), Val(d.orig.node));
      EXPECT_EQ(Val(o.point), Val(d.orig.point));
    }
  }
  EXPECT_EQ(read, dump.size());
  EXPECT_EQ(MSG_ReadNext(&m, &h, &entry, "FIXTURE"), MSG_E_NO_NEXT);
}

// The Squish fixtures hold echomail though they were dumped as non-echo
// areas: read both ways, the block is cut and the origin recovered only
// as echo areas.
INSTANTIATE_TEST_SUITE_P(
    Bases, ReaderFixtures,
    testing::Values(
        FixtureCase{"SquishSmallEcho", "squish/small", MSG_STORAGE_SQUISH,
                    true},
        FixtureCase{"SquishSmall", "squish/small", MSG_STORAGE_SQUISH, false},
        FixtureCase{"SquishReuseEcho", "squish/reuse", MSG_STORAGE_SQUISH,
                    true},
        FixtureCase{"SquishReuse", "squish/reuse", MSG_STORAGE_SQUISH, false},
        FixtureCase{"SquishLargeEcho", "squish/large", MSG_STORAGE_SQUISH,
                    true},
        FixtureCase{"SquishLarge", "squish/large", MSG_STORAGE_SQUISH, false},
        FixtureCase{"MsgEcho", "msg/echo", MSG_STORAGE_MSG, true},
        FixtureCase{"MsgNetmail", "msg/netmail", MSG_STORAGE_MSG, false},
        FixtureCase{"MsgNetmailTossed", "msg/netmail-tossed", MSG_STORAGE_MSG,
                    false},
        FixtureCase{"MsgLarge", "msg/large", MSG_STORAGE_MSG, false},
        FixtureCase{"CrashmailBefore", "crashmail-export/before",
                    MSG_STORAGE_MSG, false},
        FixtureCase{"CrashmailAfter", "crashmail-export/after", MSG_STORAGE_MSG,
                    false},
        FixtureCase{"JamSmall", "jam/small", MSG_STORAGE_JAM, true},
        FixtureCase{"JamMoved", "jam/moved", MSG_STORAGE_JAM, true},
        FixtureCase{"JamNetmail", "jam/netmail", MSG_STORAGE_JAM, false},
        FixtureCase{"JamTossed", "jam/tossed", MSG_STORAGE_JAM, true},
        FixtureCase{"JamLarge", "jam/large", MSG_STORAGE_JAM, true}),
    [](const testing::TestParamInfo<FixtureCase>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace reading
