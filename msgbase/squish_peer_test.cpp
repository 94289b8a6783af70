// A Squish base shared with a writer whose add takes three steps, one of
// them without the lock: it reserves an index record (a UID, offset 0)
// under the lock, links its new frame under a second hold, and then fills
// the record with no lock at all. Our adds and kills land between those
// steps (run just before one of our lock calls), and afterwards our reader
// reads every message and the other writer's walk of the chain meets the
// frames in index order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/squish_format.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "testing/faulty_file_system.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using platform::Error;
using testing_support::Op;

// The other writer, step by step, on files of its own.
class ThreeStepWriter {
 public:
  explicit ThreeStepWriter(const std::string& base) {
    platform::OpenOptions options;
    options.write = true;
    EXPECT_EQ(platform::RealFileSystem().open(base + ".sqd", options, &sqd_),
              Error::kOk);
    EXPECT_EQ(platform::RealFileSystem().open(base + ".sqi", options, &sqi_),
              Error::kOk);
  }

  // Under the lock: a record at the end of the count, UID but no offset.
  void reserve() {
    locked([&](SquishHeader& h) {
      pos_ = h.numMsg;
      uid_ = h.uid;
      writeRecord({0, uid_, kSquishBlankHash});
      h.uid += 1;
      h.numMsg += 1;
      h.highMsg += 1;
    });
  }
  // Under a second hold: a frame at the end of the file, linked after the
  // chain's last.
  void link() {
    locked([&](SquishHeader& h) {
      ofs_ = h.endFrame;
      SquishFrame f;
      f.prev = h.lastFrame;
      f.frameLength = f.msgLength = kSquishXmsgSize + 6;
      f.clen = 0;
      // The region's last byte first, so that the space is there.
      const unsigned char zero = 0;
      write(*sqd_,
            std::uint64_t{ofs_} + kSquishFrameHeaderSize + f.frameLength - 1,
            &zero, 1);
      unsigned char raw[kSquishFrameHeaderSize];
      EncodeSquishFrame(f, raw);
      write(*sqd_, ofs_, raw, sizeof raw);
      if (h.lastFrame != 0) {
        unsigned char next[4];
        platform::StoreLe32(next, ofs_);
        write(*sqd_, std::uint64_t{h.lastFrame} + 4, next, 4);
      }
      h.lastFrame = ofs_;
      if (h.beginFrame == 0) h.beginFrame = ofs_;
      h.endFrame = ofs_ + kSquishFrameHeaderSize + f.frameLength;
    });
  }
  // Without the lock: the message, then its record where it reserved it.
  void fill() {
    MsgHeader header{};
    platform::CopyField(header.from, "Three Step");
    platform::CopyField(header.to, "All");
    platform::CopyField(header.subject, "theirs " + std::to_string(uid_));
    unsigned char xmsg[kSquishXmsgSize] = {};
    HeaderToXmsg(header, uid_, xmsg);
    write(*sqd_, std::uint64_t{ofs_} + kSquishFrameHeaderSize, xmsg,
          sizeof xmsg);
    write(*sqd_, std::uint64_t{ofs_} + kSquishFrameHeaderSize + sizeof xmsg,
          "theirs", 6);
    writeRecord({ofs_, uid_, SquishIndexHash(header)});
  }

 private:
  void locked(const std::function<void(SquishHeader&)>& step) {
    ASSERT_EQ(sqd_->lock(0, 1, true, true), Error::kOk);
    unsigned char raw[kSquishHeaderSize];
    std::size_t got = 0;
    ASSERT_EQ(sqd_->readAt(0, raw, sizeof raw, &got), Error::kOk);
    SquishHeader h = DecodeSquishHeader(raw);
    step(h);
    EncodeSquishHeader(&h);
    write(*sqd_, 0, h.raw.data(), h.raw.size());
    sqd_->unlock(0, 1);
  }
  void writeRecord(const SquishRecord& r) {
    unsigned char raw[kSquishRecordSize];
    EncodeSquishRecord(r, raw);
    write(*sqi_, SquishIndexOffset(pos_), raw, sizeof raw);
  }
  static void write(platform::File& f, std::uint64_t at, const void* data,
                    std::size_t n) {
    EXPECT_EQ(f.writeAt(at, data, n), Error::kOk);
  }

  std::unique_ptr<platform::File> sqd_, sqi_;
  std::uint32_t pos_ = 0, uid_ = 0, ofs_ = 0;
};

// The index records' frames, in index order, as far as the count goes.
std::vector<std::uint32_t> IndexFrames(
    const testing_support::SquishLayout& layout) {
  std::vector<std::uint32_t> frames;
  for (std::uint32_t i = 0; i < layout.numMsg && i < layout.index.size(); ++i)
    frames.push_back(layout.index[i].ofs);
  return frames;
}

// A new base at path holding two messages of ours.
std::unique_ptr<Area> BaseOfTwo(const std::string& base) {
  auto area = testing_support::OpenBase(base, true);
  for (int i = 1; area && i <= 2; ++i)
    if (!testing_support::AddMessage(*area, testing_support::MakeSample(i)))
      return nullptr;
  return area;
}

TEST(SquishBesideThreeStepWriter, OursAndItsAddsAndKillsLoseNothing) {
  enum class Ours { kAdd, kKillFirst };
  struct Case {
    const char* what;
    std::vector<std::function<void(ThreeStepWriter&)>> before;  // our call
    // Run just before our first, second... lock of the data file.
    std::vector<std::function<void(ThreeStepWriter&)>> atLock;
    Ours ours;
    std::uint32_t count;  // messages afterwards
  };
  const auto reserve = [](ThreeStepWriter& w) { w.reserve(); };
  const auto link = [](ThreeStepWriter& w) { w.link(); };
  const auto fill = [](ThreeStepWriter& w) { w.fill(); };
  const auto linkAndFill = [](ThreeStepWriter& w) {
    w.link();
    w.fill();
  };
  const std::vector<Case> cases = {
      {"our add right after its reservation",
       {},
       {reserve, linkAndFill},
       Ours::kAdd,
       4},
      {"our add between its reservation and its link",
       {reserve},
       {nullptr, linkAndFill},
       Ours::kAdd,
       4},
      {"our add before it fills its record",
       {reserve, link},
       {nullptr, fill},
       Ours::kAdd,
       4},
      {"our kill before it fills its record",
       {reserve, link},
       {nullptr, fill},
       Ours::kKillFirst,
       2},
      {"our kill between its reservation and its link",
       {reserve},
       {nullptr, linkAndFill},
       Ours::kKillFirst,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string base = dir.file("area");
    ASSERT_NE(BaseOfTwo(base), nullptr);
    ThreeStepWriter theirs(base);
    testing_support::FaultyFileSystem fs(platform::RealFileSystem(), {});
    std::size_t locks = 0;
    fs.interleaveAt(
        Op::kLock, 1,
        [&] {
          if (locks < c.atLock.size() && c.atLock[locks])
            c.atLock[locks](theirs);
          ++locks;
        },
        ".sqd");
    testing_support::FaultPlan every;
    every.op = Op::kLock;
    every.failAt = 1;
    every.sticky = true;
    every.action = testing_support::FaultAction::kInterleave;
    every.pathContains = ".sqd";
    fs.setPlan(every);  // the same action, at every lock from the first
    auto area = testing_support::OpenBase(base, false, &fs);
    ASSERT_NE(area, nullptr);
    for (const auto& step : c.before) step(theirs);
    if (c.ours == Ours::kAdd)
      ASSERT_TRUE(
          testing_support::AddMessage(*area, testing_support::MakeSample(9)));
    else
      ASSERT_EQ(area->killMsg(1), kStatusOk);
    // Whatever of its steps our call did not run into, it runs now.
    for (; locks < c.atLock.size(); ++locks)
      if (c.atLock[locks]) c.atLock[locks](theirs);

    auto fresh = testing_support::OpenBase(base);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->messageCount(), c.count);
    for (std::uint32_t n = 1; n <= c.count; ++n) {
      testing_support::Stored m;
      EXPECT_TRUE(testing_support::ReadMessage(*fresh, n, &m)) << n;
    }
    const auto layout = testing_support::ReadSquishLayout(base);
    EXPECT_EQ(layout.messageChain, IndexFrames(layout));
    EXPECT_EQ(testing_support::SquishLayoutProblems(layout, true),
              std::vector<std::string>{});
  }
}

// The other writer died after its reservation, or after its link: the
// record never fills. After a bounded wait our kill goes ahead, and takes
// the record's offset 0 for no frame: the header's ends and the chain
// stay on real frames.
TEST(SquishBesideThreeStepWriter, RecordThatNeverFillsIsNoFrame) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "died after its link" : "died after its reservation");
    testing_support::TempDir dir;
    const std::string base = dir.file("area");
    auto area = BaseOfTwo(base);
    ASSERT_NE(area, nullptr);
    ThreeStepWriter theirs(base);
    theirs.reserve();
    if (linked) theirs.link();
    const auto before = testing_support::ReadSquishLayout(base);
    ASSERT_EQ(before.numMsg, 3u);
    const std::uint32_t first = before.index[0].ofs;
    // The last of ours: its neighbour in the index is the pending record.
    ASSERT_EQ(area->killMsg(2), kStatusOk);
    const auto after = testing_support::ReadSquishLayout(base);
    EXPECT_EQ(after.numMsg, 2u);
    EXPECT_EQ(after.beginFrame, first);
    ASSERT_NE(after.lastFrame, 0u);
    std::vector<std::uint32_t> chain = {first};
    if (linked) chain.push_back(before.lastFrame);  // its frame, unnamed
    EXPECT_EQ(after.messageChain, chain);
    EXPECT_EQ(after.lastFrame, chain.back());
    testing_support::Stored m;
    EXPECT_TRUE(testing_support::ReadMessage(*area, 1, &m));
    EXPECT_FALSE(testing_support::ReadMessage(*area, 2, &m));
  }
}

}  // namespace
}  // namespace msgbase
