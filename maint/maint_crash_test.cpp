// Repair and pack stopped at every file operation (the process ends there,
// or a write is torn in half) and killed with SIGKILL at random moments
// while another process keeps adding messages: the base always opens; before
// the swap's marker the old files are exactly as they were, after it the
// next open (or repair) finishes the swap; run again, every step gives what a
// run that was never stopped gives, and no message a writer had stored is lost.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "maint/maint_test_support.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace {

using maint_test::Readable;
using testing_support::FaultAction;
using testing_support::Op;
using testing_support::TempDir;

namespace fs = std::filesystem;

struct Walk {
  const char* name;
  int kind;
  std::uint16_t type;
  // Makes the base to work on at path (a base path or directory).
  std::function<void(const std::string& path)> make;
  bool pack;
  ftnmsg_maint::Limits limits;
};

void PrintTo(const Walk& w, std::ostream* os) { *os << w.name; }

ftnmsg_maint::Result RunStep(platform::FileSystem& f, const Walk& w,
                             const std::string& path) {
  ftnmsg_maint::Options o;
  o.limits = w.limits;
  o.now = maint_test::NoonOfJanuary(20);
  return w.pack ? ftnmsg_maint::Pack(f, w.kind, path, o)
                : ftnmsg_maint::Repair(f, w.kind, path, o);
}

// Every regular file of the base's directory but what repair and pack add
// beside it (temporary files, marker, lost file), with its bytes.
std::map<std::string, std::size_t> BaseFiles(const std::string& dir) {
  std::map<std::string, std::size_t> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().string();
    if (name.find(".new") != std::string::npos ||
        name.find(".swap") != std::string::npos ||
        name.find(".lost") != std::string::npos)
      continue;
    const auto bytes = testing_support::ReadFileBytes(name);
    files[fs::relative(e.path(), dir).string()] =
        std::hash<std::string>()(std::string(bytes.begin(), bytes.end()));
  }
  return files;
}

std::vector<Walk> Walks() {
  using testing_support::CopyJamFixture;
  using testing_support::CopySquishFixture;
  using testing_support::PokeLe32;
  ftnmsg_maint::Limits three;
  three.maxMsgs = 3;
  return {
      {"squish_repair",
       ftnmsg_maint::kKindSquish,
       msgbase::kTypeSquish,
       [](const std::string& p) {
         CopySquishFixture("squish/small", p);
         PokeLe32(p + ".sqi", 12, 256);  // two records for one frame
         PokeLe32(p + ".sqd", 926 + 4, 12345);
       },
       false,
       {}},
      {"squish_pack",
       ftnmsg_maint::kKindSquish,
       msgbase::kTypeSquish,
       [](const std::string& p) {
         CopySquishFixture("squish/small", p);
         PokeLe32(p + ".sqd", 124, 3);
       },
       true,
       {}},
      {"jam_repair",
       ftnmsg_maint::kKindJam,
       msgbase::kTypeJamEcho,
       [](const std::string& p) {
         CopyJamFixture("jam/small", p);
         PokeLe32(p + ".jhr", 12, 9);
         PokeLe32(p + ".jdx", 12, 999999);
       },
       false,
       {}},
      {"jam_pack", ftnmsg_maint::kKindJam, msgbase::kTypeJamEcho,
       [](const std::string& p) { CopyJamFixture("jam/moved", p); }, true,
       three},
      {"msg_repair",
       ftnmsg_maint::kKindMsg,
       msgbase::kTypeMsgEcho,
       [](const std::string& p) {
         testing_support::CopyFixture("msg/echo", p);
         fs::copy_file(p + "/3.msg", p + "/012.msg");
         testing_support::WriteFileBytes(p + "/9.msg", {1, 2, 3});
       },
       false,
       {}},
      {"msg_pack", ftnmsg_maint::kKindMsg, msgbase::kTypeMsgEcho,
       [](const std::string& p) {
         testing_support::CopyFixture("msg/echo", p);
       },
       true, three},
  };
}

struct Fault {
  const char* name;
  Op op;
  FaultAction action;
};

class MaintCrash : public testing::TestWithParam<std::tuple<Walk, Fault>> {};

TEST_P(MaintCrash, EveryFileOperationLeavesTheOldBaseOrTheNew) {
  const Walk& w = std::get<0>(GetParam());
  const Fault& fault = std::get<1>(GetParam());
  TempDir reference;
  const std::string refPath = reference.file("b");
  w.make(refPath);
  const auto before = Readable(refPath, w.type);
  ASSERT_TRUE(RunStep(platform::RealFileSystem(), w, refPath).ok);
  const auto expected = Readable(refPath, w.type);
  const auto newFiles = BaseFiles(reference.path());
  ASSERT_FALSE(expected.empty());

  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped at call " + std::to_string(n));
    ASSERT_LT(n, 500);
    TempDir dir;
    const std::string path = dir.file("b");
    w.make(path);
    const auto old = BaseFiles(dir.path());
    const int status = testing_support::RunInChild([&] {
      testing_support::FaultyFileSystem faulty(
          platform::RealFileSystem(),
          testing_support::CrashAt(fault.op, n, fault.action));
      return RunStep(faulty, w, path).ok ? 0 : 1;
    });
    if (status == 0) break;  // the run no longer reaches call n
    ASSERT_EQ(status, testing_support::kCrashExitCode);
    const bool committed = fs::exists(path + ".swap");
    const auto files = BaseFiles(dir.path());
    if (!committed && w.kind != ftnmsg_maint::kKindMsg) {
      EXPECT_TRUE(files == old || files == newFiles)
          << "neither the old base nor the new";
    }
    bool opens = false;
    const auto now = Readable(path, w.type, &opens);
    // The base opens wherever the run stopped: once the old header was
    // closed, the open finishes the swap and reads the rebuilt base.
    EXPECT_TRUE(opens);
    const auto opened = BaseFiles(dir.path());
    if (opened == old) {
      // Every message of the old base is still there.
      for (const auto& [uid, text] : before) {
        if (w.kind != ftnmsg_maint::kKindMsg || !w.pack) {
          EXPECT_EQ(now.count(uid), 1u) << uid;
        }
      }
    } else if (w.kind != ftnmsg_maint::kKindMsg) {
      EXPECT_TRUE(opened == newFiles) << "neither the old base nor the new";
      EXPECT_EQ(now, expected);
    }
    // Another writer comes along before the next run: whatever it manages
    // to store is there afterwards.
    bool late = false;
    if (w.kind != ftnmsg_maint::kKindMsg && !w.pack) {
      auto m = testing_support::MakeStored("Late", "late", "", "late body\r");
      late = testing_support::StoreMessages(path, w.type, {m});
    }
    const auto again = RunStep(platform::RealFileSystem(), w, path);
    ASSERT_TRUE(again.ok) << maint_test::Describe(again);
    const auto after = Readable(path, w.type);
    if (!late) {
      EXPECT_EQ(after, expected);
    } else {
      bool found = false;
      for (const auto& [uid, text] : after)
        found = found || text.find("late body") != std::string::npos;
      EXPECT_TRUE(found) << "the late message was lost";
      for (const auto& [uid, text] : expected) EXPECT_EQ(after.at(uid), text);
    }
    const auto check = ftnmsg_maint::Check(w.kind, path);
    EXPECT_TRUE(check.findings.empty()) << maint_test::Describe(check);
    EXPECT_FALSE(fs::exists(path + ".swap"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaintCrash,
    testing::Combine(
        testing::ValuesIn(Walks()),
        testing::Values(Fault{"crash", Op::kMutating, FaultAction::kCrash},
                        Fault{"torn", Op::kWrite, FaultAction::kTorn})),
    [](const testing::TestParamInfo<std::tuple<Walk, Fault>>& p) {
      return std::string(std::get<0>(p.param).name) + "_" +
             std::get<1>(p.param).name;
    });

// ---- SIGKILL while another process adds ------------------------------------

std::string ReadPipe(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

struct Kind {
  const char* name;
  int kind;
  std::uint16_t type;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class MaintKill : public testing::TestWithParam<Kind> {};

TEST_P(MaintKill, PackKilledAtRandomLosesNoMessageAWriterStored) {
  const Kind& k = GetParam();
  TempDir dir;
  const std::string path = dir.file("b");
  ASSERT_TRUE(testing_support::StoreMessages(path, k.type,
                                             maint_test::DatedMessages(20)));
  ASSERT_TRUE(testing_support::KillStoredMessage(path, k.type, 3));
  std::mt19937 random(20261221u + static_cast<unsigned>(k.kind));
  std::set<std::string> stored;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writer adds a message at a time and reports it once the store
    // returned: in even rounds each through a fresh open, in odd ones all
    // through one area held open across the packs.
    const bool held = round % 2 == 1;
    const int writer = testing_support::StartInChild([&] {
      ::close(fds[0]);
      auto api = msgbase::CreateMsgApi(platform::RealFileSystem(),
                                       platform::RealClock());
      if (api->openApi(0, 2) != msgbase::kStatusOk) return 1;
      std::unique_ptr<msgbase::Area> area;
      for (int i = 0;; ++i) {
        const std::string id = std::to_string(round) + "." + std::to_string(i);
        auto m = testing_support::MakeStored("Writer", "added " + id, "",
                                             "body of " + id + "\r");
        bool added = false;
        if (!held) {
          added = testing_support::StoreMessages(path, k.type, {m});
        } else {
          if (!area) area = api->openArea(path, 0, k.type);
          auto add = area ? area->openMsg(msgbase::kOpenCreate, 0) : nullptr;
          const auto n = static_cast<std::uint32_t>(m.text.size() + 1);
          added = add && add->writeMsg(0, &m.header, m.text.c_str(), n, n, 1,
                                       "") == msgbase::kStatusOk;
        }
        if (!added) continue;
        const std::string line = id + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) return 1;
      }
    });
    const int packer = testing_support::StartInChild([&] {
      ::close(fds[0]);
      ::close(fds[1]);
      for (;;)
        if (!ftnmsg_maint::Pack(k.kind, path).ok) return 1;
    });
    ASSERT_GT(writer, 0);
    ASSERT_GT(packer, 0);
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(2000, 60000)(random)));
    ::kill(packer, SIGKILL);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, 5000)(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(packer, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the packer failed";
    ::waitpid(writer, &status, 0);
    std::istringstream lines(ReadPipe(fds[0]));
    ::close(fds[0]);
    for (std::string id; lines >> id;) stored.insert(id);

    // Before any repair: the base opens and holds every message stored.
    bool opens = false;
    const auto seen = Readable(path, k.type, &opens);
    EXPECT_TRUE(opens);
    for (const std::string& id : stored) {
      bool found = false;
      for (const auto& [uid, text] : seen)
        found = found || text.find("body of " + id + "\r") != std::string::npos;
      EXPECT_TRUE(found) << "not read before the repair: " << id;
    }
    ASSERT_TRUE(ftnmsg_maint::Repair(k.kind, path).ok);
    const auto check = ftnmsg_maint::Check(k.kind, path);
    EXPECT_TRUE(check.findings.empty()) << maint_test::Describe(check);
    std::set<std::string> present;
    for (const auto& [uid, text] : Readable(path, k.type)) {
      const std::size_t at = text.find("body of ");
      if (at == std::string::npos) continue;
      const std::string id = text.substr(at + 8, text.find('\r', at) - at - 8);
      EXPECT_TRUE(present.insert(id).second) << "twice: " << id;
    }
    for (const std::string& id : stored)
      EXPECT_EQ(present.count(id), 1u) << "lost: " << id;
  }
  EXPECT_GT(stored.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MaintKill,
    testing::Values(Kind{"squish", ftnmsg_maint::kKindSquish,
                         msgbase::kTypeSquish},
                    Kind{"jam", ftnmsg_maint::kKindJam, msgbase::kTypeJamEcho}),
    [](const testing::TestParamInfo<Kind>& p) {
      return std::string(p.param.name);
    });

}  // namespace

// A writer that opened the base before the pack holds the old files: its
// next add must not go into a file that has no name any more, but into the
// new ones.
TEST_P(MaintKill, AWriterHoldingTheOldFilesLosesNothingAfterAPack) {
  const Kind& k = GetParam();
  TempDir dir;
  const std::string path = dir.file("b");
  ASSERT_TRUE(testing_support::StoreMessages(path, k.type,
                                             maint_test::DatedMessages(5)));
  ASSERT_TRUE(testing_support::KillStoredMessage(path, k.type, 2));
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  ASSERT_EQ(api->openApi(0, 2), msgbase::kStatusOk);
  auto area = api->openArea(path, 0, k.type);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->messageCount(), 4u);
  ASSERT_TRUE(ftnmsg_maint::Pack(k.kind, path).ok);

  auto s = testing_support::MakeStored("Late", "late", "", "late body\r");
  auto m = area->openMsg(msgbase::kOpenCreate, 0);
  bool stored = false;
  if (m) {
    stored = m->writeMsg(0, &s.header, s.text.c_str(),
                         static_cast<std::uint32_t>(s.text.size() + 1),
                         static_cast<std::uint32_t>(s.text.size() + 1), 1,
                         "") == msgbase::kStatusOk;
    m->closeMsg();
  }
  area->closeArea();
  const auto after = Readable(path, k.type);
  bool found = false;
  for (const auto& [uid, text] : after)
    found = found || text.find("late body") != std::string::npos;
  // It carries on on the new files.
  EXPECT_TRUE(stored);
  EXPECT_TRUE(found);
  EXPECT_EQ(after.size(), 5u);
  EXPECT_TRUE(ftnmsg_maint::Check(k.kind, path).findings.empty());
}

// An area opened before a pack carries on on the new files: a kill by the
// number it knew takes the message that number named, even where the pack
// moved the numbers; counts and reads follow; a message opened before the
// pack gives its own text or none, never another's from the new files.
TEST_P(MaintKill, AnAreaOpenBeforeAPackCarriesOnOnTheNewFiles) {
  const Kind& k = GetParam();
  TempDir dir;
  const std::string path = dir.file("b");
  ASSERT_TRUE(testing_support::StoreMessages(path, k.type,
                                             maint_test::DatedMessages(5)));
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  ASSERT_EQ(api->openApi(0, 2), msgbase::kStatusOk);
  auto area = api->openArea(path, 0, k.type);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->messageCount(), 5u);
  const std::uint32_t third = area->msgnToUid(3);
  const std::uint32_t fifth = area->msgnToUid(5);
  auto early = area->openMsg(msgbase::kOpenRead, 4);
  ASSERT_TRUE(early);

  // The pack keeps the newest four: every number moves down by one.
  ftnmsg_maint::Options o;
  if (k.kind == ftnmsg_maint::kKindSquish)
    testing_support::PokeLe32(path + ".sqd", 124, 4);
  else
    o.limits.maxMsgs = 4;
  o.now = maint_test::NoonOfJanuary(20);
  ASSERT_TRUE(ftnmsg_maint::Pack(k.kind, path, o).ok);

  EXPECT_EQ(area->killMsg(3), msgbase::kStatusOk);
  EXPECT_EQ(area->messageCount(), 3u);
  EXPECT_EQ(area->uidToMsgn(third, msgbase::kUidExact), 0u) << "kept";
  EXPECT_EQ(area->msgnToUid(3), fifth);
  auto m = area->openMsg(msgbase::kOpenRead, 3);
  ASSERT_TRUE(m);
  std::vector<char> text(m->getTextLen() + 1, '\0');
  ASSERT_GT(m->readMsg(nullptr, 0, static_cast<std::uint32_t>(text.size()),
                       text.data(), 0, nullptr),
            0);
  EXPECT_STREQ(text.data(), "Text of message 5\r");
  std::vector<char> before(64, '\0');
  const std::int32_t got =
      early->readMsg(nullptr, 0, 64, before.data(), 0, nullptr);
  if (got >= 0) {
    EXPECT_STREQ(before.data(), "Text of message 4\r");
  }

  auto s = testing_support::MakeStored("Late", "late", "", "late body\r");
  auto add = area->openMsg(msgbase::kOpenCreate, 0);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->writeMsg(0, &s.header, s.text.c_str(),
                          static_cast<std::uint32_t>(s.text.size() + 1),
                          static_cast<std::uint32_t>(s.text.size() + 1), 1, ""),
            msgbase::kStatusOk);
  area->closeArea();
  EXPECT_EQ(Readable(path, k.type).size(), 4u);
  EXPECT_TRUE(ftnmsg_maint::Check(k.kind, path).findings.empty());
}
