// What ftnmsg prints: aligned text columns, each row written as soon as it
// is known (a long list starts at once), colour only on a terminal and
// never with NO_COLOR, or JSON for scripts. One thread at a time.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class Color { kNone, kBold, kDim, kRed, kGreen, kYellow, kBlue, kCyan };

// Whether output to fd gets colour: a terminal, and NO_COLOR unset or
// empty.
bool ColorWanted(int fd);

class Output {
 public:
  Output(std::FILE* out, bool color) : out_(out), color_(color) {}
  bool color() const { return color_; }
  // text wrapped in the colour's escape sequence when colour is on.
  std::string paint(std::string_view text, Color c) const;
  void write(std::string_view text);
  void line(std::string_view text = {});
  // One JSON value on one line.
  void json(const nlohmann::json& value);
  void flush() { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool color_;
};

// Columns a terminal shows for UTF-8 text (wide characters count two).
std::size_t DisplayWidth(std::string_view utf8);
// text cut or padded with blanks to exactly width columns.
std::string Fit(std::string_view utf8, std::size_t width, bool right = false);

struct Column {
  std::string title;
  std::size_t width;  // 0 for the last column: as long as it is
  bool right = false;
  Color color = Color::kNone;
};

class Table {
 public:
  Table(Output& out, std::vector<Column> columns)
      : out_(out), columns_(std::move(columns)) {}
  void header();
  void row(const std::vector<std::string>& cells);

 private:
  Output& out_;
  std::vector<Column> columns_;
};

// The terminal's width when out is a terminal, else 80.
std::size_t TerminalWidth(std::FILE* out);

}  // namespace cli
