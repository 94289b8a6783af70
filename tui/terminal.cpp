/*
 * Drives the full screen through ncurses and measures UTF-8 text in screen columns. Decoding one
 * character and taking its width is the common base of counting, wrapping and drawing, so the
 * three agree on how wide a text is. The constructor takes over the stop signals and then starts
 * curses; the destructor undoes both in reverse. A signal only sets a flag shared by the whole
 * process, which the key wait, the prompt and the confirmation look at. Drawing goes to the curses
 * buffer and appears at the next refresh.
 */
#include "tui/terminal.h"

#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "cli/session.h"

namespace tui {
namespace {

// Holds the number of the last stop signal, or 0 for none. A handler may portably write little
// more than this type.
volatile std::sig_atomic_t gStop = 0;

extern "C" void OnStopSignal(int signal) { gStop = signal; }

// The position in this list is also the index into old_, where the previous handlers are kept.
constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// One character of utf8 from at: its code and the bytes it takes. A byte
// that starts no valid character stands for U+FFFD.
wchar_t Decode(const std::string& utf8, std::size_t at, std::size_t* length) {
  // A fresh state for each call means no half-read character is carried over. The decoding follows
  // the locale in force, so that must be a UTF-8 one.
  std::mbstate_t state{};
  wchar_t c = 0;
  const std::size_t n =
      std::mbrtowc(&c, utf8.data() + at, utf8.size() - at, &state);
  // A zero byte is reported as length 0, which would keep the callers' loops on the same spot, so
  // it counts as one blank.
  if (n == 0) {
    *length = 1;
    return L' ';
  }
  // Invalid and cut-off sequences both use up a single byte, so reading resumes at the next one. A
  // lone 0xC3 at the end gives one replacement character.
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
    *length = 1;
    return L'\xFFFD';
  }
  *length = n;
  return c;
}

// Unprintable characters have width -1 and count as one column, which fits the '?' that put draws
// for them. Combining marks keep their width of 0.
int CharWidth(wchar_t c) {
  const int w = ::wcwidth(c);
  return w < 0 ? 1 : w;
}

}  // namespace

int StopSignal() { return gStop; }

int Columns(const std::string& utf8) {
  int width = 0;
  for (std::size_t at = 0, n = 0; at < utf8.size(); at += n)
    width += CharWidth(Decode(utf8, at, &n));
  return width;
}

// Gives at least one line, even for an empty text, so callers may take front() directly.
std::vector<std::string> Wrap(const std::string& utf8, int width) {
  std::vector<std::string> lines;
  if (width < 1) width = 1;
  std::size_t start = 0;
  while (start <= utf8.size()) {
    int used = 0;
    std::size_t at = start, blank = std::string::npos;
    while (at < utf8.size()) {
      std::size_t n = 0;
      const int w = CharWidth(Decode(utf8, at, &n));
      if (used + w > width) break;
      if (utf8[at] == ' ') blank = at;
      used += w;
      at += n;
    }
    if (at >= utf8.size()) {
      lines.push_back(utf8.substr(start));
      break;
    }
    // Break after the last blank when it leaves the line at least half full.
    if (blank != std::string::npos && blank > start &&
        Columns(utf8.substr(start, blank - start)) >= width / 2) {
      // The blank itself is dropped. At width 10, "hello brave world" breaks after "hello", as 5
      // columns are half the width. In "a bcdefghijkl" the blank would leave only 1 column, so the
      // line is cut at the full width: "a bcdefghi", then "jkl".
      lines.push_back(utf8.substr(start, blank - start));
      start = blank + 1;
    } else {
      lines.push_back(utf8.substr(start, at - start));
      start = at;
    }
  }
  return lines;
}

Terminal::Terminal() {
  // Ours before ncurses starts, so that it leaves them alone: a signal
  // only sets the flag, and the loop ends the program the normal way.
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // Waiting for the editor goes on; the key wait returns at once anyway.
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
  // newterm returns null on failure, where initscr would end the program.
  SCREEN* screen = ::newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    // No destructor runs when a constructor throws, so the handlers are put back here.
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    throw cli::Failure(
        "cannot use the terminal (TERM=" +
        std::string(std::getenv("TERM") != nullptr ? std::getenv("TERM") : "") +
        ") for the full-screen reader");
  }
  screen_ = screen;
  ::set_term(screen);
  ::cbreak();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::set_escdelay(50);
  ::curs_set(0);
  const char* noColor = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as not set.
  color_ = ::has_colors() && (noColor == nullptr || *noColor == '\0');
  // The pair numbers are the ones attr uses. Background -1 is the terminal's own and needs
  // use_default_colors first.
  if (color_) {
    ::start_color();
    ::use_default_colors();
    ::init_pair(1, COLOR_WHITE, COLOR_BLUE);
    ::init_pair(2, COLOR_BLACK, COLOR_CYAN);
    ::init_pair(3, COLOR_YELLOW, -1);
    ::init_pair(4, COLOR_CYAN, -1);
    ::init_pair(5, COLOR_RED, -1);
    ::init_pair(6, COLOR_GREEN, -1);
  }
}

// The handlers go back last, so a signal during the shutdown still only sets the flag and the
// terminal is restored.
Terminal::~Terminal() {
  ::endwin();
  ::delscreen(static_cast<SCREEN*>(screen_));
  std::fflush(stdout);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
}

int Terminal::rows() const { return LINES; }
int Terminal::cols() const { return COLS; }

void Terminal::suspend() {
  ::def_prog_mode();
  ::endwin();
}

void Terminal::resume() {
  // A ^C typed in the editor was the editor's.
  if (gStop == SIGINT) gStop = 0;
  ::reset_prog_mode();
  ::clearok(curscr, TRUE);
  // With clearok set, this repaints everything, because the other program has written over the
  // screen.
  refresh();
}

// Returns -1 both when idleMs passes without a key and when a stop signal came; StopSignal tells
// them apart. Ordinary characters come back as their code, function keys as the k constants.
int Terminal::key(int idleMs) {
  if (gStop != 0) return -1;
  timeout(idleMs);
  wint_t c = 0;
  const int rc = get_wch(&c);
  if (rc == ERR) return -1;
  if (rc != KEY_CODE_YES) return static_cast<int>(c);
  switch (c) {
    case KEY_UP:
      return kUp;
    case KEY_DOWN:
      return kDown;
    case KEY_LEFT:
      return kLeft;
    case KEY_RIGHT:
      return kRight;
    case KEY_PPAGE:
      return kPageUp;
    case KEY_NPAGE:
      return kPageDown;
    case KEY_HOME:
      return kHome;
    case KEY_END:
      return kEnd;
    case KEY_DC:
      return kDelete;
    case KEY_BACKSPACE:
      return kBackspace;
    case KEY_ENTER:
      return kEnter;
    case KEY_RESIZE:
      return kResize;
    default:
      return kOtherKey;
  }
}

// Without colour the bar and the selection are both reversed, and quotes and origin lines look
// like normal text.
int Terminal::attr(Style style) const {
  switch (style) {
    case Style::kNormal:
      return A_NORMAL;
    case Style::kBar:
      return color_ ? static_cast<int>(COLOR_PAIR(1) | A_BOLD) : A_REVERSE;
    case Style::kSelected:
      return color_ ? static_cast<int>(COLOR_PAIR(2)) : A_REVERSE;
    case Style::kQuote:
      return color_ ? static_cast<int>(COLOR_PAIR(3)) : A_NORMAL;
    case Style::kDim:
      return color_ ? static_cast<int>(COLOR_PAIR(4)) : A_DIM;
    case Style::kError:
      return color_ ? static_cast<int>(COLOR_PAIR(5) | A_BOLD) : A_BOLD;
    case Style::kOrigin:
      return color_ ? static_cast<int>(COLOR_PAIR(6)) : A_NORMAL;
  }
  return A_NORMAL;
}

void Terminal::put(int y, int x, const std::string& utf8, int width,
                   Style style) {
  if (y < 0 || y >= LINES || x >= COLS || width <= 0) return;
  if (x + width > COLS) width = COLS - x;
  std::wstring out;
  int used = 0;
  for (std::size_t at = 0, n = 0; at < utf8.size(); at += n) {
    wchar_t c = Decode(utf8, at, &n);
    // Control characters in a message are drawn as '?' and do not reach the terminal.
    if (::wcwidth(c) < 0) c = L'?';
    const int w = CharWidth(c);
    if (used + w > width) break;
    out += c;
    used += w;
  }
  // Filling to the full width wipes the old contents. A wide character that no longer fits is left
  // out: three of them in 5 columns give two and a blank.
  out.append(static_cast<std::size_t>(width - used), L' ');
  attrset(static_cast<attr_t>(attr(style)));
  mvaddnwstr(y, x, out.c_str(), static_cast<int>(out.size()));
  attrset(A_NORMAL);
}

void Terminal::wipe() { erase(); }
void Terminal::show() { refresh(); }

std::optional<std::string> Terminal::prompt(const std::string& question,
                                            const std::string& initial) {
  std::string text = initial;
  ::curs_set(1);
  for (;;) {
    const std::string shown = question + text;
    put(LINES - 1, 0, shown, COLS, Style::kNormal);
    move(LINES - 1, Columns(shown) < COLS ? Columns(shown) : COLS - 1);
    refresh();
    // The short wait makes the loop look at the stop flag four times a second even when nothing is
    // typed.
    const int k = key(250);
    if (gStop != 0) break;
    if (k < 0) continue;
    if (k == 27) break;
    if (k == '\n' || k == '\r' || k == kEnter) {
      ::curs_set(0);
      return text;
    }
    if (k == 127 || k == 8 || k == kBackspace) {
      // Drop the last character, not the last byte.
      while (!text.empty() &&
             (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
      // The loop above removed the continuation bytes, and this removes the lead byte: for C3 A9,
      // first A9, then C3.
      if (!text.empty()) text.pop_back();
      continue;
    }
    // Skips function keys, from kUp on, and both ranges of control characters.
    if (k >= kUp || k < 0x20 || (k >= 0x7F && k < 0xA0)) continue;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(k), &state);
    if (n != static_cast<std::size_t>(-1)) text.append(bytes, n);
  }
  ::curs_set(0);
  return std::nullopt;
}

// The first key decides: anything but y or Y means no, and so does a stop signal.
bool Terminal::confirm(const std::string& question) {
  put(LINES - 1, 0, question + " (y/n) ", COLS, Style::kError);
  refresh();
  for (;;) {
    const int k = key(250);
    if (gStop != 0) return false;
    if (k < 0) continue;
    return k == 'y' || k == 'Y';
  }
}

}  // namespace tui
