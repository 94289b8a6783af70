// A *.MSG netmail area renumbered by us, then scanned by crashmail, a
// tosser written by others: it finds the same messages under the same
// numbers in the same order as our reader, and the user's LASTREAD record
// still names the message it named. Needs /usr/bin/crashmail
// (scripts/install-deps installs it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/areas.h"
#include "core/numbers.h"
#include "ftnmsg.h"
#include "ops/renumber.h"
#include "platform/fields.h"
#include "read/header_access.h"
#include "read/reader.h"
#include "testing/library_environment.h"
#include "testing/msg_crashmail.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace ops {
namespace {

using testing_support::Val;

// (file number, sender) of every message, in the order given.
using Seen = std::vector<std::pair<std::uint32_t, std::string>>;

TEST(RenumberCrashmail, TosserAndReaderSeeTheSameMessagesInTheSameOrder) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  testing_support::TempDir tmp;
  testing_support::CrashmailRoot peer(tmp.path(), true);
  const std::string area = peer.netmail();

  // Seven local netmails in 2..8; killing three leaves 2, 4, 5, 8.
  const char* const senders[] = {"Ann", "Bob", "Cid", "Dan",
                                 "Eve", "Fay", "Gus"};
  std::vector<testing_support::StoredMessage> messages;
  for (const char* from : senders) {
    auto m = testing_support::MakeStored(from, std::string("From ") + from, "",
                                         "Hello.\r");
    m.header.attr = MSG_ATTR_LOCAL;
    m.header.orig = NetAddr{2, 5020, 1, 0};
    m.header.dest = NetAddr{2, 5030, 7, 0};
    messages.push_back(m);
  }
  ASSERT_TRUE(
      testing_support::StoreMessages(area, msgbase::kTypeMsg, messages));
  for (std::uint32_t n : {3u, 6u, 7u})
    ASSERT_TRUE(testing_support::KillStoredMessage(area, msgbase::kTypeMsg, n));
  // User 0 was at file 5 (Dan).
  testing_support::WriteFileBytes(area + "/LASTREAD", {5, 0, 8, 0});

  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  AreaEntry entry{};
  platform::CopyField(entry.tag, "NETMAIL");
  platform::CopyField(entry.path, area);
  entry.storageType = MSG_STORAGE_MSG;
  ASSERT_EQ(RenumberArea(&entry, "NETMAIL", nullptr, 0), MSG_OK);

  // Our reader, from the user's position on.
  ASSERT_EQ(core::OpenArea(&entry, "NETMAIL", 0), MSG_OK);
  ASSERT_EQ(Val(entry.msgCount), 4u);
  EXPECT_EQ(Val(entry.currentMsg), 3u);
  Seen ours;
  for (std::uint32_t i = 1; i <= entry.msgCount; ++i) {
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryHeader(h, entry, i), MSG_OK);
    ours.emplace_back(core::EntryMsgnToUid(entry, i),
                      std::string(platform::FieldView(h.from)));
  }
  EXPECT_EQ(ours, (Seen{{2, "Ann"}, {3, "Cid"}, {4, "Dan"}, {5, "Gus"}}));
  MsgHeader current{};
  FtnMessage record{};
  ASSERT_EQ(reading::ReadAct(&record, &current, &entry, "NETMAIL"), MSG_OK);
  testing_support::FreeRecord(record);
  EXPECT_EQ(std::string(platform::FieldView(current.from)), "Dan");
  ASSERT_EQ(core::CloseArea(&entry, "NETMAIL", 0, 0), MSG_OK);

  // crashmail scans the area and exports every message; tossed into a
  // second system, they arrive in the order crashmail found them.
  ASSERT_EQ(peer.scan(), 0) << peer.logText();
  const auto packets = peer.outboundPackets();
  ASSERT_EQ(packets.size(), 1u) << peer.logText();
  testing_support::CrashmailRoot importer(tmp.file("import"), false);
  const std::string packet = importer.newDir() + "/00000001.pkt";
  std::filesystem::copy_file(packets[0], packet);
  std::filesystem::permissions(packet, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();
  AreaEntry imported{};
  platform::CopyField(imported.tag, "IMPORTED");
  platform::CopyField(imported.path, importer.netmail());
  imported.storageType = MSG_STORAGE_MSG;
  ASSERT_EQ(core::OpenArea(&imported, "IMPORTED", 0), MSG_OK);
  std::vector<std::string> theirs;
  for (std::uint32_t i = 1; i <= imported.msgCount; ++i) {
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryHeader(h, imported, i), MSG_OK);
    theirs.emplace_back(platform::FieldView(h.from));
  }
  ASSERT_EQ(core::CloseArea(&imported, "IMPORTED", 0, 0), MSG_OK);
  EXPECT_EQ(theirs, (std::vector<std::string>{"Ann", "Cid", "Dan", "Gus"}))
      << peer.logText() << importer.logText();
  // And it marked them sent in the files we renamed.
  ASSERT_EQ(core::OpenArea(&entry, "NETMAIL", 0), MSG_OK);
  for (std::uint32_t i = 1; i <= entry.msgCount; ++i) {
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryHeader(h, entry, i), MSG_OK);
    EXPECT_NE(Val(h.attr) & MSG_ATTR_SENT, 0u) << i;
  }
  EXPECT_EQ(Val(entry.currentMsg), 3u);
  ASSERT_EQ(core::CloseArea(&entry, "NETMAIL", 0, 0), MSG_OK);
}

// crashmail keeps its high-water mark (the highest message it exported) in
// 1.MSG and exports only messages above it. Renumbering must carry the mark
// over, or the messages that moved below the old mark would never leave.
TEST(RenumberCrashmail, HighWaterMarkFollowsSoNewMessagesAreStillExported) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  testing_support::TempDir tmp;
  testing_support::CrashmailRoot peer(tmp.path(), true);
  {
    std::ofstream prefs(peer.root() + "/crashmail.prefs", std::ios::app);
    prefs << "MSG_HIGHWATER\n";
  }
  const std::string packet = peer.newDir() + "/00000001.pkt";
  std::filesystem::copy_file(
      testing_support::FixturePath("msg/echo.input1.pkt"), packet);
  std::filesystem::permissions(packet, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // Six echomails tossed into 2..7; the scan notes 7 in 1.MSG.
  ASSERT_EQ(peer.toss(peer.newDir()), 0) << peer.logText();
  ASSERT_EQ(peer.scan(), 0) << peer.logText();
  ASSERT_TRUE(testing_support::FileExists(peer.echo() + "/1.msg"))
      << peer.logText();

  testing_support::ScopedLibrary lib;
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  AreaEntry entry{};
  platform::CopyField(entry.tag, "PEER.TEST");
  platform::CopyField(entry.path, peer.echo());
  entry.storageType = MSG_STORAGE_MSG;
  entry.areaFlags = echoArea;
  ASSERT_EQ(core::OpenArea(&entry, "PEER.TEST", 0), MSG_OK);
  MsgHeader mark{};
  ASSERT_EQ(reading::ReadEntryHeader(mark, entry, 1), MSG_OK);
  ASSERT_EQ(Val(mark.replyTo), 7u);
  // Two messages of ours (8 and 9) to export; three tossed ones go, 7, the
  // one the mark names, among them.
  for (const char* subject : {"ours one", "ours two"}) {
    FtnMessage m{};
    MsgHeader h{};
    std::int32_t cursor = 0;
    ASSERT_EQ(MSG_NewMessage(&m, &h, &entry, "PEER.TEST", "Our Self",
                             "2:5020/1", &cursor),
              MSG_OK);
    platform::CopyField(h.to, "All");
    platform::CopyField(h.subject, subject);
    std::free(m.text);
    m.text = static_cast<char*>(std::malloc(16));
    std::strcpy(m.text, "Local text.\n");
    m.textLen = static_cast<std::int32_t>(std::strlen(m.text) + 1);
    ASSERT_EQ(MSG_AddMessage(&m, &h, &entry, "PEER.TEST", nullptr, nullptr),
              MSG_OK);
    testing_support::FreeRecord(m);
  }
  for (std::uint32_t position : {3u, 4u, 5u}) {  // files 3, 5, 7
    FtnMessage m{};
    MsgHeader h{};
    ASSERT_EQ(MSG_KillMessage(&m, &h, &entry, "PEER.TEST", position), MSG_OK);
    testing_support::FreeRecord(m);
  }
  ASSERT_EQ(RenumberArea(&entry, "PEER.TEST", nullptr, 0), MSG_OK);
  EXPECT_EQ(std::vector<std::uint32_t>(entry.msgNumbers,
                                       entry.msgNumbers + entry.msgCount),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  // Everything up to the old 7 was exported: that is 2, 4 and 6, now 2, 3
  // and 4. Ours are 5 and 6, above the mark.
  ASSERT_EQ(reading::ReadEntryHeader(mark, entry, 1), MSG_OK);
  EXPECT_EQ(Val(mark.replyTo), 4u);
  ASSERT_EQ(core::CloseArea(&entry, "PEER.TEST", 0, 0), MSG_OK);

  ASSERT_EQ(peer.scan(), 0) << peer.logText();
  EXPECT_NE(peer.logText().find("2 messages exported"), std::string::npos)
      << peer.logText();
}

}  // namespace
}  // namespace ops
