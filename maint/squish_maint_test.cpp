// Squish bases damaged the ways other writers, crashes and power cuts
// damage them: check names each finding, repair keeps every message the
// undamaged base held (with its UID and every field) or writes it to the
// lost file, and a second check finds nothing. Pack applies the base's own
// limits exactly at their edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "maint/maint_test_support.h"
#include "testing/squish_layout.h"
#include "testing/temp_dir.h"

namespace {

using ftnmsg_maint::Check;
using ftnmsg_maint::Pack;
using ftnmsg_maint::Repair;
using maint_test::Readable;
using testing_support::CopySquishFixture;
using testing_support::PokeLe32;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TruncateFile;
constexpr int kSquish = ftnmsg_maint::kKindSquish;

// The small fixture: UIDs 1, 2, 4, 5, 6 in the frames at 256, 926, 2403,
// 3270 and 4029; a free frame at 1708; a .sqd of 4701 bytes; six index
// records, the last blank.
struct Damage {
  const char* name;
  // Receives the base path without an extension and edits the files of a fresh copy, so no case
  // sees another's damage.
  std::function<void(const std::string& base)> apply;
  std::vector<std::string> codes;   // each must be found
  std::vector<std::uint32_t> lost;  // UIDs that go to the lost file
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Each case overwrites little-endian fields at fixed offsets in the small fixture or cuts a file.
// An index record is 12 bytes: frame offset, UID, hash. A frame starts with its id, then the
// forward link at +4 and the back link at +8. A new fixture layout would invalidate these offsets.
std::vector<Damage> Damages() {
  // The cases capture these two helpers by value, because the stored functions run after this
  // function has returned.
  auto sqd = [](const std::string& b) { return b + ".sqd"; };
  auto sqi = [](const std::string& b) { return b + ".sqi"; };
  // In the first case byte 12 is the offset field of the second record. Setting it to 256 makes
  // UID 2 point at UID 1's frame, so one frame is indexed twice and the frame at 926 not at all.
  // Further down, the loop case links 3270 back to 926, giving 926, 2403, 3270, 926. The cut to
  // 4400 bytes falls inside the last frame, which starts at 4029, so only UID 6 is lost.
  return {
      {"two records for one frame",
       [=](auto& b) { PokeLe32(sqi(b), 12, 256); },
       {"index-duplicate-frame", "index-uid-mismatch", "chain-not-indexed"},
       {}},
      {"a pending record with offset 0 that never fills",
       [=](auto& b) {
         // A peer's first step of an add: the record counted, no frame.
         PokeLe32(sqi(b), 5 * 12, 0);
         // The sixth record, at byte 60, claims UID 7. The header then agrees with it, with both
         // counts at 6 and the next UID at 8, while the chain still holds five frames.
         PokeLe32(sqi(b), 5 * 12 + 4, 7);
         PokeLe32(sqd(b), 4, 6);
         PokeLe32(sqd(b), 8, 6);
         PokeLe32(sqd(b), 20, 8);
       },
       {"index-pending", "chain-count"},
       {}},
      {"a forward link into nowhere",
       [=](auto& b) { PokeLe32(sqd(b), 926 + 4, 12345); },
       {"chain-broken"},
       {}},
      {"a back link to the wrong frame",
       [=](auto& b) { PokeLe32(sqd(b), 2403 + 8, 256); },
       {"chain-back-link"},
       {}},
      {"a chain that loops",
       [=](auto& b) { PokeLe32(sqd(b), 3270 + 4, 926); },
       {"chain-loop"},
       {}},
      {"the free chain lost from the header",
       [=](auto& b) {
         // Clears both ends of the free chain. The frame at 1708 stays in the file, but nothing in
         // the header leads to it.
         PokeLe32(sqd(b), 112, 0);
         PokeLe32(sqd(b), 116, 0);
       },
       {"frame-leaked"},
       {}},
      {"the free chain pointing at a message",
       [=](auto& b) {
         // 926 is the live frame of UID 2, so following the free chain reaches a stored message.
         // Repair must not treat that frame as free space.
         PokeLe32(sqd(b), 112, 926);
         PokeLe32(sqd(b), 116, 926);
       },
       {"free-type"},
       {}},
      {"the index gone",
       [=](auto& b) { TruncateFile(sqi(b), 0); },
       {"index-short"},
       {}},
      {"the index file missing",
       [=](auto& b) { std::remove(sqi(b).c_str()); },
       {"index-missing"},
       {}},
      {"the index in another order",
       [=](auto& b) {
         // Swaps offset and UID of the first two records but leaves their hashes at bytes 8 and
         // 20, so each hash now sits beside the wrong message.
         PokeLe32(sqi(b), 0, 926);
         PokeLe32(sqi(b), 4, 2);
         PokeLe32(sqi(b), 12, 256);
         PokeLe32(sqi(b), 16, 1);
       },
       {"chain-order", "index-hash"},
       {}},
      {"the tail cut off",
       [=](auto& b) { TruncateFile(sqd(b), 4400); },
       {"data-cut", "frame-cut", "index-frame-damaged"},
       {6}},
      {"a frame id overwritten",
       [=](auto& b) { PokeLe32(sqd(b), 926, 0); },
       {"frame-walk", "index-no-frame", "chain-broken"},
       {2}},
      {"counts that disagree",
       [=](auto& b) { PokeLe32(sqd(b), 8, 9); },
       {"header-count"},
       {}},
  };
}

class SquishRepair : public testing::TestWithParam<Damage> {};

TEST_P(SquishRepair, CheckNamesItRepairKeepsEveryMessageCheckIsCleanAfter) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("b"));
  // Taken before the damage, as the reference for what repair must preserve.
  const auto before = Readable(base, msgbase::kTypeSquish);
  ASSERT_EQ(before.size(), 5u);
  d.apply(base);

  const auto found = Check(kSquish, base);
  ASSERT_TRUE(found.ok) << found.error;
  // The listed codes are a minimum; further findings from the same damage don't fail the case.
  for (const std::string& code : d.codes)
    EXPECT_TRUE(maint_test::HasCode(found, code))
        << code << " not among\n"
        << maint_test::Describe(found);

  const auto repaired = Repair(kSquish, base);
  ASSERT_TRUE(repaired.ok) << maint_test::Describe(repaired);
  EXPECT_EQ(repaired.lost, d.lost.size()) << maint_test::Describe(repaired);

  const auto again = Check(kSquish, base);
  EXPECT_TRUE(again.ok && again.findings.empty())
      << maint_test::Describe(again);
  // Examines the files through the test support's own layout reader, so the result doesn't rest on
  // Check alone.
  EXPECT_TRUE(testing_support::SquishLayoutProblems(
                  testing_support::ReadSquishLayout(base))
                  .empty());

  const auto after = Readable(base, msgbase::kTypeSquish);
  for (const auto& [uid, text] : before) {
    SCOPED_TRACE(uid);
    // A lost message must be gone from the base as well as present in the lost file.
    if (std::find(d.lost.begin(), d.lost.end(), uid) != d.lost.end()) {
      EXPECT_EQ(after.count(uid), 0u);
      continue;
    }
    // Has to stop the test on failure, since at() throws for an absent UID.
    ASSERT_EQ(after.count(uid), 1u);
    EXPECT_EQ(after.at(uid), text);
  }
  if (!d.lost.empty()) {
    const auto lost = ReadFileBytes(base + ".lost");
    const std::string text(lost.begin(), lost.end());
    for (std::uint32_t uid : d.lost)
      EXPECT_NE(text.find("UID " + std::to_string(uid)), std::string::npos)
          << text.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SquishRepair, testing::ValuesIn(Damages()),
                         [](const testing::TestParamInfo<Damage>& p) {
                           // The case names contain spaces, which gtest doesn't accept in test
                           // names.
                           return maint_test::CaseName(p.param.name);
                         });

TEST(SquishMaint, ACleanBaseChecksCleanAndRepairLeavesItAlone) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/reuse", dir.file("b"));
  const auto bytes = ReadFileBytes(base + ".sqd");
  const auto r = Check(kSquish, base);
  EXPECT_TRUE(r.ok && r.findings.empty()) << maint_test::Describe(r);
  EXPECT_EQ(r.messages, 6u);
  const auto fixed = Repair(kSquish, base);
  EXPECT_TRUE(fixed.ok);
  // Byte equality shows that repair didn't rewrite the data file, which a comparison of messages
  // would miss.
  EXPECT_EQ(ReadFileBytes(base + ".sqd"), bytes);
}

TEST(SquishMaint, PackReclaimsFreeFramesAndKeepsUidsAndLastreads) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("b"));
  // Two little-endian lastread entries, 4 and 6. They hold UIDs, so they stay right only if pack
  // doesn't renumber: numbering the five messages 1 to 5 would leave 6 pointing past the end.
  testing_support::WriteFileBytes(base + ".sql", {4, 0, 0, 0, 6, 0, 0, 0});
  const auto before = Readable(base, msgbase::kTypeSquish);
  const auto r = Pack(kSquish, base);
  ASSERT_TRUE(r.ok) << maint_test::Describe(r);
  EXPECT_LT(r.bytesAfter, r.bytesBefore);
  const auto layout = testing_support::ReadSquishLayout(base);
  EXPECT_EQ(layout.freeFrame, 0u);
  // The next UID stays one above the highest stored, 6, even though only five messages remain.
  EXPECT_EQ(layout.uid, 7u);
  EXPECT_TRUE(testing_support::SquishLayoutProblems(layout).empty());
  EXPECT_EQ(Readable(base, msgbase::kTypeSquish), before);
  EXPECT_EQ(ReadFileBytes(base + ".sql"),
            (std::vector<unsigned char>{4, 0, 0, 0, 6, 0, 0, 0}));
}

struct SquishLimitCase {
  const char* name;
  // A maxMsgs of 0 sets no count limit, as a keepDays of 0 sets no age limit. skipMsgs protects
  // that many of the oldest messages from the count limit.
  std::uint32_t maxMsgs, skipMsgs;
  std::uint16_t keepDays;
  int today;                        // pack runs at noon of this January day
  std::vector<std::uint32_t> kept;  // UIDs
};

void PrintTo(const SquishLimitCase& c, std::ostream* os) { *os << c.name; }

class SquishPackLimits : public testing::TestWithParam<SquishLimitCase> {};

TEST_P(SquishPackLimits, PackAppliesTheBaseLimitsExactly) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string base = dir.file("b");
  ASSERT_TRUE(testing_support::StoreMessages(base, msgbase::kTypeSquish,
                                             maint_test::DatedMessages(10)));
  // Writes the limits straight into the header, where pack has to read them; the options carry
  // only the time.
  PokeLe32(base + ".sqd", 124, c.maxMsgs);
  PokeLe32(base + ".sqd", 12, c.skipMsgs);
  // keepDays is a 16-bit field, written low byte first: 7 becomes 7, 0.
  testing_support::PokeBytes(base + ".sqd", 128,
                             {static_cast<unsigned char>(c.keepDays),
                              static_cast<unsigned char>(c.keepDays >> 8)});
  const auto before = Readable(base, msgbase::kTypeSquish);
  ftnmsg_maint::Options o;
  // Fixes the clock so that the age boundary doesn't depend on when the test runs.
  o.now = maint_test::NoonOfJanuary(c.today);
  const auto r = Pack(kSquish, base, o);
  ASSERT_TRUE(r.ok) << maint_test::Describe(r);
  const auto after = Readable(base, msgbase::kTypeSquish);
  std::vector<std::uint32_t> uids;
  for (const auto& [uid, text] : after) {
    uids.push_back(uid);
    EXPECT_EQ(text, before.at(uid));
  }
  EXPECT_EQ(uids, c.kept);
  EXPECT_EQ(r.purged, 10 - c.kept.size());
  EXPECT_TRUE(Check(kSquish, base).findings.empty());
}

// Ten messages are stored, and the oldest go first. With a maximum of 8 and two skipped, the
// excess of two comes from 3 and 4. With both limits, age removes 1 and 2, then the maximum of 5
// cuts the remaining eight to 6 through 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquishPackLimits,
    testing::Values(
        SquishLimitCase{
            "at_the_maximum", 10, 0, 0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        SquishLimitCase{"one_over", 9, 0, 0, 10, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
        SquishLimitCase{
            "skipping_the_first_two", 8, 2, 0, 10, {1, 2, 5, 6, 7, 8, 9, 10}},
        // Message 3 arrived at noon on the 3rd: seven days before noon on
        // the 10th, exactly on the boundary, so it stays.
        SquishLimitCase{
            "a_date_on_the_boundary", 0, 0, 7, 10, {3, 4, 5, 6, 7, 8, 9, 10}},
        SquishLimitCase{"days_and_count", 5, 0, 7, 10, {6, 7, 8, 9, 10}}),
    [](const testing::TestParamInfo<SquishLimitCase>& p) {
      // These names already use only letters and underscores, so they serve as test names
      // unchanged.
      return std::string(p.param.name);
    });

}  // namespace
