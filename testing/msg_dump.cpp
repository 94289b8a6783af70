#include "testing/msg_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/fields.h"
#include "testing/packed.h"

namespace testing_support {
namespace {

// The stamp of a standard-form date text ("01 Jan 24  01:01:12"), worked out
// here on its own so the test does not lean on the engine's parser.
std::uint32_t StampOfText(const std::string& text) {
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  EXPECT_EQ(std::sscanf(text.c_str(), "%u %3s %u %u:%u:%u", &day, month, &year,
                        &hour, &minute, &second),
            6)
      << text;
  const unsigned m =
      static_cast<unsigned>(std::strstr(months, month) - months) / 3 + 1;
  const unsigned fullYear = year < 80 ? 2000 + year : 1900 + year;
  const unsigned date = ((fullYear - 1980) << 9) | (m << 5) | day;
  const unsigned time = (hour << 11) | (minute << 5) | (second / 2);
  return date | (time << 16);
}

// The dump's raw stamp, or what our mapping makes of a stamp that is not a
// date: crashmail stores destZone/origZone/destPoint/origPoint at 176..183.
// The dumping program keeps such words as a date whenever their day field
// is non-zero (1980-00-02 ...); our check also wants a month 1..12 and
// reads them, like any implausible stamp, as the date text.
std::uint32_t ExpectedStamp(std::uint32_t raw, const std::string& dateText) {
  const unsigned month = (raw >> 5) & 0x0F;
  if (month == 0) return StampOfText(dateText);
  return raw;
}

void ExpectAddress(const NetAddr& got, const NetAddr& want) {
  EXPECT_EQ(Val(got.zone), Val(want.zone));
  EXPECT_EQ(Val(got.net), Val(want.net));
  EXPECT_EQ(Val(got.node), Val(want.node));
  EXPECT_EQ(Val(got.point), Val(want.point));
}

void ExpectHeader(const MsgHeader& got, const DumpMessage& want) {
  EXPECT_EQ(Val(got.attr), want.attr);
  EXPECT_EQ(platform::FieldView(got.from), want.from);
  EXPECT_EQ(platform::FieldView(got.to), want.to);
  EXPECT_EQ(platform::FieldView(got.subject), want.subject);
  ExpectAddress(got.orig, want.orig);
  ExpectAddress(got.dest, want.dest);
  EXPECT_EQ(StampRaw(got.dateWritten),
            ExpectedStamp(want.dateWrittenRaw, want.dateText));
  EXPECT_EQ(StampRaw(got.dateArrived),
            ExpectedStamp(want.dateArrivedRaw, want.dateText));
  EXPECT_EQ(Val(got.utcOffset), want.utcOffset);
  EXPECT_EQ(platform::FieldView(got.dateText), want.dateText);
  EXPECT_EQ(Val(got.replyTo), want.replyTo);
  // The format keeps one reply link (nextReply); the other slots read 0.
  EXPECT_EQ(Val(got.replies[0]), want.replies[0]);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Val(got.replies[i]), 0u) << i;
}

}  // namespace

ReadBack ReadWhole(msgbase::Area& area, std::uint32_t number) {
  ReadBack r;
  {
    auto msg = area.openMsg(msgbase::kOpenRead, number);
    if (!msg) return r;
    msg->readMsg(&r.headerOnly, 0, 0, nullptr, 0, nullptr);
    msg->closeMsg();
  }
  auto msg = area.openMsg(msgbase::kOpenRead, number);
  if (!msg) return r;
  r.opened = true;
  r.textLen = msg->getTextLen();
  r.ctrlLen = msg->getCtrlLen();
  std::vector<char> text(r.textLen + 1, '\x7f'), ctrl(r.ctrlLen + 1, '\x7f');
  msg->readMsg(&r.header, 0, r.textLen, text.data(), r.ctrlLen, ctrl.data());
  msg->closeMsg();
  r.text.assign(text.data(), r.textLen);
  r.ctrl.assign(ctrl.data(), r.ctrlLen);
  return r;
}

MsgHeader MakeHeader(const std::string& from, const std::string& to,
                     const std::string& subject, NetAddr orig, NetAddr dest,
                     std::uint32_t attr) {
  MsgHeader h;
  std::memset(&h, 0, sizeof(h));
  platform::CopyField(h.from, from);
  platform::CopyField(h.to, to);
  platform::CopyField(h.subject, subject);
  h.orig = orig;
  h.dest = dest;
  h.attr = attr;
  // 5 Mar 2024 13:07:44 in both stamps.
  h.dateWritten = Stamp{static_cast<std::uint16_t>((44 << 9) | (3 << 5) | 5),
                        static_cast<std::uint16_t>((13 << 11) | (7 << 5) | 22)};
  h.dateArrived = h.dateWritten;
  return h;
}

int CreateMessage(msgbase::Area& area, const MsgHeader& header,
                  const std::string& text, const std::string& ctrl) {
  auto msg = area.openMsg(msgbase::kOpenCreate, 0);
  if (!msg) return -2;
  const auto textLen = static_cast<std::uint32_t>(text.size() + 1);
  const int rc = msg->writeMsg(
      0, &header, text.c_str(), textLen, textLen,
      ctrl.empty() ? 0 : static_cast<std::uint32_t>(ctrl.size() + 1),
      ctrl.empty() ? nullptr : ctrl.c_str());
  msg->closeMsg();
  return rc;
}

void ExpectAreaMatchesDump(msgbase::Area& area, const FixtureDump& dump) {
  for (const DumpMessage& want : dump.messages) {
    SCOPED_TRACE("file number " + std::to_string(want.uid));
    const auto got = ReadWhole(area, want.uid);
    ASSERT_TRUE(got.opened);
    ExpectHeader(got.header, want);
    {
      SCOPED_TRACE("header alone");
      ExpectHeader(got.headerOnly, want);
    }
    EXPECT_EQ(got.ctrlLen, want.ctrlLen);
    EXPECT_EQ(got.ctrl, want.ctrl);
    // Our lengths always count a NUL. A file whose text does not end in one
    // (the dump then shows none and counts the characters alone) reads as
    // the same characters plus the NUL.
    std::string text = want.text;
    std::uint32_t textLen = want.textLen;
    if (text.empty() || text.back() != '\0') {
      text.push_back('\0');
      ++textLen;
    }
    EXPECT_EQ(got.textLen, textLen);
    EXPECT_EQ(got.text, text);
  }
}

}  // namespace testing_support
