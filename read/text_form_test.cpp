#include "read/text_form.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/read_support.h"
#include "testing/text_records.h"

namespace reading {
namespace {

using testing_support::Val;

RecordBuffer BufferOf(const std::string& s) {
  RecordBuffer b = AllocateRecordBuffer(s.size() + 1);
  std::memcpy(b.get(), s.data(), s.size());
  b.get()[s.size()] = '\0';
  return b;
}

std::string Convert(const std::string& stored, bool blank) {
  RecordBuffer b = BufferOf(stored);
  const std::size_t n = ConvertStoredText(b.get(), blank);
  EXPECT_EQ(n, std::strlen(b.get()));
  return std::string(b.get(), n);
}

TEST(ConvertStoredText, Table) {
  struct Case {
    std::string stored;
    bool blankSoftReturn;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Hello\r\nWorld\r", false, "Hello\nWorld\n"},
      {"a\tb\nc\x8D"
       "d",
       true, "a b c d"},
      {"a\tb\nc\x8D"
       "d",
       false,
       "a b c\x8D"
       "d"},
      {"\r\n\n", false, "\n "},           // only the LF right after a CR goes
      {"\r\r\n\r", false, "\n\n\n"},      // CR LF pairs and bare CRs end lines
      {"\n\r", false, " \n"},             // LF CR is a blank and a line end
      {"x\x8D\ny", true, "x  y"},         // soft return then LF: two blanks
      {"tab\t\tend", false, "tab  end"},  // a tab is one blank, not expanded
      {"", false, ""},
      {"\x01PID: X\rHi", false, "\x01PID: X\nHi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    EXPECT_EQ(Convert(c.stored, c.blankSoftReturn), c.shown);
  }
}

// The conversion as defined, one byte at a time: what the converter must
// give for every text.
std::string ConvertedByDefinition(const std::string& stored, bool blank) {
  std::string shown;
  for (std::size_t i = 0; i < stored.size() && stored[i] != '\0'; ++i) {
    const char c = stored[i];
    if (c == '\r') {
      shown.push_back('\n');
      if (i + 1 < stored.size() && stored[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n' || (c == '\x8D' && blank)) {
      shown.push_back(' ');
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

// Every text of up to five bytes drawn from the bytes the conversion treats
// apart, and plain runs of every length up to past two scan blocks around
// line ends, soft returns and a NUL inside the buffer.
std::vector<std::string> ConversionEdges() {
  const std::string alphabet = "a\r\n\t\x8D\x01";
  std::vector<std::string> texts = testing_support::EveryTextUpTo(alphabet, 5);
  for (std::size_t run = 0; run <= 70; ++run) {
    const std::string plain(run, 'x');
    for (const char* gap : {"\r\n", "\r", "\n", "\t", "\x8D", "\r\r\n\n"}) {
      texts.push_back(plain + gap + plain + gap);
      texts.push_back(gap + plain);
    }
    texts.push_back(plain + std::string(1, '\0') + "\r\nafter the end");
  }
  // Long texts with the changed bytes dense and sparse, so that pairs and
  // runs fall across every block edge and are moved once shortened.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    const std::size_t size = static_cast<std::size_t>(i) % 200;
    const std::uint32_t plainShare = static_cast<std::uint32_t>(i % 4) * 8;
    for (std::size_t n = 0; n < size; ++n) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t r = (seed >> 16) % (alphabet.size() + plainShare);
      text.push_back(r < alphabet.size() ? alphabet[r] : 'p');
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(ConvertStoredText, AgreesWithTheDefinitionAcrossEdges) {
  for (const std::string& stored : ConversionEdges()) {
    for (bool blank : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(stored) + (blank ? " blank" : ""));
      ASSERT_EQ(Convert(stored, blank), ConvertedByDefinition(stored, blank));
    }
  }
}

TEST(SoftReturn, OnlyCharsetsWithoutACharacterThereBlankIt) {
  struct Case {
    const char* charset;
    bool blank;
  };
  const Case cases[] = {
      {"LATIN-1", true},    {"LATIN-2", true},     {"LATIN-9", true},
      {"ISO-8859-1", true}, {"ISO-8859-15", true}, {"ASCII", true},
      {"latin-1", true},    {"CP437", false},      {"CP850", false},
      {"CP866", false},     {"IBMPC", false},      {"KOI8-R", false},
      {"UTF-8", false},     {"", false},           {"LATIN-", false},
      {"LATIN-1X", false},  {"ASCIIX", false},     {"CP1251", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(SoftReturnIsBlank(c.charset), c.blank);
  }
}

TEST(FindCharset, ControlInformationFirstThenControlLinesOfText) {
  EXPECT_EQ(FindCharset("\x01MSGID: 2:1/2 3\x01"
                        "CHRS: CP866 2",
                        ""),
            "CP866");
  EXPECT_EQ(FindCharset("\x01"
                        "CHRS:LATIN-1 2",
                        ""),
            "LATIN-1");
  EXPECT_EQ(FindCharset("\x01"
                        "CHRS: CP866 2",
                        "\x01"
                        "CHRS: LATIN-1 2\r"),
            "CP866");
  EXPECT_EQ(FindCharset("\x01PID: X",
                        "Hi\r\x01"
                        "CHRS: UTF-8 4\rthere"),
            "UTF-8");
  EXPECT_EQ(FindCharset("",
                        "x\x01"
                        "CHRS: ASCII 1"),
            "ASCII");
  // A CHRS that is not a control line does not count.
  EXPECT_EQ(FindCharset("", "CHRS: LATIN-1 2\r"), "");
  EXPECT_EQ(FindCharset("", ""), "");
}

// The cut as defined: the plain searches, over every text of up to four
// pieces that make, break and imitate the markers.
TEST(FindSeenByStart, AgreesWithThePlainSearches) {
  const std::vector<std::string> pieces = {
      "\n", " * Origin: ", "SEEN-BY: ",    "\x01Via ",   "*",
      "Y",  "x",           "\n * Origin:", "\nSEEN-BY:", "\x01"};
  std::vector<std::string> texts{""};
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (const std::string& p : pieces) texts.push_back(texts[i] + p);
    from = to;
  }
  for (const std::string& text : texts) {
    const std::string_view t(text);
    std::size_t origin = t.find("\n * Origin: ");
    if (origin == std::string_view::npos) origin = 0;
    ASSERT_EQ(FindSeenByStart(t, true), t.find("\nSEEN-BY: ", origin))
        << testing::PrintToString(text);
    ASSERT_EQ(FindSeenByStart(t, false), t.find("\n\x01Via "))
        << testing::PrintToString(text);
  }
}

TEST(FindSeenByStart, Table) {
  struct Case {
    std::string text;
    bool echo;
    std::size_t at;
  };
  const std::size_t npos = std::string_view::npos;
  const std::vector<Case> cases = {
      // echo: the first SEEN-BY after the origin line
      {"Hi\n * Origin: X (1:2/3)\nSEEN-BY: 2/3\n", true, 23},
      // echo without an origin line: searched from the start
      {"Hi\nSEEN-BY: 2/3\n", true, 2},
      // a SEEN-BY quoted above the origin line stays in the text
      {"a\nSEEN-BY: 1/1\n * Origin: X\nSEEN-BY: 2/3\n", true, 27},
      // the very first line has no line feed before it
      {"SEEN-BY: 2/3\n", true, npos},
      {"Hi\nSEEN-BY:2/3\n", true, npos},    // the blank is part of the mark
      {"Hi\n\x01Via 1:2/3\n", true, npos},  // Via lines are not cut in echo
      // non-echo: Via lines
      {"Hi\n\x01Via 1:2/3 @20240101\n\x01Via 2:1/1\n", false, 2},
      {"Hi\nSEEN-BY: 2/3\n", false, npos},
      {"\x01Via 1:2/3\n", false, npos},
      {"Hi\n\x01Via\n", false, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(FindSeenByStart(c.text, c.echo), c.at);
  }
}

struct Moved {
  std::string text, ctrl;
};

Moved Move(const std::string& text, const std::string& ctrl) {
  RecordBuffer t = BufferOf(text), c = BufferOf(ctrl);
  std::size_t textLength = 0, ctrlLength = ctrl.size();
  EXPECT_TRUE(MoveControlLines(t.get(), &textLength, c, &ctrlLength));
  EXPECT_EQ(textLength, std::strlen(t.get()));
  EXPECT_EQ(ctrlLength, std::strlen(c.get()));
  return {std::string(t.get(), textLength), std::string(c.get(), ctrlLength)};
}

TEST(MoveControlLines, Table) {
  struct Case {
    std::string text, ctrl, keptText, newCtrl;
  };
  const std::vector<Case> cases = {
      {"\x01MSGID: 2:240/5 1a2b3c4d\n\x01PID: X\nHi\n", "", "Hi\n",
       "\x01MSGID: 2:240/5 1a2b3c4d\x01PID: X"},
      // in the middle of a line: the rest of the line, then the next runs on
      {"abc\x01"
       "def\nxyz",
       "", "abcxyz",
       "\x01"
       "def"},
      // appended after what the base delivered
      {"Hi\n\x01PATH: 1/1\n", "\x01MSGID: 1:1/1 1", "Hi\n",
       "\x01MSGID: 1:1/1 1\x01PATH: 1/1"},
      {"Hi\n\x01"
       "EOT",
       "", "Hi\n",
       "\x01"
       "EOT"},  // last line without LF
      {"abc\x01", "", "abc", "\x01"},
      {"\x01"
       "A\x01"
       "B\nx",
       "", "x",
       "\x01"
       "A\x01"
       "B"},  // one line
      {"no control lines\n", "\x01PID: X", "no control lines\n", "\x01PID: X"},
      {"\x01\n\x01\n", "", "", "\x01\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Moved m = Move(c.text, c.ctrl);
    EXPECT_EQ(m.text, c.keptText);
    EXPECT_EQ(m.ctrl, c.newCtrl);
  }
}

TEST(MoveControlLines, AgreesWithTheDefinitionAcrossEdges) {
  // Every text of up to six bytes of plain, line feed and ^A, and control
  // lines after plain runs of many lengths, against the move as defined.
  const std::string alphabet = "a\n\x01";
  std::vector<std::string> texts = testing_support::EveryTextUpTo(alphabet, 6);
  for (std::size_t run = 0; run <= 40; ++run) {
    const std::string plain(run, 'x');
    texts.push_back(plain + "\x01K: v\n" + plain + "\n\x01L" + plain);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string kept, ctrl = "\x01PID: X";
    const std::string given = ctrl;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '\x01') {
        kept.push_back(text[i++]);
        continue;
      }
      while (i < text.size() && text[i] != '\n') ctrl.push_back(text[i++]);
      if (i < text.size()) ++i;
    }
    Moved m = Move(text, given);
    ASSERT_EQ(m.text, kept);
    ASSERT_EQ(m.ctrl, ctrl);
  }
}

TEST(MoveControlLines, LongLinesGrowTheControlBuffer) {
  // Far wider than any line buffer a fixed-width implementation would use.
  const std::string longLine =
      "\x01"
      "X-LONG: " +
      std::string(200000, 'z');
  Moved m = Move("a\n" + longLine + "\nb\n" + longLine, "\x01PID: X");
  EXPECT_EQ(m.text, "a\nb\n");
  EXPECT_EQ(m.ctrl, "\x01PID: X" + longLine + longLine);
}

TEST(RecoverOrigin, MsgidAgainstOriginLine) {
  struct Case {
    std::string ctrl, text;
    NetAddr expected;
  };
  const std::string origin = "Hi\n * Origin: Somewhere (2:240/5.1)";
  const std::vector<Case> cases = {
      {"", origin, {2, 240, 5, 1}},
      // a MSGID with a zone decides over the origin line
      {"\x01MSGID: 3:50/7 1a2b3c4d", origin, {3, 50, 7, 0}},
      {"\x01MSGID: 3:50/7.9@fidonet 1a2b", origin, {3, 50, 7, 9}},
      // a MSGID without a zone falls back to the origin line
      {"\x01MSGID: 240/5 1a2b3c4d", origin, {2, 240, 5, 1}},
      // an origin address without a zone and no usable MSGID: none
      {"", "Hi\n * Origin: Somewhere (240/5)", {0, 0, 0, 0}},
      {"\x01MSGID: 240/5 1", "Hi\n * Origin: X (240/5)", {0, 0, 0, 0}},
      // the last parenthesis counts, zeros before the address are skipped
      {"", "(1:1/1) then (x 0 2:5020/9)", {2, 5020, 9, 0}},
      {"", "Hi\n * Origin: X (2:1/1) (Moscow)", {0, 0, 0, 0}},
      {"", "no parenthesis at all", {0, 0, 0, 0}},
      // a MSGID cut short after its colon: nothing read past the buffer
      {"\x01MSGID:", origin, {2, 240, 5, 1}},
      {"\x01MSGID: ", "", {0, 0, 0, 0}},
      {"\x01MSGID:2:5/6 1", "", {0, 0, 0, 0}},  // one character after ':' goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ctrl + " | " + c.text));
    const NetAddr a = RecoverOrigin(c.ctrl, c.text);
    EXPECT_EQ(Val(a.zone), Val(c.expected.zone));
    EXPECT_EQ(Val(a.net), Val(c.expected.net));
    EXPECT_EQ(Val(a.node), Val(c.expected.node));
    EXPECT_EQ(Val(a.point), Val(c.expected.point));
  }
}

struct Shaped {
  std::string text, ctrl, seenBy;
  bool hasSeenBy = false;
  NetAddr orig{};
};

Shaped Shape(const std::string& stored, const std::string& ctrl, bool echo) {
  RecordBuffer t = BufferOf(stored), c = BufferOf(ctrl);
  ShapedText out;
  Shaped s;
  s.orig = NetAddr{9, 9, 9, 9};
  EXPECT_TRUE(ShapeMessage(t, c, echo, &out, &s.orig));
  EXPECT_EQ(out.textLength, std::strlen(t.get()));
  EXPECT_EQ(out.ctrlLength, std::strlen(c.get()));
  s.text.assign(t.get(), out.textLength);
  s.ctrl.assign(c.get(), out.ctrlLength);
  s.hasSeenBy = out.seenBy != nullptr;
  if (s.hasSeenBy) {
    EXPECT_EQ(out.seenByLength, std::strlen(out.seenBy));
    s.seenBy.assign(out.seenBy, out.seenByLength);
  } else {
    EXPECT_EQ(out.seenByLength, 0u);
  }
  return s;
}

TEST(ShapeMessage, EchoMessageEndsWithItsOriginLine) {
  Shaped s = Shape(
      "Hi\r--- Ed\r * Origin: Somewhere (2:240/5.1)\rSEEN-BY: 240/5 6\r"
      "\x01PATH: 240/5\r",
      "", true);
  EXPECT_EQ(s.text, "Hi\n--- Ed\n * Origin: Somewhere (2:240/5.1)");
  ASSERT_TRUE(s.hasSeenBy);
  EXPECT_EQ(s.seenBy, "SEEN-BY: 240/5 6\n\x01PATH: 240/5\n");
  EXPECT_EQ(s.ctrl, "");  // PATH stays in the block
  EXPECT_EQ(Val(s.orig.zone), 2);
  EXPECT_EQ(Val(s.orig.net), 240);
  EXPECT_EQ(Val(s.orig.node), 5);
  EXPECT_EQ(Val(s.orig.point), 1);
}

TEST(ShapeMessage, NonEchoCutsViaLinesAndLeavesTheOrigin) {
  Shaped s = Shape(
      "\x01"
      "FMPT 3\rHello\r\nSEEN-BY: 1/1\r\x01Via 2:1/1 @20240101\r"
      "\x01Via 2:1/2\r",
      "\x01INTL 2:1/2 2:1/1", false);
  EXPECT_EQ(s.text, "Hello\nSEEN-BY: 1/1");
  EXPECT_EQ(s.ctrl,
            "\x01INTL 2:1/2 2:1/1\x01"
            "FMPT 3");
  ASSERT_TRUE(s.hasSeenBy);
  EXPECT_EQ(s.seenBy, "\x01Via 2:1/1 @20240101\n\x01Via 2:1/2\n");
  EXPECT_EQ(Val(s.orig.zone), 9);  // untouched outside echo areas
}

TEST(ShapeMessage, SoftReturnFollowsTheCharsetOfTheMessage) {
  // CP866 'H' (0x8D) and a UTF-8 letter containing 0x8D must survive.
  struct Case {
    std::string ctrl, stored, shown;
  };
  const std::vector<Case> cases = {
      {"\x01"
       "CHRS: CP866 2",
       "\x8D\xA5\r", "\x8D\xA5\n"},
      {"", "\xD0\x8D\r", "\xD0\x8D\n"},  // no CHRS: IBM PC code page
      {"\x01"
       "CHRS: UTF-8 4",
       "\xD0\x8D", "\xD0\x8D"},
      {"\x01"
       "CHRS: LATIN-1 2",
       "wrap\x8Dhere", "wrap here"},
      // CHRS among the control lines of the text counts as well
      {"",
       "\x01"
       "CHRS: LATIN-1 2\rwrap\x8Dhere",
       "wrap here"},
      {"",
       "\x01"
       "CHRS: KOI8-R 2\r\x8D",
       "\x8D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ctrl + " | " + c.stored));
    EXPECT_EQ(Shape(c.stored, c.ctrl, false).text, c.shown);
  }
}

TEST(ShapeMessage, AgreesWithItsStepsDoneInTurn) {
  // Texts of up to four pieces that each step reacts to, shaped whole and
  // step by step: charset, conversion, cut, move.
  const std::vector<std::string> pieces = {"a",
                                           "\r",
                                           "\n",
                                           "\x01",
                                           "\x01Via 2:1/1\r",
                                           "SEEN-BY: 1/1",
                                           " * Origin: o (2:1/1)",
                                           "\x01"
                                           "CHRS: LATIN-1 2\r",
                                           "\x8D"};
  std::vector<std::string> texts{""};
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (const std::string& p : pieces) texts.push_back(texts[i] + p);
    from = to;
  }
  for (const std::string& ctrl : {std::string(), std::string("\x01PID: X")}) {
    for (const std::string& stored : texts) {
      for (bool echo : {false, true}) {
        SCOPED_TRACE(testing::PrintToString(ctrl + " | " + stored) +
                     (echo ? " echo" : ""));
        RecordBuffer t = BufferOf(stored), c = BufferOf(ctrl);
        const bool blank = SoftReturnIsBlank(FindCharset(ctrl, stored));
        std::size_t textLength = ConvertStoredText(t.get(), blank);
        const std::size_t cut =
            FindSeenByStart(std::string_view(t.get(), textLength), echo);
        std::string seenBy;
        if (cut != std::string_view::npos) {
          seenBy.assign(t.get() + cut + 1);
          t.get()[cut] = '\0';
        }
        std::size_t ctrlLength = ctrl.size();
        ASSERT_TRUE(MoveControlLines(t.get(), &textLength, c, &ctrlLength));

        Shaped s = Shape(stored, ctrl, echo);
        ASSERT_EQ(s.text, std::string(t.get(), textLength));
        ASSERT_EQ(s.ctrl, std::string(c.get(), ctrlLength));
        ASSERT_EQ(s.hasSeenBy, cut != std::string_view::npos);
        ASSERT_EQ(s.seenBy, seenBy);
      }
    }
  }
}

TEST(ShapeMessage, SeenByAsFirstLineStaysAndControlLinesMove) {
  Shaped s = Shape("SEEN-BY: 1/1\r\x01PATH: 1/1\r", "", true);
  EXPECT_EQ(s.text, "SEEN-BY: 1/1\n");
  EXPECT_FALSE(s.hasSeenBy);
  EXPECT_EQ(s.ctrl, "\x01PATH: 1/1");
  EXPECT_EQ(Val(s.orig.zone), 0);  // nothing to recover from
}

}  // namespace
}  // namespace reading
