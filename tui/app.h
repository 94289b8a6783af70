// The full-screen reader's core: the App that owns the screens' state, and
// the pieces its screens share. The event loop and drawing are in app.cpp,
// each screen in a file of its own (areas_screen.cpp, list_screen.cpp,
// message_screen.cpp) and writing and the operations in compose.cpp. One
// thread; internal to tui/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "cli/thread.h"
#include "search/index.h"
#include "tui/terminal.h"

namespace tui {

using Clock = std::chrono::steady_clock;

// How long the screens wait for a key before they look for new mail.
constexpr int kIdleMs = 250;

struct AreaRow {
  std::string tag;
  std::string problem;  // empty when the counts are known
  std::uint32_t count = 0, unread = 0;
};

struct MessageRow {
  cli::ThreadItem item;
  std::string from, to, subject, date;  // UTF-8
  bool read = false, toMe = false;
  bool loaded = false;  // the fields above read from the base
  bool viewed = false;  // shown on the message screen since the area opened
};

// One message prepared for the screen.
struct Shown {
  cli::ShownMessage message;
  std::uint32_t number = 0;
};

enum class Screen { kAreas, kMessages, kMessage, kResults };

class App {
 public:
  App(cli::Session& session, Terminal& term);
  ~App();
  int run();

 private:
  // ---- areas ----
  void loadAreas();
  void drawAreas();
  void areasKey(int k);
  // ---- one area ----
  void enterArea(const std::string& tag);
  void leaveArea();
  void loadRows(std::uint32_t from);
  void loadRow(MessageRow& row);
  void refreshArea(bool force, bool byPosition = false);
  void rebuildOrder();
  std::uint32_t selectedNumber() const;
  void selectNumber(std::uint32_t n);
  void drawMessages();
  void messagesKey(int k);
  // ---- one message ----
  // Shows message n. jump: the user chose it (by number, or from the
  // list), and the lastread position moves up to it; stepping in thread
  // order moves it only over messages read in turn, never past unread ones.
  void view(std::uint32_t n, bool jump = true);
  void setLastread(std::uint32_t n);
  void drawMessage();
  void messageKey(int k);
  void step(int delta, bool thread);
  std::vector<std::pair<std::string, Style>> bodyLines() const;
  // ---- search (search_screen.cpp) ----
  search::Index& index();
  void searchPrompt();
  void runSearch(const std::string& query, const std::string& scope);
  void drawResults();
  void resultsKey(int k);
  void openHit(const search::Hit& hit);
  void stepHit(int delta);
  void goToNumber();
  void catchUp();
  void nextPersonalArea();
  // ---- writing and operations (both area screens) ----
  bool commonKey(int k);
  void runCommand(const std::function<void(cli::Output&)>& command,
                  bool editor);
  void reply(bool quote, bool elsewhere);
  void post();
  void forward();
  void change();
  void kill();
  void copy(bool move);
  void renumber();
  void help();

  void draw();
  void status(const std::string& text, bool error = false);
  std::string ownName() const { return session_.config().sysop; }

  cli::Session& session_;
  Terminal& term_;
  Screen screen_ = Screen::kAreas;
  bool quit_ = false;
  std::string status_;
  bool statusError_ = false;
  Clock::time_point lastRefresh_ = Clock::now();

  std::vector<AreaRow> areas_;
  std::size_t areaSel_ = 0, areaTop_ = 0;

  std::string tag_;  // the open area, empty on the areas screen
  std::vector<MessageRow> rows_;
  std::uint32_t lastread_ = 0;  // position saved when the area is left
  bool unsavedSaid_ = false;    // told once that marks cannot be saved here
  bool threaded_ = false;
  std::vector<cli::ThreadRow> order_;  // rows_ in the order shown
  // The tree lines before each subject of order_ in the thread view, one
  // character a level: '|' an ancestor with answers still to come, ' '
  // one without, then '+' for an answer with a sibling after it or '`'
  // for the last answer. Empty for a thread's first message.
  std::vector<std::string> tree_;
  std::size_t sel_ = 0, top_ = 0;  // into order_

  std::unique_ptr<search::Index> index_;
  std::string query_;  // the last search; scope_ its area, empty for all
  std::string scope_;
  std::vector<search::Hit> hits_;
  std::size_t hitSel_ = 0, hitTop_ = 0;
  Screen beforeResults_ = Screen::kAreas;
  bool fromResults_ = false;  // the message shown was opened from hits_
  std::vector<std::string> hitWords_;

  Shown shown_;
  bool showKludges_ = false;
  std::size_t scroll_ = 0;
};

}  // namespace tui
