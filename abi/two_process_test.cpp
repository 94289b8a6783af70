// Two processes on the same Squish base and the same *.MSG netmail area at
// once, both storing, reading and (one of them) killing its own messages
// through the exported functions, while crashmail (a tosser written by
// others) tosses packets into the same *.MSG area: afterwards every message
// that was stored and not killed is there exactly once, every killed one
// is gone, and every tossed one arrived. Needs /usr/bin/crashmail
// (scripts/install-deps installs it).
//
// The tosser picks its next number from a listing and then creates that
// file truncating whatever has the name by then: a message one of ours
// linked to that number in between is overwritten by the tosser, not lost
// by us. The workers report the number each of their *.MSG messages got,
// so the check can tell such a message from one we lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/api.h"
#include "ftnmsg.h"
#include "msgbase/msg_format.h"
#include "msgbase/msgbase.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "testing/base_snapshot.h"
#include "testing/msg_crashmail.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::CrashmailRoot;

constexpr int kIterations = 50;
constexpr int kPackets = 8;

std::string Body(const std::string& id) { return "body of " + id; }

std::int32_t Add(AreaEntry& entry, const std::string& id) {
  FtnMessage m{};
  const std::string text = Body(id) + "\n";
  m.text = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(m.text, text.c_str(), text.size() + 1);
  m.textLen = static_cast<std::int32_t>(text.size() + 1);
  MsgHeader h{};
  platform::CopyField(h.from, "Process");
  platform::CopyField(h.to, "Sysop");
  platform::CopyField(h.subject, "id " + id);
  h.orig = NetAddr{2, 5020, 1, 0};
  h.dest = NetAddr{2, 5020, 1, 0};
  const std::int32_t rc =
      MSG_AddMessage(&m, &h, &entry, entry.tag, nullptr, nullptr);
  testing_support::FreeRecord(m);
  return rc;
}

// Reads the message at position n: MSG_OK, or MSG_E_READ where another
// process killed it since this one last counted.
std::int32_t ReadAt(AreaEntry& entry, std::uint32_t n) {
  FtnMessage m{};
  MsgHeader h{};
  const std::int32_t rc = MSG_ReadNum(&m, &h, &entry, entry.tag, n);
  testing_support::FreeRecord(m);
  return rc;
}

// Kills the message with subject "id <id>" through the exported function,
// found by reading each position. Only this process kills, and the others
// only append, so the position found is still the message's at the kill.
// True when killed.
bool KillOwn(AreaEntry& entry, const std::string& id) {
  FtnMessage m{};
  MsgHeader h{};
  bool killed = false;
  for (std::uint32_t n = 1; n <= entry.msgCount; ++n) {
    if (MSG_ReadNum(&m, &h, &entry, entry.tag, n) != MSG_OK ||
        platform::FieldView(h.subject) != "id " + id)
      continue;
    const std::int32_t rc = MSG_KillMessage(&m, &h, &entry, entry.tag, n);
    killed = rc == MSG_OK || rc == MSG_E_EMPTY || rc == MSG_E_READ;
    break;
  }
  testing_support::FreeRecord(m);
  return killed;
}

// One process's work; reports "A <area> <id> <number>" and "K <area> <id>
// 0" lines on fd.
int Worker(AreaEntry squish, AreaEntry netmail, int fd, char name, bool kills) {
  if (MSG_OpenArea(&squish, squish.tag, 0) != MSG_OK ||
      MSG_OpenArea(&netmail, netmail.tag, 0) != MSG_OK)
    return 1;
  std::mt19937 random(static_cast<unsigned>(name));
  std::vector<std::pair<char, std::string>> mine;
  auto report = [&](const std::string& line) {
    return ::write(fd, line.data(), line.size()) ==
           static_cast<ssize_t>(line.size());
  };
  for (int i = 0; i < kIterations; ++i) {
    for (AreaEntry* e : {&squish, &netmail}) {
      const char area = e == &squish ? 's' : 'm';
      const std::string id = std::string(1, name) + std::to_string(i) + area;
      if (Add(*e, id) != MSG_OK) return 2;
      // A store takes a number above every one it knows of, so the new
      // message is the last of the area's table.
      const std::uint32_t number = MSG_MsgnToUid(e, e->tag, e->msgCount);
      if (!report(std::string("A ") + area + " " + id + " " +
                  std::to_string(number) + "\n"))
        return 3;
      mine.emplace_back(area, id);
      // A read of some message, which the other process may have killed.
      const std::uint32_t count = e->msgCount;
      if (count != 0) {
        const std::int32_t rc =
            ReadAt(*e, 1 + static_cast<std::uint32_t>(random()) % count);
        if (rc != MSG_OK && rc != MSG_E_READ) return 4;
      }
    }
    if (kills && i % 3 == 2 && !mine.empty()) {
      const auto victim = mine[random() % mine.size()];
      AreaEntry& e = victim.first == 's' ? squish : netmail;
      if (KillOwn(e, victim.second)) {
        if (!report(std::string("K ") + victim.first + " " + victim.second +
                    " 0\n"))
          return 3;
        for (auto it = mine.begin(); it != mine.end(); ++it)
          if (*it == victim) {
            mine.erase(it);
            break;
          }
      }
    }
  }
  MSG_CloseArea(&squish, squish.tag, 0, 0);
  MSG_CloseArea(&netmail, netmail.tag, 0, 0);
  return 0;
}

std::string ReadAll(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// The ids in an area's snapshot ("id <id>" subjects), each with its count.
std::map<std::string, int> Ids(const std::vector<std::string>& snapshot) {
  std::map<std::string, int> ids;
  for (const std::string& s : snapshot) {
    const std::size_t at = s.find("|id ");
    if (at == std::string::npos) continue;
    const std::string id = s.substr(at + 4, s.find('|', at + 1) - at - 4);
    EXPECT_NE(s.find(Body(id)), std::string::npos) << s;
    ++ids[id];
  }
  return ids;
}

// Whether the *.MSG file of that number now holds a message the tosser
// wrote (its subject "tossed <n>").
bool TossedOver(const std::string& directory, std::uint32_t number) {
  const std::vector<unsigned char> bytes = testing_support::ReadFileBytes(
      directory + "/" + std::to_string(number) + ".msg");
  const std::string tossed = "tossed ";
  return bytes.size() >= msgbase::kMsgSubjectOffset + tossed.size() &&
         std::equal(tossed.begin(), tossed.end(),
                    bytes.begin() + msgbase::kMsgSubjectOffset);
}

TEST(TwoProcesses, StoreReadAndKillBesideATosserLoseNothing) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  testing_support::TempDir tmp;
  CrashmailRoot peer(tmp.path(), false);
  // The packets crashmail will toss, each in a directory of its own.
  const std::string text = tmp.file("text.txt");
  testing_support::WriteFileBytes(text, {'t', 'o', 's', 's', 'e', 'd', '\n'});
  for (int p = 0; p < kPackets; ++p) {
    const std::string dir = tmp.file("packet" + std::to_string(p));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(testing_support::RunProgram(
                  testing_support::kCrashwritePath,
                  {"DIR", dir, "FROMNAME", "Crash Writer", "FROMADDR",
                   "2:5020/9999", "TONAME", "Sysop", "TOADDR", "2:5020/1",
                   "SUBJECT", "tossed " + std::to_string(p), "TEXT", text},
                  tmp.file("crashwrite.log")),
              0);
  }

  AreaEntry squish{}, netmail{};
  platform::CopyField(squish.tag, "SQUISH");
  platform::CopyField(squish.path, tmp.file("squish/base"));
  squish.storageType = MSG_STORAGE_SQUISH;
  std::filesystem::create_directories(tmp.file("squish"));
  platform::CopyField(netmail.tag, "NETMAIL");
  platform::CopyField(netmail.path, peer.netmail());
  netmail.storageType = MSG_STORAGE_MSG;

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int a = testing_support::StartInChild(
      [&] { return Worker(squish, netmail, fds[1], 'a', true); });
  const int b = testing_support::StartInChild(
      [&] { return Worker(squish, netmail, fds[1], 'b', false); });
  const int tosser = testing_support::StartInChild([&] {
    for (int p = 0; p < kPackets; ++p) {
      const std::string dir = tmp.file("packet" + std::to_string(p));
      if (peer.toss(dir) != 0) return 1;
    }
    return 0;
  });
  ::close(fds[1]);
  const std::string reports = ReadAll(fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(testing_support::WaitForChild(a), 0);
  EXPECT_EQ(testing_support::WaitForChild(b), 0);
  EXPECT_EQ(testing_support::WaitForChild(tosser), 0) << peer.logText();

  std::map<char, std::set<std::string>> stored, killed;
  std::map<std::string, std::uint32_t> numberOf;
  std::istringstream lines(reports);
  for (std::string op, area, id, number; lines >> op >> area >> id >> number;) {
    (op == "A" ? stored : killed)[area[0]].insert(id);
    if (op == "A")
      numberOf[id] = static_cast<std::uint32_t>(std::stoul(number));
  }
  EXPECT_FALSE(killed['s'].empty() && killed['m'].empty());

  for (char area : {'s', 'm'}) {
    SCOPED_TRACE(area == 's' ? "Squish" : "*.MSG");
    std::vector<std::string> snapshot;
    ASSERT_TRUE(testing_support::SnapshotArea(
        std::string(area == 's' ? tmp.file("squish/base") : peer.netmail()),
        area == 's' ? msgbase::kTypeSquish : msgbase::kTypeMsg, &snapshot));
    const std::map<std::string, int> ids = Ids(snapshot);
    for (const std::string& id : stored[area]) {
      const auto it = ids.find(id);
      const int count = it == ids.end() ? 0 : it->second;
      if (count == 0 && area == 'm' && killed[area].count(id) == 0 &&
          TossedOver(peer.netmail(), numberOf[id]))
        continue;
      EXPECT_EQ(count, killed[area].count(id) ? 0 : 1) << id;
    }
    if (area == 'm') {
      std::set<std::string> tossed;
      for (const std::string& s : snapshot)
        if (s.find("|tossed ") != std::string::npos)
          tossed.insert(s.substr(s.find("|tossed ") + 1, 8));
      EXPECT_EQ(tossed.size(), static_cast<std::size_t>(kPackets))
          << peer.logText();
    }
  }
  core::CloseMsgApi();
}

}  // namespace
