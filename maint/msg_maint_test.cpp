// *.MSG areas with files too short to be messages, names outside the
// numbering and lastread entries past the end: check names each, repair
// gives stray messages free numbers and moves the short files beside the
// area, check is clean after. Pack purges by the area's limits, oldest
// number first, and leaves a tosser's high-water mark alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "maint/maint_test_support.h"
#include "testing/msg_crashmail.h"
#include "testing/temp_dir.h"

namespace {

using ftnmsg_maint::Check;
using ftnmsg_maint::Pack;
using ftnmsg_maint::Repair;
using maint_test::Readable;
using testing_support::CopyFixture;
using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
constexpr int kMsg = ftnmsg_maint::kKindMsg;
constexpr std::uint16_t kEcho = msgbase::kTypeMsgEcho;
using Bytes = std::vector<unsigned char>;

// Throws when the target exists, so a case cannot quietly overwrite a message of the fixture.
void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
}

// The echo fixture: files 2.msg to 8.msg.
struct Damage {
  const char* name;
  // Works on the test's own copy of the fixture, before the first check.
  std::function<void(const std::string& dir)> apply;
  // Codes that must be among the findings; others beside them do not fail the test.
  std::vector<std::string> codes;
  std::map<std::uint32_t, std::uint32_t> copies;  // new number → copy of
  std::vector<std::string> lost;                  // names in DIR.lost
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Damage. Without it a failing case would be printed as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The highest number in the fixture is 8, so the first stray is expected at 9.
std::vector<Damage> Damages() {
  return {
      {"a file shorter than a header",
       [](auto& d) { WriteFileBytes(d + "/9.msg", Bytes(100, 'x')); },
       {"short-file"},
       {},
       {"9.msg"}},
      {"an empty file",
       [](auto& d) { WriteFileBytes(d + "/9.msg", {}); },
       {"short-file"},
       {},
       {"9.msg"}},
      {"a leading zero",
       [](auto& d) { CopyFile(d + "/3.msg", d + "/012.msg"); },
       {"stray-name"},
       {{9, 3}},
       {}},
      {"number zero and a number past the numbering",
       [](auto& d) {
         // Both names count as number 0 and are taken in name order, so the copy of 4 gets number
         // 9 and the copy of 5 gets 10.
         CopyFile(d + "/4.msg", d + "/0.msg");
         CopyFile(d + "/5.msg", d + "/100000000.MSG");
       },
       {"stray-name"},
       {{9, 4}, {10, 5}},
       {}},
      {"two spellings of one number",
       [](auto& d) { CopyFile(d + "/6.msg", d + "/6.MSG"); },
       {"stray-name"},
       {{9, 6}},
       {}},
      {"a lastread entry past the end",
       [](auto& d) {
         // Two entries of two words, low byte first: (3, 5) lies within the area, (20, 40) lies
         // past its last message, 8.
         WriteFileBytes(d + "/LASTREAD", {3, 0, 5, 0, 20, 0, 40, 0});
       },
       {"lastread-past-end"},
       {},
       {}},
  };
}

class MsgRepair : public testing::TestWithParam<Damage> {};

TEST_P(MsgRepair, CheckNamesItRepairKeepsEveryMessageCheckIsCleanAfter) {
  const Damage& d = GetParam();
  TempDir tmp;
  const std::string dir = CopyFixture("msg/echo", tmp.file("echo"));
  // Taken before the damage, so it is what a repaired area must still give.
  const auto before = Readable(dir, kEcho);
  ASSERT_EQ(before.size(), 7u);
  d.apply(dir);

  const auto found = Check(kMsg, dir);
  ASSERT_TRUE(found.ok) << found.error;
  for (const std::string& code : d.codes)
    EXPECT_TRUE(maint_test::HasCode(found, code))
        << code << " not among\n"
        << maint_test::Describe(found);
  const auto repaired = Repair(kMsg, dir);
  ASSERT_TRUE(repaired.ok) << maint_test::Describe(repaired);
  // The second check must find nothing at all, so a repair that cures one fault and leaves or
  // makes another fails here.
  const auto again = Check(kMsg, dir);
  EXPECT_TRUE(again.ok && again.findings.empty())
      << maint_test::Describe(again);

  // Messages with valid numbers must keep both number and content, since repair may rename only
  // the strays.
  const auto after = Readable(dir, kEcho);
  for (const auto& [n, text] : before) {
    ASSERT_EQ(after.count(n), 1u) << n;
    EXPECT_EQ(after.at(n), text);
  }
  for (const auto& [n, of] : d.copies) {
    ASSERT_EQ(after.count(n), 1u) << n;
    EXPECT_EQ(after.at(n), before.at(of));
  }
  // The exact count catches an extra message that the two loops above would not notice.
  EXPECT_EQ(after.size(), before.size() + d.copies.size());
  for (const std::string& name : d.lost)
    EXPECT_TRUE(FileExists(dir + ".lost/" + name)) << name;
  // The first entry must be untouched, and both words of the second lowered to 8.
  if (FileExists(dir + "/LASTREAD")) {
    EXPECT_EQ(ReadFileBytes(dir + "/LASTREAD"),
              (Bytes{3, 0, 5, 0, 8, 0, 8, 0}));
  }
}

// GoogleTest takes only letters, digits and underscores in case names, so the words go through
// CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, MsgRepair, testing::ValuesIn(Damages()),
                         [](const testing::TestParamInfo<Damage>& p) {
                           return maint_test::CaseName(p.param.name);
                         });

struct MsgLimitCase {
  const char* name;
  // In these cases 0 switches a limit off, so each limit is tried alone.
  std::uint32_t maxMsgs, days;
  int today;
  std::vector<std::uint32_t> kept;  // file numbers (message i is file i+1)
};

void PrintTo(const MsgLimitCase& c, std::ostream* os) { *os << c.name; }

class MsgPackLimits : public testing::TestWithParam<MsgLimitCase> {};

// Message i arrived on January i and is file i+1. With a maximum of 9, the oldest of ten, file 2,
// goes. With 7 days counted from noon on January 10 the boundary is noon on January 3: message 3
// (file 4) is exactly that old and stays, while files 2 and 3 go.
TEST_P(MsgPackLimits, PackAppliesTheAreaLimitsAndKeepsTheHighWaterMark) {
  const auto& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp.file("area");
  ASSERT_TRUE(testing_support::StoreMessages(dir, kEcho,
                                             maint_test::DatedMessages(10)));
  // A tosser's high-water mark, older than everything.
  Bytes hwm(200, 0);
  // The name goes into the from field at byte 0, which pack looks at, and into the to field at
  // byte 36.
  const std::string marker = "-=| SquishMail |=-";
  std::copy(marker.begin(), marker.end(), hwm.begin());
  std::copy(marker.begin(), marker.end(), hwm.begin() + 36);
  WriteFileBytes(dir + "/1.msg", hwm);
  const auto before = Readable(dir, kEcho);
  ftnmsg_maint::Options o;
  o.limits.maxMsgs = c.maxMsgs;
  o.limits.keepDays = c.days;
  // A fixed time keeps the result independent of the clock on the machine.
  o.now = maint_test::NoonOfJanuary(c.today);
  const auto r = Pack(kMsg, dir, o);
  ASSERT_TRUE(r.ok) << maint_test::Describe(r);
  // In the case with a maximum of 10 all ten messages stay beside the mark, so the mark must not
  // use up a place.
  EXPECT_TRUE(FileExists(dir + "/1.msg"));
  const auto after = Readable(dir, kEcho);
  std::vector<std::uint32_t> numbers;
  for (const auto& [n, text] : after) {
    if (n == 1) continue;
    numbers.push_back(n);
    EXPECT_EQ(text, before.at(n));
  }
  EXPECT_EQ(numbers, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsgPackLimits,
    testing::Values(
        MsgLimitCase{
            "at_the_maximum", 10, 0, 10, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        MsgLimitCase{"one_over", 9, 0, 10, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
        MsgLimitCase{
            "a_date_on_the_boundary", 0, 7, 10, {4, 5, 6, 7, 8, 9, 10, 11}}),
    [](const testing::TestParamInfo<MsgLimitCase>& p) {
      return std::string(p.param.name);
    });

// crashmail exports the netmail of a repaired area: the messages that were
// there and the one a stray name held, which repair numbered.
TEST(MsgMaint, CrashmailExportsARepairedNetmailArea) {
  ASSERT_TRUE(FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  TempDir tmp;
  testing_support::CrashmailRoot exporter(tmp.file("export"), true);
  testing_support::CrashmailRoot importer(tmp.file("import"), false);
  std::vector<testing_support::StoredMessage> mail;
  for (int i = 1; i <= 3; ++i) {
    auto m = testing_support::MakeStored(
        "Ann Writer", "Netmail " + std::to_string(i),
        "\x01MSGID: 2:5020/1 0000000" + std::to_string(i),
        "Hello Bob, number " + std::to_string(i) + ".\r");
    platform::CopyField(m.header.to, "Bob Reader");
    m.header.orig = NetAddr{2, 5020, 1, 0};
    m.header.dest = NetAddr{2, 5030, 7, 0};
    m.header.attr = MSG_ATTR_LOCAL | MSG_ATTR_PRIVATE;
    mail.push_back(m);
  }
  const std::string dir = exporter.netmail();
  ASSERT_TRUE(testing_support::StoreMessages(dir, msgbase::kTypeMsg, mail));
  // Files 2..4; a copy of 3 under a name outside the numbering, and a file
  // too short to be a message.
  std::filesystem::copy_file(dir + "/3.msg", dir + "/0003.msg");
  // The short file still counts as number 5 when the area is read, so the stray copy is renamed to
  // 6.msg.
  WriteFileBytes(dir + "/5.msg", Bytes(40, 'x'));
  const auto repaired = Repair(kMsg, dir);
  ASSERT_TRUE(repaired.ok) << maint_test::Describe(repaired);
  ASSERT_TRUE(Check(kMsg, dir).findings.empty());

  ASSERT_EQ(exporter.scan(), 0) << exporter.logText();
  const auto packets = exporter.outboundPackets();
  ASSERT_FALSE(packets.empty()) << exporter.logText();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::string to =
        importer.newDir() + "/0000000" + std::to_string(i + 1) + ".pkt";
    std::filesystem::copy_file(packets[i], to);
    // The copy can take over a read-only mode from its source, so the owner's write permission is
    // added.
    std::filesystem::permissions(to, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();
  std::multiset<std::string> subjects;
  for (const auto& [n, text] :
       Readable(importer.netmail(), msgbase::kTypeMsg)) {
    // Readable puts the raw header bytes at the front of each string; copying them out avoids
    // reading a header at an unaligned address.
    MsgHeader h{};
    std::memcpy(&h, text.data(), sizeof h);
    subjects.insert(std::string(platform::FieldView(h.subject)));
  }
  // A multiset, because "Netmail 2" must arrive twice: from file 3 and from the copy that repair
  // numbered. A set would hide the loss of one.
  EXPECT_EQ(subjects, (std::multiset<std::string>{"Netmail 1", "Netmail 2",
                                                  "Netmail 2", "Netmail 3"}))
      << importer.logText();
}

}  // namespace
