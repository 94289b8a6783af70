// Search in the full-screen reader: "/" asks for a query (in the area shown
// first, every area with A), the results screen opens each hit in its area
// and comes back, n and N step through the hits in a message; g goes to a
// message number, z marks an area read to its end, and p on the areas
// screen finds the next area with unread mail to the user.
#include <algorithm>
#include <string>

#include "cli/cmd_search.h"
#include "tui/app.h"

namespace tui {

using cli::Failure;

// The index is created on first use and kept for later searches. Lines it reports while working
// are shown as error statuses.
search::Index& App::index() {
  if (!index_)
    index_ = std::make_unique<search::Index>(
        cli::SearchHost(session_), "",
        [this](const std::string& line) { status(line, true); });
  return *index_;
}

void App::searchPrompt() {
  // An empty tag_ means no area is open, and the same empty string then serves runSearch as the
  // scope for all areas.
  const std::string where = tag_.empty() ? std::string("all areas") : tag_;
  const auto q = term_.prompt("Search " + where + ": ");
  if (!q || q->empty()) return;
  runSearch(*q, tag_);
}

void App::runSearch(const std::string& query, const std::string& scope) {
  std::string full = query;
  // The parentheses keep the whole query under the area condition: scope NET and query foo bar
  // become area:"NET" (foo bar).
  if (!scope.empty()) full = "area:\"" + scope + "\" (" + query + ")";
  std::vector<search::Hit> hits;
  try {
    // The search runs inside this call, so the screen is drawn by hand to show the notice first.
    // The status is then cleared, so that any text found in it after the search came from the
    // index.
    status("searching...");
    draw();
    status_.clear();
    // The hits go into a local list first, so a failed search leaves the earlier results and the
    // screen as they were.
    hits = index().search(full);
  } catch (const search::QueryError& e) {
    status(std::string("query: ") + e.what(), true);
    return;
  } catch (const search::Error& e) {
    status(e.what(), true);
    return;
  }
  // Only a search started elsewhere sets the way back. A new search from the results screen still
  // returns to where the first one began.
  if (screen_ != Screen::kResults) beforeResults_ = screen_;
  // resultsKey passes query_ and scope_ themselves as arguments, so these may be self-assignments,
  // which leave a string unchanged.
  query_ = query;
  scope_ = scope;
  hits_ = std::move(hits);
  hitSel_ = hitTop_ = 0;
  // Taken from the query as typed, not from full, so the area tag added above is not looked for in
  // the message text.
  hitWords_ = search::Index::Words(query);
  screen_ = Screen::kResults;
  // A message from the index takes precedence over the count.
  if (status_.empty())
    status(std::to_string(hits_.size()) +
           (hits_.size() == 1 ? " message" : " messages") +
           (scope_.empty() ? " in all areas"
                           : " in " + scope_ + " (A: all areas)"));
}

void App::drawResults() {
  const int w = term_.cols(), h = term_.rows();
  term_.put(0, 0,
            " ftnmsg  search " +
                (scope_.empty() ? std::string() : scope_ + "  ") + query_,
            w, Style::kBar);
  std::size_t tagWidth = 8;
  for (const search::Hit& hit : hits_)
    tagWidth = std::max(tagWidth, static_cast<std::size_t>(Columns(hit.tag)));
  // The area column follows the longest tag, between 8 and 20 columns.
  tagWidth = std::min<std::size_t>(tagWidth, 20);
  const int tw = static_cast<int>(tagWidth);
  char head[160];
  // The widths here have to match those of the rows below: tag, 6 for the number, 18 for the
  // sender, 16 for the date.
  std::snprintf(head, sizeof head, " %-*s %6s  %-18s %-16s  %s", tw, "Area",
                "#", "From", "Date", "Subject");
  term_.put(1, 0, head, w, Style::kDim);
  const int list = h - 3;
  if (list <= 0) return;
  if (hits_.empty()) {
    term_.put(2, 1, "no messages match", w - 1, Style::kDim);
    return;
  }
  // Moves the window just far enough to hold the selection. With 21 rows, hitTop_ 0 and hitSel_
  // 30, the top becomes 10 and the selection sits on the last row.
  if (hitSel_ < hitTop_) hitTop_ = hitSel_;
  if (hitSel_ >= hitTop_ + static_cast<std::size_t>(list))
    hitTop_ = hitSel_ - static_cast<std::size_t>(list) + 1;
  const auto pad = [](const std::string& s, int width) {
    const int c = Columns(s);
    return c >= width
               ? s
               : s + std::string(static_cast<std::size_t>(width - c), ' ');
  };
  for (int y = 0; y < list; ++y) {
    const std::size_t i = hitTop_ + static_cast<std::size_t>(y);
    if (i >= hits_.size()) {
      term_.put(2 + y, 0, "", w);
      continue;
    }
    const search::Hit& hit = hits_[i];
    char number[16];
    std::snprintf(number, sizeof number, "%6u", hit.number);
    std::string from = hit.from;
    // pad only lengthens, so a long name is cut first. Wrap may break at a blank and return less
    // than 18 columns, which pad then fills up.
    if (Columns(from) > 18) from = Wrap(from, 18).front();
    const std::string line = std::string(i == hitSel_ ? ">" : " ") +
                             pad(hit.tag, tw) + " " + number + "  " +
                             pad(from, 18) + " " + pad(hit.date, 16) + "  " +
                             hit.subject;
    term_.put(2 + y, 0, line, w,
              i == hitSel_ ? Style::kSelected : Style::kNormal);
  }
}

void App::resultsKey(int k) {
  const std::size_t n = hits_.size();
  const std::size_t page =
      static_cast<std::size_t>(std::max(1, term_.rows() - 4));
  if (k == 'q' || k == 'Q' || k == 27 || k == kLeft || k == kBackspace ||
      k == 127) {
    screen_ = beforeResults_;
    // Opening hits may have stored new lastread positions on leaving areas, so the list is loaded
    // again.
    if (screen_ == Screen::kAreas) loadAreas();
  } else if ((k == kDown || k == 'j') && hitSel_ + 1 < n) {
    ++hitSel_;
  } else if ((k == kUp || k == 'k') && hitSel_ > 0) {
    --hitSel_;
  } else if (k == kPageDown || k == ' ') {
    hitSel_ = n == 0 ? 0 : std::min(n - 1, hitSel_ + page);
  } else if (k == kPageUp) {
    hitSel_ = hitSel_ > page ? hitSel_ - page : 0;
  } else if (k == kHome) {
    hitSel_ = 0;
  } else if (k == kEnd && n > 0) {
    hitSel_ = n - 1;
  } else if ((k == '\n' || k == '\r' || k == kEnter || k == kRight) && n > 0) {
    openHit(hits_[hitSel_]);
  } else if (k == 'A' || k == 'a') {
    // Repeats the same query without the area condition; it does nothing when all areas were
    // searched already.
    if (!scope_.empty()) runSearch(query_, "");
  } else if (k == '/') {
    const auto q = term_.prompt(
        "Search " + (scope_.empty() ? std::string("all areas") : scope_) + ": ",
        query_);
    if (q && !q->empty()) runSearch(*q, scope_);
  } else if (k == '?') {
    help();
  }
}

void App::openHit(const search::Hit& hit) {
  if (tag_ != hit.tag) {
    // Leaving first stores the old area's lastread position and closes it; with no area open it
    // returns at once.
    leaveArea();
    enterArea(hit.tag);
  }
  // The number the search found may have moved since: the UID tells.
  AreaEntry& e = session_.entry(tag_);
  const std::uint32_t n = MSG_UidToMsgn(session_.list(), e.tag, hit.uid, 1);
  if (n == 0) {
    // enterArea may have switched to the message list by now, so the results screen has to be set
    // again.
    screen_ = Screen::kResults;
    status("that message is no longer in " + hit.tag, true);
    return;
  }
  // The area may have grown since its rows were loaded. The forced refresh reloads them all, so
  // that view can find the row of n.
  if (n > rows_.size()) refreshArea(true);
  view(n);
  fromResults_ = true;
  // view has just set scroll_ to 0, so this looks from the first line on, that line included.
  stepHit(0);
}

// Scrolls to the next (delta 1), previous (-1) or first from here (0) line
// holding a word of the query.
void App::stepHit(int delta) {
  if (hitWords_.empty()) return;
  const auto lines = bodyLines();
  const auto holds = [&](std::size_t i) {
    const std::string line = cli::FoldCase(lines[i].first);
    for (const std::string& word : hitWords_)
      if (line.find(cli::FoldCase(word)) != std::string::npos) return true;
    return false;
  };
  if (delta >= 0) {
    for (std::size_t i = scroll_ + (delta > 0 ? 1 : 0); i < lines.size(); ++i)
      if (holds(i)) {
        scroll_ = i;
        return;
      }
    if (delta > 0) status("no further hit in this message");
  } else {
    // The smaller value keeps the index inside the list even when scroll_ lies past the end.
    for (std::size_t i = std::min(scroll_, lines.size()); i-- > 0;)
      if (holds(i)) {
        scroll_ = i;
        return;
      }
    status("no earlier hit in this message");
  }
}

void App::goToNumber() {
  if (rows_.empty()) return;
  const auto answer = term_.prompt("Go to message number: ");
  if (!answer || answer->empty()) return;
  const std::uint32_t n = cli::MessageNumber(
      *answer, tag_, static_cast<std::uint32_t>(rows_.size()));
  // On the message screen the number is opened; elsewhere only the selection moves, and nothing is
  // marked read.
  if (screen_ == Screen::kMessage) {
    view(n);
  } else {
    selectNumber(n);
  }
}

// With an area open only lastread_ changes, and leaveArea stores it later. On the areas screen the
// selected area is opened, changed and closed here.
void App::catchUp() {
  if (!tag_.empty()) {
    const std::uint32_t count = static_cast<std::uint32_t>(rows_.size());
    lastread_ = count;
    status(tag_ + " marked read up to #" + std::to_string(count));
    return;
  }
  if (areas_.empty()) return;
  const std::string tag = areas_[areaSel_].tag;
  session_.open(tag, false);
  AreaEntry& e = session_.entry(tag);
  // Read after the open, which refreshes the count. The position only moves forward, and close is
  // told whether it moved.
  const std::uint32_t count = e.msgCount;
  const bool moved = e.currentMsg < count;
  if (moved) e.currentMsg = count;
  session_.close(tag, moved);
  loadAreas();
  status(tag + " marked read up to #" + std::to_string(count));
}

void App::nextPersonalArea() {
  const std::size_t n = areas_.size();
  if (n == 0) return;
  search::Index& ix = index();
  try {
    // Brings the index up to date first, since the personal counts below come from it.
    ix.catchUp();
  } catch (const search::Error& e) {
    status(e.what(), true);
    return;
  }
  // Starts after the selected area, wraps round and tries the selected one last: with 5 areas and
  // areaSel_ 3 the order is 4, 0, 1, 2, 3.
  for (std::size_t d = 1; d <= n; ++d) {
    const std::size_t i = (areaSel_ + d) % n;
    if (!areas_[i].problem.empty() || areas_[i].unread == 0) continue;
    const std::uint32_t mine = ix.unreadPersonal(areas_[i].tag);
    if (mine > 0) {
      areaSel_ = i;
      enterArea(areas_[i].tag);
      // Set after enterArea, which reports a status of its own.
      status(std::to_string(mine) + " unread to you in " + areas_[i].tag);
      return;
    }
  }
  status("no area has unread mail to you");
}

}  // namespace tui
