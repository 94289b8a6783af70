// The terminal under the full-screen reader: ncurses set up and torn down
// by one RAII object (also on the way out from a signal), colour only when
// the terminal has it and NO_COLOR is unset, UTF-8 text drawn by display
// columns, and the one-line prompts. One thread.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace tui {

// The signal that asked the program to stop, 0 while none has.
int StopSignal();

enum class Style { kNormal, kBar, kSelected, kQuote, kDim, kError, kOrigin };

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int rows() const;
  int cols() const;
  // Hands the terminal back for a child program (the editor) and takes it
  // again; the screen is redrawn in full afterwards.
  void suspend();
  void resume();

  // Waits for a key up to the idle period; returns -1 when none came (or a
  // signal arrived), else a key: characters as their code point, the keys
  // below as their Key value.
  int key(int idleMs);

  // utf8 drawn at row y from column x, cut or padded to width columns.
  void put(int y, int x, const std::string& utf8, int width,
           Style style = Style::kNormal);
  void wipe();
  void show();

  // A one-line question on the last row; the typed text, or nothing when
  // the user presses Escape.
  std::optional<std::string> prompt(const std::string& question,
                                    const std::string& initial = "");
  // A yes-or-no question on the last row: true for y.
  bool confirm(const std::string& question);

 private:
  int attr(Style style) const;
  bool color_ = false;
  struct sigaction old_[3] = {};
  void* screen_ = nullptr;
};

// Keys that are no characters (above every code point).
enum Key : int {
  kUp = 0x110000,
  kDown,
  kLeft,
  kRight,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kDelete,
  kBackspace,
  kEnter,
  kResize,
  kOtherKey,
};

// Columns a terminal shows for utf8.
int Columns(const std::string& utf8);
// utf8 cut into lines of at most width columns, broken at a blank where
// one is near enough.
std::vector<std::string> Wrap(const std::string& utf8, int width);

}  // namespace tui
