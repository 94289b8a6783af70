/*
 * Checks how a long message text is divided and how the parts are labelled, mostly through tables
 * of input and expected output that one loop runs through. The splitting tests use the real
 * kPartLimit and kMaxParts, so their expected sizes are written in terms of those constants.
 * CarriedLine and CarriedHead are tested alone, and one test feeds CarriedLine's result into
 * SplitText. The date, kludge value and subject tests compare whole strings, so a change in
 * padding or width shows up at once.
 */
#include "write/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace writing {
namespace {

// A refusal by SplitText is recorded as a failure here but does not stop the test; the caller then
// gets an empty vector.
std::vector<std::string> Split(const std::string& text,
                               const std::string& carried = "") {
  std::vector<std::string> parts;
  EXPECT_TRUE(SplitText(text, carried, kPartLimit, kMaxParts, &parts));
  return parts;
}

std::vector<std::size_t> Sizes(const std::vector<std::string>& parts) {
  std::vector<std::size_t> s;
  for (const auto& p : parts) s.push_back(p.size());
  return s;
}

TEST(SplitText, CutsAtTheLimit) {
  const std::size_t L = kPartLimit;
  std::string lines;
  while (lines.size() < 2 * L + 200) lines += std::string(99, 'l') + "\n";
  // The line feed at position 0 lies outside the searched positions 1 to L, so the blanks decide.
  // The last one, at L - 1 = 11999, wins over the one at 7000: the first part has 11999
  // characters, the blank is dropped, and 12501 - 12000 = 501 remain.
  std::string lfAtZero = "\n" + std::string(L + 500, 'w');
  lfAtZero[7000] = ' ';
  lfAtZero[L - 1] = ' ';
  const struct {
    const char* name;
    std::string text;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"empty", "", {0}},
      {"exactly the limit", std::string(L, 'x'), {L}},
      {"one more", std::string(L + 1, 'x'), {L, 1}},
      {"limit and a final line feed", std::string(L, 'x') + "\n", {L}},
      {"line feed at every hundredth", lines, {L - 1, L - 1, 200}},
      {"two and a half limits, hard cuts",
       std::string(L * 5 / 2, 'h'),
       {L, L, L / 2}},
      {"only line feed at 0, cut at last blank", lfAtZero, {L - 1, 501}},
  };
  // In the hundredth-line case the last line feed in reach is at 11999, which gives L - 1 twice;
  // the final 200 characters fit whole and keep their own line feed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = Split(c.text);
    EXPECT_EQ(Sizes(parts), c.sizes);
  }
  // Nothing lost at a hard cut, nothing but the cut line feed at the others.
  const auto hard = Split(std::string(L, 'a') + std::string(L, 'b'));
  // Stops the test before hard[1] is read if the count is wrong.
  ASSERT_EQ(hard.size(), 2u);
  EXPECT_EQ(hard[1], std::string(L, 'b'));
  const auto byLine = Split(lines);
  EXPECT_EQ(byLine[0] + "\n" + byLine[1] + "\n" + byLine[2], lines);
}

TEST(SplitText, CarriedLineStartsEveryLaterPart) {
  std::string text = "To: Joe Bloggs\n";
  while (text.size() < 2 * kPartLimit + 10) text += std::string(79, 't') + "\n";
  const std::string carried = CarriedLine(text);
  EXPECT_EQ(carried, "To: Joe Bloggs");
  const auto parts = Split(text, carried);
  ASSERT_EQ(parts.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(parts[0].rfind("To: Joe Bloggs\n" + std::string(79, 't'), 0), 0u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(parts[i].rfind("To: Joe Bloggs\n" + std::string(79, 't'), 0), 0u);
    // The carried line and its line feed come on top of the limit: the second part is 11999 + 14 +
    // 1 = 12014 characters, against a bound of 12015.
    EXPECT_LE(parts[i].size(), kPartLimit + carried.size() + 1);
  }
}

TEST(CarriedLine, OnlyAGatewayAddresseeLine) {
  const struct {
    std::string text, carried;
  } cases[] = {
      {"TO: uucp\nrest", "TO: uucp"},
      {"to:x", "to:x"},
      {"Tomorrow\n", ""},
      {"TO", ""},
      {"", ""},
      {"To: " + std::string(100, 'n') + "\n", "To: " + std::string(76, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(CarriedLine(c.text), c.carried);
}

TEST(CarriedHead, HeadControlLinesThenTheGatewayLine) {
  // Some literals break after \x01 because the C of CHRS is a hex digit and would be read as part
  // of the escape.
  const struct {
    std::string text, carried;
  } cases[] = {
      {"\x01"
       "CHRS: UTF-8 4\n\x01TZUTC: 0100\nHello\n",
       "\x01"
       "CHRS: UTF-8 4\n\x01TZUTC: 0100"},
      {"\x01"
       "CHRS: CP866 2\nTo: user@example.org\n\nHi\n",
       "\x01"
       "CHRS: CP866 2\nTo: user@example.org"},
      {"To: Joe\n\x01"
       "CHRS: UTF-8 4\n",
       "To: Joe"},
      {"Hello\n\x01"
       "CHRS: UTF-8 4\n",
       ""},
      {"\x01"
       "CHRS: UTF-8 4",
       ""},  // no whole line
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CarriedHead(c.text), c.carried);
  // A head longer than the bound is carried only as far as whole lines fit.
  std::string many;
  // Each line is 45 characters, so 45 whole lines (2025) fit into 2048 and a 46th would not.
  while (many.size() < kMaxHeadLines + 100)
    many += "\x01X: " + std::string(40, 'x') + "\n";
  const std::string head = HeadLines(many + "text");
  EXPECT_LE(head.size(), kMaxHeadLines);
  EXPECT_EQ(head.back(), '\n');
}

TEST(SplitText, MoreThanAHundredPartsMakesNone) {
  // The stale entry shows that earlier contents of the vector are cleared too.
  std::vector<std::string> parts{"stale"};
  EXPECT_TRUE(SplitText(std::string(kPartLimit * 100, 'x'), "", kPartLimit,
                        kMaxParts, &parts));
  EXPECT_EQ(parts.size(), 100u);
  // One character more leaves a rest of 1 after a hundred full pieces, which would need part 101.
  EXPECT_FALSE(SplitText(std::string(kPartLimit * 100 + 1, 'x'), "", kPartLimit,
                         kMaxParts, &parts));
  EXPECT_TRUE(parts.empty());
}

TEST(SplitDate, FormatAndInvalidStamps) {
  const struct {
    Stamp stamp;
    const char* text;
  } cases[] = {
      {Stamp{static_cast<std::uint16_t>(5 | (3 << 5) | (14 << 9)),
             static_cast<std::uint16_t>(22 | (7 << 5) | (13 << 11))},
       "05 Mar 94 13:07:44"},
      {Stamp{static_cast<std::uint16_t>(31 | (12 << 5) | (20 << 9)),
             static_cast<std::uint16_t>(0)},
       "31 Dec 00 00:00:00"},
      {Stamp{0, 0}, "???"},
      {Stamp{static_cast<std::uint16_t>(1 | (13 << 5)), 0}, "???"},
      {Stamp{static_cast<std::uint16_t>(1 | (1 << 5)),
             static_cast<std::uint16_t>(24 << 11)},
       "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitDate(c.stamp), c.text);
}

TEST(SplitValue, FieldsPaddedAsFtnSoftwareReadsThem) {
  const Stamp written{static_cast<std::uint16_t>(5 | (3 << 5) | (14 << 9)),
                      static_cast<std::uint16_t>(22 | (7 << 5) | (13 << 11))};
  const std::string v = SplitValue(written, NetAddr{2, 240, 10, 3}, 57, 2, 3);
  EXPECT_EQ(v, "05 Mar 94 13:07:44 @240/10      57    02/03 ++++++++++++");
  EXPECT_EQ(v.size(), 56u);
  // The widths are minimums: 100/100 takes two characters more than 02/03, so this value is longer
  // than 56.
  EXPECT_EQ(SplitValue(Stamp{0, 0}, NetAddr{1, 2, 3, 0}, 0, 100, 100),
            "???                @2/3         0     100/100 ++++++++++++");
}

TEST(PartSubject, SuffixFitsTheSubjectField) {
  // The suffix takes its room from the 71 characters: " ( 2)" leaves 66 for the subject, " (100)"
  // only 65.
  const struct {
    std::string subject;
    std::size_t part;
    std::string out;
  } cases[] = {
      {"Report", 2, "Report ( 2)"},
      {"Report", 3, "Report ( 3)"},
      {"Report", 42, "Report (42)"},
      {std::string(70, 's'), 2, std::string(66, 's') + " ( 2)"},
      {std::string(70, 's'), 99, std::string(66, 's') + " (99)"},
      {std::string(70, 's'), 100, std::string(65, 's') + " (100)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PartSubject(c.subject, c.part), c.out);
}

}  // namespace
}  // namespace writing
