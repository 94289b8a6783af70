// The Squish engine against bases written by other Squish software, and its
// own updates read back through the interface and checked on disk.
#include "msgbase/squish_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "msgbase/squish_format.h"
#include "platform/fields.h"
#include "testing/faulty_file_system.h"
#include "testing/fixture_dump.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using platform::FieldView;
using testing_support::AddMessage;
using testing_support::CopySquishFixture;
using testing_support::ExpectSample;
using testing_support::FixtureDump;
using testing_support::FixturePath;
using testing_support::MakeSample;
using testing_support::OpenBase;
using testing_support::ParseFixtureDump;
using testing_support::ReadMessage;
using testing_support::ReadSquishLayout;
using testing_support::Sample;
using testing_support::SquishLayoutProblems;
using testing_support::SquishLayoutText;
using testing_support::StampRaw;
using testing_support::Stored;
using testing_support::TempDir;
using testing_support::UpToNul;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ExpectMatchesDump(Area& area, const FixtureDump& dump) {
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
    // Packed fields are copied out before gtest binds references to them.
    const std::uint32_t attr = h.attr, replyTo = h.replyTo;
    const int utcOffset = h.utcOffset;
    std::uint32_t replies[10];
    for (int i = 0; i < 10; ++i) replies[i] = h.replies[i];
    EXPECT_EQ(attr, d.attr & ~kSquishAttrUid);
    EXPECT_EQ(replies[9], 0u);
    EXPECT_EQ(FieldView(h.from), d.from);
    EXPECT_EQ(FieldView(h.to), d.to);
    EXPECT_EQ(FieldView(h.subject), d.subject);
    const NetAddr orig = h.orig, dest = h.dest;
    EXPECT_EQ(orig.zone, d.orig.zone);
    EXPECT_EQ(orig.net, d.orig.net);
    EXPECT_EQ(orig.node, d.orig.node);
    EXPECT_EQ(orig.point, d.orig.point);
    EXPECT_EQ(dest.zone, d.dest.zone);
    EXPECT_EQ(dest.net, d.dest.net);
    EXPECT_EQ(dest.node, d.dest.node);
    EXPECT_EQ(dest.point, d.dest.point);
    EXPECT_EQ(StampRaw(h.dateWritten), d.dateWrittenRaw);
    EXPECT_EQ(StampRaw(h.dateArrived), d.dateArrivedRaw);
    EXPECT_EQ(utcOffset, d.utcOffset);
    EXPECT_EQ(FieldView(h.dateText), d.dateText);
    EXPECT_EQ(replyTo, d.replyTo);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(replies[i], d.replies[i]) << i;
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
  const FixtureDump dump =
      ParseFixtureDump(FixturePath("squish/" + name + ".expect.txt"));
  ASSERT_FALSE(dump.messages.empty());
  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    ExpectMatchesDump(*area, dump);
  }
  // The layout reader the other tests rely on prints the fixture's own
  // dump, and the base passes the structural checks.
  const auto layout = ReadSquishLayout(base);
  const std::string frames =
      ReadText(FixturePath("squish/" + name + ".frames.txt"));
  EXPECT_EQ(SquishLayoutText(layout), frames.substr(frames.find('\n') + 1));
  EXPECT_TRUE(SquishLayoutProblems(layout).empty());
  // Reading wrote nothing.
  EXPECT_EQ(
      testing_support::ReadFileBytes(base + ".sqd"),
      testing_support::ReadFileBytes(FixturePath("squish/" + name + ".sqd")));
}

TEST_P(SquishFixture, AddedMessageReadsBackWithTheOthers) {
  TempDir dir;
  const std::string name = GetParam();
  const std::string base =
      CopySquishFixture("squish/" + name, dir.file("area"));
  const FixtureDump dump =
      ParseFixtureDump(FixturePath("squish/" + name + ".expect.txt"));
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
  FixtureDump before = dump;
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
  expected[1] = 1;     // len 256
  expected[20] = 1;    // uid 1
  expected[121] = 1;   // end_frame 256
  expected[130] = 28;  // sz_sqhdr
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

// Replaying the history of the reuse fixture (a 7th message into the freed
// frame, then a header rewrite of message 2) on a copy of small must give
// the files the other software wrote, byte for byte.
TEST(SquishEngine, ReplayingAnotherWritersUpdatesGivesItsFiles) {
  TempDir dir;
  const std::string reuse =
      CopySquishFixture("squish/reuse", dir.file("reuse"));
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  Stored seventh, second;
  {
    auto other = OpenBase(reuse);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(ReadMessage(*other, 6, &seventh));
    ASSERT_TRUE(ReadMessage(*other, 2, &second));
  }
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  Sample s;
  s.header = seventh.header;
  s.ctrl = seventh.ctrl;
  s.text = seventh.text;
  ASSERT_TRUE(AddMessage(*area, s));
  ASSERT_TRUE(testing_support::RewriteHeader(*area, 2, second.header));
  EXPECT_EQ(testing_support::ReadFileBytes(base + ".sqd"),
            testing_support::ReadFileBytes(reuse + ".sqd"));
  EXPECT_EQ(testing_support::ReadFileBytes(base + ".sqi"),
            testing_support::ReadFileBytes(reuse + ".sqi"));
}

TEST(SquishEngine, ReplaceKeepsNumberAndUidAndFreesTheOldFrameLast) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  const FixtureDump dump =
      ParseFixtureDump(FixturePath("squish/small.expect.txt"));
  const auto before = ReadSquishLayout(base);
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  // Too big for the free frame and for its own: a new frame at the end.
  const Sample big = MakeSample(20, 900);
  ASSERT_TRUE(testing_support::ReplaceMessage(*area, 2, big));
  auto layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  EXPECT_EQ(layout.index[1].ofs, before.endFrame);
  EXPECT_EQ(layout.freeChain, (std::vector<std::uint32_t>{1708, 926}));
  // Small: it takes the smallest free frame that fits (667 bytes at 1708
  // rather than 754 at 926), never its own.
  const Sample small = MakeSample(21, 100);
  ASSERT_TRUE(testing_support::ReplaceMessage(*area, 2, small));
  layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  EXPECT_EQ(layout.index[1].ofs, 1708u);
  EXPECT_EQ(layout.freeChain,
            (std::vector<std::uint32_t>{926, before.endFrame}));
  // The first and the last message too: begin_frame and last_frame follow.
  ASSERT_TRUE(testing_support::ReplaceMessage(*area, 1, MakeSample(22, 50)));
  ASSERT_TRUE(testing_support::ReplaceMessage(*area, 5, MakeSample(23, 50)));
  layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});

  ASSERT_EQ(area->messageCount(), 5u);
  ExpectSample(*area, 1, MakeSample(22, 50), 1);
  ExpectSample(*area, 2, small, 2);
  ExpectSample(*area, 5, MakeSample(23, 50), 6);
  for (std::uint32_t n : {3u, 4u}) {
    FixtureDump one;
    one.numMsg = 5;
    one.messages = {dump.messages[n - 1]};
    ExpectMatchesDump(*area, one);
  }
  EXPECT_EQ(layout.uid, 7u) << "a replaced message keeps its UID";
}

TEST(SquishEngine, HeaderRewriteTouchesOnlyTheHeaderAndTheHash) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  const auto original = testing_support::ReadFileBytes(base + ".sqd");
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  Stored before;
  ASSERT_TRUE(ReadMessage(*area, 4, &before));
  MsgHeader h = before.header;
  platform::CopyField(h.to, "Somebody Else");
  // The library's own read mark does not reach the index; received does.
  h.attr |= MSG_ATTR_READ;
  ASSERT_TRUE(testing_support::RewriteHeader(*area, 4, h));
  auto layout = ReadSquishLayout(base);
  EXPECT_EQ(layout.index[3].hash, SquishNameHash("Somebody Else"));
  h.attr |= MSG_ATTR_RECEIVED;
  ASSERT_TRUE(testing_support::RewriteHeader(*area, 4, h));
  layout = ReadSquishLayout(base);
  EXPECT_EQ(layout.index[3].hash,
            SquishNameHash("Somebody Else") | kSquishHashReadBit);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  Stored after;
  ASSERT_TRUE(ReadMessage(*area, 4, &after));
  EXPECT_EQ(std::memcmp(&after.header, &h, sizeof h), 0);
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(after.ctrl, before.ctrl);
  // Nothing but the 238 header bytes changed in the data file.
  auto now = testing_support::ReadFileBytes(base + ".sqd");
  ASSERT_EQ(now.size(), original.size());
  const std::size_t xmsg = 3270 + 28;
  std::copy(original.begin() + xmsg, original.begin() + xmsg + 238,
            now.begin() + xmsg);
  EXPECT_EQ(now, original);
}

TEST(SquishEngine, KillUnlinksIntoTheFreeChainAndUidsAreNeverReused) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/reuse", dir.file("a"));
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  EXPECT_NE(area->killMsg(0), kStatusOk);
  EXPECT_NE(area->killMsg(7), kStatusOk);
  // First, last and middle message; the free chain grows at its tail.
  ASSERT_EQ(area->killMsg(1), kStatusOk);  // uid 1 at 256
  ASSERT_EQ(area->killMsg(5), kStatusOk);  // uid 7 at 1708
  ASSERT_EQ(area->killMsg(2), kStatusOk);  // uid 4 at 2403
  EXPECT_EQ(area->messageCount(), 3u);
  for (auto [n, uid] : {std::pair{1u, 2u}, {2u, 5u}, {3u, 6u}})
    EXPECT_EQ(area->msgnToUid(n), uid);
  auto layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  EXPECT_EQ(layout.freeChain, (std::vector<std::uint32_t>{256, 1708, 2403}));
  EXPECT_EQ(layout.beginFrame, 926u);
  EXPECT_EQ(layout.lastFrame, 4029u);
  // The vacated records are blank; the file keeps its size.
  ASSERT_EQ(layout.index.size(), 6u);
  EXPECT_EQ(layout.index[3].ofs, 0u);
  EXPECT_EQ(layout.index[3].uid, kSquishBlankUid);
  EXPECT_EQ(layout.index[5].hash, kSquishBlankHash);

  // A new message takes the freed frame that fits best, and a new UID.
  const Sample s = MakeSample(5, 300);
  ASSERT_TRUE(AddMessage(*area, s));
  ExpectSample(*area, 4, s, 8);
  layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  EXPECT_EQ(layout.index[3].ofs, 256u);
  EXPECT_EQ(layout.freeChain, (std::vector<std::uint32_t>{1708, 2403}));

  // Down to empty and up again.
  while (area->messageCount() > 0) ASSERT_EQ(area->killMsg(1), kStatusOk);
  layout = ReadSquishLayout(base);
  EXPECT_EQ(SquishLayoutProblems(layout), std::vector<std::string>{});
  EXPECT_EQ(layout.beginFrame, 0u);
  EXPECT_EQ(layout.lastFrame, 0u);
  EXPECT_EQ(layout.freeChain.size(), 6u);
  ASSERT_TRUE(AddMessage(*area, MakeSample(6)));
  ExpectSample(*area, 1, MakeSample(6), 9);
}

TEST(SquishEngine, NumbersAndUidsConvertBothWays) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  // UIDs 1, 2, 4, 5, 6 at numbers 1 to 5.
  struct Case {
    std::uint32_t uid, exact, previous;
  };
  for (const Case& c :
       {Case{0, 0, 0}, Case{1, 1, 1}, Case{3, 0, 2}, Case{4, 3, 3},
        Case{6, 5, 5}, Case{7, 0, 5}, Case{0xFFFFFFFFu, 0, 5}}) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(area->uidToMsgn(c.uid, kUidExact), c.exact);
    EXPECT_EQ(area->uidToMsgn(c.uid, kUidPrevious), c.previous);
  }
  EXPECT_EQ(area->uidToMsgn(4, 1), 0u) << "no such mode";
  for (auto [n, uid] :
       {std::pair{0u, 0u}, {1u, 1u}, {3u, 4u}, {5u, 6u}, {6u, 0u}})
    EXPECT_EQ(area->msgnToUid(n), uid) << n;
}

// The last UID a base can give (0xFFFFFFFF marks blank records) is found
// for itself alone: the value above it names no message.
TEST(SquishEngine, TheHighestUidIsFoundOnlyForItself) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  testing_support::PokeLe32(base + ".sqd", 20, 0xFFFFFFFEu);
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
  ASSERT_EQ(area->msgnToUid(6), 0xFFFFFFFEu);
  EXPECT_EQ(area->uidToMsgn(0xFFFFFFFEu, kUidExact), 6u);
  EXPECT_EQ(area->uidToMsgn(0xFFFFFFFFu, kUidExact), 0u);
  EXPECT_EQ(area->uidToMsgn(0xFFFFFFFFu, kUidPrevious), 6u);
}

TEST(SquishEngine, SeesWhatAnotherWriterChangedInTheIndex) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  auto reader = OpenBase(base);
  auto writer = OpenBase(base);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(reader->msgnToUid(1), 1u);
  ASSERT_EQ(writer->killMsg(1), kStatusOk);
  EXPECT_EQ(reader->messageCount(), 4u);
  EXPECT_EQ(reader->msgnToUid(1), 2u);
  EXPECT_EQ(reader->uidToMsgn(1, kUidExact), 0u);
  ASSERT_TRUE(AddMessage(*writer, MakeSample(1)));
  EXPECT_EQ(reader->uidToMsgn(7, kUidExact), 5u);
  ExpectSample(*reader, 5, MakeSample(1), 7);
  // Another writer's replace moves a message without changing the count.
  ASSERT_TRUE(testing_support::ReplaceMessage(*writer, 2, MakeSample(2, 800)));
  ExpectSample(*reader, 2, MakeSample(2, 800), 4);
  // And the reader's own update builds on the writer's.
  ASSERT_TRUE(AddMessage(*reader, MakeSample(3)));
  EXPECT_EQ(writer->messageCount(), 6u);
  ExpectSample(*writer, 6, MakeSample(3), 8);
  EXPECT_EQ(SquishLayoutProblems(ReadSquishLayout(base)),
            std::vector<std::string>{});
}

// Another writer replaces a message and then adds one that takes the
// frame the old version left; the added one has its tenth reply slot in use,
// so its XMSG claims no UID. A reader that held the index from before must
// still find the replaced message where the index now says.
TEST(SquishEngine, SeesAReplacedMessageWhoseOldFrameWasTakenAgain) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  auto reader = OpenBase(base);
  auto writer = OpenBase(base);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  // Message 3 (UID 4) is the 839-byte frame at 2403.
  ASSERT_EQ(reader->msgnToUid(3), 4u);
  Stored before;
  ASSERT_TRUE(ReadMessage(*reader, 3, &before));
  const Sample replaced = MakeSample(2, 2000);
  ASSERT_TRUE(testing_support::ReplaceMessage(*writer, 3, replaced));
  Sample added = MakeSample(3, 400);
  added.header.replies[9] = 1234;
  ASSERT_TRUE(AddMessage(*writer, added));
  const auto layout = ReadSquishLayout(base);
  ASSERT_GE(layout.index.size(), 6u);
  ASSERT_EQ(layout.index[5].ofs, 2403u) << "the added message's frame";
  ExpectSample(*reader, 3, replaced, 4);
  ExpectSample(*reader, 6, added, 7);
}

TEST(SquishEngine, ReadsTextFromAnOffsetWithinTheBytesAsked) {
  TempDir dir;
  auto area = OpenBase(dir.file("a"), /*create=*/true);
  ASSERT_NE(area, nullptr);
  Sample s = MakeSample(1);
  s.text = "0123456789";
  s.ctrl = "\x01PID: x";
  ASSERT_TRUE(AddMessage(*area, s));
  auto m = area->openMsg(kOpenRead, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getTextLen(), 11u);
  EXPECT_EQ(m->getCtrlLen(), 8u);
  struct Case {
    std::uint32_t offset, bytes;
    const char* expected;  // then a NUL when the text ends inside
    bool nul;
  };
  for (const Case& c :
       {Case{0, 4, "0123", false}, Case{3, 4, "3456", false},
        Case{6, 4, "6789", false}, Case{6, 5, "6789", true},
        Case{9, 5, "9", true}, Case{10, 5, "", true}, Case{500, 5, "", true}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.bytes));
    std::string buf(c.bytes + 1, '#');
    const auto n =
        m->readMsg(nullptr, c.offset, c.bytes, buf.data(), 0, nullptr);
    const std::string expected = c.expected;
    EXPECT_EQ(n, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(buf.substr(0, expected.size()), expected);
    EXPECT_EQ(buf[expected.size()], c.nul ? '\0' : '#');
    EXPECT_EQ(buf.back(), '#');
  }
  std::string ctrl(5, '#');
  m->readMsg(nullptr, 0, 0, nullptr, 4, ctrl.data());
  EXPECT_EQ(ctrl, "\x01PID#");
  // A header alone leaves the buffers as they are.
  MsgHeader h{};
  EXPECT_EQ(m->readMsg(&h, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(std::memcmp(&h, &s.header, sizeof h), 0);
}

TEST(SquishEngine, RefusesWritesThatDoNotFitTheHandle) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  const auto original = testing_support::ReadFileBytes(base + ".sqd");
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  const Sample s = MakeSample(1);
  const char* text = s.text.c_str();
  const auto len = static_cast<std::uint32_t>(s.text.size() + 1);
  auto read = area->openMsg(kOpenRead, 1);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->writeMsg(0, &s.header, text, len, len, 0, nullptr),
            kStatusOk);
  auto rewrite = area->openMsg(kOpenRewriteHeader, 1);
  ASSERT_NE(rewrite, nullptr);
  EXPECT_NE(rewrite->writeMsg(0, &s.header, text, len, len, 0, nullptr),
            kStatusOk);
  auto create = area->openMsg(kOpenCreate, 0);
  ASSERT_NE(create, nullptr);
  EXPECT_NE(create->writeMsg(1, &s.header, text, len, len, 0, nullptr),
            kStatusOk);
  EXPECT_NE(create->writeMsg(0, nullptr, text, len, len, 0, nullptr),
            kStatusOk);
  EXPECT_NE(create->writeMsg(0, &s.header, nullptr, len, len, 0, nullptr),
            kStatusOk);
  EXPECT_NE(create->writeMsg(0, &s.header, text, len, len - 1, 0, nullptr),
            kStatusOk);
  EXPECT_EQ(create->readMsg(nullptr, 0, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(testing_support::ReadFileBytes(base + ".sqd"), original);
  // One message per create handle.
  EXPECT_EQ(create->writeMsg(0, &s.header, text, len, len, 0, nullptr),
            kStatusOk);
  EXPECT_NE(create->writeMsg(0, &s.header, text, len, len, 0, nullptr),
            kStatusOk);
  EXPECT_EQ(area->messageCount(), 6u);
  for (std::uint16_t mode : {kOpenRead, kOpenRewriteHeader, kOpenCreate})
    for (std::uint32_t n : {0u, 7u}) {
      if (mode == kOpenCreate && n == 0) continue;
      EXPECT_EQ(area->openMsg(mode, n), nullptr) << mode << " " << n;
    }
  EXPECT_EQ(area->openMsg(3, 1), nullptr);
}

// Storing the tenth reply slot where the XMSG keeps the UID: a free slot
// takes the UID and the UID bit; a used one is stored as the caller gave it.
TEST(SquishEngine, TenthReplySlotAndTheUidBit) {
  TempDir dir;
  const std::string base = dir.file("a");
  auto area = OpenBase(base, /*create=*/true);
  ASSERT_NE(area, nullptr);
  Sample s = MakeSample(1);
  s.header.attr |= kSquishAttrUid;  // the caller's bit is ignored
  ASSERT_TRUE(AddMessage(*area, s));
  s.header.attr &= ~kSquishAttrUid;
  s.header.replies[9] = 77;
  ASSERT_TRUE(AddMessage(*area, s));
  auto layout = ReadSquishLayout(base);
  ASSERT_EQ(layout.frames.size(), 2u);
  EXPECT_EQ(layout.frames[0].attr & kSquishAttrUid, kSquishAttrUid);
  EXPECT_EQ(layout.frames[0].umsgid, 1u);
  EXPECT_EQ(layout.frames[1].attr & kSquishAttrUid, 0u);
  EXPECT_EQ(layout.frames[1].umsgid, 77u);
  ExpectSample(*area, 2, s, 2);
  s.header.replies[9] = 0;
  ExpectSample(*area, 1, s, 1);
}

TEST(SquishEngine, AppendCostDoesNotGrowWithTheBase) {
  TempDir dir;
  auto opsToAppend = [](const std::string& base) {
    testing_support::FaultyFileSystem fs(platform::RealFileSystem(),
                                         testing_support::FaultPlan{});
    auto area = OpenBase(base, false, &fs);
    EXPECT_NE(area, nullptr);
    if (area == nullptr) return -1;
    testing_support::FaultPlan count;
    count.failAt = 1 << 30;  // never reached: the plan only counts
    fs.setPlan(count);
    EXPECT_TRUE(AddMessage(*area, MakeSample(7, 900)));
    return fs.calls();
  };
  const std::string small = dir.file("small");
  {
    auto area = OpenBase(small, /*create=*/true);
    ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
  }
  const std::string large = CopySquishFixture("squish/large", dir.file("l"));
  const int few = opsToAppend(small);
  EXPECT_GT(few, 0);
  EXPECT_EQ(opsToAppend(large), few);
}

// The purge limits, the high-water mark and the base name belong to other
// programs, which change them under the same lock between our updates.
TEST(SquishEngine, KeepsHeaderFieldsOtherProgramsOwn) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  testing_support::PokeLe32(base + ".sqd", 12, 3);  // skip_msg
  testing_support::PokeLe32(base + ".sqd", 16, 4);  // high_water
  testing_support::PokeBytes(base + ".sqd", 24, {'e', 'c', 'h', 'o'});
  testing_support::PokeLe32(base + ".sqd", 124, 500);       // max_msg
  testing_support::PokeBytes(base + ".sqd", 128, {30, 0});  // keep_days
  ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
  ASSERT_EQ(area->killMsg(1), kStatusOk);
  ASSERT_TRUE(testing_support::ReplaceMessage(*area, 1, MakeSample(2)));
  const auto layout = ReadSquishLayout(base);
  EXPECT_EQ(layout.skipMsg, 3u);
  EXPECT_EQ(layout.highWater, 4u);
  EXPECT_EQ(layout.baseName, "echo");
  EXPECT_EQ(layout.maxMsg, 500u);
  EXPECT_EQ(layout.keepDays, 30u);
  // Adding never purges, whatever the limits say.
  testing_support::PokeLe32(base + ".sqd", 124, 2);
  ASSERT_TRUE(AddMessage(*area, MakeSample(3)));
  EXPECT_EQ(area->messageCount(), 6u);
}

}  // namespace
}  // namespace msgbase
