/*
 * Writes numbered sample messages to Squish bases and reads them back for comparison. Apart from
 * its text length a sample is computed from its number alone, so a test needs to remember only
 * numbers to know what a base should hold. ReadMessage feeds both comparers, ExpectSample and
 * HoldsSample. OtherWriterSteps keeps such a list of numbers in step with the changes it makes
 * through a second area.
 */
#include "testing/squish_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "msgbase/squish_engine.h"
#include "platform/fields.h"
#include "testing/failing_area.h"

namespace testing_support {
namespace {

FixedClock& TestClock() {
  static FixedClock clock;
  return clock;
}

// Compares raw bytes, so what stands behind the NUL of a text field counts as well.
bool SameHeader(const MsgHeader& a, const MsgHeader& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

std::unique_ptr<msgbase::Area> OpenBase(const std::string& base, bool create,
                                        platform::FileSystem* fs) {
  return msgbase::OpenSquishArea(fs ? *fs : platform::RealFileSystem(),
                                 TestClock(), base, create);
}

bool ReadMessage(msgbase::Area& area, std::uint32_t number, Stored* out) {
  auto m = area.openMsg(msgbase::kOpenRead, number);
  if (m == nullptr) return false;
  out->textLen = m->getTextLen();
  out->ctrlLen = m->getCtrlLen();
  // One spare byte each, poisoned, to see that nothing is written past the
  // lengths asked for.
  std::vector<char> text(out->textLen + 1, '#'), ctrl(out->ctrlLen + 1, '#');
  m->readMsg(&out->header, 0, out->textLen, text.data(), out->ctrlLen,
             ctrl.data());
  EXPECT_EQ(text.back(), '#');
  EXPECT_EQ(ctrl.back(), '#');
  // The strings end at their first NUL while the lengths stay as reported: "abc" stored with its
  // NUL gives a text of 3 and textLen 4.
  out->text.assign(text.data(),
                   platform::BoundedLength(text.data(), out->textLen));
  out->ctrl.assign(ctrl.data(),
                   platform::BoundedLength(ctrl.data(), out->ctrlLen));
  m->closeMsg();
  return true;
}

Sample MakeSample(int i, std::size_t textSize) {
  Sample s;
  MsgHeader& h = s.header;
  // Varies the flags by number: 5 gets 0x0100 alone, 6 gets 0x0504.
  h.attr = 0x0100u | (i % 2 == 0 ? 0x0004u : 0u) | (i % 3 == 0 ? 0x0400u : 0u);
  platform::CopyField(h.from, "Sender " + std::to_string(i));
  platform::CopyField(h.to, i % 4 == 0 ? "All" : "Reader " + std::to_string(i));
  platform::CopyField(h.subject, "Sample message " + std::to_string(i));
  h.orig = NetAddr{2, 5020, static_cast<std::uint16_t>(i % 1000), 0};
  h.dest = NetAddr{2, 5030, 1, static_cast<std::uint16_t>(i % 7)};
  h.dateWritten = Stamp{0x5821, static_cast<std::uint16_t>(i % 0x8000)};
  h.dateArrived = Stamp{0x5822, 0x0100};
  h.utcOffset = 60;
  // The samples form a reply chain: 5 answers 4 and is answered by 6; sample 1 answers none.
  h.replyTo = static_cast<std::uint32_t>(i > 1 ? i - 1 : 0);
  h.replies[0] = static_cast<std::uint32_t>(i + 1);
  platform::CopyField(h.dateText, "01 Jan 24  01:02:03");
  s.ctrl =
      "\x01MSGID: 2:5020/1 " + std::to_string(10000000 + i) + "\x01PID: sample";
  std::string line = "Line of sample " + std::to_string(i) + " text.\r";
  // The default runs from 120 to 463 bytes and repeats every 50 samples; sample 10 gets 190. The
  // resize below cuts to the exact size, so a text may end inside a line, without a CR.
  if (textSize == 0) textSize = 120 + static_cast<std::size_t>(i % 50) * 7;
  while (s.text.size() < textSize) s.text += line;
  s.text.resize(textSize);
  return s;
}

namespace {
bool Write(msgbase::Message& m, const Sample& s) {
  const auto textLen = static_cast<std::uint32_t>(s.text.size() + 1);
  return m.writeMsg(0, &s.header, s.text.c_str(), textLen, textLen,
                    static_cast<std::uint32_t>(s.ctrl.size() + 1),
                    s.ctrl.c_str()) == msgbase::kStatusOk;
}
}  // namespace

bool AddMessage(msgbase::Area& area, const Sample& sample) {
  auto m = area.openMsg(msgbase::kOpenCreate, 0);
  return m != nullptr && Write(*m, sample);
}

bool ReplaceMessage(msgbase::Area& area, std::uint32_t number,
                    const Sample& sample) {
  auto m = area.openMsg(msgbase::kOpenCreate, number);
  return m != nullptr && Write(*m, sample);
}

bool RewriteHeader(msgbase::Area& area, std::uint32_t number,
                   const MsgHeader& header) {
  auto m = area.openMsg(msgbase::kOpenRewriteHeader, number);
  return m != nullptr && m->writeMsg(0, &header, nullptr, 0, 0, 0, nullptr) ==
                             msgbase::kStatusOk;
}

void ExpectSample(msgbase::Area& area, std::uint32_t number,
                  const Sample& sample, std::uint32_t uid) {
  SCOPED_TRACE("message " + std::to_string(number));
  Stored m;
  ASSERT_TRUE(ReadMessage(area, number, &m));
  EXPECT_TRUE(SameHeader(m.header, sample.header))
      << platform::FieldView(m.header.subject) << " vs "
      << platform::FieldView(sample.header.subject);
  EXPECT_EQ(m.ctrl, sample.ctrl);
  EXPECT_EQ(m.text, sample.text);
  EXPECT_EQ(m.textLen, sample.text.size() + 1);
  EXPECT_EQ(m.ctrlLen, sample.ctrl.size() + 1);
  EXPECT_EQ(area.msgnToUid(number), uid);
}

// Unlike ExpectSample this leaves the UID and the reported lengths unchecked.
bool HoldsSample(msgbase::Area& area, std::uint32_t number,
                 const Sample& sample) {
  Stored m;
  return ReadMessage(area, number, &m) && SameHeader(m.header, sample.header) &&
         m.ctrl == sample.ctrl && m.text == sample.text;
}

// The lambdas capture this and run later, so the message count is taken at that moment. held_ is
// 0-based and message numbers are 1-based, and the steps rely on both agreeing: the base must have
// been filled through add, with at least two messages for the steps that touch the second.
OtherWriterSteps::OtherWriterSteps(msgbase::Area& other) : other_(other) {
  steps_ = {
      {"nothing", [] { return true; }},
      {"other adds", [this] { return add(other_); }},
      {"other adds two", [this] { return add(other_) && add(other_); }},
      {"other kills the first", [this] { return kill(1); }},
      {"other kills the last", [this] { return kill(other_.messageCount()); }},
      {"other replaces the second with a longer one",
       [this] {
         // Assigns right to left, and before sample(), which gives the 4000-byte text only to the
         // number in big_. With 1, 2, 3 held, sample 4 takes the second place: 1, 4, 3.
         held_.at(1) = big_ = ++next_;
         return ReplaceMessage(other_, 2, sample(big_));
       }},
      {"other kills one and adds one",
       [this] { return kill(2) && add(other_); }},
  };
}

bool OtherWriterSteps::add(msgbase::Area& area) {
  held_.push_back(++next_);
  return AddMessage(area, MakeSample(next_));
}

// number must lie between 1 and held_.size(), as the erase comes before the base is asked. Killing
// 2 of 1, 2, 3 leaves 1, 3.
bool OtherWriterSteps::kill(std::uint32_t number) {
  held_.erase(held_.begin() + (number - 1));
  return other_.killMsg(number) == msgbase::kStatusOk;
}

// big_ starts at 0, which matches no added sample since numbering starts at 1.
Sample OtherWriterSteps::sample(int i) const {
  return MakeSample(i, i == big_ ? 4000 : 0);
}

}  // namespace testing_support
