// JAM bases damaged the ways peers, crashes and cut files damage them, and
// one after crashmail's own maintenance run: check names each finding,
// repair keeps every message with its number and fields (or writes it to
// the lost file), a second check finds nothing, and crashmail tosses into
// the repaired base. Pack applies the area's limits at their edges and
// drops deleted messages without moving a number.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "maint/maint_test_support.h"
#include "msgbase/jam_format.h"
#include "testing/msg_crashmail.h"
#include "testing/temp_dir.h"

namespace {

using ftnmsg_maint::Check;
using ftnmsg_maint::Pack;
using ftnmsg_maint::Repair;
using maint_test::Readable;
using testing_support::CopyJamFixture;
using testing_support::PokeLe32;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TruncateFile;
constexpr int kJam = ftnmsg_maint::kKindJam;
constexpr std::uint16_t kEcho = msgbase::kTypeJamEcho;

// The small fixture: numbers 1, 2, 4, 5, 6 with headers at 1024, 1282,
// 1860, 2125 and 2413 (3 deleted, its old header at 1571); .jhr 2713 bytes,
// .jdt 2220, six index records.
struct Damage {
  const char* name;
  std::function<void(const std::string& base)> apply;
  std::vector<std::string> codes;
  std::vector<std::uint32_t> lost;  // numbers written to the lost file
  std::vector<std::uint32_t> gone;  // numbers no reader had before either
  bool cutText = false;  // compare with the damaged base: a text is short
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::vector<Damage> Damages() {
  auto jhr = [](const std::string& b) { return b + ".jhr"; };
  auto jdx = [](const std::string& b) { return b + ".jdx"; };
  auto jdt = [](const std::string& b) { return b + ".jdt"; };
  return {
      {"a wrong ActiveMsgs",
       [=](auto& b) { PokeLe32(jhr(b), 12, 9); },
       {"header-active"},
       {},
       {}},
      {"a bad index CRC",
       [=](auto& b) { PokeLe32(jdx(b), 0, 0); },
       {"index-crc"},
       {},
       {}},
      {"a bad MSGID CRC",
       [=](auto& b) { PokeLe32(jhr(b), 1024 + 16, 1); },
       {"header-crc"},
       {},
       {}},
      {"an index record past the headers",
       [=](auto& b) { PokeLe32(jdx(b), 12, 999999); },
       {"index-past-headers", "header-found"},
       {},
       {}},
      {"an index record inside a header",
       [=](auto& b) { PokeLe32(jdx(b), 12, 1100); },
       {"index-no-header", "header-found"},
       {},
       {}},
      {"subfields past the end of the header file",
       [=](auto& b) { PokeLe32(jhr(b), 2413 + 8, 0xFFFFFF); },
       {"header-subfields", "header-active"},
       {6},
       {}},
      {"a text cut short",
       [=](auto& b) { TruncateFile(jdt(b), 2200); },
       {"text-past-end"},
       {},
       {},
       true},
      {"a kill cut short: the index says deleted, the header does not",
       [=](auto& b) {
         PokeLe32(jdx(b), 8, 0xFFFFFFFF);
         PokeLe32(jdx(b), 12, 0xFFFFFFFF);
       },
       {"header-unindexed", "header-active"},
       {},
       {2}},
      {"the index file missing",
       [=](auto& b) { std::remove(jdx(b).c_str()); },
       {"file-missing", "header-unindexed"},
       {},
       {}},
      {"a lastread past the end",
       [=](auto& b) { PokeLe32(b + ".jlr", 32 + 8, 77); },
       {"lastread-past-end"},
       {},
       {}},
  };
}

class JamRepair : public testing::TestWithParam<Damage> {};

TEST_P(JamRepair, CheckNamesItRepairKeepsEveryMessageCheckIsCleanAfter) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string base = CopyJamFixture("jam/small", dir.file("b"));
  const auto pristine = Readable(base, kEcho);
  ASSERT_EQ(pristine.size(), 5u);
  d.apply(base);
  const auto damaged = Readable(base, kEcho);

  const auto found = Check(kJam, base);
  ASSERT_TRUE(found.ok) << found.error;
  for (const std::string& code : d.codes)
    EXPECT_TRUE(maint_test::HasCode(found, code))
        << code << " not among\n"
        << maint_test::Describe(found);

  const auto repaired = Repair(kJam, base);
  ASSERT_TRUE(repaired.ok) << maint_test::Describe(repaired);
  EXPECT_EQ(repaired.lost, d.lost.size()) << maint_test::Describe(repaired);
  const auto again = Check(kJam, base);
  EXPECT_TRUE(again.ok && again.findings.empty())
      << maint_test::Describe(again);

  const auto after = Readable(base, kEcho);
  const auto listed = [](const std::vector<std::uint32_t>& v, std::uint32_t n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  for (const auto& [number, text] : pristine) {
    SCOPED_TRACE(number);
    if (listed(d.lost, number) || listed(d.gone, number)) {
      EXPECT_EQ(after.count(number), 0u);
      continue;
    }
    ASSERT_EQ(after.count(number), 1u);
    EXPECT_EQ(after.at(number), d.cutText ? damaged.at(number) : text);
  }
  // Whatever a reader could read before, it reads the same after.
  for (const auto& [number, text] : damaged) {
    if (listed(d.lost, number) || listed(d.gone, number)) continue;
    ASSERT_EQ(after.count(number), 1u);
    EXPECT_EQ(after.at(number), text);
  }
  if (!d.lost.empty()) {
    const auto lost = ReadFileBytes(base + ".lost");
    const std::string text(lost.begin(), lost.end());
    for (std::uint32_t n : d.lost)
      EXPECT_NE(text.find("message " + std::to_string(n)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JamRepair, testing::ValuesIn(Damages()),
                         [](const testing::TestParamInfo<Damage>& p) {
                           return maint_test::CaseName(p.param.name);
                         });

TEST(JamMaint, PackDropsDeletedMessagesAndKeepsNumbersAndLastreads) {
  TempDir dir;
  const std::string base = CopyJamFixture("jam/moved", dir.file("b"));
  const auto before = Readable(base, kEcho);
  const auto jlr = ReadFileBytes(base + ".jlr");
  const auto r = Pack(kJam, base);
  ASSERT_TRUE(r.ok) << maint_test::Describe(r);
  EXPECT_LT(r.bytesAfter, r.bytesBefore);
  EXPECT_EQ(Readable(base, kEcho), before);
  EXPECT_EQ(ReadFileBytes(base + ".jlr"), jlr);
  EXPECT_TRUE(Check(kJam, base).findings.empty());
  // Only live headers are left: five, one per live message.
  const auto jhr = ReadFileBytes(base + ".jhr");
  int headers = 0;
  for (std::size_t i = 1024; i + 4 <= jhr.size(); ++i)
    if (std::memcmp(&jhr[i], "JAM\0", 4) == 0) ++headers;
  EXPECT_EQ(headers, 5);
}

struct JamLimitCase {
  const char* name;
  std::uint32_t maxMsgs, days;
  int today;
  std::vector<std::uint32_t> kept;
  std::uint32_t baseMsgNum;
};

void PrintTo(const JamLimitCase& c, std::ostream* os) { *os << c.name; }

class JamPackLimits : public testing::TestWithParam<JamLimitCase> {};

TEST_P(JamPackLimits, PackAppliesTheAreaLimitsExactly) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string base = dir.file("b");
  ASSERT_TRUE(testing_support::StoreMessages(base, kEcho,
                                             maint_test::DatedMessages(10)));
  const auto before = Readable(base, kEcho);
  ftnmsg_maint::Options o;
  o.limits.maxMsgs = c.maxMsgs;
  o.limits.keepDays = c.days;
  o.now = maint_test::NoonOfJanuary(c.today);
  const auto r = Pack(kJam, base, o);
  ASSERT_TRUE(r.ok) << maint_test::Describe(r);
  const auto after = Readable(base, kEcho);
  std::vector<std::uint32_t> numbers;
  for (const auto& [n, text] : after) {
    numbers.push_back(n);
    EXPECT_EQ(text, before.at(n));
  }
  EXPECT_EQ(numbers, c.kept);
  const auto jhr = ReadFileBytes(base + ".jhr");
  EXPECT_EQ(msgbase::DecodeJamBaseHeader(jhr.data()).baseMsgNum, c.baseMsgNum);
  EXPECT_TRUE(Check(kJam, base).findings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JamPackLimits,
    testing::Values(
        JamLimitCase{
            "at_the_maximum", 10, 0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
        JamLimitCase{"one_over", 9, 0, 10, {2, 3, 4, 5, 6, 7, 8, 9, 10}, 2},
        JamLimitCase{
            "a_date_on_the_boundary", 0, 7, 10, {3, 4, 5, 6, 7, 8, 9, 10}, 3},
        JamLimitCase{"everything_old", 0, 1, 30, {}, 11}),
    [](const testing::TestParamInfo<JamLimitCase>& p) {
      return std::string(p.param.name);
    });

TEST(JamMaint, AllPurgedTheNextMessageTakesTheNextNumber) {
  TempDir dir;
  const std::string base = dir.file("b");
  ASSERT_TRUE(testing_support::StoreMessages(base, kEcho,
                                             maint_test::DatedMessages(4)));
  ftnmsg_maint::Options o;
  o.limits.keepDays = 1;
  o.now = maint_test::NoonOfJanuary(30);
  ASSERT_TRUE(Pack(kJam, base, o).ok);
  ASSERT_TRUE(testing_support::StoreMessages(base, kEcho,
                                             maint_test::DatedMessages(1)));
  const auto after = Readable(base, kEcho);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->first, 5u);
}

// crashmail tosses the same packet four times (24 messages), then its
// maintenance keeps 19: it leaves ActiveMsgs wrong and headers damaged.
TEST(JamMaint, AfterCrashmaintMaintRepairKeepsEveryMessageAndCrashmailTosses) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  TempDir tmp;
  const std::string prefs = tmp.file("keep19.prefs.in");
  {
    std::ifstream in(
        testing_support::FixturePath("jam/crashmail-jam.prefs.in"));
    std::ofstream out(prefs);
    std::string line;
    while (std::getline(in, line)) {
      out << line << "\n";
      if (line.rfind("AREA \"PEER.TEST\"", 0) == 0) out << "KEEPNUM 19\n";
    }
  }
  testing_support::CrashmailRoot peer(tmp.file("root"), false, prefs);
  const auto toss = [&](int i) {
    const std::string packet =
        peer.newDir() + "/0000000" + std::to_string(i) + ".pkt";
    std::filesystem::copy_file(
        testing_support::FixturePath("jam/tossed.input.pkt"), packet);
    std::filesystem::permissions(packet, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return peer.toss(peer.newDir());
  };
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(toss(i), 0) << peer.logText();
  ASSERT_EQ(
      testing_support::RunProgram(
          "/usr/bin/crashmaint",
          {"SETTINGS", peer.root() + "/crashmail.prefs", "MAINT"}, peer.log()),
      0)
      << peer.logText();
  const std::string base = peer.echo() + "/area";
  const auto before = Readable(base, kEcho);
  ASSERT_GE(before.size(), 19u);

  const auto found = Check(kJam, base);
  ASSERT_TRUE(found.ok);
  EXPECT_TRUE(maint_test::HasCode(found, "header-active"))
      << maint_test::Describe(found);
  const auto repaired = Repair(kJam, base);
  ASSERT_TRUE(repaired.ok) << maint_test::Describe(repaired);
  EXPECT_TRUE(Check(kJam, base).findings.empty());
  EXPECT_EQ(Readable(base, kEcho), before);

  // crashmail adds to the repaired base, and we read it all.
  ASSERT_EQ(toss(5), 0) << peer.logText();
  const auto more = Readable(base, kEcho);
  EXPECT_EQ(more.size(), before.size() + 6);
  for (const auto& [n, text] : before) EXPECT_EQ(more.at(n), text);
}

}  // namespace
