/*
 * Runs the full-screen reader over an open session: an App draws one of three screens, waits for a
 * key and hands it to that screen's handler. Opening an area fills rows_ by message number, order_
 * lists those rows in the order shown, and view() loads one message into shown_. Writing, killing
 * and copying go through runCommand() to the command-line functions, after which refreshArea()
 * reloads the rows. A Failure thrown by a handler ends up in run(), which puts it on the status
 * line. The lastread position is stored only by leaveArea(), so the loop ends with it.
 */
#include "tui/tui.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "cli/commands.h"
#include "cli/thread.h"
#include "tui/terminal.h"

namespace tui {
namespace {

using cli::Failure;
using Clock = std::chrono::steady_clock;

// How long the screens wait for a key before they look for new mail.
constexpr int kIdleMs = 250;
// Measured from lastRefresh_ and tested only when a wait for a key runs out: with 250 ms waits an
// untouched screen looks again about every eighth wait, and steady typing puts it off.
constexpr auto kRefreshEvery = std::chrono::seconds(2);

// The array size N bounds the length: a header field filled to its last byte has no terminating
// zero, and a plain std::string(field) would read on past it.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Folds A-Z only, so "SysOp" equals "SYSOP", while other bytes, such as those of a Cyrillic
// letter, must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// drawAreas pads these names with 8 - strlen, an unsigned sum, so a new name must not be longer
// than eight characters; seven keeps it under its heading.
const char* KindName(cli::AreaKind kind) {
  switch (kind) {
    case cli::AreaKind::kNetmail:
      return "netmail";
    case cli::AreaKind::kEcho:
      return "echo";
    case cli::AreaKind::kLocal:
      return "local";
  }
  return "";
}

// The packed date holds the day in the low five bits, the month in the next four and the years
// since 1980 above them: 22561 is 44 * 512 + 1 * 32 + 1, shown as 2024-01-01.
std::string ShortDate(const Stamp& stamp, const std::string& dateText) {
  const unsigned date = stamp.date;
  const unsigned day = date & 31, month = (date >> 5) & 15;
  // A packed date with no valid day or month falls back to the first nine bytes of the message's
  // own date text, which still fit the ten-column date field.
  if (day == 0 || month == 0 || month > 12) return dateText.substr(0, 9);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", 1980 + (date >> 9),
                month, day);
  return buffer;
}

// A command's printed lines, caught in memory: the screens show the last
// one on the status line.
class Captured {
 public:
  Captured() : file_(::open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  // fclose writes out what is pending and may still move the buffer, so the buffer is freed only
  // afterwards.
  ~Captured() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would close the stream and free the buffer twice, and the stream holds the addresses of
  // this object's own members.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  // For "one\ntwo\n" this gives "two". With nothing printed it is empty, and draw() then shows the
  // key help instead.
  std::string lastLine() {
    // buffer_ and size_ are up to date only after a flush.
    std::fflush(file_);
    std::string text(buffer_ != nullptr ? buffer_ : "", size_);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
  }

 private:
  // Declared before file_, since members are initialised in this order: the other way round, these
  // initialisers would overwrite what open_memstream stored.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Row i belongs to area i of the configuration, from which drawAreas takes the kind and
// description by the same index. So loadAreas adds a row even for an area that fails to open.
struct AreaRow {
  std::string tag;
  std::string problem;  // empty when the counts are known
  std::uint32_t count = 0, unread = 0;
};

struct MessageRow {
  // Keeps the sender and subject as raw header bytes for the threading; the strings below are the
  // converted ones for the screen.
  cli::ThreadItem item;
  std::string from, to, subject, date;  // UTF-8
  bool read = false, toMe = false;
  bool loaded = false;  // the fields above read from the base
};

// One message prepared for the screen.
struct Shown {
  cli::ShownMessage message;
  std::uint32_t number = 0;
};

enum class Screen { kAreas, kMessages, kMessage };

// The area on screen is held by one session_.open() from enterArea until leaveArea closes it. tag_
// names it meanwhile, and run() takes an empty tag_ as the sign to refresh the list of areas
// instead.
class App {
 public:
  App(cli::Session& session, Terminal& term) : session_(session), term_(term) {}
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
  void view(std::uint32_t n);
  void drawMessage();
  void messageKey(int k);
  void step(int delta, bool thread);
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
  // rows_[n - 1] is message n. loadRows builds it so, and view and refreshArea index by it.
  std::vector<MessageRow> rows_;
  std::uint32_t lastread_ = 0;  // position saved when the area is left
  // Not reset when an area is left, so the next one opens in the same view.
  bool threaded_ = false;
  std::vector<cli::ThreadRow> order_;  // rows_ in the order shown
  // Positions, not message numbers: they point elsewhere once order_ is rebuilt, so take
  // selectedNumber() before a rebuild and call selectNumber() after it.
  std::size_t sel_ = 0, top_ = 0;      // into order_

  Shown shown_;
  bool showKludges_ = false;
  // Counted in wrapped screen lines. The keys may push it past the end; drawMessage pulls it back.
  std::size_t scroll_ = 0;
};

// ---- areas ----------------------------------------------------------------

void App::loadAreas() {
  areas_.clear();
  for (const cli::AreaConfig& a : session_.config().areas) {
    AreaRow row;
    row.tag = a.tag;
    try {
      // Each area is open only while its two counters are copied. A failure marks that row alone
      // and the loop goes on with the next area.
      session_.open(a.tag, false);
      const AreaEntry& e = session_.entry(a.tag);
      row.count = e.msgCount;
      const std::uint32_t current = e.currentMsg;
      // The stored position can lie beyond the count, and the unsigned difference would then wrap
      // to a huge number. With 10 messages and position 7, 3 are unread.
      row.unread = current < row.count ? row.count - current : 0;
      session_.close(a.tag, false);
    } catch (const Failure&) {
      row.problem = cli::Session::Exists(a) ? "cannot open" : "missing";
    }
    areas_.push_back(row);
  }
  if (areaSel_ >= areas_.size())
    areaSel_ = areas_.empty() ? 0 : areas_.size() - 1;
}

void App::drawAreas() {
  const int w = term_.cols(), h = term_.rows();
  term_.put(0, 0, " ftnmsg  areas", w, Style::kBar);
  // The widest tag sets the column, held between 8 and 20 so that the description keeps some room.
  std::size_t tagWidth = 8;
  for (const AreaRow& a : areas_)
    tagWidth = std::max(tagWidth, static_cast<std::size_t>(Columns(a.tag)));
  tagWidth = std::min<std::size_t>(tagWidth, 20);
  const int tw = static_cast<int>(tagWidth);
  char head[128];
  // Laid out like the rows below: two columns of marks, the tag, the kind, then two six-digit
  // counters. A change to one needs the same change to the other.
  std::snprintf(head, sizeof head, "  %-*s %-7s %6s %6s  %s", tw, "Tag", "Kind",
                "Msgs", "Unread", "Description");
  term_.put(1, 0, head, w, Style::kDim);
  // The title, the heading and the status line take three rows, so 24 rows leave 21. A tiny window
  // returns here, before the height is cast to an unsigned type.
  const int list = h - 3;
  if (list <= 0) return;
  // Scrolls just far enough to keep the selection visible: with 21 rows and the top at 0,
  // selecting row 25 moves the top to 5 and shows it last.
  if (areaSel_ < areaTop_) areaTop_ = areaSel_;
  if (areaSel_ >= areaTop_ + static_cast<std::size_t>(list))
    areaTop_ = areaSel_ - static_cast<std::size_t>(list) + 1;
  const auto& config = session_.config().areas;
  for (int y = 0; y < list; ++y) {
    const std::size_t i = areaTop_ + static_cast<std::size_t>(y);
    if (i >= areas_.size()) {
      term_.put(2 + y, 0, "", w);
      continue;
    }
    const AreaRow& a = areas_[i];
    char counts[64];
    if (a.problem.empty()) {
      std::snprintf(counts, sizeof counts, "%6u %6u", a.count, a.unread);
    } else {
      // Thirteen columns are the two counters and the blank between them, so the description stays
      // in line.
      std::snprintf(counts, sizeof counts, "%13s", a.problem.c_str());
    }
    const std::string line =
        std::string(i == areaSel_ ? ">" : " ") + (a.unread > 0 ? "*" : " ") +
        a.tag +
        std::string(tagWidth > static_cast<std::size_t>(Columns(a.tag))
                        ? tagWidth - static_cast<std::size_t>(Columns(a.tag))
                        : 0,
                    ' ') +
        " " + std::string(KindName(config[i].kind)) +
        std::string(8 - std::strlen(KindName(config[i].kind)), ' ') + counts +
        "  " + cli::Printable(config[i].description);
    term_.put(2 + y, 0, line, w,
              i == areaSel_ ? Style::kSelected : Style::kNormal);
  }
}

void App::areasKey(int k) {
  const std::size_t n = areas_.size();
  if (k == 'q' || k == 'Q') {
    quit_ = true;
  } else if ((k == kDown || k == 'j') && areaSel_ + 1 < n) {
    ++areaSel_;
  } else if ((k == kUp || k == 'k') && areaSel_ > 0) {
    --areaSel_;
  } else if (k == kHome) {
    areaSel_ = 0;
  } else if (k == kEnd && n > 0) {
    areaSel_ = n - 1;
  } else if ((k == '\n' || k == '\r' || k == kEnter || k == kRight) && n > 0) {
    enterArea(areas_[areaSel_].tag);
  } else if (k == 'n' || k == '\t') {
    // Starts after the selection and wraps round, trying the selected area last: with 4 areas and
    // the third selected (index 2), the order is 3, 0, 1, 2.
    for (std::size_t d = 1; d <= n; ++d) {
      const std::size_t i = (areaSel_ + d) % n;
      if (areas_[i].problem.empty() && areas_[i].unread > 0) {
        areaSel_ = i;
        enterArea(areas_[i].tag);
        return;
      }
    }
    status("no area has unread mail");
  } else if (k == '?') {
    help();
  }
}

// ---- one area --------------------------------------------------------------

void App::enterArea(const std::string& tag) {
  // Comes before any member changes, so an area that cannot be opened leaves the areas screen as
  // it was.
  session_.open(tag, false);
  tag_ = session_.area(tag).tag;
  AreaEntry& e = session_.entry(tag_);
  lastread_ = e.currentMsg;
  rows_.clear();
  loadRows(1);
  rebuildOrder();
  screen_ = Screen::kMessages;
  // Start on the first unread message, else on the last read one.
  const std::uint32_t count = static_cast<std::uint32_t>(rows_.size());
  // With 10 messages and position 7 this selects 8; with position 10 all are read and it selects
  // 10.
  selectNumber(lastread_ < count ? lastread_ + 1 : lastread_);
  lastRefresh_ = Clock::now();
  status(std::to_string(count) + (count == 1 ? " message" : " messages"));
}

void App::leaveArea() {
  // run() calls this on its way out from whatever screen is up, so having no open area must be
  // harmless.
  if (tag_.empty()) return;
  AreaEntry& e = session_.entry(tag_);
  const std::uint32_t count = e.msgCount;
  // Messages may have gone since the position was set; the stored one must not point past the last
  // message.
  e.currentMsg = std::min(lastread_, count);
  // Copied because close() needs the name after tag_ is cleared. With the members cleared first,
  // an exception from close() would find the App already back on the areas screen.
  const std::string tag = tag_;
  tag_.clear();
  rows_.clear();
  order_.clear();
  screen_ = Screen::kAreas;
  session_.close(tag, true);
}

void App::loadRows(std::uint32_t from) {
  AreaEntry& e = session_.entry(tag_);
  const std::uint32_t count = e.msgCount;
  // from counts from 1 and may be at most rows_.size() + 1: 1 drops every row, while the old size
  // + 1 keeps them all, with their loaded headers, and only appends. A 0 would wrap the size.
  rows_.resize(from - 1);
  // Numbers and UIDs now (a table lookup); the rest when a row is shown or
  // the threads need it, so a large area opens at once.
  for (std::uint32_t n = from; n <= count; ++n) {
    MessageRow row;
    row.item.number = n;
    row.item.uid = MSG_MsgnToUid(session_.list(), e.tag, n);
    rows_.push_back(std::move(row));
  }
}

void App::loadRow(MessageRow& row) {
  if (row.loaded) return;
  // Set before the read, so a message that cannot be read keeps its placeholder subject and is not
  // tried again at each redraw.
  row.loaded = true;
  AreaEntry& e = session_.entry(tag_);
  const std::uint32_t n = row.item.number;
  const cli::Charset utf8 = *cli::FindCharset("UTF-8");
  {
    cli::Message msg;
    if (MSG_ReadNum(&msg.m, &msg.h, session_.list(), e.tag, n) == MSG_OK) {
      cli::ThreadItem& item = row.item;
      const std::string ctrl = msg.m.ctrl != nullptr ? msg.m.ctrl : "";
      item.msgid = cli::KludgeValue(ctrl, "MSGID");
      item.reply = cli::KludgeValue(ctrl, "REPLY");
      item.replyTo = msg.h.replyTo;
      // The list of replies ends at the first zero or after ten entries.
      for (int i = 0; i < 10; ++i) {
        const std::uint32_t r = msg.h.replies[i];
        if (r == 0) break;
        item.replies.push_back(r);
      }
      item.from = Field(msg.h.from);
      item.subject = Field(msg.h.subject);
      // The header fields are in the message's charset.
      cli::Charset charset = session_.readCharset();
      const std::string named =
          cli::CharsetOfKludges(msg.m.ctrl != nullptr ? msg.m.ctrl : "");
      // A charset named in the kludges wins if it is known; an unknown name leaves the session's
      // reading charset. UTF-8 is guessed from the bytes only when no charset is named.
      if (!named.empty()) {
        if (auto c = cli::FindCharset(named)) charset = *c;
      } else if (cli::LooksLikeUtf8(item.from + Field(msg.h.to) +
                                    item.subject)) {
        charset = utf8;
      }
      const auto shown = [&](const std::string& bytes) {
        return cli::Printable(cli::ToUtf8(bytes, charset));
      };
      row.from = shown(item.from);
      row.to = shown(Field(msg.h.to));
      row.subject = shown(item.subject);
      const Stamp written = msg.h.dateWritten;
      row.date = shown(ShortDate(written, Field(msg.h.dateText)));
      const std::uint32_t attr = msg.h.attr;
      row.read = (attr & MSG_ATTR_READ) != 0;
      // Without the check for an empty name, a message with an empty To field would count as
      // addressed to the user.
      row.toMe = !ownName().empty() && SameName(row.to, ownName());
    } else {
      row.subject = "(cannot be read)";
    }
  }
}

// Looks again at the area on disk: reopening it refreshes the count the
// library keeps, so messages a tosser added (or killed) show up. The
// selection and the lastread position stay on their messages, or, after
// a renumbering, on their positions.
void App::refreshArea(bool force, bool byPosition) {
  // Set first, so that a refresh which throws also waits the full interval before the next idle
  // try.
  lastRefresh_ = Clock::now();
  AreaEntry& e = session_.entry(tag_);
  // Taken before the area is reopened: message numbers shift when earlier messages go, while a UID
  // still finds the same message. The lookup needs order_ to be non-empty whenever rows_ is.
  const std::uint32_t selUid =
      rows_.empty() ? 0 : rows_[order_[sel_].index].item.uid;
  const std::uint32_t selNumber = selectedNumber();
  const std::uint32_t lastUid = lastread_ > 0 && lastread_ <= rows_.size()
                                    ? rows_[lastread_ - 1].item.uid
                                    : 0;
  // Only this screen's own open is given back; commands nest theirs.
  session_.close(tag_, false);
  try {
    session_.open(tag_, false);
  } catch (const Failure&) {
    // The area went away under the screen: back to the areas.
    tag_.clear();
    // Reset by hand, since leaveArea() would look up and close an area that is no longer open.
    rows_.clear();
    order_.clear();
    sel_ = top_ = 0;
    screen_ = Screen::kAreas;
    loadAreas();
    // Thrown on so that the calling handler stops working on the lost area and run() shows the
    // reason.
    throw;
  }
  const std::uint32_t count = e.msgCount;
  const std::uint32_t had = static_cast<std::uint32_t>(rows_.size());
  const auto uidAt = [&](std::uint32_t n) {
    return MSG_MsgnToUid(session_.list(), e.tag, n);
  };
  // Comparing both ends is enough: a message removed in between shifts another one into the last
  // known position, and its UID differs.
  const bool samePrefix =
      had == 0 || (had <= count && uidAt(1) == rows_.front().item.uid &&
                   uidAt(had) == rows_.back().item.uid);
  if (!force && samePrefix && count == had) return;
  // With 5 rows known and 7 messages now, only 6 and 7 are added. A forced refresh rebuilds every
  // row, because a command may have changed headers that are already loaded.
  loadRows(!force && samePrefix ? had + 1 : 1);
  rebuildOrder();
  // Here the old UIDs may be void or belong to a message just removed, so the cursor keeps its
  // number, or takes the last one. lastread_ is left alone; kill() and copy() adjust it
  // themselves.
  if (byPosition) {
    selectNumber(std::min(selNumber, count));
    return;
  }
  if (lastUid != 0)
    lastread_ = MSG_UidToMsgn(session_.list(), e.tag, lastUid, 0);
  // Keeps the position within the area after messages have gone.
  lastread_ = std::min(lastread_, count);
  selectNumber(selUid != 0 ? MSG_UidToMsgn(session_.list(), e.tag, selUid, 0)
                           : 1);
}

void App::rebuildOrder() {
  order_.clear();
  if (threaded_) {
    // Threads need the header of every message, so this reads all rows not yet loaded, which can
    // take a while in a large area. The items go in the order of rows_, since the index in each
    // resulting row is used to look up rows_.
    std::vector<cli::ThreadItem> items;
    items.reserve(rows_.size());
    for (MessageRow& r : rows_) {
      loadRow(r);
      items.push_back(r.item);
    }
    order_ = cli::BuildThreads(items);
  } else {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      order_.push_back({i, 0, cli::kNoParent, cli::ThreadLink::kNone});
  }
  // Only keeps sel_ in range; it may now stand on another message, so callers select by number
  // afterwards.
  if (sel_ >= order_.size()) sel_ = order_.empty() ? 0 : order_.size() - 1;
}

std::uint32_t App::selectedNumber() const {
  return order_.empty() ? 0 : rows_[order_[sel_].index].item.number;
}

void App::selectNumber(std::uint32_t n) {
  // In thread order a message's place says nothing about its number, hence the search.
  for (std::size_t i = 0; i < order_.size(); ++i)
    if (rows_[order_[i].index].item.number == n) {
      sel_ = i;
      return;
    }
  // The number is not in the list: the cursor stays where it was, or moves to the last row if the
  // list became shorter.
  if (sel_ >= order_.size()) sel_ = order_.empty() ? 0 : order_.size() - 1;
}

void App::drawMessages() {
  const int w = term_.cols(), h = term_.rows();
  const std::uint32_t count = static_cast<std::uint32_t>(rows_.size());
  const std::uint32_t unread = lastread_ < count ? count - lastread_ : 0;
  const cli::AreaConfig& area = session_.area(tag_);
  term_.put(0, 0,
            " " + tag_ + "  " + cli::Printable(area.description) + "  (" +
                std::to_string(rows_.size()) + " msgs, " +
                std::to_string(unread) + " unread" +
                (threaded_ ? ", threads)" : ")"),
            w, Style::kBar);
  // Columns: marks and number, from, to, subject (the rest), date.
  const int numberWidth = 5, fromWidth = w >= 100 ? 22 : 16,
            toWidth = w >= 100 ? 18 : 14, dateWidth = 10;
  // The subject takes what the fixed columns leave: at 80 columns they use 52 and it gets 28; at
  // 120 they use 62 and it gets 58. Below 60 columns it stays at 8 and put() cuts the line.
  const int subjectWidth = std::max(8, w - (3 + numberWidth + 1 + fromWidth +
                                            1 + toWidth + 1 + 1 + dateWidth));
  const auto rowText = [&](const std::string& marks, const std::string& number,
                           const std::string& from, const std::string& to,
                           const std::string& subject,
                           const std::string& date) {
    const auto pad = [](const std::string& s, int width) {
      const int c = Columns(s);
      // Wrap may stop short of the width, at a blank or before a wide character, so the cut text
      // is padded as well. The widths used here are 8 or more, so even a wide character fits and
      // the difference is not negative.
      if (c >= width) {
        // Cut by columns through Wrap's first line.
        return Wrap(s, width).front() +
               std::string(static_cast<std::size_t>(
                               width - Columns(Wrap(s, width).front())),
                           ' ');
      }
      return s + std::string(static_cast<std::size_t>(width - c), ' ');
    };
    const std::string n = std::string(static_cast<std::size_t>(std::max(
                                          0, numberWidth - Columns(number))),
                                      ' ') +
                          number;
    return marks + n + " " + pad(from, fromWidth) + " " + pad(to, toWidth) +
           " " + pad(subject, subjectWidth) + " " + date;
  };
  term_.put(1, 0, rowText("   ", "#", "From", "To", "Subject", "Date"), w,
            Style::kDim);
  const int list = h - 3;
  if (list <= 0) return;
  if (sel_ < top_) top_ = sel_;
  if (sel_ >= top_ + static_cast<std::size_t>(list))
    top_ = sel_ - static_cast<std::size_t>(list) + 1;
  for (int y = 0; y < list; ++y) {
    const std::size_t i = top_ + static_cast<std::size_t>(y);
    if (i >= order_.size()) {
      // Index 0 is past the end only when the list is empty.
      term_.put(2 + y, 0, i == 0 && y == 0 ? "  (no messages)" : "", w);
      continue;
    }
    const cli::ThreadRow& t = order_[i];
    MessageRow& r = rows_[t.index];
    // Reads the header the first time a row comes into view; later draws find it loaded.
    loadRow(r);
    // Unread: after the lastread position, as the areas count it.
    const bool unreadRow = r.item.number > lastread_;
    std::string subject = r.subject;
    if (t.depth > 0) {
      // The indent stops at a quarter of the subject column so that deep threads stay readable:
      // with 28 columns, depth 7 and deeper get 12 blanks and the branch mark. The column is at
      // least 8 wide, so indent is never below 1 here.
      const int indent = std::min(t.depth, subjectWidth / 4);
      subject = std::string(static_cast<std::size_t>(indent - 1) * 2, ' ') +
                "`-" + subject;
    }
    // The selection is marked in text too, for terminals without
    // attributes.
    const std::string marks = std::string(i == sel_ ? ">" : " ") +
                              (unreadRow ? "*" : " ") + (r.toMe ? "@" : " ");
    term_.put(2 + y, 0,
              rowText(marks, std::to_string(r.item.number), r.from, r.to,
                      subject, r.date),
              w, i == sel_ ? Style::kSelected : Style::kNormal);
  }
}

void App::messagesKey(int k) {
  const std::size_t n = order_.size();
  // One row less than the list shows, so a page keeps one row of the previous one: 24 rows show 21
  // messages and move by 20.
  const std::size_t page =
      static_cast<std::size_t>(std::max(1, term_.rows() - 4));
  if (k == 'q' || k == 'Q' || k == 27 || k == kLeft || k == kBackspace ||
      k == 127) {
    // The area is left first, so that the counts read next already include the new lastread
    // position.
    leaveArea();
    loadAreas();
  } else if (k == kDown || k == 'j') {
    if (sel_ + 1 < n) {
      ++sel_;
    } else {
      refreshArea(false);  // at the end: look for new mail
      // n was taken before the refresh, so the new size is asked for again.
      if (sel_ + 1 < order_.size()) ++sel_;
    }
  } else if ((k == kUp || k == 'k') && sel_ > 0) {
    --sel_;
  } else if (k == kPageDown || k == ' ') {
    sel_ = n == 0 ? 0 : std::min(n - 1, sel_ + page);
  } else if (k == kPageUp) {
    sel_ = sel_ > page ? sel_ - page : 0;
  } else if (k == kHome) {
    sel_ = 0;
  } else if (k == kEnd) {
    refreshArea(false);
    sel_ = order_.empty() ? 0 : order_.size() - 1;
  } else if ((k == '\n' || k == '\r' || k == kEnter || k == kRight) && n > 0) {
    view(selectedNumber());
  } else if (k == 't' || k == 'T') {
    // The same message has another place in the other order, so it is remembered by number across
    // the rebuild.
    const std::uint32_t number = selectedNumber();
    threaded_ = !threaded_;
    rebuildOrder();
    selectNumber(number);
  } else if (!commonKey(k)) {
    if (k == '?') help();
  }
}

// ---- one message -----------------------------------------------------------

void App::view(std::uint32_t n) {
  AreaEntry& e = session_.entry(tag_);
  cli::Message msg;
  // Throws before shown_ or the screen changes, so a message that cannot be read leaves the user
  // where they were.
  cli::Check(MSG_ReadNum(&msg.m, &msg.h, session_.list(), e.tag, n),
             "cannot read message " + std::to_string(n) + " of " + tag_);
  shown_.message = cli::Show(session_, tag_, msg, n);
  shown_.number = n;
  scroll_ = 0;
  screen_ = Screen::kMessage;
  selectNumber(n);
  // Reading marks the message read and moves the lastread position.
  const std::int32_t rc = MSG_MarkRead(session_.list(), e.tag, n);
  // Set to n even when that is lower: opening message 3 after message 7 makes those from 4 on
  // count as unread.
  lastread_ = n;
  if (n <= rows_.size()) rows_[n - 1].read = true;
  // The text is already on screen by now, so a failed mark is only reported and not thrown.
  if (rc != MSG_OK)
    status("cannot mark message " + std::to_string(n) +
               " read: " + cli::ResultText(rc),
           true);
}

void App::drawMessage() {
  const int w = term_.cols(), h = term_.rows();
  const cli::ShownMessage& s = shown_.message;
  std::string flags;
  for (const std::string& a : s.attributes) flags += " " + a;
  term_.put(0, 0,
            " " + s.tag + "  #" + std::to_string(s.number) + " of " +
                std::to_string(rows_.size()) + "  " + s.date + " " + flags,
            w, Style::kBar);
  term_.put(1, 0, "From: " + s.from + "  " + s.fromAddress, w);
  term_.put(2, 0,
            "To:   " + s.to + (s.toAddress.empty() ? "" : "  " + s.toAddress),
            w);
  term_.put(3, 0, "Subj: " + s.subject, w);
  std::string links;
  if (s.replyTo != 0) links = "reply to #" + std::to_string(s.replyTo);
  if (!s.replies.empty()) {
    links += links.empty() ? "replies" : "; replies";
    for (std::uint32_t r : s.replies) links += " #" + std::to_string(r);
  }
  term_.put(4, 0, links.empty() ? "" : "Link: " + links, w, Style::kDim);
  term_.put(5, 0, std::string(static_cast<std::size_t>(w), '-'), w,
            Style::kDim);

  // The body: kludges (on request), the text, the SEEN-BY or Via block (on
  // request), wrapped to the width.
  std::vector<std::pair<std::string, Style>> lines;
  const auto addBlock = [&](const std::string& block, Style style) {
    std::size_t at = 0;
    std::string text = block;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The <= lets an empty text still give one blank line, and blank lines inside the text are
    // kept: "a\n\nb" gives three. After the last line, at is size + 1 and the loop ends.
    while (at <= text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      Style st = style;
      if (style == Style::kNormal) {
        // A '>' among the first six bytes marks a quote, initials included: " AB> yes" has it at
        // 3. In "if (x > y)" it stands at 6, so that line stays plain.
        const std::size_t gt = line.find('>');
        if (gt != std::string::npos && gt < 6) {
          st = Style::kQuote;
        } else if (line.rfind(" * Origin: ", 0) == 0 ||
                   line.rfind("--- ", 0) == 0 || line == "---") {
          st = Style::kOrigin;
        }
      }
      // The style was chosen from the whole line, so the continued parts of a long quote keep its
      // colour.
      for (const std::string& part : Wrap(line, w))
        lines.emplace_back(part, st);
      at = end + 1;
    }
  };
  if (showKludges_)
    for (const std::string& k : s.kludges) addBlock("@" + k, Style::kDim);
  addBlock(s.text, Style::kNormal);
  if (showKludges_ && !s.seenBy.empty()) addBlock(s.seenBy, Style::kDim);
  // Six header rows and the status line are taken: 24 rows leave 17 for the body.
  const int body = h - 7;
  if (body <= 0) return;
  const std::size_t most = lines.size() > static_cast<std::size_t>(body)
                               ? lines.size() - static_cast<std::size_t>(body)
                               : 0;
  // The one upper bound on scrolling: with 50 lines and 17 rows the last start is 33, however
  // often a key added to scroll_.
  if (scroll_ > most) scroll_ = most;
  for (int y = 0; y < body; ++y) {
    const std::size_t i = scroll_ + static_cast<std::size_t>(y);
    if (i < lines.size()) {
      term_.put(6 + y, 0, lines[i].first, w, lines[i].second);
    } else {
      term_.put(6 + y, 0, "", w);
    }
  }
}

// Next or previous message: by number, or in thread order.
void App::step(int delta, bool thread) {
  std::uint32_t n = shown_.number;
  if (thread) {
    // Stepping through a thread turns the thread view on for the list as well, and it stays on
    // after going back.
    if (!threaded_) {
      threaded_ = true;
      rebuildOrder();
    }
    selectNumber(n);
    // At the end of the order, new mail is looked for first; the refresh can rebuild order_ and
    // move sel_, so both are read again below.
    if (delta > 0 && sel_ + 1 >= order_.size()) refreshArea(false);
    if (delta > 0 && sel_ + 1 < order_.size()) {
      view(rows_[order_[sel_ + 1].index].item.number);
    } else if (delta < 0 && sel_ > 0) {
      view(rows_[order_[sel_ - 1].index].item.number);
    } else {
      status(delta > 0 ? "no next message in thread order"
                       : "no previous message in thread order");
    }
    return;
  }
  // On message 10 of 10 the area is looked at again; if two have arrived, rows_ now has 12 and the
  // next line opens 11.
  if (delta > 0 && n >= rows_.size()) refreshArea(false);
  if (delta > 0 && n < rows_.size()) {
    view(n + 1);
  } else if (delta < 0 && n > 1) {
    view(n - 1);
  } else {
    status(delta > 0 ? "this is the last message"
                     : "this is the first message");
  }
}

void App::messageKey(int k) {
  // One line less than the body shows, so that a page down keeps one line of context.
  const std::size_t page =
      static_cast<std::size_t>(std::max(1, term_.rows() - 8));
  if (k == 'q' || k == 'Q' || k == 27 || k == kBackspace || k == 127) {
    screen_ = Screen::kMessages;
  } else if (k == kDown || k == 'j') {
    ++scroll_;
  } else if ((k == kUp || k == 'k') && scroll_ > 0) {
    --scroll_;
  } else if (k == kPageDown || k == ' ') {
    scroll_ += page;
  } else if (k == kPageUp) {
    scroll_ = scroll_ > page ? scroll_ - page : 0;
  } else if (k == kHome) {
    scroll_ = 0;
  } else if (k == kRight || k == 'n' || k == '.') {
    step(1, false);
  } else if (k == kLeft || k == 'p' || k == ',') {
    step(-1, false);
  } else if (k == ']' || k == '>') {
    step(1, true);
  } else if (k == '[' || k == '<') {
    step(-1, true);
  } else if (k == 'h' || k == 'K') {
    showKludges_ = !showKludges_;
  } else if (!commonKey(k)) {
    if (k == '?') help();
  }
}

// ---- writing and operations -------------------------------------------------

bool App::commonKey(int k) {
  // In an empty area the keys that need a message do nothing, but still return true as handled. A
  // new message and renumbering need no selected message.
  const bool any = !rows_.empty();
  switch (k) {
    case 'r':
      if (any) reply(true, false);
      return true;
    case 'u':
      if (any) reply(false, false);
      return true;
    case 'a':
      if (any) reply(true, true);
      return true;
    case 'f':
      if (any) forward();
      return true;
    case 'e':
      post();
      return true;
    case 'c':
      if (any) change();
      return true;
    case 'd':
    case kDelete:
      if (any) kill();
      return true;
    case 'm':
      if (any) copy(true);
      return true;
    case 'C':
      if (any) copy(false);
      return true;
    case 'N':
      renumber();
      return true;
    default:
      return false;
  }
}

// Runs a command of the command-line front end on this session. Its
// printed result goes to the status line, a failure's one line too; with
// editor set, the terminal is handed to $EDITOR meanwhile.
void App::runCommand(const std::function<void(cli::Output&)>& command,
                     bool editor) {
  // Declared before out, which writes to its stream, so that it is destroyed after it.
  Captured captured;
  cli::Output out(captured.file(), false);
  std::string failure;
  if (editor) term_.suspend();
  try {
    command(out);
  } catch (const Failure& e) {
    failure = e.what();
  } catch (const cli::CharsetError& e) {
    failure = e.what();
  }
  // Comes before the status is set and also after a caught failure, so the screen is taken back
  // either way.
  if (editor) term_.resume();
  if (!failure.empty()) {
    // Either branch sets statusError_, which change(), kill() and copy() read afterwards to learn
    // whether the command worked.
    status(failure, true);
  } else {
    status(captured.lastLine());
  }
}

void App::reply(bool quote, bool elsewhere) {
  const std::uint32_t n =
      screen_ == Screen::kMessage ? shown_.number : selectedNumber();
  std::string into = tag_;
  if (elsewhere) {
    std::string suggestion;
    // Suggests the first netmail area other than the open one; with none the prompt starts empty.
    for (const cli::AreaConfig& a : session_.config().areas)
      if (a.kind == cli::AreaKind::kNetmail && a.tag != tag_) {
        suggestion = a.tag;
        break;
      }
    const auto answer = term_.prompt("Reply into area: ", suggestion);
    if (!answer || answer->empty()) return;
    into = session_.area(*answer).tag;
  }
  runCommand(
      [&](cli::Output& out) {
        cli::ReplyOptions o;
        o.tag = tag_;
        o.number = std::to_string(n);
        // Naming the open area itself counts as a plain reply, with no target given.
        o.into = into == tag_ ? "" : into;
        o.quote = quote;
        o.input.edit = true;
        cli::CmdReply(session_, out, o);
      },
      true);
  // Reloads after a failed command too. The status line set by the command stays, unless the
  // refresh itself throws.
  refreshArea(true);
}

void App::post() {
  const cli::AreaConfig& area = session_.area(tag_);
  const bool netmail = area.kind == cli::AreaKind::kNetmail;
  // All questions come before runCommand(), which hands the terminal to the editor. Escape at one
  // of them gives up before anything is written.
  const auto to = term_.prompt("To: ", netmail ? "" : "All");
  if (!to) return;
  std::string address;
  if (netmail) {
    const auto a = term_.prompt("Address: ");
    if (!a) return;
    address = *a;
  }
  const auto subject = term_.prompt("Subject: ");
  if (!subject) return;
  runCommand(
      [&](cli::Output& out) {
        cli::PostOptions o;
        o.tag = tag_;
        o.to = *to;
        o.toAddress = address;
        o.subject = *subject;
        o.input.edit = true;
        cli::CmdPost(session_, out, o);
      },
      true);
  refreshArea(true);
}

void App::forward() {
  const std::uint32_t n =
      screen_ == Screen::kMessage ? shown_.number : selectedNumber();
  const auto into = term_.prompt("Forward into area: ");
  if (!into || into->empty()) return;
  const cli::AreaConfig& target = session_.area(*into);
  const bool netmail = target.kind == cli::AreaKind::kNetmail;
  const auto to = term_.prompt("To: ", netmail ? "" : "All");
  if (!to) return;
  std::string address;
  if (netmail) {
    const auto a = term_.prompt("Address: ");
    if (!a) return;
    address = *a;
  }
  runCommand(
      [&](cli::Output& out) {
        cli::ForwardOptions o;
        o.tag = tag_;
        o.number = std::to_string(n);
        o.into = target.tag;
        o.to = *to;
        o.toAddress = address;
        o.input.edit = true;
        cli::CmdForward(session_, out, o);
      },
      true);
  refreshArea(true);
}

void App::change() {
  const std::uint32_t n =
      screen_ == Screen::kMessage ? shown_.number : selectedNumber();
  runCommand(
      [&](cli::Output& out) {
        cli::ChangeOptions o;
        o.tag = tag_;
        o.number = std::to_string(n);
        o.input.edit = true;
        cli::CmdChange(session_, out, o);
      },
      true);
  // By position, so that n still names the changed message for the view below.
  refreshArea(true, true);
  // Shows the new text, but after a failure keeps the old one under the error line.
  if (screen_ == Screen::kMessage && statusError_ == false) view(n);
}

void App::kill() {
  const std::uint32_t n =
      screen_ == Screen::kMessage ? shown_.number : selectedNumber();
  if (!term_.confirm("Kill message #" + std::to_string(n) + " of " + tag_ +
                     "?")) {
    status("nothing killed");
    return;
  }
  runCommand(
      [&](cli::Output& out) {
        cli::CmdKill(session_, out, tag_, std::to_string(n));
      },
      false);
  // The killed message's UID leads nowhere, so the cursor keeps the number, which now belongs to
  // the message that followed.
  refreshArea(true, true);
  // The messages after n moved down by one: with position 7, killing 3 leaves 6, so the same
  // messages stay read. Killing 9 changes nothing, nor does a failed kill.
  if (lastread_ >= n && lastread_ > 0 && !statusError_) --lastread_;
  screen_ = Screen::kMessages;
}

void App::copy(bool move) {
  const std::uint32_t n =
      screen_ == Screen::kMessage ? shown_.number : selectedNumber();
  const auto into =
      term_.prompt(std::string(move ? "Move" : "Copy") + " message #" +
                   std::to_string(n) + " into area: ");
  if (!into || into->empty()) return;
  // The tag is taken from the area's configuration, so the question and the command use the
  // configured name.
  const std::string target = session_.area(*into).tag;
  if (!term_.confirm(std::string(move ? "Move" : "Copy") + " message #" +
                     std::to_string(n) + " of " + tag_ + " into " + target +
                     "?")) {
    status(move ? "nothing moved" : "nothing copied");
    return;
  }
  runCommand(
      [&](cli::Output& out) {
        cli::CmdCopy(session_, out, tag_, std::to_string(n), target, move);
      },
      false);
  // A copy leaves this area's messages in place, so the cursor follows its UID; a move takes one
  // away and is handled like a kill.
  refreshArea(true, move);
  if (move) {
    if (lastread_ >= n && lastread_ > 0 && !statusError_) --lastread_;
    screen_ = Screen::kMessages;
  }
}

// The library posts its progress from this thread and never waits: the
// bar is drawn as the run goes.
struct RenumberProgress {
  Terminal* term;
  std::uint32_t phase = 0;
  // No real percentage, so that the first step of a phase is drawn even at 0.
  int lastPercent = -1;
};

void MSG_CALL DrawProgress(void* context, std::uint32_t message,
                           std::uint32_t param1, std::uint32_t param2) {
  auto& p = *static_cast<RenumberProgress*>(context);
  if (message == WM_RENUMBER_PHASE) {
    // The new phase counts from the start again, so the last percentage is forgotten too.
    p.phase = param1;
    p.lastPercent = -1;
    return;
  }
  // A zero total would divide by zero below.
  if (message != WM_RENUMBER_STEP || param2 == 0) return;
  // Multiplied in 64 bits: in 32 bits, 100 * param1 would overflow from 42949673 on.
  const int percent = static_cast<int>(100ull * param1 / param2);
  // Draws only when the percentage changes, so an even run of 5000 steps paints about a hundred
  // times and not 5000.
  if (percent == p.lastPercent) return;
  p.lastPercent = percent;
  // Leaves 40 columns for the label and the counts: 80 columns give a bar of 40, and 50 percent
  // fills 20 of it. The fill stays within the bar as long as param1 is not above param2.
  const int width = std::max(10, p.term->cols() - 40);
  const int filled = percent * width / 100;
  char counts[48];
  std::snprintf(counts, sizeof counts, "] %3d%% %u/%u", percent, param1,
                param2);
  // Both labels are 15 characters long, so the bar does not jump between the phases.
  p.term->put(
      p.term->rows() - 1, 0,
      std::string(p.phase == 0 ? "reply links   [" : "message files [") +
          std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(width - filled), ' ') + counts,
      p.term->cols(), Style::kBar);
  p.term->show();
}

void App::renumber() {
  const cli::AreaConfig& area = session_.area(tag_);
  if (area.storageType != MSG_STORAGE_MSG) {
    status("area " + tag_ +
               " is not a *.MSG area; only *.MSG areas are renumbered",
           true);
    return;
  }
  if (!term_.confirm("Renumber the files of " + tag_ + "?")) return;
  RenumberProgress progress{&term_};
  // The library gets the address of progress as the callback's context, so it has to live until
  // the call below returns.
  const MsgWindow window{&DrawProgress, &progress};
  AreaEntry& e = session_.entry(tag_);
  const std::int32_t rc =
      MSG_RenumberArea(session_.list(), e.tag, &window, session_.user());
  // Done before the result is looked at: a failed run may have renamed some files already, and the
  // message below needs the new row count.
  refreshArea(true, true);
  if (rc != MSG_OK) {
    status("cannot renumber " + tag_ + ": " + cli::ResultText(rc), true);
  } else {
    status("Renumbered " + tag_ + ": " + std::to_string(rows_.size()) +
           " messages");
  }
}

void App::help() {
  static const char* const kLines[] = {
      "Areas:    Up/Down move  Enter open  n next area with unread mail  q "
      "quit",
      "Messages: Up/Down PgUp/PgDn Home/End move  Enter read  t thread view",
      "          q back to the areas",
      "Message:  Up/Down PgUp/PgDn scroll  Left/Right (p/n) previous/next",
      "          [ ] previous/next in thread order  h kludges and SEEN-BY",
      "          q back to the list",
      "Writing:  e new message  r reply  u reply without quote",
      "          a reply into another area (netmail)  f forward  c change",
      "Messages: d kill  m move  C copy (each asks first)  N renumber",
      "Marks:    * unread  @ to you",
      "",
      "Press a key to go back.",
  };
  term_.wipe();
  term_.put(0, 0, " ftnmsg  keys", term_.cols(), Style::kBar);
  int y = 2;
  for (const char* line : kLines) term_.put(y++, 1, line, term_.cols() - 1);
  term_.show();
  // The wait is cut into idle periods so that a stop signal ends it without a key. The key that
  // closes the help is used up here.
  while (StopSignal() == 0 && term_.key(kIdleMs) < 0) {
  }
}

// ---- the loop -------------------------------------------------------------

void App::status(const std::string& text, bool error) {
  // Only stored here; the next draw() shows it, and it stays until run() clears it at the next
  // key.
  status_ = cli::Printable(text);
  statusError_ = error;
}

void App::draw() {
  term_.wipe();
  if (screen_ == Screen::kAreas) drawAreas();
  if (screen_ == Screen::kMessages) drawMessages();
  if (screen_ == Screen::kMessage) drawMessage();
  std::string help;
  switch (screen_) {
    case Screen::kAreas:
      help = "Enter open  n next unread  ? keys  q quit";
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
  // Drawn last, on the row the screens leave free; a status hides the key help until the next key.
  term_.put(term_.rows() - 1, 0, status_.empty() ? help : status_, term_.cols(),
            statusError_ ? Style::kError : Style::kDim);
  term_.show();
}

int App::run() {
  loadAreas();
  while (!quit_ && StopSignal() == 0) {
    draw();
    const int k = term_.key(kIdleMs);
    // A signal also makes key() return -1, so this test keeps the idle work from starting on the
    // way out.
    if (StopSignal() != 0) break;
    if (k < 0) {
      // Idle: look for new mail now and then.
      if (Clock::now() - lastRefresh_ >= kRefreshEvery) {
        try {
          if (tag_.empty()) {
            // loadAreas() does not set the time itself, as refreshArea() does; without this line
            // the areas would be read again at every idle wait.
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
    // Skips the clearing below, so a message on the status line survives a change of window size.
    if (k == kResize) continue;  // drawn anew at once
    status_.clear();
    statusError_ = false;
    try {
      if (screen_ == Screen::kAreas) {
        areasKey(k);
      } else if (screen_ == Screen::kMessages) {
        messagesKey(k);
      } else {
        messageKey(k);
      }
    } catch (const Failure& e) {
      status(e.what(), true);
    }
  }
  // Reached by the quit key and by a signal alike, so the lastread position of an open area is
  // stored in both cases.
  leaveArea();
  // The shell's convention for a program ended by a signal: SIGTERM, 15, gives 143.
  return StopSignal() != 0 ? 128 + StopSignal() : 0;
}

}  // namespace

int Run(cli::Session& session) {
  // Created before the App that refers to it and so destroyed after it; an exception that leaves
  // run() also passes its destructor, which hands the terminal back.
  Terminal term;
  App app(session, term);
  return app.run();
}

}  // namespace tui
