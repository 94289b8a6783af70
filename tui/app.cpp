// The full-screen reader's event loop and drawing: one key at a time to
// the screen shown, new mail looked for while idle, the key help.
#include "tui/app.h"

#include <string>

#include "tui/tui.h"

namespace tui {
namespace {

// Compared with the time since lastRefresh_ at each idle wakeup. With key waits of 250 ms, that is
// about eight wakeups between two looks for mail.
constexpr auto kRefreshEvery = std::chrono::seconds(2);

}  // namespace

using cli::Failure;

void App::help() {
  // Adjacent literals without a comma join into one row, so a line split in two here still takes a
  // single screen row.
  static const char* const kLines[] = {
      "Areas:    Up/Down move  Enter open  n next area with unread mail  q "
      "quit",
      "          p next area with unread mail to you  z mark the area read",
      "Search:   / search (the area shown, else all; A in the results: all)",
      "          Enter open a hit, q back; n/N next/previous hit in it",
      "          g go to a message number  z mark the area read to its end",
      "Messages: Up/Down PgUp/PgDn Home/End move  Enter read  t thread view",
      "          q back to the areas",
      "Message:  Up/Down PgUp/PgDn Home/End scroll  Left/Right (p/n) "
      "previous/next",
      "          [ ] previous/next in thread order  h kludges and SEEN-BY",
      "          q back to the list",
      "Writing:  e new message  r reply  u reply without quote",
      "          a reply into another area (netmail)  f forward  c change",
      "Messages: d kill  m move  C copy (each asks first)  N renumber",
      "Marks:    * unread  @ to you  l set the lastread position here",
      "",
      "Press a key to go back.",
  };
  term_.wipe();
  term_.put(0, 0, " ftnmsg  keys", term_.cols(), Style::kBar);
  int y = 2;
  for (const char* line : kLines) term_.put(y++, 1, line, term_.cols() - 1);
  term_.show();
  // Waits in short steps rather than forever, so that a stop signal ends the help within one idle
  // period. No mail is looked for meanwhile.
  while (StopSignal() == 0 && term_.key(kIdleMs) < 0) {
  }
}

void App::status(const std::string& text, bool error) {
  // Only stored here; the next draw() shows it in place of the key hints.
  status_ = cli::Printable(text);
  statusError_ = error;
}

void App::draw() {
  term_.wipe();
  if (screen_ == Screen::kAreas) drawAreas();
  if (screen_ == Screen::kMessages) drawMessages();
  if (screen_ == Screen::kMessage) drawMessage();
  if (screen_ == Screen::kResults) drawResults();
  std::string help;
  switch (screen_) {
    case Screen::kAreas:
      help =
          "Enter open  n next unread  p next to you  / search  ? keys  q quit";
      break;
    case Screen::kResults:
      help = "Enter open  A all areas  / search again  q back";
      break;
    case Screen::kMessages:
      help =
          "Enter read  t threads  e new  r reply  d kill  m move  ? keys  q "
          "back";
      break;
    case Screen::kMessage:
      help =
          "<-/-> prev/next  [/] thread  h kludges  r reply  d kill  ? keys  q "
          "back";
      break;
  }
  // Written after the screen's own rows, so the bottom row belongs to this line. The hints come
  // back once status_ is empty.
  term_.put(term_.rows() - 1, 0, status_.empty() ? help : status_, term_.cols(),
            statusError_ ? Style::kError : Style::kDim);
  term_.show();
}

int App::run() {
  loadAreas();
  while (!quit_ && StopSignal() == 0) {
    draw();
    const int k = term_.key(kIdleMs);
    // Checked again because the signal may arrive during the wait; a key returned then is not
    // acted on.
    if (StopSignal() != 0) break;
    if (k < 0) {
      // Idle: look for new mail now and then.
      if (Clock::now() - lastRefresh_ >= kRefreshEvery) {
        try {
          // The open area decides what is reloaded, not the screen shown.
          if (tag_.empty()) {
            // Set before the reload, which does not set it itself; otherwise every later idle
            // wakeup would reload all areas.
            lastRefresh_ = Clock::now();
            loadAreas();
          } else {
            refreshArea(false);
          }
        } catch (const Failure& e) {
          status(e.what(), true);
        }
      }
      continue;
    }
    if (k == kResize) continue;  // drawn anew at once
    // Cleared only after a real key, so a message outlasts idle redraws, and before the handler
    // runs, so what the handler reports is still there at the next draw. kill() and copy() also
    // rely on statusError_ starting out false.
    status_.clear();
    statusError_ = false;
    try {
      if (screen_ == Screen::kAreas) {
        areasKey(k);
      } else if (screen_ == Screen::kMessages) {
        messagesKey(k);
      } else if (screen_ == Screen::kResults) {
        resultsKey(k);
      } else {
        messageKey(k);
      }
    } catch (const Failure& e) {
      // A failed operation costs only a status line; the loop goes on.
      status(e.what(), true);
    }
  }
  // Reached on quitting and on a stop signal alike, so the lastread position is dealt with in both
  // cases.
  leaveArea();
  // The shell's convention for death by signal: signal 15 gives 143.
  return StopSignal() != 0 ? 128 + StopSignal() : 0;
}

App::App(cli::Session& session, Terminal& term)
    : session_(session), term_(term) {}

App::~App() = default;

int Run(cli::Session& session) {
  // Declared before app, which keeps a reference to it, and so destroyed after it.
  Terminal term;
  App app(session, term);
  return app.run();
}

}  // namespace tui
