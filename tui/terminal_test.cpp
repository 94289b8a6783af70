// Text measured and wrapped by terminal columns, wide characters included.
#include "tui/terminal.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(TerminalText, WrapsByColumnsAtBlanksAndNeverStalls) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"Привет, мир!", 8, {"Привет,", "мир!"}},
      // Wide characters take two columns; one wider than the line still
      // gets a line of its own instead of stopping the wrap.
      {"漢字漢字", 4, {"漢字", "漢字"}},
      {"漢字", 1, {"漢", "字"}},
      {"a\xff"
       "b",
       10,
       {"a\xff"
        "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tui::Wrap(c.text, c.width), c.lines);
  }
  EXPECT_EQ(tui::Columns("漢字 ab"), 7);
  EXPECT_EQ(tui::Columns("Привет"), 6);
}

}  // namespace
