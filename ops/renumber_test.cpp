#include "ops/renumber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/areas.h"
#include "msgbase/file_names.h"
#include "platform/fields.h"
#include "testing/faulty_file_system.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace ops {
namespace {

using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StoredMessage;
using testing_support::Val;

struct Posted {
  std::uint32_t message, p1, p2;
  bool operator==(const Posted&) const = default;
};

void Record(void* context, std::uint32_t message, std::uint32_t p1,
            std::uint32_t p2) {
  static_cast<std::vector<Posted>*>(context)->push_back({message, p1, p2});
}

// The posts of a run over n messages.
std::vector<Posted> Expected(std::uint32_t n) {
  std::vector<Posted> out;
  for (std::uint32_t phase = 0; phase < 2; ++phase) {
    out.push_back({WM_RENUMBER_PHASE, phase, 0});
    for (std::uint32_t k = 1; k <= n; ++k)
      out.push_back({WM_RENUMBER_STEP, k, n});
  }
  return out;
}

// One message of an area as planned: its file number, subject, and the
// subjects of the messages its links name ("" for none, "#n" for a file
// number that names no message).
struct Planned {
  std::uint32_t number;
  std::string subject, replyTo, reply;
  std::string from = "A";
};

// What a directory holds, read through a message base of its own.
struct Seen {
  std::uint32_t number;
  std::string from, subject;
  std::uint32_t replyTo, reply;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.number << ".msg " << s.from << " \"" << s.subject << "\" replyTo "
      << s.replyTo << " reply " << s.reply;
}

std::vector<std::uint32_t> FileNumbers(const std::string& dir) {
  std::vector<std::uint32_t> out;
  for (const auto& name : testing_support::ListDirectory(dir)) {
    std::uint32_t n = 0;
    if (msgbase::ParseMessageFileName(name, &n) &&
        std::filesystem::is_regular_file(dir + "/" + name))
      out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Seen> Look(const std::string& dir) {
  std::vector<Seen> out;
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  EXPECT_EQ(api->openApi(0, 2), msgbase::kStatusOk);
  auto area = api->openArea(dir, msgbase::kAreaCreate, msgbase::kTypeMsg);
  for (std::uint32_t n : FileNumbers(dir)) {
    auto m = area->openMsg(msgbase::kOpenRead, n);
    MsgHeader h{};
    EXPECT_TRUE(m) << n << ".msg cannot be read";
    if (m) (void)m->readMsg(&h, 0, 0, nullptr, 0, nullptr);
    out.push_back({n, std::string(platform::FieldView(h.from)),
                   std::string(platform::FieldView(h.subject)), h.replyTo,
                   h.replies[0]});
  }
  return out;
}

class Renumber : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  // Writes the planned messages under their file numbers.
  std::string Make(const std::vector<Planned>& plan,
                   const std::string& name = "area") {
    const std::string staging = dir_.file(name + ".staging");
    const std::string path = dir_.file(name);
    std::map<std::string, std::uint32_t> numberOf;
    for (const Planned& p : plan) numberOf[p.subject] = p.number;
    auto link = [&](const std::string& to) -> std::uint32_t {
      if (to.empty()) return 0;
      if (to[0] == '#')
        return static_cast<std::uint32_t>(std::stoul(to.substr(1)));
      return numberOf.at(to);
    };
    std::vector<StoredMessage> messages;
    for (const Planned& p : plan) {
      StoredMessage m = MakeStored(p.from, p.subject, "", "body\r");
      m.header.replyTo = link(p.replyTo);
      m.header.replies[0] = link(p.reply);
      messages.push_back(m);
    }
    EXPECT_TRUE(
        testing_support::StoreMessages(staging, msgbase::kTypeMsg, messages));
    std::filesystem::create_directories(path);
    for (std::size_t i = 0; i < plan.size(); ++i)
      std::filesystem::rename(
          staging + "/" + std::to_string(i + 2) + ".msg",
          path + "/" + std::to_string(plan[i].number) + ".msg");
    return path;
  }

  // The planned area as it must read after renumbering to numbers.
  static std::vector<Seen> Renumbered(
      const std::vector<Planned>& plan,
      const std::vector<std::uint32_t>& numbers) {
    std::map<std::string, std::uint32_t> numberOf;
    for (std::size_t i = 0; i < plan.size(); ++i)
      numberOf[plan[i].subject] = numbers[i];
    auto link = [&](const std::string& to) -> std::uint32_t {
      if (to.empty() || to[0] == '#') return 0;  // a dangling link goes
      return numberOf.at(to);
    };
    std::vector<Seen> out;
    for (std::size_t i = 0; i < plan.size(); ++i)
      out.push_back({numbers[i], plan[i].from, plan[i].subject,
                     link(plan[i].replyTo), link(plan[i].reply)});
    return out;
  }

  testing_support::TempDir dir_;
  testing_support::ScopedLibrary lib_;
};

TEST_F(Renumber, ClosesGapsKeepingOrderLinksAndPositions) {
  struct Case {
    const char* name;
    std::vector<Planned> plan;
    std::vector<std::uint32_t> numbers;
  };
  const Case cases[] = {
      {"gaps, no 1.MSG",
       {{3, "s3", "", "s7"}, {7, "s7", "s3", ""}, {20, "s20", "", ""}},
       {2, 3, 4}},
      {"1.MSG stays message 1",
       {{1, "s1", "", "s9"}, {5, "s5", "", ""}, {9, "s9", "s1", ""}},
       {1, 2, 3}},
      {"already numbered",
       {{2, "s2", "", "s3"}, {3, "s3", "s2", ""}, {4, "s4", "s2", ""}},
       {2, 3, 4}},
      {"links to gone messages are cleared",
       {{4, "s4", "#2", "#5"}, {6, "s6", "s4", "#3"}},
       {2, 3}},
      {"an answer named before its parent",
       {{3, "s3", "s8", ""}, {8, "s8", "", "s3"}, {9, "s9", "s8", ""}},
       {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "a" + std::to_string(&c - cases);
    const std::string path = Make(c.plan, name);
    OpenedArea area("AREA", path, MSG_STORAGE_MSG, false);
    area.entry().currentMsg = 2;
    std::vector<Posted> posted;
    const MsgWindow window{Record, &posted};
    EXPECT_EQ(RenumberArea(area.list(), "area", &window, 0), MSG_OK);
    const auto n = static_cast<std::uint32_t>(c.plan.size());
    EXPECT_EQ(posted, Expected(n));
    EXPECT_EQ(Look(path), Renumbered(c.plan, c.numbers));
    // The caller's view: the same count and position, the new numbers.
    EXPECT_EQ(Val(area.entry().msgCount), n);
    EXPECT_EQ(Val(area.entry().currentMsg), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(area.entry().msgNumbers,
                                         area.entry().msgNumbers + n),
              c.numbers);
  }
}

TEST_F(Renumber, NewNamesKeepTheCaseOfTheirExtension) {
  const std::vector<Planned> plan = {{3, "s3", "", "s7"},
                                     {7, "s7", "s3", "s20"},
                                     {20, "s20", "s7", ""},
                                     {21, "s21", "", ""}};
  const std::string path = Make(plan);
  for (const char* n : {"3", "20"})
    std::filesystem::rename(path + "/" + n + ".msg", path + "/" + n + ".MSG");
  OpenedArea area("AREA", path, MSG_STORAGE_MSG, false);
  EXPECT_EQ(RenumberArea(area.list(), "AREA", nullptr, 0), MSG_OK);
  EXPECT_EQ(Look(path), Renumbered(plan, {2, 3, 4, 5}));
  std::vector<std::string> names = testing_support::ListDirectory(path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"2.MSG", "3.msg", "4.MSG", "5.msg"}));
}

TEST_F(Renumber, OtherAreasAndEmptyAreasGetNoMessage) {
  std::vector<Posted> posted;
  const MsgWindow window{Record, &posted};
  AreaEntry squish{};
  platform::CopyField(squish.tag, "SQ");
  platform::CopyField(squish.path, dir_.file("base"));
  squish.storageType = MSG_STORAGE_SQUISH;
  EXPECT_EQ(RenumberArea(&squish, "sq", &window, 0), MSG_E_API);
  EXPECT_EQ(RenumberArea(&squish, "none", &window, 0), MSG_E_TAG);
  EXPECT_FALSE(testing_support::FileExists(dir_.file("base.sqd")));

  // Not open and empty: opened for the run and closed again.
  AreaEntry empty{};
  platform::CopyField(empty.tag, "EMPTY");
  platform::CopyField(empty.path, dir_.file("empty"));
  empty.storageType = MSG_STORAGE_MSG;
  EXPECT_EQ(RenumberArea(&empty, "EMPTY", &window, 0), MSG_OK);
  EXPECT_EQ(Val(empty.openCount), 0);
  EXPECT_EQ(Val(empty.areaHandle), nullptr);
  EXPECT_TRUE(posted.empty());

  // Two messages, exactly the listed posts; the window may be absent.
  const std::string path = Make({{5, "a", "", ""}, {9, "b", "", ""}}, "two");
  AreaEntry two{};
  platform::CopyField(two.tag, "TWO");
  platform::CopyField(two.path, path);
  two.storageType = MSG_STORAGE_MSG;
  EXPECT_EQ(RenumberArea(&two, "TWO", &window, 0), MSG_OK);
  EXPECT_EQ(posted, (std::vector<Posted>{{WM_RENUMBER_PHASE, 0, 0},
                                         {WM_RENUMBER_STEP, 1, 2},
                                         {WM_RENUMBER_STEP, 2, 2},
                                         {WM_RENUMBER_PHASE, 1, 0},
                                         {WM_RENUMBER_STEP, 1, 2},
                                         {WM_RENUMBER_STEP, 2, 2}}));
  EXPECT_EQ(FileNumbers(path), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(Val(two.openCount), 0);
}

// The area the fault tests run on: a tosser's high-water mark in 1.MSG
// (the highest message it exported is 8), links, a dangling link, and the
// lastread records of three users.
const std::vector<Planned> kBusy = {
    {1, "HighWater mark", "s8", "", "CrashMail II"},
    {3, "s3", "", "s7"},
    {7, "s7", "s3", "s20"},
    {8, "s8", "s3", "#15"},
    {20, "s20", "s7", ""},
};
const std::vector<std::uint32_t> kBusyAfter = {1, 2, 3, 4, 5};

// Lastread records: user 0 at 7, user 1 at the gone 10 (so at 8), user 2
// at 20 with the highest number 20 in the high word, user 3 nowhere.
const std::uint32_t kBusyLastread[] = {7, 10, 20 | (20u << 16), 0};

void WriteLastread(const std::string& path) {
  std::vector<unsigned char> bytes(sizeof kBusyLastread);
  for (std::size_t i = 0; i < std::size(kBusyLastread); ++i)
    platform::StoreLe32(bytes.data() + 4 * i, kBusyLastread[i]);
  testing_support::WriteFileBytes(path + "/LASTREAD", bytes);
}

// The subject of the message a "this one or the nearest below" value
// resolves to among the files now there, "" for none.
std::string Resolve(const std::vector<Seen>& seen, std::uint32_t value) {
  std::string out;
  for (const Seen& s : seen)
    if (s.number <= value) out = s.subject;
  return out;
}

// Whatever point a run stopped at: every message once, in order, readable;
// every link names the right message or none; the lastread records and the
// high-water mark resolve to the messages they resolved to before.
void ExpectConsistent(const std::string& path) {
  const std::vector<Seen> seen = Look(path);
  ASSERT_EQ(seen.size(), kBusy.size());
  std::map<std::uint32_t, std::string> subjectOf;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].subject, kBusy[i].subject);
    subjectOf[seen[i].number] = seen[i].subject;
  }
  auto expectLink = [&](std::uint32_t link, const std::string& planned,
                        const std::string& what) {
    // A link may name no message (a crash between moving a message and
    // rewriting the links to it), never a wrong one.
    if (link == 0 || subjectOf.count(link) == 0) return;
    EXPECT_TRUE(planned.empty() || planned[0] != '#' || link == 15) << what;
    if (planned.empty() || planned[0] == '#') return;
    EXPECT_EQ(subjectOf[link], planned) << what;
  };
  for (std::size_t i = 1; i < seen.size(); ++i) {
    expectLink(seen[i].replyTo, kBusy[i].replyTo, seen[i].subject + " replyTo");
    expectLink(seen[i].reply, kBusy[i].reply, seen[i].subject + " reply");
  }
  // Exported by the tosser: s3, s7 and s8, and nothing after them.
  EXPECT_EQ(Resolve(seen, seen[0].replyTo), "s8");
  const auto bytes = testing_support::ReadFileBytes(path + "/LASTREAD");
  ASSERT_EQ(bytes.size(), sizeof kBusyLastread);
  const char* const named[] = {"s7", "s8", "s20", ""};
  for (std::size_t i = 0; i < std::size(kBusyLastread); ++i) {
    SCOPED_TRACE("user " + std::to_string(i));
    EXPECT_EQ(Resolve(seen, platform::LoadLe32(bytes.data() + 4 * i) & 0xFFFFu),
              named[i]);
  }
}

TEST_F(Renumber, CarriesLastreadRecordsAndTheHighWaterMark) {
  const std::string path = Make(kBusy);
  WriteLastread(path);
  AreaEntry entry{};
  platform::CopyField(entry.tag, "BUSY");
  platform::CopyField(entry.path, path);
  entry.storageType = MSG_STORAGE_MSG;
  ASSERT_EQ(RenumberArea(&entry, "BUSY", nullptr, 1), MSG_OK);
  EXPECT_EQ(Look(path), Renumbered(kBusy, kBusyAfter));
  ExpectConsistent(path);
  const auto bytes = testing_support::ReadFileBytes(path + "/LASTREAD");
  // User 1's record was saved anew when the run closed the area again.
  const std::uint32_t after[] = {3, 4 | (5u << 16), 5 | (5u << 16), 0};
  for (std::size_t i = 0; i < std::size(after); ++i)
    EXPECT_EQ(platform::LoadLe32(bytes.data() + 4 * i), after[i]) << i;
  // The home message (user 1's record at the first open, 10, so s8) too.
  EXPECT_EQ(Val(entry.homeUid), 4u);
  // Each user opens the area at the message he was at.
  const char* const named[] = {"s7", "s8", "s20"};
  for (std::int32_t user = 0; user < 3; ++user) {
    ASSERT_EQ(core::OpenArea(&entry, "BUSY", user), MSG_OK);
    MsgHeader h{};
    FtnMessage m{};
    EXPECT_EQ(MSG_ReadAct(&m, &h, &entry, "BUSY"), MSG_OK);
    EXPECT_EQ(std::string(platform::FieldView(h.subject)), named[user]);
    EXPECT_EQ(MSG_QueryHomeMsg(&entry, "BUSY"), 4u);
    testing_support::FreeRecord(m);
    ASSERT_EQ(core::CloseArea(&entry, "BUSY", 0, user), MSG_OK);
  }
}

TEST_F(Renumber, TakenTargetStopsTheRunWithEverythingAgreeing) {
  const std::string path = Make(kBusy);
  WriteLastread(path);
  // Another program holds the name 4.msg (a directory is no message file).
  std::filesystem::create_directory(path + "/4.msg");
  OpenedArea area("AREA", path, MSG_STORAGE_MSG, false);
  EXPECT_EQ(RenumberArea(area.list(), "AREA", nullptr, 0), MSG_E_WRITE);
  ExpectConsistent(path);
  // 3 and 7 moved to 2 and 3; 8 could not take 4 and the run stopped.
  EXPECT_EQ(FileNumbers(path), (std::vector<std::uint32_t>{1, 2, 3, 8, 20}));
  EXPECT_EQ(std::vector<std::uint32_t>(area.entry().msgNumbers,
                                       area.entry().msgNumbers + 5),
            FileNumbers(path));
  std::filesystem::remove(path + "/4.msg");
  EXPECT_EQ(RenumberArea(area.list(), "AREA", nullptr, 0), MSG_OK);
  EXPECT_EQ(FileNumbers(path), kBusyAfter);
  ExpectConsistent(path);
}

TEST_F(Renumber, RefusedRenameOrRewriteAtAnyPointLeavesItConsistent) {
  for (const testing_support::Op op :
       {testing_support::Op::kRename, testing_support::Op::kWrite}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(op == testing_support::Op::kRename ? "rename "
                                                                  : "write ") +
                   std::to_string(n));
      const std::string path =
          Make(kBusy, "a" + std::to_string(static_cast<int>(op)) + "-" +
                          std::to_string(n));
      WriteLastread(path);
      testing_support::FaultyFileSystem fs(platform::RealFileSystem(),
                                           testing_support::FailAt(op, n));
      std::int32_t rc = MSG_OK;
      {
        testing_support::ScopedLibrary lib(&fs);
        ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
        AreaEntry entry{};
        platform::CopyField(entry.tag, "A");
        platform::CopyField(entry.path, path);
        entry.storageType = MSG_STORAGE_MSG;
        rc = RenumberArea(&entry, "A", nullptr, 0);
      }
      ExpectConsistent(path);
      if (!fs.fired()) {
        EXPECT_EQ(rc, MSG_OK);
        EXPECT_EQ(FileNumbers(path), kBusyAfter);
        break;
      }
      // A lost lastread write costs a position, not the run.
      if (rc == MSG_OK)
        EXPECT_EQ(op, testing_support::Op::kWrite);
      else
        EXPECT_EQ(rc, MSG_E_WRITE);
    }
  }
}

TEST_F(Renumber, CrashAtEveryFileOperationLosesAndDoublesNothing) {
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("crash at call " + std::to_string(n));
    const std::string path = Make(kBusy, "c" + std::to_string(n));
    WriteLastread(path);
    const int status = testing_support::RunInChild([&] {
      testing_support::FaultyFileSystem fs(
          platform::RealFileSystem(),
          testing_support::CrashAt(testing_support::Op::kAny, n));
      testing_support::ScopedLibrary lib(&fs);
      if (core::OpenApi("2:5020/1") != MSG_OK) return 1;
      AreaEntry entry{};
      platform::CopyField(entry.tag, "A");
      platform::CopyField(entry.path, path);
      entry.storageType = MSG_STORAGE_MSG;
      return RenumberArea(&entry, "A", nullptr, 0) == MSG_OK ? 0 : 2;
    });
    ExpectConsistent(path);
    // A second run finishes what the first began.
    AreaEntry entry{};
    platform::CopyField(entry.tag, "A");
    platform::CopyField(entry.path, path);
    entry.storageType = MSG_STORAGE_MSG;
    EXPECT_EQ(RenumberArea(&entry, "A", nullptr, 0), MSG_OK);
    EXPECT_EQ(FileNumbers(path), kBusyAfter);
    ExpectConsistent(path);
    if (status == 0) break;
    ASSERT_EQ(status, testing_support::kCrashExitCode);
  }
  EXPECT_GT(n, 10);
}

}  // namespace
}  // namespace ops
