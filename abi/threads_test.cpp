// Many threads of one caller through the exported functions at once: on
// areas of their own, and all on the same areas of one list. The library
// serialises every use of a base; the ThreadSanitizer build
// (scripts/test --tsan) turns any unserialised access into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/api.h"
#include "ftnmsg.h"
#include "platform/fields.h"
#include "testing/packed.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::FreeRecord;
using testing_support::MakeStored;
using testing_support::Val;

constexpr int kThreads = 8;
constexpr int kRounds = 6;
constexpr std::uint32_t kMessages = 5;

std::string Subject(int area, std::uint32_t n) {
  return "area " + std::to_string(area) + " message " + std::to_string(n);
}

// Area k: *.MSG for even k, Squish for odd, its messages' subjects naming
// it.
AreaEntry MakeFilledArea(const std::string& dir, int k) {
  AreaEntry e{};
  const bool squish = k % 2 != 0;
  const std::string path = dir + "/area" + std::to_string(k);
  std::vector<testing_support::StoredMessage> messages;
  for (std::uint32_t n = 1; n <= kMessages; ++n)
    messages.push_back(MakeStored("From " + std::to_string(k), Subject(k, n),
                                  "\x01PID: threads",
                                  "text of " + Subject(k, n) + "\r"));
  EXPECT_TRUE(testing_support::StoreMessages(
      path,
      squish ? testing_support::kSquishKind.typeCode(false)
             : testing_support::kMsgKind.typeCode(false),
      messages));
  platform::CopyField(e.tag, "AREA" + std::to_string(k));
  platform::CopyField(e.path, path);
  e.storageType = squish ? MSG_STORAGE_SQUISH : MSG_STORAGE_MSG;
  return e;
}

// One thread's work on the area tag of list: read every message by number
// and stepping, mark each read, rewrite a header as it is, convert numbers.
// Failures are counted, not asserted, so that every thread runs to its end.
int WorkOn(AreaEntry* list, const char* tag, int area, std::uint32_t seed) {
  int failures = 0;
  FtnMessage m{};
  MsgHeader h{};
  for (int round = 0; round < kRounds; ++round) {
    if (MSG_OpenArea(list, tag, 0) != MSG_OK) {
      ++failures;
      continue;
    }
    for (std::uint32_t i = 0; i < kMessages; ++i) {
      const std::uint32_t n =
          1 + (seed + i * 3u + static_cast<unsigned>(round)) % kMessages;
      if (MSG_ReadNum(&m, &h, list, tag, n) != MSG_OK ||
          platform::FieldView(h.subject) != Subject(area, n) ||
          m.text == nullptr ||
          std::string(m.text).find(Subject(area, n)) == std::string::npos)
        ++failures;
      if (MSG_MarkRead(list, tag, n) != MSG_OK) ++failures;
      MsgHeader back{};
      if (MSG_ReadHeader(&back, list, tag, n) != MSG_OK ||
          (Val(back.attr) & MSG_ATTR_READ) == 0)
        ++failures;
      if (MSG_WriteHeader(&back, list, tag, n) != MSG_OK) ++failures;
      const std::uint32_t uid = MSG_MsgnToUid(list, tag, n);
      if (uid == 0 || MSG_UidToMsgn(list, tag, uid, 1) != n) ++failures;
    }
    // Stepping moves the entry's position, which other threads share in
    // the one-list case: only that a read comes back is certain.
    for (int step = 0; step < 3; ++step) {
      const std::int32_t rc = MSG_ReadNext(&m, &h, list, tag);
      if (rc != MSG_OK && rc != MSG_E_NO_NEXT) ++failures;
      const std::int32_t back = MSG_ReadPrev(&m, &h, list, tag);
      if (back != MSG_OK && back != MSG_E_NO_PREV) ++failures;
    }
    if (MSG_CloseArea(list, tag, 1, 0) != MSG_OK) ++failures;
  }
  FreeRecord(m);
  return failures;
}

class Threads : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }
  void TearDown() override { core::CloseMsgApi(); }
  testing_support::TempDir dir_;
};

TEST_F(Threads, EachOnAnAreaOfItsOwn) {
  std::vector<AreaEntry> areas;
  for (int k = 0; k < kThreads; ++k)
    areas.push_back(MakeFilledArea(dir_.path(), k));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      failures += WorkOn(&areas[static_cast<std::size_t>(k)],
                         areas[static_cast<std::size_t>(k)].tag, k,
                         static_cast<std::uint32_t>(k));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (AreaEntry& e : areas) {
    EXPECT_EQ(Val(e.openCount), 0);
    EXPECT_EQ(Val(e.areaHandle), nullptr);
  }
}

TEST_F(Threads, AllOnTheSameAreasOfOneList) {
  // One list of two areas (one of each kind); every thread opens, reads,
  // marks and closes both, so opens and closes of one entry overlap.
  AreaEntry list[2] = {MakeFilledArea(dir_.path(), 0),
                       MakeFilledArea(dir_.path(), 1)};
  list[0].next = &list[1];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      const int area = k % 2;
      failures +=
          WorkOn(list, list[area].tag, area, static_cast<std::uint32_t>(k));
      failures += WorkOn(list, list[1 - area].tag, 1 - area,
                         static_cast<std::uint32_t>(k));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (AreaEntry& e : list) {
    EXPECT_EQ(Val(e.openCount), 0);
    EXPECT_EQ(Val(e.areaHandle), nullptr);
  }
}

// Stores a message with subject through the exported function.
std::int32_t Add(AreaEntry* list, const char* tag, const std::string& subject) {
  FtnMessage m{};
  const std::string text = "text of " + subject + "\n";
  m.text = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(m.text, text.c_str(), text.size() + 1);
  m.textLen = static_cast<std::int32_t>(text.size() + 1);
  MsgHeader h{};
  platform::CopyField(h.from, "Thread");
  platform::CopyField(h.to, "All");
  platform::CopyField(h.subject, subject);
  h.orig = NetAddr{2, 5020, 1, 0};
  h.dest = NetAddr{2, 5020, 2, 0};
  const std::int32_t rc = MSG_AddMessage(&m, &h, list, tag, nullptr, nullptr);
  FreeRecord(m);
  return rc;
}

// The MSGID values of every message of the open area tag.
std::vector<std::string> Msgids(AreaEntry* list, const char* tag,
                                std::uint32_t count) {
  std::vector<std::string> ids;
  FtnMessage m{};
  MsgHeader h{};
  for (std::uint32_t n = 1; n <= count; ++n) {
    if (MSG_ReadNum(&m, &h, list, tag, n) != MSG_OK || m.ctrl == nullptr)
      continue;
    const std::string ctrl = m.ctrl;
    const std::size_t at = ctrl.find("MSGID: ");
    if (at != std::string::npos)
      ids.push_back(ctrl.substr(at + 7, ctrl.find('\x01', at) - at - 7));
  }
  FreeRecord(m);
  return ids;
}

TEST_F(Threads, StoresFromEightThreadsAllLandWithDistinctMsgids) {
  // Threads 0-3 store into areas of their own, 4-7 all into one shared
  // area of the same list (one *.MSG, one Squish, alternating), reading
  // between stores.
  constexpr int kStores = 12;
  AreaEntry list[6] = {};
  for (int k = 0; k < 6; ++k) {
    list[k] = MakeFilledArea(dir_.path(), k);
    if (k > 0) list[k - 1].next = &list[k];
  }
  for (AreaEntry& e : list) ASSERT_EQ(MSG_OpenArea(list, e.tag, 0), MSG_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < kStores; ++i) {
        const int area = k < 4 ? k : 4 + i % 2;
        const std::string subject =
            "thread " + std::to_string(k) + " store " + std::to_string(i);
        if (Add(list, list[area].tag, subject) != MSG_OK) ++failures;
        MsgHeader h{};
        if (MSG_ReadHeader(&h, list, list[area].tag, 1) != MSG_OK) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> ids;
  std::size_t stored = 0;
  for (int k = 0; k < 6; ++k) {
    const std::uint32_t count = Val(list[k].msgCount);
    const std::uint32_t expected =
        kMessages + (k < 4 ? kStores : 4 * kStores / 2);
    EXPECT_EQ(count, expected) << list[k].tag;
    for (const std::string& id : Msgids(list, list[k].tag, count)) {
      ++stored;
      EXPECT_TRUE(ids.insert(id).second) << "MSGID twice: " << id;
    }
  }
  EXPECT_EQ(stored, static_cast<std::size_t>(kThreads * kStores));
  for (AreaEntry& e : list) EXPECT_EQ(MSG_CloseArea(list, e.tag, 0, 0), MSG_OK);
}

}  // namespace
