// crashmail, a JAM tosser written by others, filling a JAM area that our
// reader then reads: every message with its text, kludges, SEEN-BY and PATH,
// as in the fixture crashmail tossed from the same packet (whose reading
// the fixture tests hold against its dump). Needs /usr/bin/crashmail
// (scripts/install-deps installs it) and fails without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ftnmsg.h"
#include "platform/fields.h"
#include "testing/jam_layout.h"
#include "testing/library_environment.h"
#include "testing/msg_crashmail.h"
#include "testing/packed.h"
#include "testing/read_support.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::Val;

struct Read {
  FtnMessage m{};
  MsgHeader h{};
  ~Read() { testing_support::FreeRecord(m); }
};

TEST(JamCrashmail, TossedEchomailReadsWithTextKludgesSeenByAndPath) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  testing_support::TempDir tmp;
  testing_support::CrashmailRoot peer(
      tmp.path(), false,
      testing_support::FixturePath("jam/crashmail-jam.prefs.in"));
  const std::string packet = peer.newDir() + "/00000001.pkt";
  std::filesystem::copy_file(
      testing_support::FixturePath("jam/tossed.input.pkt"), packet);
  std::filesystem::permissions(packet, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(peer.toss(peer.newDir()), 0) << peer.logText();
  const std::string base = peer.echo() + "/area";
  ASSERT_TRUE(testing_support::FileExists(base + ".jhr")) << peer.logText();

  testing_support::TempDir dir;
  const std::string fixture =
      testing_support::CopyJamFixture("jam/tossed", dir.file("fixture"));
  testing_support::ScopedLibrary lib;
  ASSERT_EQ(MSG_OpenApi("2:5020/1"), MSG_OK);
  testing_support::OpenedArea tossed("TOSSED", base, MSG_STORAGE_JAM, true);
  testing_support::OpenedArea expected("FIXTURE", fixture, MSG_STORAGE_JAM,
                                       true);
  ASSERT_EQ(tossed.openResult(), MSG_OK);
  ASSERT_EQ(expected.openResult(), MSG_OK);
  ASSERT_EQ(Val(tossed.entry().msgCount), 6u) << peer.logText();
  ASSERT_EQ(Val(expected.entry().msgCount), 6u);
  for (std::uint32_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    Read got, want;
    ASSERT_EQ(MSG_ReadNext(&got.m, &got.h, tossed.list(), "TOSSED"), MSG_OK);
    ASSERT_EQ(MSG_ReadNext(&want.m, &want.h, expected.list(), "FIXTURE"),
              MSG_OK);
    EXPECT_STREQ(got.m.text, want.m.text);
    EXPECT_STREQ(got.m.ctrl, want.m.ctrl);
    ASSERT_NE(Val(got.m.seenBy), nullptr);
    ASSERT_NE(Val(want.m.seenBy), nullptr);
    EXPECT_STREQ(got.m.seenBy, want.m.seenBy);
    // What every tossed echomail carries.
    EXPECT_NE(std::strstr(got.m.ctrl, "\x01MSGID: "), nullptr);
    EXPECT_EQ(std::string(got.m.seenBy).rfind("SEEN-BY: ", 0), 0u);
    EXPECT_NE(std::strstr(got.m.seenBy, "\n\x01PATH: "), nullptr);
    EXPECT_NE(std::strstr(got.m.text, " * Origin: "), nullptr);
    // The header too, but for the time of tossing.
    MsgHeader a = got.h, b = want.h;
    a.dateArrived = b.dateArrived = Stamp{0, 0};
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
}

// A message we add to a base crashmail made goes where the next number
// says, and crashmail's messages read on unchanged.
TEST(JamCrashmail, MessageAddedToATossedBase) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath));
  testing_support::TempDir tmp;
  testing_support::CrashmailRoot peer(
      tmp.path(), false,
      testing_support::FixturePath("jam/crashmail-jam.prefs.in"));
  const std::string packet = peer.newDir() + "/00000001.pkt";
  std::filesystem::copy_file(
      testing_support::FixturePath("jam/tossed.input.pkt"), packet);
  ASSERT_EQ(peer.toss(peer.newDir()), 0) << peer.logText();
  const std::string base = peer.echo() + "/area";
  auto area = testing_support::OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  std::vector<testing_support::Stored> before(6);
  for (std::uint32_t n = 1; n <= 6; ++n)
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &before[n - 1]));
  ASSERT_TRUE(
      testing_support::AddMessage(*area, testing_support::MakeSample(7)));
  area = testing_support::OpenJamBase(base, false, nullptr, true);
  ASSERT_EQ(area->messageCount(), 7u);
  EXPECT_EQ(area->msgnToUid(7), 7u);
  for (std::uint32_t n = 1; n <= 6; ++n) {
    testing_support::Stored again;
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &again));
    EXPECT_EQ(again.text, before[n - 1].text);
    EXPECT_EQ(again.ctrl, before[n - 1].ctrl);
  }
  // crashmail's base header counted its six changes; ours is the seventh.
  EXPECT_EQ(testing_support::ReadJamLayout(base).header.activeMsgs, 7u);
}

}  // namespace
}  // namespace msgbase
