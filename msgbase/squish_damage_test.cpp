// Damaged Squish bases: a header that cannot be used keeps the base from
// opening; a damaged frame or index record makes that one message
// unreadable; nothing crashes, reads past what the files hold or loops, and
// reading never writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "msgbase/squish_engine.h"
#include "platform/fields.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::CopySquishFixture;
using testing_support::OpenBase;
using testing_support::PokeBytes;
using testing_support::PokeLe32;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::TruncateFile;

// The small fixture: messages 1..5 (UIDs 1, 2, 4, 5, 6) in the frames at
// 256, 926, 2403, 3270 and 4029; a free frame at 1708; .sqd of 4701 bytes;
// six index records, the last blank.
struct Damage {
  const char* name;
  std::function<void(const std::string& base)> apply;
  bool opens;
  std::vector<std::uint32_t> readable;  // the others must give no handle
};

const std::vector<std::uint32_t> kAll = {1, 2, 3, 4, 5};

std::vector<Damage> Damages() {
  auto sqd = [](const std::string& b) { return b + ".sqd"; };
  auto sqi = [](const std::string& b) { return b + ".sqi"; };
  auto frame = [sqd](std::uint32_t ofs, std::uint32_t field,
                     std::uint32_t value) {
    return [=](const std::string& b) { PokeLe32(sqd(b), ofs + field, value); };
  };
  auto record = [sqi](std::uint32_t n, std::uint32_t field,
                      std::uint32_t value) {
    return [=](const std::string& b) {
      PokeLe32(sqi(b), (n - 1) * 12 + field, value);
    };
  };
  return {
      // The base header.
      {"empty data file", [=](auto& b) { TruncateFile(sqd(b), 0); }, false, {}},
      {"data file shorter than its header",
       [=](auto& b) { TruncateFile(sqd(b), 255); },
       false,
       {}},
      {"header length",
       [=](auto& b) {
         PokeBytes(sqd(b), 0, {100, 0});
       },
       false,
       {}},
      {"frame header size below 28",
       [=](auto& b) {
         PokeBytes(sqd(b), 130, {20, 0});
       },
       false,
       {}},
      {"num_msg differs from high_msg",
       [=](auto& b) { PokeLe32(sqd(b), 8, 9); },
       false,
       {}},
      {"num_msg not below the next UID",
       [=](auto& b) { PokeLe32(sqd(b), 20, 5); },
       false,
       {}},
      {"end_frame inside the header",
       [=](auto& b) { PokeLe32(sqd(b), 120, 100); },
       false,
       {}},
      {"begin_frame past end_frame",
       [=](auto& b) { PokeLe32(sqd(b), 104, 99999); },
       false,
       {}},
      // The data file cut short: what is left stays readable.
      {"data file truncated",
       [=](auto& b) { TruncateFile(sqd(b), 3000); },
       true,
       {1, 2}},
      // Frames.
      {"bad frame id", frame(926, 0, 0x12345678), true, {1, 3, 4, 5}},
      {"frame link outside the file",
       frame(926, 4, 999999),
       true,
       {1, 3, 4, 5}},
      {"frame link inside the header", frame(926, 8, 100), true, {1, 3, 4, 5}},
      {"frame linked to itself", frame(2403, 4, 2403), true, {1, 2, 4, 5}},
      {"frame longer than the file",
       frame(4029, 12, 99999),
       true,
       {1, 2, 3, 4}},
      {"control block longer than the message",
       frame(256, 20, 5000),
       true,
       {2, 3, 4, 5}},
      {"message longer than its frame",
       frame(256, 16, 643),
       true,
       {2, 3, 4, 5}},
      {"message shorter than its header",
       frame(256, 16, 200),
       true,
       {2, 3, 4, 5}},
      {"message in a free frame", frame(2403, 24, 1), true, {1, 2, 4, 5}},
      {"message being updated by another writer",
       frame(2403, 24, 3),
       true,
       {1, 2, 4, 5}},
      {"reserved frame type", frame(2403, 24, 2), true, {1, 2, 4, 5}},
      {"XMSG claims another UID", frame(926, 28 + 214, 9), true, {1, 3, 4, 5}},
      // Index records.
      {"record past the data", record(2, 0, 999999), true, {1, 3, 4, 5}},
      {"record past end_frame", record(2, 0, 4701), true, {1, 3, 4, 5}},
      {"record inside the header", record(2, 0, 100), true, {1, 3, 4, 5}},
      {"record at the free frame", record(2, 0, 1708), true, {1, 3, 4, 5}},
      {"record at another message", record(2, 0, 256), true, {1, 3, 4, 5}},
      {"record in the middle of a frame",
       record(2, 0, 930),
       true,
       {1, 3, 4, 5}},
      {"record without offset", record(2, 0, 0), true, {1, 3, 4, 5}},
      {"record with the blank UID",
       record(3, 4, 0xFFFFFFFFu),
       true,
       {1, 2, 4, 5}},
      {"record with UID 0", record(3, 4, 0), true, {1, 2, 4, 5}},
      {"record with a UID not yet given", record(5, 4, 7), true, {1, 2, 3, 4}},
      {"fewer records than messages",
       [=](auto& b) { TruncateFile(sqi(b), 3 * 12 + 5); },
       true,
       {1, 2, 3}},
      {"index missing",
       [=](auto& b) { std::remove(sqi(b).c_str()); },
       true,
       {}},
      // A count far beyond the index: only what is there is used.
      {"a million messages claimed",
       [=](auto& b) {
         PokeLe32(sqd(b), 4, 1000000);
         PokeLe32(sqd(b), 8, 1000000);
         PokeLe32(sqd(b), 20, 1000001);
       },
       true, kAll},
  };
}

TEST(SquishDamage, GivesErrorsNotCrashesAndReadsWhatIsLeft) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string base = CopySquishFixture("squish/small", dir.file("a"));
    testing_support::Sample reference[6];
    {
      auto area = OpenBase(base);
      ASSERT_NE(area, nullptr);
      for (std::uint32_t n = 1; n <= 5; ++n) {
        testing_support::Stored s;
        ASSERT_TRUE(testing_support::ReadMessage(*area, n, &s));
        reference[n] = {s.header, s.ctrl, s.text};
      }
    }
    d.apply(base);
    const auto sqdBefore = ReadFileBytes(base + ".sqd");
    const auto sqiBefore = ReadFileBytes(base + ".sqi");
    auto area = OpenBase(base);
    if (!d.opens) {
      EXPECT_EQ(area, nullptr);
      continue;
    }
    ASSERT_NE(area, nullptr);
    const std::uint32_t count = area->messageCount();
    for (std::uint32_t n = 1; n <= std::min<std::uint32_t>(count, 8); ++n) {
      SCOPED_TRACE(n);
      const bool expected = std::find(d.readable.begin(), d.readable.end(),
                                      n) != d.readable.end();
      if (expected) {
        EXPECT_TRUE(testing_support::HoldsSample(*area, n, reference[n]));
        continue;
      }
      for (std::uint16_t mode : {kOpenRead, kOpenRewriteHeader, kOpenCreate})
        EXPECT_EQ(area->openMsg(mode, n), nullptr) << mode;
    }
    // Conversions stay inside what the index holds.
    for (std::uint32_t uid : {0u, 1u, 3u, 6u, 7u, 0xFFFFFFFFu})
      EXPECT_LE(area->uidToMsgn(uid, kUidPrevious), count);
    EXPECT_EQ(area->msgnToUid(count + 1), 0u);
    EXPECT_EQ(ReadFileBytes(base + ".sqd"), sqdBefore) << "reading wrote";
    EXPECT_EQ(ReadFileBytes(base + ".sqi"), sqiBefore) << "reading wrote";
  }
}

// Where the damage leaves no safe place to write, updates are refused and
// change nothing.
TEST(SquishDamage, RefusesUpdatesWhereWritingWouldBuryTheDamage) {
  const std::vector<Damage> cases = {
      {"data file truncated",
       [](auto& b) { TruncateFile(b + ".sqd", 3000); },
       true,
       {}},
      {"fewer records than messages",
       [](auto& b) { TruncateFile(b + ".sqi", 3 * 12); },
       true,
       {}},
      {"unknown frame header size",
       [](auto& b) {
         PokeBytes(b + ".sqd", 130, {32, 0});
       },
       true,
       {}},
      {"count without a first frame",
       [](auto& b) { PokeLe32(b + ".sqd", 104, 0); },
       true,
       {}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string base = CopySquishFixture("squish/small", dir.file("a"));
    d.apply(base);
    const auto sqdBefore = ReadFileBytes(base + ".sqd");
    const auto sqiBefore = ReadFileBytes(base + ".sqi");
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(
        testing_support::AddMessage(*area, testing_support::MakeSample(1)));
    EXPECT_NE(area->killMsg(1), kStatusOk);
    EXPECT_EQ(area->openMsg(kOpenRewriteHeader, 1), nullptr);
    EXPECT_EQ(ReadFileBytes(base + ".sqd"), sqdBefore);
    EXPECT_EQ(ReadFileBytes(base + ".sqi"), sqiBefore);
  }
}

// Looped or broken chains met while updating: the walk stops, nothing is
// linked into them, and the update still stores a complete message.
TEST(SquishDamage, UpdatesDoNotFollowLoopsInTheChains) {
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> apply;
  };
  const std::vector<Case> cases = {
      // Free chain 1708 -> 256 -> 926 after the kills below; loop it back.
      {"free chain loop", [](auto& b) { PokeLe32(b + ".sqd", 926 + 4, 1708); }},
      {"free chain self loop",
       [](auto& b) { PokeLe32(b + ".sqd", 256 + 4, 256); }},
      {"free chain through a message",
       [](auto& b) { PokeLe32(b + ".sqd", 256 + 4, 2403); }},
      {"free chain link outside the file",
       [](auto& b) { PokeLe32(b + ".sqd", 256 + 4, 99999); }},
      {"message chain loop",
       [](auto& b) {
         PokeLe32(b + ".sqd", 3270 + 4, 2403);
         PokeLe32(b + ".sqd", 2403 + 8, 3270);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = CopySquishFixture("squish/small", dir.file("a"));
    {
      auto area = OpenBase(base);
      ASSERT_NE(area, nullptr);
      ASSERT_EQ(area->killMsg(1), kStatusOk);  // frame 256
      ASSERT_EQ(area->killMsg(1), kStatusOk);  // frame 926
    }
    c.apply(base);
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->messageCount(), 3u);
    for (int i = 1; i <= 3; ++i) {
      const auto s = testing_support::MakeSample(i, 100);
      ASSERT_TRUE(testing_support::AddMessage(*area, s));
      testing_support::ExpectSample(*area, 3 + static_cast<std::uint32_t>(i), s,
                                    6 + static_cast<std::uint32_t>(i));
    }
    ASSERT_EQ(area->killMsg(2), kStatusOk);
    ASSERT_TRUE(testing_support::ReplaceMessage(
        *area, 1, testing_support::MakeSample(9, 100)));
    testing_support::ExpectSample(*area, 1, testing_support::MakeSample(9, 100),
                                  4);
    EXPECT_EQ(area->messageCount(), 5u);
  }
}

// A free frame whose stored length reaches over messages the index still
// reaches is not space to write into: a new message goes elsewhere and the
// messages it covers stay intact.
TEST(SquishDamage, NewMessageDoesNotOverwriteMessagesAFreeFrameClaims) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  // The free frame at 1708 (667 bytes) made to cover message 3 at 2403.
  PokeLe32(base + ".sqd", 1708 + 12, 2000);
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  std::vector<testing_support::Stored> before(6);
  for (std::uint32_t n = 1; n <= 5; ++n)
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &before[n]));
  const auto s = testing_support::MakeSample(1, 1500);
  ASSERT_TRUE(testing_support::AddMessage(*area, s));
  area.reset();
  area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  testing_support::ExpectSample(*area, 6, s, 7);
  for (std::uint32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    testing_support::Stored now;
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &now));
    EXPECT_EQ(std::memcmp(&now.header, &before[n].header, sizeof now.header),
              0);
    EXPECT_EQ(now.ctrl, before[n].ctrl);
    EXPECT_EQ(now.text, before[n].text);
  }
}

// The same for a free frame whose length reaches over the next free frame:
// writing there would cut the free chain other software walks.
TEST(SquishDamage, NewMessageDoesNotOverwriteAFreeFrameAnotherClaims) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  {
    auto area = OpenBase(base);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->killMsg(1), kStatusOk);  // frame 256, 642 bytes
    ASSERT_EQ(area->killMsg(1), kStatusOk);  // frame 926, 754 bytes
  }
  // The frame at 256 made to reach over the free frame at 926.
  PokeLe32(base + ".sqd", 256 + 12, 1000);
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  const auto s = testing_support::MakeSample(1, 700);
  ASSERT_TRUE(testing_support::AddMessage(*area, s));
  testing_support::ExpectSample(*area, 4, s, 7);
  const auto layout = testing_support::ReadSquishLayout(base);
  ASSERT_GE(layout.index.size(), 4u);
  EXPECT_NE(layout.index[3].ofs, 256u);
  EXPECT_EQ(layout.freeChain.size(), 3u);
}

// The same after many reuses by one area, when the frames' file order is
// looked up instead of walked: the claimed message stays intact.
TEST(SquishDamage, FreeFrameOverAMessageStaysUnusedAfterManyReuses) {
  TempDir dir;
  const std::string base = CopySquishFixture("squish/small", dir.file("a"));
  PokeLe32(base + ".sqd", 1708 + 12, 2000);  // covers message 3 at 2403
  auto area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  testing_support::Stored third;
  ASSERT_TRUE(testing_support::ReadMessage(*area, 3, &third));
  const std::uint32_t thirdUid = area->msgnToUid(3);
  // Each small message goes into the frame the kill before it freed.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(area->killMsg(area->messageCount()), kStatusOk);
    ASSERT_TRUE(testing_support::AddMessage(
        *area, testing_support::MakeSample(20 + i, 40)));
  }
  // Only the damaged frame claims room for this one.
  const auto big = testing_support::MakeSample(30, 1500);
  ASSERT_TRUE(testing_support::AddMessage(*area, big));
  area.reset();
  area = OpenBase(base);
  ASSERT_NE(area, nullptr);
  testing_support::ExpectSample(*area, area->messageCount(), big,
                                area->msgnToUid(area->messageCount()));
  testing_support::Stored now;
  ASSERT_TRUE(testing_support::ReadMessage(
      *area, area->uidToMsgn(thirdUid, kUidExact), &now));
  EXPECT_EQ(std::memcmp(&now.header, &third.header, sizeof now.header), 0);
  EXPECT_EQ(now.ctrl, third.ctrl);
  EXPECT_EQ(now.text, third.text);
}

}  // namespace
}  // namespace msgbase
