/*
 * Checks the quoting functions from the inside out: first the prefix built from a name, then the
 * analysis of a quote already on a line, then whole texts joined and wrapped by QuoteText, which
 * relies on both. Tables of small cases pin the exact output. Two larger tests check properties of
 * every output line instead. Unless a test passes utf8, each byte counts as one character.
 */
#include "templates/quoting.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace templates {
namespace {

// Splits at line feeds and drops them, so a line's size is its width without the feed. A feed at
// the very end adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(Quoting, OwnPrefix) {
  struct Case {
    const char* name;
    bool useInitials;
    const char* expected;
  };
  // Words are split at any byte up to and including the blank, and at most five give an initial:
  // "a b c d e f g" stops at e. High bytes must be compared as unsigned, or they would pass for
  // separators.
  const Case cases[] = {
      {"John Q Public", false, ">"},
      {"John Q Public", true, " JQP>"},
      {"  John   Public ", true, " JP>"},
      {"", true, "?>"},
      {"   ", true, "?>"},
      {"a b c d e f g", true, " abcde>"},
      {"\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2", true, " \x88\x8F>"},
      // A damaged name's line breaks and tabs never become initials.
      {"John\nQ\r\tPublic", true, " JQP>"},
      {"\n\r", true, "?>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildOwnPrefix(c.name, c.useInitials), c.expected);
  }
}

// The new prefix takes the initials in front of the last run of '>' and one mark more than were
// counted. In "KL> JD> text" two marks are counted and JD stands before the last, which gives "
// JD>>>".
TEST(Quoting, ExistingQuotePrefix) {
  struct Case {
    std::string line;
    std::string prefix;
    std::string rest;  // the line from where its own text begins
  };
  // A first '>' counts only among the first eleven characters, positions 0 to 10. Initials reach
  // from the character before the mark at most three further back, hence 6789 out of ten digits
  // and BCDE out of ABCDE. A '-' or '=' directly before the mark makes it an arrow, not a quote.
  const Case cases[] = {
      {"> text", " >>", "text"},
      {"AB> text", " AB>>", "text"},
      {" AB>> text", " AB>>>", "text"},
      {"KL> JD> text", " JD>>>", "text"},
      {"Hi > there", " >>", "there"},
      {"-> text", "", "-> text"},
      {"=> text", "", "=> text"},
      {"0123456789> x", " 6789>>", "x"},         // '>' at position 10
      {"0123456789A> x", "", "0123456789A> x"},  // position 11
      {"ab\n> x", "", "ab\n> x"},
      {"ABCDE> x", " BCDE>>", "x"},
      {"\x8F\x8F> \xAF\xE0\xA8", " \x8F\x8F>>", "\xAF\xE0\xA8"},
      {"AB>\nnext", " AB>>", "\nnext"},
      {">", " >>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line before is 11 characters with its feed, so the analysis starts at 11 and has to
    // treat that position, not 0, as the limit when it walks back for initials.
    std::string text = "first line\n" + c.line;
    // A leftover value shows that the prefix is cleared even when no quote is found.
    std::string prefix = "old";
    std::size_t start = AnalyseQuotePrefix(text, 11, prefix);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(text.substr(start), c.rest);
  }
}

TEST(Quoting, PrefixOfAHundredQuoteMarks) {
  // Only the marks within 80 characters of the line start are counted.
  std::string line = std::string(300, '>') + " text";
  std::string prefix;
  std::size_t start = AnalyseQuotePrefix(line, 0, prefix);
  // Positions 0 to 79 give 80 marks, and the new quote adds one. The text start is found
  // separately, by skipping all 300 marks and the blank.
  EXPECT_EQ(prefix, " " + std::string(81, '>'));
  EXPECT_EQ(line.substr(start), "text");
}

TEST(Quoting, LinesJoinAndWrap) {
  // The line feed is measured with the line and the total must exceed the join length: 39 + 1 is
  // not more than 40, so the break stays, while 40 + 1 is and the lines join.
  std::string line39(39, 'x'), line40(40, 'y');
  struct Case {
    const char* what;
    std::string source;
    int width;
    int join;
    bool keep;
    std::string expected;
  };
  // A join leaves the start of the measure where it was, so a joined paragraph goes on joining; a
  // kept break or an empty line moves it. In "aaa bbb\nccc\n\nddd\neee" with join length 5, the
  // first line measures 8 and joins, but "ddd" after the empty line measures 4 and keeps its
  // break. Tear and origin lines are looked for with the line feed before them and only the first
  // of each is marked, so one at the very start of the text stays as it is.
  const Case cases[] = {
      {"empty source", "", 79, 40, false, ""},
      {"blank source", " \n\n  \n", 79, 40, false, ""},
      {"same prefix joined", " AB> one\n AB> two", 79, 40, false,
       " AB>> one two"},
      {"same prefix kept", " AB> one\n AB> two", 79, 40, true,
       " AB>> one\n AB>> two"},
      {"39 characters keep the break", line39 + "\nnext", 79, 40, false,
       "> " + line39 + "\n> next"},
      {"40 characters join", line40 + "\nnext", 79, 40, false,
       "> " + line40 + " next"},
      {"keep breaks keeps long lines", line40 + "\nnext", 79, 40, true,
       "> " + line40 + "\n> next"},
      {"short lines stay", "a\nb\nc", 79, 40, false, "> a\n> b\n> c"},
      {"joined paragraph re-wrapped", "aaa bbb ccc\nddd eee fff\nggg", 20, 5,
       false, "> aaa bbb ccc ddd\n> eee fff ggg"},
      {"an empty line starts the measure again", "aaa bbb\nccc\n\nddd\neee", 79,
       5, false, "> aaa bbb ccc\n\n> ddd\n> eee"},
      {"several empty lines", "a\n\n\nb", 79, 40, false, "> a\n\n\n> b"},
      {"quoted line ends a joined paragraph", "aaa bbb\nccc\nX> q\nddd", 79, 5,
       false, "> aaa bbb ccc\n X>> q\n> ddd"},
      {"word longer than the line is cut", "abcdefghijklmnop", 10, 40, false,
       "> abcdefgh\n> ijklmnop"},
      {"a wrapped line counts its line feed", "one two three four", 12, 40,
       false, "> one two\n> three\n> four"},
      {"cp866 bytes are letters",
       "\xAF\xE0\xA8\xA2\xA5\xE2 \xAC\xA8\xE0\xA0\xFF", 10, 40, false,
       "> \xAF\xE0\xA8\xA2\xA5\xE2\n> \xAC\xA8\xE0\xA0\xFF"},
      {"utf-8 no-break space is no break",
       "aaaa\xC2\xA0"
       "bbbb cc",
       12, 40, false,
       "> aaaa\xC2\xA0"
       "bbbb\n> cc"},
      {"tear and origin lines defused",
       "text\n--- Tool\n * Origin: x (1:2/3)\n--- again\n * Origin: y", 79, 40,
       false,
       "> text\n> -!- Tool\n>  ! Origin: x (1:2/3)\n> --- again\n>  * Origin: "
       "y"},
      {"bare tear line defused", "text\n---\nmore", 79, 40, false,
       "> text\n> -!-\n> more"},
      {"first line is no tear line", "--- Tool\n--- x", 79, 40, false,
       "> --- Tool\n> -!- x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QuoteText(c.source, ">", c.width, c.join, c.keep), c.expected);
  }
  // A prefix with initials goes in front of each unquoted line just as the plain one does.
  EXPECT_EQ(QuoteText("one\ntwo", " JD>", 79, 40, false), " JD> one\n JD> two");
}

TEST(Quoting, WordsFillTheLineUpToTheWidthAndNoFurther) {
  struct Case {
    std::string source;
    int width;
    std::string expected;
  };
  // The width includes the prefix and its blank, so 10 leaves room for 8 letters. After a wrap at
  // a blank the line feed counts too, but after a cut inside a word it does not: at width 8,
  // "cdefg" is 1 + 2 + 5 and the next line, "hijklm", is 2 + 6. With no room at all, each wrap
  // still writes one character, so the loop moves on.
  const Case cases[] = {
      {"abcdefg", 10, "> abcdefg"},
      {"abcdefgh", 10, "> abcdefgh"},  // exactly the width
      {"abcdefghi", 10, "> abcdefgh\n> i"},
      {"abcdefghij", 10, "> abcdefgh\n> ij"},
      {"abcdefghijklmnopqrstuvwxyz", 10,
       "> abcdefgh\n> ijklmnop\n> qrstuvwx\n> yz"},
      {"abcd efgh ij", 10, "> abcd\n> efgh ij"},
      {"ab cdefghijklmnop qr", 8, "> ab\n> cdefg\n> hijklm\n> nop qr"},
      {"one two\nthree four five six seven", 12,
       "> one two\n> three\n> four five\n> six seven"},
      // No room at all: every byte on a line of its own.
      {"abc", 1, "> \n> a\n> b\n> c"},
      {"abc", 0, "> \n> a\n> b\n> c"},
      {"abc", -3, "> \n> a\n> b\n> c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " / " + std::to_string(c.width));
    // With join length 0 any unquoted line joins the next, since its line feed alone measures 1.
    EXPECT_EQ(QuoteText(c.source, ">", c.width, 0, false), c.expected);
  }
}

TEST(Quoting, Utf8CountsCharactersNotBytes) {
  // "Иван Петров", and three Cyrillic initials before a quote mark.
  const std::string ivan =
      "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80"
      "\xd0\xbe\xd0\xb2";
  // Each initial here is two bytes long; taking only the first byte would leave the prefix
  // malformed.
  EXPECT_EQ(BuildOwnPrefix(ivan, true, true), " \xd0\x98\xd0\x9f>");
  EXPECT_TRUE(IsUtf8(BuildOwnPrefix(ivan, true, true)));
  const std::string vps = "\xd0\x92\xd0\x9f\xd0\xa1";  // ВПС
  std::string prefix;
  const std::string text = "first\n" + vps + "> text";
  EXPECT_EQ(text.substr(AnalyseQuotePrefix(text, 6, prefix, true)), "text");
  EXPECT_EQ(prefix, " " + vps + ">>");

  const std::string privet = "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  const std::string mir = "\xd0\xbc\xd0\xb8\xd1\x80";
  // Both letters take two bytes. Measured in bytes, line39 would be 78 long and join the next
  // line; measured in characters it stays below the limit.
  std::string line39, word10;
  for (int i = 0; i < 39; ++i) line39 += "\xd1\x8f";
  for (int i = 0; i < 10; ++i) word10 += "\xd0\x96";
  struct Case {
    const char* what;
    std::string source;
    int width;
    int join;
    std::string expected;
  };
  // The two words and their blank are 6 + 1 + 3 characters, with the prefix exactly 12. At width 6
  // the prefix leaves 4 characters, which are 8 bytes, so the ten letters of word10 split 4, 4 and
  // 2.
  const Case cases[] = {
      {"twelve characters fill a width of twelve", privet + " " + mir, 12, 40,
       "> " + privet + " " + mir},
      {"and wrap at eleven", privet + " " + mir, 11, 40,
       "> " + privet + "\n> " + mir},
      {"39 characters keep the break", line39 + "\nnext", 79, 40,
       "> " + line39 + "\n> next"},
      {"a long word is cut between characters", word10, 6, 40,
       "> " + word10.substr(0, 8) + "\n> " + word10.substr(8, 8) + "\n> " +
           word10.substr(16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string quoted =
        QuoteText(c.source, ">", c.width, c.join, false, true);
    EXPECT_EQ(quoted, c.expected);
    EXPECT_TRUE(IsUtf8(quoted));
  }
  // A continuation byte cannot start a character, and a lead byte needs the bytes it announces.
  EXPECT_FALSE(IsUtf8("\xAF\xE0\xA8"));
  EXPECT_FALSE(IsUtf8("\xd0"));
  EXPECT_FALSE(IsUtf8("\xc0\x80"));  // overlong
  EXPECT_TRUE(IsUtf8("plain"));
}

TEST(Quoting, LongTextFarPastTheWorkArea) {
  std::string source;
  // Nine words make a line of at least 53 characters, above the join length of 40, so the whole
  // source flows into one paragraph.
  for (int i = 0; i < 40000; ++i) {
    source += "word" + std::to_string(i);
    source += (i % 9 == 8) ? "\n" : " ";
  }
  source += std::string(70000, 'z');  // one word longer than any line
  std::string quoted = QuoteText(source, " JD>", 72, 40, false);
  EXPECT_GT(quoted.size(), 50000u);
  std::size_t zs = 0;
  for (const std::string& line : Lines(quoted)) {
    ASSERT_LE(line.size(), 72u);
    // rfind with position 0 can match only at the start of the line, so this asks whether the line
    // begins with the prefix.
    ASSERT_EQ(line.rfind(" JD> ", 0), 0u) << line;
    zs += line.size() - line.find_first_not_of(" JD>");
  }
  EXPECT_NE(quoted.find("word39999"), std::string::npos);
  EXPECT_GE(zs, 70000u);
}

// The prefix is 82 characters and a blank, more than the width of 70, so no letter ever fits. The
// loop ends because each wrap consumes at least one character of the source.
TEST(Quoting, PrefixWiderThanTheLineStillEnds) {
  std::string source = std::string(300, '>') + " abc def";
  std::string quoted = QuoteText(source, ">", 70, 40, false);
  std::string prefix = " " + std::string(81, '>') + " ";
  std::vector<std::string> lines = Lines(quoted);
  ASSERT_FALSE(lines.empty());
  std::string text;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind(std::string(prefix, 0, prefix.size() - 1), 0), 0u);
    if (line.size() > prefix.size()) text += line.substr(prefix.size());
  }
  // Put together again, the letters show that none was lost or written twice; the blank between
  // the words went with the wrap.
  EXPECT_EQ(text, "abcdef");
}

}  // namespace
}  // namespace templates
