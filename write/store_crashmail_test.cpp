// Messages this library stores, handed to crashmail (a tosser written by
// others): netmail it exports with its addressing kludges as we wrote them,
// and echomail it exports into a packet that it tosses back into another
// area with the same text. Needs /usr/bin/crashmail (scripts/install-deps
// installs it) and fails without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api.h"
#include "platform/fields.h"
#include "read/reader.h"
#include "testing/library_environment.h"
#include "testing/msg_crashmail.h"
#include "testing/packed.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"
#include "write/store.h"

namespace writing {
namespace {

using testing_support::CrashmailRoot;
using testing_support::OpenedArea;
using testing_support::Val;

// This has to stand directly in a test body: a failed ASSERT_TRUE returns only from the function
// that contains it, so a helper function would end itself and let the test run on.
#define REQUIRE_CRASHMAIL()                                                 \
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath)) \
      << "crashmail is not installed (scripts/install-deps installs it)"

using Record = testing_support::TextRecord;

MsgHeader Header(const std::string& subject, NetAddr orig, NetAddr dest) {
  MsgHeader h{};
  platform::CopyField(h.from, "Anne Writer");
  platform::CopyField(h.to, "Bob Reader");
  platform::CopyField(h.subject, subject);
  h.orig = orig;
  h.dest = dest;
  // The date packs day 5, month 3 and year 44 counted from 1980, which is 5 March 2024.
  h.dateWritten = Stamp{static_cast<std::uint16_t>(5 | (3 << 5) | (44 << 9)),
                        static_cast<std::uint16_t>(22 | (7 << 5) | (13 << 11))};
  h.dateArrived = h.dateWritten;
  platform::CopyField(h.dateText, "05 Mar 24  13:07:22");
  h.attr = MSG_ATTR_LOCAL;
  return h;
}

// Copies every packet SCAN left to dir under names crashmail tosses.
void HandOver(const CrashmailRoot& from, const std::string& dir) {
  const auto packets = from.outboundPackets();
  // A failure here leaves HandOver only; the calling test goes on to toss.
  ASSERT_FALSE(packets.empty()) << from.logText();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    // Eight hex digits counted from 1 give 00000001.pkt, 00000002.pkt and so on, so no two packets
    // of one scan share a name.
    std::snprintf(name, sizeof name, "%08zx.pkt", i + 1);
    const std::string to = dir + "/" + name;
    std::filesystem::copy_file(packets[i], to);
    // copy_file carries the permission bits over, so a read-only packet would give a read-only
    // copy. The add option sets the owner's write bit and leaves the other bits as they are.
    std::filesystem::permissions(to, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

// The control lines of ctrl, without their ^A.
std::vector<std::string> KludgeLines(const std::string& ctrl) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A line runs from one ^A to the next, or to the end of ctrl for the last one. For "^AFMPT
  // 5^ATOPT 9" the marks are at 0 and 7, so the first line is the 7 - 0 - 1 = 6 characters "FMPT
  // 5". Anything before the first ^A is dropped.
  while ((at = ctrl.find('\x01', at)) != std::string::npos) {
    const std::size_t end = ctrl.find('\x01', at + 1);
    lines.push_back(ctrl.substr(
        at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    // Steps over the mark just handled; without it find would return the same position forever.
    at = at + 1;
  }
  return lines;
}

// Holds the text and control lines as own strings, so they stay valid after the record they came
// from is freed.
struct ReadMessage {
  MsgHeader header{};
  std::string text, ctrl;
};

std::vector<ReadMessage> ReadAll(const std::string& path, bool echo) {
  std::vector<ReadMessage> out;
  OpenedArea area("AREA", path, MSG_STORAGE_MSG, echo);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(area.openResult(), MSG_OK);
  for (std::uint32_t n = 1; n <= area.entry().msgCount; ++n) {
    FtnMessage m{};
    ReadMessage r;
    EXPECT_EQ(reading::ReadEntryMessage(m, r.header, area.entry(), n), MSG_OK);
    // Either pointer may be null, and a std::string must not be built from null. Both copies have
    // to be made before FreeRecord below.
    r.text = m.text != nullptr ? m.text : "";
    r.ctrl = m.ctrl != nullptr ? m.ctrl : "";
    testing_support::FreeRecord(m);
    out.push_back(r);
  }
  return out;
}

TEST(StoreCrashmail, NetmailIsExportedWithItsAddressingKludges) {
  REQUIRE_CRASHMAIL();
  testing_support::ScopedLibrary library;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir tmp;
  CrashmailRoot exporter(tmp.file("export"), true);
  CrashmailRoot importer(tmp.file("import"), false);
  UserSettings settings{};
  platform::CopyField(settings.ownAddresses[0], "2:5020/1.5");
  std::string msgid;
  {
    OpenedArea area("NETMAIL", exporter.netmail(), MSG_STORAGE_MSG, false);
    ASSERT_EQ(area.openResult(), MSG_OK);
    Record r("Hello Bob,\n\nacross zones, point to point.\n");
    MsgHeader h =
        Header("Inter-zone", NetAddr{2, 5020, 1, 5}, NetAddr{1, 634, 12, 9});
    ASSERT_EQ(
        MSG_AddMessage(&r.m, &h, area.list(), "NETMAIL", &settings, nullptr),
        MSG_OK);
    // The store leaves the identifier it made in the record's slot. It is copied out because r
    // ends with this block, while the imported message is checked against it further down.
    msgid = platform::FieldView(r.m.kludges.msgid);
  }
  ASSERT_EQ(exporter.scan(), 0) << exporter.logText();
  HandOver(exporter, importer.newDir());
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();

  const auto got = ReadAll(importer.netmail(), false);
  ASSERT_EQ(got.size(), 1u) << importer.logText();
  const ReadMessage& m = got[0];
  const std::vector<std::string> lines = KludgeLines(m.ctrl);
  // INTL names the destination first and then the origin, both without points; the points travel
  // apart, 5 in FMPT and 9 in TOPT. Whole lines are searched for, so their order in ctrl does not
  // matter.
  for (const std::string& line : std::vector<std::string>{
           "INTL 1:634/12 2:5020/1", "FMPT 5", "TOPT 9", "MSGID: " + msgid}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << " in " << m.ctrl;
  }
  const NetAddr o = m.header.orig, d = m.header.dest;
  EXPECT_EQ(Val(o.zone), 2u);
  EXPECT_EQ(Val(o.point), 5u);
  // The library was opened with an address in zone 2, so falling back on that zone would not pass
  // this check.
  EXPECT_EQ(Val(d.zone), 1u);
  EXPECT_EQ(Val(d.point), 9u);
  EXPECT_EQ(platform::FieldView(m.header.subject), "Inter-zone");
  // The text as stored, up to the line end that now starts the Via block.
  EXPECT_EQ(m.text, "Hello Bob,\n\nacross zones, point to point.\n");
}

TEST(StoreCrashmail, EchomailIsExportedAndTossedBackWithTheSameText) {
  REQUIRE_CRASHMAIL();
  testing_support::ScopedLibrary library;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir tmp;
  CrashmailRoot exporter(tmp.file("export"), true);
  CrashmailRoot importer(tmp.file("import"), false);
  UserSettings settings{};
  platform::CopyField(settings.defaultOrigin, "Our board");
  std::string stored;
  {
    OpenedArea area("PEER.TEST", exporter.echo(), MSG_STORAGE_MSG, true);
    ASSERT_EQ(area.openResult(), MSG_OK);
    Record r("Hello all,\n\n\tan echo message.\n");
    MsgHeader h =
        Header("Echo test", NetAddr{2, 5020, 1, 0}, NetAddr{2, 5020, 1, 0});
    platform::CopyField(h.to, "All");
    ASSERT_EQ(
        MSG_AddMessage(&r.m, &h, area.list(), "PEER.TEST", &settings, nullptr),
        MSG_OK);
    FtnMessage m{};
    MsgHeader back{};
    ASSERT_EQ(reading::ReadEntryMessage(m, back, area.entry(), 1), MSG_OK);
    // Read back before the export, so that the tossed copy is compared with what the base held and
    // not with the text as typed.
    stored = m.text;
    testing_support::FreeRecord(m);
  }
  // The tab has become a blank, and an empty line parts the text from the tear and origin lines.
  EXPECT_EQ(stored,
            "Hello all,\n\n an echo message.\n\n--- Tarnwhistle 0.87wb\n"
            " * Origin: Our board (2:5020/1)\n");
  ASSERT_EQ(exporter.scan(), 0) << exporter.logText();
  HandOver(exporter, importer.newDir());
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();

  const auto got = ReadAll(importer.echo(), true);
  ASSERT_EQ(got.size(), 1u) << importer.logText();
  // The same text; its last line end now starts the SEEN-BY block.
  EXPECT_EQ(got[0].text + "\n", stored);
  EXPECT_EQ(platform::FieldView(got[0].header.subject), "Echo test");
  // Only the address part can be foretold; the serial after the blank is made during the store.
  EXPECT_NE(got[0].ctrl.find("\x01MSGID: 2:5020/1 "), std::string::npos)
      << got[0].ctrl;
}

}  // namespace
}  // namespace writing
