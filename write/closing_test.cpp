/*
 * Checks the tidying, closing and storing of message texts by comparing whole strings. Table rows
 * go through Closed, which trims before it adds lines, the order AddTearAndOrigin relies on. The
 * search for closing lines and the conversion to stored form are also run over generated texts and
 * compared with plain models written in the tests. Those texts are the same on each run, so a
 * failure can be repeated.
 */
#include "write/closing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/text_records.h"

namespace writing {
namespace {

ComposeOptions Options(bool tear, bool origin, bool pid) {
  ComposeOptions o{};
  o.nonEchoTear = tear ? 1 : 0;
  o.nonEchoOrigin = origin ? 1 : 0;
  o.usePid = pid ? 1 : 0;
  return o;
}

// Works on its own copy, so the table row stays as written. The product is left to its default,
// kProductName.
std::string Closed(std::string text, bool echo, const ComposeOptions& o) {
  TrimTextEnd(text);
  AddTearAndOrigin(text, echo, o, "My Board", NetAddr{2, 240, 10, 0});
  return text;
}

// Spelled out rather than built from kProductName, so a new product name has to be entered here
// too.
const char kTear[] = "--- Tarnwhistle 0.87wb\n";
const char kOrigin[] = " * Origin: My Board (2:240/10)\n";

TEST(TrimTextEnd, TrailingBlanksAndLineFeedsBecomeOneEmptyLine) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello   \n\n", "Hello\n\n"},
      {"Hello", "Hello\n\n"},
      {"a\n \n \n", "a\n\n"},
      {" \n \n", ""},
      {"", ""},
      {"  x", "  x\n\n"},
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    TrimTextEnd(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

// The echo row with both options off still expects both lines, since the options count for other
// areas only.
TEST(AddTearAndOrigin, WhichLinesEachKindOfAreaGets) {
  const std::string body = "Hello\n\n";
  const struct {
    bool echo, tear, origin;
    std::string added;
  } cases[] = {
      {true, false, false, std::string(kTear) + kOrigin},
      {true, true, true, std::string(kTear) + kOrigin},
      {false, false, false, ""},
      {false, true, false, kTear},
      {false, false, true, kOrigin},
      {false, true, true, std::string(kTear) + kOrigin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.echo << c.tear << c.origin);
    EXPECT_EQ(Closed("Hello   \n\n", c.echo, Options(c.tear, c.origin, false)),
              body + c.added);
  }
}

// Expected texts include the trim. "Hi\n---" first becomes "Hi\n---\n\n", and only that line feed
// makes the hyphens a tear line; then one of the two line feeds goes, and the origin line follows
// directly.
TEST(AddTearAndOrigin, ExistingLinesAndShortTexts) {
  const ComposeOptions off = Options(false, false, false);
  const ComposeOptions both = Options(true, true, false);
  const struct {
    const char* name;
    std::string in;
    bool echo;
    ComposeOptions options;
    std::string out;
  } cases[] = {
      {"bare tear with pid", "Hello   \n\n", true, Options(false, false, true),
       "Hello\n\n---\n" + std::string(kOrigin)},
      {"own tear line, empty lines after", "Hi\n--- Other 1.0\n\n\n", true, off,
       "Hi\n--- Other 1.0\n" + std::string(kOrigin)},
      {"three hyphens in the middle", "a\n---\nb\n", true, off,
       "a\n---\nb\n" + std::string(kOrigin)},
      {"origin there, tear after it", "a\n * Origin: X (1:2/3)\n", true, off,
       "a\n * Origin: X (1:2/3)\n\n" + std::string(kTear)},
      {"echo, empty", "", true, off, std::string(kTear) + kOrigin},
      {"netmail, empty", "", false, both, ""},
      {"netmail, origin only", "Text\n", false, Options(false, true, false),
       "Text\n\n" + std::string(kOrigin)},
      {"blanks only", " \n \n", true, off, std::string(kTear) + kOrigin},
      // Only lines after the first count, and only whole markers.
      {"tear and origin as the first line", "--- X\n * Origin: Y", true, off,
       "--- X\n * Origin: Y\n\n" + std::string(kTear)},
      {"origin as the first line", " * Origin: Y\nHi", true, off,
       " * Origin: Y\nHi\n\n" + std::string(kTear) + kOrigin},
      {"hyphens run on", "Hi\n----\n---x\n", true, off,
       "Hi\n----\n---x\n\n" + std::string(kTear) + kOrigin},
      {"tear at the very end", "Hi\n---", true, off,
       "Hi\n---\n" + std::string(kOrigin)},
      {"origin before the tear", "a\n * Origin: X (1:2/3)\n--- T\n", true, off,
       "a\n * Origin: X (1:2/3)\n--- T\n"},
      {"origin without its blank", "a\n * Origin:X\n", true, off,
       "a\n * Origin:X\n\n" + std::string(kTear) + kOrigin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Closed(c.in, c.echo, c.options), c.out);
  }
}

// Calls AddTearAndOrigin directly, on a text already tidied, because Closed fixes the origin text
// and address. Four five-digit parts print as 23 characters.
TEST(AddTearAndOrigin, OriginTextOfAnyLength) {
  std::string t = "x\n\n";
  const std::string origin(400, 'o');
  AddTearAndOrigin(t, true, Options(false, false, false), origin,
                   NetAddr{65535, 65535, 65535, 65535});
  EXPECT_EQ(t, "x\n\n" + std::string(kTear) + " * Origin: " + origin +
                   " (65535:65535/65535.65535)\n");
}

// The closing lines as defined, one line start after another, against the
// search over every text of up to five pieces that make, break and imitate
// them.
TEST(FindClosingLines, AgreesWithALookAtEveryLineStart) {
  const std::vector<std::string> pieces = {
      "\n", "---", "-", " ", "x", " * Origin: ", "*", " * Origin:"};
  std::vector<std::string> texts{""};
  // Indexes from up to to hold the texts of length - 1 pieces, and each is extended by all 8
  // pieces: 1 + 8 + 64 + 512 + 4096 + 32768 = 37449 texts. Some are equal, as "---" is also three
  // times "-".
  for (std::size_t from = 0, length = 1; length <= 5; ++length) {
    const std::size_t to = texts.size();
    // Indexes, not iterators: push_back may move the strings while the loop runs.
    for (std::size_t i = from; i < to; ++i)
      for (const std::string& p : pieces) texts.push_back(texts[i] + p);
    from = to;
  }
  for (const std::string& text : texts) {
    bool tear = false, origin = false;
    // Begins at the first line feed, so a marker on the first line does not count.
    for (std::size_t at = text.find('\n'); at != std::string::npos;
         at = text.find('\n', at + 1)) {
      // The rest of the text, not one line, so line[3] can be the line feed itself. Hyphens that
      // end the text have no fourth byte and make no tear line.
      const std::string line = text.substr(at + 1);
      if (line.size() >= 4 && line.compare(0, 3, "---") == 0 &&
          (line[3] == '\n' || line[3] == ' '))
        tear = true;
      if (line.rfind(" * Origin: ", 0) == 0) origin = true;
    }
    // Has to start false: FindClosingLines writes tear only when it finds one.
    bool foundTear = false, foundOrigin = false;
    FindClosingLines(text, &foundTear, &foundOrigin);
    ASSERT_EQ(foundTear, tear) << testing::PrintToString(text);
    ASSERT_EQ(foundOrigin, origin) << testing::PrintToString(text);
  }
}

TEST(ToStoredForm, TabsBlankLineFeedsCarriageReturnsOtherBytesKept) {
  std::string t = "a\tb\nc\x8d\xd0\x9d\n";
  ToStoredForm(t);
  EXPECT_EQ(t, "a b\rc\x8d\xd0\x9d\r");
}

TEST(ToStoredForm, EveryShortTextAndLongRunsAsDefined) {
  // Every text of up to five bytes of these, NUL inside included, and
  // line ends after plain runs of many lengths.
  const std::string alphabet("a\t\n\r\0\x8d", 6);
  std::vector<std::string> texts = testing_support::EveryTextUpTo(alphabet, 5);
  // The first changing pair falls at offsets 0 to 70, so it crosses the block edges at 32 and 64.
  for (std::size_t run = 0; run <= 70; ++run)
    texts.push_back(std::string(run, 'x') + "\n\t" + std::string(run, 'y') +
                    "\t\n");
  // Long texts with the bytes that change dense or sparse, across every
  // 32-byte block edge.
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < 300; ++i) {
    std::string text;
    for (std::size_t n = 0; n < i; ++n) {
      // Unsigned arithmetic wraps, which is well defined. The upper half is used below because the
      // low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      // The range is 6, 16 or 26 by i % 3. An r below 6 picks from alphabet, so all bytes, 6 in 16
      // or 6 in 26 come from there.
      const std::size_t r = (seed >> 16) % (alphabet.size() + (i % 3) * 10);
      text.push_back(r < alphabet.size() ? alphabet[r] : 'p');
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    std::string expected = text;
    // Decides each byte once from its original value, so the model does not depend on the order of
    // replacements in ToStoredForm.
    for (char& c : expected) c = c == '\t' ? ' ' : c == '\n' ? '\r' : c;
    std::string t = text;
    ToStoredForm(t);
    ASSERT_EQ(t, expected) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace writing
