/*
 * Checks the conversion of addresses and packed date stamps to and from text, with tables of
 * chosen cases and with sweeps against snprintf. The table tests pin down defaults, syntax errors,
 * the cut after 41 characters and damaged stamps. The formatter tables also fill the space behind
 * the promised capacity with '#' to catch writes past it. The sweeps build the expected text on
 * their own, so a change of format has to be made in both places.
 */
#include "core/address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace core {
namespace {

struct ParseCase {
  const char* text;
  const char* defaultText;  // null: none
  NetAddr want;
};

TEST(NetAddrParse, FormsDefaultsAndErrors) {
  // A number after the last separator is the node, so "2:240" has no net. A default fills missing
  // zone, net and node but not the point, which becomes 0. A syntax error in the text gives all
  // zeros even with a default, while a faulty default is just ignored. 60000 is the marker for a
  // part not given, and 125536 becomes it once cut to 16 bits (125536 - 65536).
  const ParseCase cases[] = {
      {"2:240/10.5", nullptr, {2, 240, 10, 5}},
      {"2:240/10", nullptr, {2, 240, 10, 0}},
      {"240/10", nullptr, {0, 240, 10, 0}},
      {"10", nullptr, {0, 0, 10, 0}},
      {".5", nullptr, {0, 0, 0, 5}},
      {"2:240", nullptr, {2, 0, 240, 0}},
      {"2:240/10.5 somewhere else", nullptr, {2, 240, 10, 5}},
      {"2:240/10.5@fidonet", nullptr, {2, 240, 10, 5}},
      {"2:240/10/3", nullptr, {0, 0, 0, 0}},
      {"2::3", nullptr, {0, 0, 0, 0}},
      {"1.2.3", nullptr, {0, 0, 0, 0}},
      {"", nullptr, {0, 0, 0, 0}},
      {"", "2:240/10.3", {2, 240, 10, 0}},
      {"5", "2:240/10", {2, 240, 5, 0}},
      {".7", "2:240/10", {2, 240, 10, 7}},
      {"2:240/10/3", "2:240/10", {0, 0, 0, 0}},
      {"10", "1/2/3", {0, 0, 10, 0}},
      {"2:60000/1", nullptr, {2, 0, 1, 0}},
      {"2:60000/1", "3:250/7", {2, 250, 1, 0}},
      {" 2:240/10", nullptr, {0, 0, 0, 0}},  // a leading blank gives nothing
      {"2:65537/1", nullptr, {2, 1, 1, 0}},  // low 16 bits kept
      {"2:125536/1", "3:250/7", {2, 250, 1, 0}},  // low bits are the marker
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " +
                 (c.defaultText ? c.defaultText : "(none)"));
    // The nines differ from the expected values, so a part that ParseNetAddr failed to write would
    // show.
    NetAddr out{9, 9, 9, 9};
    ParseNetAddr(c.text, &out, c.defaultText);
    EXPECT_EQ(out.zone, c.want.zone);
    EXPECT_EQ(out.net, c.want.net);
    EXPECT_EQ(out.node, c.want.node);
    EXPECT_EQ(out.point, c.want.point);
  }
}

// "2:240/" and the 35 ones make up the 41 characters examined. The parser then stops with the
// node's digits still pending, so node stays 0 while zone and net, already ended by their
// separators, are kept.
TEST(NetAddrParse, StopsAfterFortyOneCharacters) {
  // 41 characters with no terminator among them: the pending digits drop.
  std::string text = "2:240/" + std::string(35, '1') + "99999";
  NetAddr out{};
  ParseNetAddr(text.c_str(), &out, nullptr);
  EXPECT_EQ(out.zone, 2);
  EXPECT_EQ(out.net, 240);
  EXPECT_EQ(out.node, 0);
}

// The largest address is the tight case: 23 characters and the NUL fill the 24 bytes of
// kAddressTextSize exactly.
TEST(NetAddrFormat, PointOnlyWhenNonZeroAndNoOverrun) {
  struct {
    NetAddr addr;
    const char* want;
  } cases[] = {
      {{2, 240, 10, 0}, "2:240/10"},
      {{2, 240, 10, 5}, "2:240/10.5"},
      {{0, 0, 0, 0}, "0:0/0"},
      {{65535, 65535, 65535, 65535}, "65535:65535/65535.65535"},
  };
  for (const auto& c : cases) {
    char buf[kAddressTextSize + 8];
    std::memset(buf, '#', sizeof buf);
    FormatNetAddr(buf, c.addr);
    EXPECT_STREQ(buf, c.want);
    for (std::size_t i = kAddressTextSize; i < sizeof buf; ++i)
      EXPECT_EQ(buf[i], '#');
  }
}

// Packs fields without masking, so each must fit its bits: day 5, month 4, year 7, hours 5,
// minutes 6, seconds 5. Month 13, hour 24 and minute 60 still fit, which lets the invalid cases
// reach FormatStamp intact. The year counts from 1980 and the seconds are halved.
Stamp MakeStamp(unsigned day, unsigned month, unsigned yearField,
                unsigned hours, unsigned minutes, unsigned secondsField) {
  return Stamp{
      static_cast<std::uint16_t>(yearField << 9 | month << 5 | day),
      static_cast<std::uint16_t>(hours << 11 | minutes << 5 | secondsField)};
}

// The year is printed with two digits: field 14 is 1994 and gives 94, field 20 gives 00 and field
// 44 gives 24. A valid text is 19 characters, so with its NUL it fills kStampTextSize.
TEST(StampFormat, ValidAndInvalidStamps) {
  struct {
    Stamp stamp;
    const char* want;
  } cases[] = {
      // The seconds field counts two-second steps.
      {MakeStamp(5, 3, 14, 13, 7, 22), "05 Mar 94  13:07:44"},
      {MakeStamp(5, 3, 14, 10, 7, 2), "05 Mar 94  10:07:04"},
      {MakeStamp(31, 12, 20, 23, 59, 29), "31 Dec 00  23:59:58"},
      // 60 and 62 seconds are no time: the stamp is damaged.
      {MakeStamp(31, 12, 20, 23, 59, 30), "???"},
      {MakeStamp(31, 12, 20, 23, 59, 31), "???"},
      {MakeStamp(1, 1, 44, 0, 0, 0), "01 Jan 24  00:00:00"},
      {Stamp{0, 0}, "???"},
      {MakeStamp(5, 13, 14, 13, 7, 22), "???"},
      {MakeStamp(0, 3, 14, 13, 7, 22), "???"},
      {MakeStamp(5, 3, 14, 24, 7, 22), "???"},
      {MakeStamp(5, 3, 14, 13, 60, 22), "???"},
  };
  for (const auto& c : cases) {
    char buf[kStampTextSize + 8];
    std::memset(buf, '#', sizeof buf);
    FormatStamp(buf, c.stamp);
    EXPECT_STREQ(buf, c.want);
    for (std::size_t i = kStampTextSize; i < sizeof buf; ++i)
      EXPECT_EQ(buf[i], '#');
  }
}

TEST(NetAddrFormat, AgreesWithPrintedNumbers) {
  // Every digit count in every part, against the printed form.
  const std::uint16_t values[] = {0,   1,    9,    10,    99,   100,
                                  999, 1000, 9999, 10000, 65535};
  for (std::uint16_t zone : values)
    for (std::uint16_t net : values)
      for (std::uint16_t node : values)
        for (std::uint16_t point : values) {
          char want[kAddressTextSize];
          // A zero point is left out of the text, so the expected form needs two formats.
          if (point == 0)
            std::snprintf(want, sizeof want, "%u:%u/%u", unsigned{zone},
                          unsigned{net}, unsigned{node});
          else
            std::snprintf(want, sizeof want, "%u:%u/%u.%u", unsigned{zone},
                          unsigned{net}, unsigned{node}, unsigned{point});
          char got[kAddressTextSize];
          FormatNetAddr(got, NetAddr{zone, net, node, point});
          // ASSERT ends the test at the first mismatch; the loops make 11^4 = 14641 addresses, and
          // one fault could otherwise flood the log.
          ASSERT_STREQ(got, want);
        }
}

TEST(StampFormat, AgreesWithPrintedFieldsForEveryDateAndEveryTime) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  // Every date with one valid time, and every time with one valid date.
  for (unsigned v = 0; v <= 0xFFFFu; ++v) {
    // The fixed halves are valid, 0x68F6 being 13:07:44 and 0x5865 being 5 March 2024, so only the
    // half taken from v decides whether the stamp is valid. The counter is wider than 16 bits
    // because a 16-bit one would wrap at 0xFFFF and never end the loop.
    for (const Stamp stamp : {Stamp{static_cast<std::uint16_t>(v), 0x68F6},
                              Stamp{0x5865, static_cast<std::uint16_t>(v)}}) {
      const unsigned date = stamp.date, time = stamp.time;
      const unsigned day = date & 0x1Fu, month = (date >> 5) & 0x0Fu,
                     year = (date >> 9) & 0x7Fu, seconds = (time & 0x1Fu) * 2,
                     minutes = (time >> 5) & 0x3Fu, hours = (time >> 11);
      char want[kStampTextSize] = "???";
      if (month >= 1 && month <= 12 && day >= 1 && hours <= 23 &&
          minutes <= 59 && seconds <= 59)
        std::snprintf(want, sizeof want, "%02u %s %02u  %02u:%02u:%02u", day,
                      kMonths[month - 1], (year + 80u) % 100u, hours, minutes,
                      seconds);
      char got[kStampTextSize];
      FormatStamp(got, stamp);
      ASSERT_STREQ(got, want) << date << " " << time;
    }
  }
}

}  // namespace
}  // namespace core
