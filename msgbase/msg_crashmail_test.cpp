// crashmail, a *.MSG tosser written by others, and our engine on the same
// directories: what it tosses we read exactly, and netmail we write it
// exports, and its export tossed again reads back as we wrote it. These
// tests need /usr/bin/crashmail (scripts/install-deps installs it) and fail
// without it.
#include "testing/msg_crashmail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "msgbase/msg_engine.h"
#include "platform/fields.h"
#include "testing/failing_area.h"
#include "testing/fixture_dump.h"
#include "testing/msg_dump.h"
#include "testing/packed.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::Val;

using testing_support::CrashmailRoot;
using testing_support::FixedClock;
using testing_support::ReadBack;
using testing_support::ReadWhole;
using testing_support::TempDir;

constexpr std::uint16_t kZone = 2;  // crashmail's DEFAULTZONE

// Missing crashmail fails the test: these round trips are required.
#define REQUIRE_CRASHMAIL()                                                 \
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath)) \
      << "crashmail is not installed (scripts/install-deps installs it)"

// crashmail tosses only packets named by eight hex digits.
std::string PacketName(std::size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "%08zx.pkt", i);
  return name;
}

void CopyPacket(const std::string& from, const std::string& toDir,
                std::size_t i) {
  const std::string to = toDir + "/" + PacketName(i);
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

std::unique_ptr<Area> OpenArea(const std::string& dir, bool echo,
                               FixedClock& clock) {
  return OpenMsgArea(platform::RealFileSystem(), clock, dir, false, echo,
                     kZone);
}

TEST(MsgCrashmail, TossedEchomailReadsBackExactly) {
  REQUIRE_CRASHMAIL();
  TempDir tmp;
  CrashmailRoot peer(tmp.path(), false);
  // One packet written for the fixtures, then one written by crashwrite.
  CopyPacket(testing_support::FixturePath("msg/echo.input1.pkt"), peer.newDir(),
             1);
  ASSERT_EQ(peer.toss(peer.newDir()), 0) << peer.logText();
  CopyPacket(testing_support::FixturePath("msg/echo.input2.pkt"), peer.newDir(),
             2);
  ASSERT_EQ(peer.toss(peer.newDir()), 0) << peer.logText();

  FixedClock clock;
  auto area = OpenArea(peer.echo(), true, clock);
  ASSERT_NE(area, nullptr);
  const auto dump = testing_support::ParseFixtureDump(
      testing_support::FixturePath("msg/echo.expect.txt"));
  EXPECT_EQ(area->messageCount(), dump.numMsg) << peer.logText();
  testing_support::ExpectAreaMatchesDump(*area, dump);
}

TEST(MsgCrashmail, TossedNetmailReadsBackExactly) {
  REQUIRE_CRASHMAIL();
  TempDir tmp;
  CrashmailRoot peer(tmp.path(), false);
  CopyPacket(testing_support::FixturePath("msg/netmail-tossed.input.pkt"),
             peer.newDir(), 1);
  ASSERT_EQ(peer.toss(peer.newDir()), 0) << peer.logText();

  FixedClock clock;
  auto area = OpenArea(peer.netmail(), false, clock);
  ASSERT_NE(area, nullptr);
  const auto dump = testing_support::ParseFixtureDump(
      testing_support::FixturePath("msg/netmail-tossed.expect.txt"));
  EXPECT_EQ(area->messageCount(), dump.numMsg) << peer.logText();
  // Zones and points come from INTL/FMPT/TOPT; the words crashmail puts
  // where the stamps belong are not dates and read as the date text.
  testing_support::ExpectAreaMatchesDump(*area, dump);
}

TEST(MsgCrashmail, NetmailWeWriteIsExportedAndTossedBackIntact) {
  REQUIRE_CRASHMAIL();
  TempDir tmp;
  CrashmailRoot exporter(tmp.file("export"), true);
  CrashmailRoot importer(tmp.file("import"), false);
  FixedClock clock;

  const std::uint32_t kLocal = MSG_ATTR_LOCAL | MSG_ATTR_PRIVATE;
  {
    auto area = OpenArea(exporter.netmail(), false, clock);
    ASSERT_NE(area, nullptr);
    auto add = [&](const char* subject, NetAddr orig, NetAddr dest,
                   std::uint32_t attr, const std::string& text,
                   const std::string& ctrl) {
      ASSERT_EQ(testing_support::CreateMessage(
                    *area,
                    testing_support::MakeHeader("Ann Writer", "Bob Reader",
                                                subject, orig, dest, attr),
                    text, ctrl),
                kStatusOk);
    };
    add("Same zone", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5030, 7, 0}, kLocal,
        "Hello Bob,\r\rfirst netmail.\r",
        "\x01MSGID: 2:5020/1 00000001\x01PID: ftnmsg");
    add("From a point to a point", NetAddr{2, 5020, 1, 5},
        NetAddr{2, 5030, 7, 9}, kLocal, "Points on both sides.\r",
        "\x01MSGID: 2:5020/1.5 00000002");
    add("Another zone", NetAddr{2, 5020, 1, 0}, NetAddr{3, 634, 12, 0},
        kLocal | MSG_ATTR_CRASH, "Inter-zone.\r",
        "\x01MSGID: 2:5020/1 00000003");
    // Sent already: crashmail must leave it alone.
    add("Already sent", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5030, 7, 0},
        kLocal | MSG_ATTR_SENT, "Sent.\r", "");
  }
  // What we wrote, as our engine reads it (with the kludge lines it added).
  std::vector<ReadBack> ours;
  {
    auto area = OpenArea(exporter.netmail(), false, clock);
    for (std::uint32_t n = 2; n <= 4; ++n) ours.push_back(ReadWhole(*area, n));
  }

  ASSERT_EQ(exporter.scan(), 0) << exporter.logText();
  {
    // crashmail marks what it exported as Sent, in place; the rest of what
    // we read is unchanged (it also writes zone words where the stamps
    // are, which read as the date text, the same date).
    auto area = OpenArea(exporter.netmail(), false, clock);
    for (std::uint32_t n = 2; n <= 4; ++n) {
      SCOPED_TRACE(n);
      const ReadBack r = ReadWhole(*area, n);
      const ReadBack& w = ours[n - 2];
      EXPECT_EQ(Val(r.header.attr), Val(w.header.attr) | MSG_ATTR_SENT);
      MsgHeader h = r.header;
      h.attr = w.header.attr;
      EXPECT_EQ(std::memcmp(&h, &w.header, sizeof h), 0);
      EXPECT_EQ(r.text, w.text);
      EXPECT_EQ(r.ctrl, w.ctrl);
    }
  }
  const auto packets = exporter.outboundPackets();
  ASSERT_FALSE(packets.empty()) << exporter.logText();
  for (std::size_t i = 0; i < packets.size(); ++i)
    CopyPacket(packets[i], importer.newDir(), i);
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();

  auto area = OpenArea(importer.netmail(), false, clock);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 3u) << importer.logText();
  for (std::uint32_t n = 2; n <= 4; ++n) {
    const ReadBack r = ReadWhole(*area, n);
    ASSERT_TRUE(r.opened);
    const ReadBack* w = nullptr;
    for (const auto& o : ours)
      if (platform::FieldView(o.header.subject) ==
          platform::FieldView(r.header.subject))
        w = &o;
    ASSERT_NE(w, nullptr) << r.header.subject;
    SCOPED_TRACE(w->header.subject);
    // Everything of the header as we wrote it: names, subject, 4D
    // addresses, date text and stamps, links. Packets carry no Local bit,
    // and crashmail sets Sent on what it imports.
    EXPECT_EQ(Val(r.header.attr),
              (Val(w->header.attr) & ~MSG_ATTR_LOCAL) | MSG_ATTR_SENT);
    MsgHeader h = r.header;
    h.attr = w->header.attr;
    EXPECT_EQ(std::memcmp(&h, &w->header, sizeof h), 0);
    const NetAddr o = r.header.orig, d = r.header.dest;
    const NetAddr wo = w->header.orig, wd = w->header.dest;
    EXPECT_EQ(Val(o.zone), Val(wo.zone));
    EXPECT_EQ(Val(o.point), Val(wo.point));
    EXPECT_EQ(Val(d.zone), Val(wd.zone));
    EXPECT_EQ(Val(d.point), Val(wd.point));
    EXPECT_EQ(r.ctrl, w->ctrl);
    // The text, with the Via line the exporting system appended.
    const std::string body = w->text.substr(0, w->text.size() - 1);
    ASSERT_EQ(r.text.substr(0, body.size()), body);
    const std::string via = r.text.substr(body.size());
    EXPECT_EQ(via.rfind("\x01Via 2:5020/1 @", 0), 0u) << via;
    EXPECT_EQ(via.find('\r'), via.size() - 2) << via;
    EXPECT_EQ(via.back(), '\0');
  }
}

}  // namespace
}  // namespace msgbase
