// The areas screen: every configured area with its counts.
#include <string>

#include "tui/app.h"

namespace tui {
namespace {

// The area list pads these names to eight columns by subtracting their length, so a new name must
// not be longer than eight characters.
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

}  // namespace

using cli::Failure;

// Rebuilds the rows by opening and closing each configured area in turn. The rows keep the order
// of the configuration, because drawAreas() looks up kind and description by the same index. An
// area that fails still gets a row, with zero counts and a problem text.
void App::loadAreas() {
  areas_.clear();
  for (const cli::AreaConfig& a : session_.config().areas) {
    AreaRow row;
    row.tag = a.tag;
    try {
      session_.open(a.tag, false);
      const AreaEntry& e = session_.entry(a.tag);
      row.count = e.msgCount;
      const std::uint32_t current = e.currentMsg;
      // The counts are unsigned: 10 messages with position 7 give 3 unread, and a position of 12
      // gives 0 instead of wrapping round.
      row.unread = current < row.count ? row.count - current : 0;
      session_.close(a.tag, false);
    } catch (const Failure&) {
      row.problem = cli::Session::Exists(a) ? "cannot open" : "missing";
    }
    areas_.push_back(row);
  }
  // The selection is kept as an index, so it is pulled back to the last row if the list got
  // shorter.
  if (areaSel_ >= areas_.size())
    areaSel_ = areas_.empty() ? 0 : areas_.size() - 1;
}

void App::drawAreas() {
  const int w = term_.cols(), h = term_.rows();
  term_.put(0, 0, " ftnmsg  areas", w, Style::kBar);
  std::size_t tagWidth = 8;
  for (const AreaRow& a : areas_)
    tagWidth = std::max(tagWidth, static_cast<std::size_t>(Columns(a.tag)));
  // The column is between 8 and 20 wide: a longest tag of 5 gives 8, one of 30 gives 20. Longer
  // tags are not cut; they push the rest of their row to the right.
  tagWidth = std::min<std::size_t>(tagWidth, 20);
  const int tw = static_cast<int>(tagWidth);
  char head[128];
  std::snprintf(head, sizeof head, "  %-*s %-7s %6s %6s  %s", tw, "Tag", "Kind",
                "Msgs", "Unread", "Description");
  term_.put(1, 0, head, w, Style::kDim);
  // Three rows are taken: title, column heads and the status line. A terminal of 24 rows lists 21
  // areas.
  const int list = h - 3;
  if (list <= 0) return;
  // Scrolls just far enough to show the selection: with 21 rows and the top at 0, selecting index
  // 30 moves the top to 10.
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
      // 13 columns equal the two six-wide counts and the space between them, so the description
      // stays aligned.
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
    // Starts after the selection and wraps, trying the selected area last: with 4 areas and index
    // 2 selected the order is 3, 0, 1, 2. With no areas the loop does not run, so nothing is
    // divided by zero.
    for (std::size_t d = 1; d <= n; ++d) {
      const std::size_t i = (areaSel_ + d) % n;
      if (areas_[i].problem.empty() && areas_[i].unread > 0) {
        areaSel_ = i;
        enterArea(areas_[i].tag);
        return;
      }
    }
    status("no area has unread mail");
  } else if (k == 'p' || k == 'P') {
    nextPersonalArea();
  } else if (k == '/') {
    searchPrompt();
  } else if (k == 'z' && n > 0) {
    catchUp();
  } else if (k == '?') {
    help();
  }
}

}  // namespace tui
