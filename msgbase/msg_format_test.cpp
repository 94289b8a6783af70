// The stored date text and the leading kludge run of a *.MSG text, in the
// forms other writers leave them.
#include "msgbase/msg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fields.h"
#include "testing/packed.h"

namespace msgbase {
namespace {

using testing_support::Val;

// Packs a date as years since 1980 from bit 9, the month from bit 5 and the day below. 7 March
// 2024 gives (44 << 9) | (3 << 5) | 7 = 0x5867. Seconds are halved, so an odd second comes back
// one lower. Nothing is range-checked, so years must not be before 1980.
Stamp MakeStamp(int year, int month, int day, int hour, int minute,
                int second) {
  return Stamp{
      static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
      static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

TEST(MsgDateText, ParsesTheFormsWritersUse) {
  // The 99, 80 and 79 rows pin both sides of the century split. 23:59:59 is expected as :58
  // because a stamp holds only even seconds. 1 January 1986 was not a Monday, so that row also
  // shows that the weekday name need not match the date.
  struct Case {
    const char* text;
    bool ok;
    Stamp want;
  } cases[] = {
      {"07 Mar 24  09:05:00", true, MakeStamp(2024, 3, 7, 9, 5, 0)},
      {"31 Dec 99  23:59:59", true, MakeStamp(1999, 12, 31, 23, 59, 58)},
      {"01 Jan 80  00:00:00", true, MakeStamp(1980, 1, 1, 0, 0, 0)},
      {"01 Jan 79  00:00:00", true, MakeStamp(2079, 1, 1, 0, 0, 0)},
      {"Mon  1 Jan 86 02:34", true, MakeStamp(1986, 1, 1, 2, 34, 0)},
      {"Thu 07 Mar 24 09:05", true, MakeStamp(2024, 3, 7, 9, 5, 0)},
      {"07 Mar 24 09:05", true, MakeStamp(2024, 3, 7, 9, 5, 0)},
      {"03/07/24 09:05:10", true, MakeStamp(2024, 3, 7, 9, 5, 10)},
      {"", false, {}},
      {"07 Foo 24  09:05:00", false, {}},
      {"32 Mar 24  09:05:00", false, {}},
      {"07 Mar 24  25:05:00", false, {}},
      {"07 Mar 24", false, {}},
      {"garbage", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Stamp got{};
    EXPECT_EQ(ParseFtsDate(c.text, &got), c.ok);
    // A failed parse is judged by its return value alone; the rows that fail carry an empty want
    // that is never compared.
    if (c.ok) {
      EXPECT_EQ(Val(got.date), Val(c.want.date));
      EXPECT_EQ(Val(got.time), Val(c.want.time));
    }
  }
}

TEST(MsgDateText, WritesTheStandardFormAndNothingForNoDate) {
  EXPECT_EQ(FormatFtsDate(MakeStamp(2024, 3, 7, 9, 5, 44)),
            "07 Mar 24  09:05:44");
  EXPECT_EQ(FormatFtsDate(MakeStamp(1999, 12, 31, 23, 59, 58)),
            "31 Dec 99  23:59:58");
  // An all-zero stamp has day 0 and month 0, both out of range, so it formats as no text.
  EXPECT_EQ(FormatFtsDate(Stamp{0, 0}), "");
  // crashmail's zone words where a stamp belongs: day 2, month 0.
  EXPECT_FALSE(PlausibleStamp(Stamp{0x0002, 0x0002}));
  EXPECT_TRUE(PlausibleStamp(MakeStamp(2024, 3, 7, 9, 5, 44)));
}

TEST(MsgKludgeRun, TakesTheControlLinesAtTheVeryTop) {
  // The literals are split after \x01 because a hex escape would swallow a following A or B as
  // more digits. In "two lines" the runs take 6 and 3 bytes, so the text starts at 9; with LFs
  // they take 4 each, so the LF after the last CR is skipped too.
  struct Case {
    const char* name;
    std::string text;
    bool atEnd;
    bool complete;
    std::string ctrl;
    std::size_t end;
  } cases[] = {
      {"none", "Hello\r", true, true, "", 0},
      {"two lines",
       "\x01"
       "A: 1\r\x01"
       "B\rHello\r",
       true, true,
       "\x01"
       "A: 1\x01"
       "B",
       9},
      {"LFs after the CRs",
       "\x01"
       "A\r\n\x01"
       "B\r\nHi",
       true, true,
       "\x01"
       "A\x01"
       "B",
       8},
      {"a text starting with LFs keeps them", "\n\nHi", true, true, "", 0},
      {"later kludges stay in the text", "Hi\r\x01PATH: 1\r", true, true, "",
       0},
      {"ended by a NUL",
       std::string("\x01"
                   "A\0rest",
                   7),
       true, true,
       "\x01"
       "A",
       2},
      {"ended by the end of the file",
       "\x01"
       "A",
       true, true,
       "\x01"
       "A",
       2},
      {"more bytes may follow",
       "\x01"
       "A\r\x01"
       "B",
       false, false, "", 0},
      {"may follow after a CR",
       "\x01"
       "A\r",
       false, false, "", 0},
      {"known once a text line starts",
       "\x01"
       "A\rT",
       false, true,
       "\x01"
       "A",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KludgeRun run =
        ScanLeadingKludges(c.text.data(), c.text.size(), c.atEnd);
    EXPECT_EQ(run.complete, c.complete);
    // Rows for an unfinished run hold filler in ctrl and end, so only the flag is checked for
    // them.
    if (!c.complete) continue;
    EXPECT_EQ(run.ctrl, c.ctrl);
    EXPECT_EQ(run.end, c.end);
  }
}

TEST(MsgHeaderBytes, OriginPointInTimesReadAndCost) {
  // Some writers keep the origin point in timesRead and its complement in
  // cost; only the pair together means a point.
  struct Case {
    // 0xFFFB is the complement of 4, so the first row yields point 4. The last row is a matching
    // pair too, but for point 0.
    std::uint16_t timesRead, cost, point;
  } cases[] = {{4, 0xFFFB, 4}, {4, 0, 0}, {0, 0xFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timesRead);
    // All other header bytes stay zero, so the point can only come from the two words stored
    // below.
    unsigned char raw[kMsgHeaderSize] = {};
    platform::StoreLe16(raw + kMsgTimesReadOffset, c.timesRead);
    platform::StoreLe16(raw + kMsgCostOffset, c.cost);
    MsgHeader h;
    DecodeMsgHeader(raw, &h);
    EXPECT_EQ(static_cast<unsigned>(h.orig.point), c.point);
  }
}

}  // namespace
}  // namespace msgbase
