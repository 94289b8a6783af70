// The Squish engine against bases written by other Squish software, and its
// own updates read back through the interface and checked on disk.
#include "msgbase/squish_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "msgbase/squish_format.h"
#include "testing/squish_samples.h"
#include "platform/fields.h"
#include "testing/squish_layout.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using platform::FieldView;
using testing_support::CopySquishFixture;
using testing_support::FixturePath;
using testing_support::ParseSquishDump;
using testing_support::ReadSquishLayout;
using testing_support::SquishDump;
using testing_support::SquishLayoutProblems;
using testing_support::SquishLayoutText;
using testing_support::TempDir;
using testing_support::AddMessage;
using testing_support::ExpectSample;
using testing_support::MakeSample;
using testing_support::OpenBase;
using testing_support::ReadMessage;
using testing_support::Sample;
using testing_support::StampRaw;
using testing_support::Stored;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

void ExpectMatchesDump(Area& area, const SquishDump& dump) {
  ASSERT_EQ(area.messageCount(), dump.numMsg);
  for (const auto& d : dump.messages) {
    SCOPED_TRACE("message " + std::to_string(d.number));
    Stored m;
    ASSERT_TRUE(ReadMessage(area, d.number, &m));
    const MsgHeader& h = m.header;
    // The UID bit is the engine's own: every message here carries it, the
    // caller never sees it, and the tenth reply slot, where the XMSG keeps
    // the message's UID, reads as 0.
    EXPECT_EQ(d.headerUid, d.uid);
    EXPECT_EQ(h.attr, d.attr & ~kSquishAttrUid);
    EXPECT_EQ(h.replies[9], 0u);
    EXPECT_EQ(FieldView(h.from), d.from);
    EXPECT_EQ(FieldView(h.to), d.to);
    EXPECT_EQ(FieldView(h.subject), d.subject);
    const NetAddr orig = h.orig, dest = h.dest;
    EXPECT_EQ(orig.zone, d.orig[0]);
    EXPECT_EQ(orig.net, d.orig[1]);
    EXPECT_EQ(orig.node, d.orig[2]);
    EXPECT_EQ(orig.point, d.orig[3]);
    EXPECT_EQ(dest.zone, d.dest[0]);
    EXPECT_EQ(dest.net, d.dest[1]);
    EXPECT_EQ(dest.node, d.dest[2]);
    EXPECT_EQ(dest.point, d.dest[3]);
    EXPECT_EQ(StampRaw(h.dateWritten), d.dateWrittenRaw);
    EXPECT_EQ(StampRaw(h.dateArrived), d.dateArrivedRaw);
    EXPECT_EQ(h.utcOffset, d.utcOffset);
    EXPECT_EQ(FieldView(h.dateText), d.ftscDate);
    EXPECT_EQ(h.replyTo, d.replyTo);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(h.replies[i], d.replies[i]) << i;
    EXPECT_EQ(m.ctrl, UpToNul(d.ctrl));
    EXPECT_EQ(m.text, UpToNul(d.text));
    // Lengths count one NUL after the text. The dump gives the stored
    // length, the same where the writer stored that NUL and one less where
    // it did not.
    EXPECT_EQ(m.ctrlLen, m.ctrl.size() + 1);
    EXPECT_EQ(m.textLen, m.text.size() + 1);
    if (!d.text.empty() && d.text.back() == '\0')
      EXPECT_EQ(m.textLen, d.textLen);
    else
      EXPECT_EQ(m.textLen, d.textLen + 1);
    EXPECT_EQ(m.ctrlLen, d.ctrlLen);
    EXPECT_EQ(SquishIndexHash(h), d.indexHash);
    EXPECT_EQ(area.msgnToUid(d.number), d.uid);
    EXPECT_EQ(area.uidToMsgn(d.uid, kUidExact), d.number);
  }
}

class SquishFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(SquishFixture, ReadsBackAsDumped) {
  TempDir dir;
  const std::string name = GetParam();
  const std::string base =
      CopySquishFixture("squish/" + name, dir.file("area"));
  const SquishDump dump = ParseSquishDump(
      FixturePath("squish/" + name + ".expect.txt"));
  ASSERT_FALSE(dump.messages.empty());
  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    ExpectMatchesDump(*area, dump);
  }
  // The layout reader the other tests rely on prints the fixture's own
  // dump, and the base passes the structural checks.
  const auto layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutText(layout),
            ReadText(FixturePath("squish/" + name + ".frames.txt")));
  EXPECT_TRUE(SquishLayoutProblems(layout).empty());
  // Reading wrote nothing.
  EXPECT_EQ(testing_support::ReadFileBytes(base + ".sqd"),
            testing_support::ReadFileBytes(
                FixturePath("squish/" + name + ".sqd")));
}

TEST_P(SquishFixture, AddedMessageReadsBackWithTheOthers) {
  TempDir dir;
  const std::string name = GetParam();
  const std::string base =
      CopySquishFixture("squish/" + name, dir.file("area"));
  const SquishDump dump = ParseSquishDump(
      FixturePath("squish/" + name + ".expect.txt"));
  const Sample sample = MakeSample(1);
  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(AddMessage(*area, sample));
    EXPECT_EQ(area->messageCount(), dump.numMsg + 1);
    EXPECT_EQ(area->msgnToUid(dump.numMsg + 1), dump.nextUid);
  }
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  ExpectSample(*area, dump.numMsg + 1, sample, dump.nextUid);
  SquishDump before = dump;
  before.numMsg += 1;
  ExpectMatchesDump(*area, before);
  const auto layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  EXPECT_EQ(layout.uid, dump.nextUid + 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SquishFixture,
                         ::testing::Values("small", "reuse", "large"));

TEST(SquishEngine, NewMessageTakesTheFreedFrameThatFits) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  const auto before = ReadSquishLayout(base);
  ASSERT_EQ(before.freeChain, std::vector<std::uint32_t>{1708});
  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    // Too big for the free frame (667 bytes): it goes at the end.
    ASSERT_TRUE(AddMessage(*area, MakeSample(2, 700)));
    // Small enough: it takes the free frame whole.
    ASSERT_TRUE(AddMessage(*area, MakeSample(3, 100)));
  }
  const auto after = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(after), std::vector<std::string>{});
  EXPECT_TRUE(after.freeChain.empty());
  ASSERT_EQ(after.messageChain.size(), 7u);
  EXPECT_EQ(after.messageChain[5], before.endFrame);
  EXPECT_EQ(after.messageChain[6], 1708u);
  EXPECT_EQ(after.index[6].ofs, 1708u);
  auto area = OpenBase(base);
  ExpectSample(*area, 6, MakeSample(2, 700), 7);
  ExpectSample(*area, 7, MakeSample(3, 100), 8);
}

TEST(SquishEngine, CreatesAnEmptyBaseAsOtherSoftwareDoes) {
  TempDir dir;
  const std::string base = dir.file("netmail");
  EXPECT_EQ(OpenBase(base), nullptr) << "opening without create makes nothing";
  EXPECT_TRUE(testing_support::ListDirectory(dir.path()).empty());
  auto area = OpenBase(base, /*create=*/true);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), 0u);
  EXPECT_EQ(testing_support::ListDirectory(dir.path()),
            (std::vector<std::string>{"netmail.sqd", "netmail.sqi"}));
  std::vector<unsigned char> expected(256, 0);
  expected[1] = 1;          // len 256
  expected[20] = 1;         // uid 1
  expected[121] = 1;        // end_frame 256
  expected[130] = 28;       // sz_sqhdr
  EXPECT_EQ(testing_support::ReadFileBytes(base + ".sqd"), expected);
  EXPECT_TRUE(testing_support::ReadFileBytes(base + ".sqi").empty());
  ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
  ExpectSample(*area, 1, MakeSample(1), 1);
  EXPECT_EQ(SquishLayoutProblems(ReadSquishLayout(base)),
            std::vector<std::string>{});
}

TEST(SquishEngine, ExtensionsMatchInAnyCaseAndNewFilesFollowThem) {
  TempDir dir;
  const std::string base = dir.file("Echo");
  CopySquishFixture("squish/small", base);
  std::rename((base + ".sqd").c_str(), (base + ".SQD").c_str());
  std::rename((base + ".sqi").c_str(), (base + ".SqI").c_str());
  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->messageCount(), 5u);
    ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
  }
  EXPECT_EQ(testing_support::ListDirectory(dir.path()),
            (std::vector<std::string>{"Echo.SQD", "Echo.SqI"}));

  // A new base beside an upper-case lastread file takes its case.
  testing_support::WriteFileBytes(dir.file("NEW.SQL"), {0, 0, 0, 0});
  ASSERT_NE(OpenBase(dir.file("NEW"), /*create=*/true), nullptr);
  EXPECT_TRUE(testing_support::FileExists(dir.file("NEW.SQD")));
  EXPECT_TRUE(testing_support::FileExists(dir.file("NEW.SQI")));
}

}  // namespace
}  // namespace msgbase
