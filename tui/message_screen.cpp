// One message on the screen, scrolled and stepped through in number or
// thread order.
#include <algorithm>
#include <string>

#include "tui/app.h"

namespace tui {

// Opens message n and makes it the current one. The scroll position, screen and selection change
// only after the read has gone through Check. Rows are kept in number order from 1, so message n
// is rows_[n - 1].
void App::view(std::uint32_t n, bool jump) {
  AreaEntry& e = session_.entry(tag_);
  cli::Message msg;
  cli::Check(MSG_ReadNum(&msg.m, &msg.h, session_.list(), e.tag, n),
             "cannot read message " + std::to_string(n) + " of " + tag_);
  shown_.message = cli::Show(session_, tag_, msg, n);
  shown_.number = n;
  scroll_ = 0;
  screen_ = Screen::kMessage;
  selectNumber(n);
  // Reading marks the message read and moves the lastread position, only
  // forward: reading an earlier message again leaves it where it was.
  const std::int32_t rc = MSG_MarkRead(session_.list(), e.tag, n);
  // The number may lie beyond the rows loaded so far, so the row flags are set only when the row
  // exists. The viewed flag is what the loop below relies on.
  if (n <= rows_.size()) {
    rows_[n - 1].read = true;
    rows_[n - 1].viewed = true;
  }
  // With jump the position goes straight to n. A step in thread order passes false, so messages
  // skipped on the way stay unread, and the position moves only over an unbroken run of viewed
  // rows. With lastread_ 4, viewing 7 by thread leaves it at 4; viewing 5 and then 6 brings it to
  // 5, then to 6 and at once on to 7.
  if (jump && n > lastread_) lastread_ = n;
  while (lastread_ < rows_.size() && rows_[lastread_].viewed) ++lastread_;
  // The warning is given once per area: enterArea resets unsavedSaid_, and sets it again when it
  // has already given the warning itself.
  if (rc != MSG_OK && !unsavedSaid_) {
    // A base the user may read but not write: reading goes on.
    unsavedSaid_ = true;
    const std::string why = cli::Session::Reason(session_.area(tag_), true);
    status("the read marks and the lastread position of " + tag_ +
               " cannot be saved" + (why.empty() ? "" : " (" + why + ")"),
           true);
  }
}

// Unlike view, this can also move the position back. It is capped at the number of loaded rows and
// reaches the area entry when leaveArea runs.
void App::setLastread(std::uint32_t n) {
  lastread_ =
      std::min<std::uint32_t>(n, static_cast<std::uint32_t>(rows_.size()));
  status("lastread position set to #" + std::to_string(lastread_));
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
  // Number 0 stands for no parent, so the link line is left blank when there is neither a parent
  // nor a reply.
  if (s.replyTo != 0) links = "reply to #" + std::to_string(s.replyTo);
  if (!s.replies.empty()) {
    links += links.empty() ? "replies" : "; replies";
    for (std::uint32_t r : s.replies) links += " #" + std::to_string(r);
  }
  term_.put(4, 0, links.empty() ? "" : "Link: " + links, w, Style::kDim);
  term_.put(5, 0, std::string(static_cast<std::size_t>(w), '-'), w,
            Style::kDim);

  const std::vector<std::pair<std::string, Style>> lines = bodyLines();
  // Six header rows, 0 to 5, and the bottom row are taken off: a terminal of 24 rows shows 17 body
  // lines, on rows 6 to 22.
  const int body = h - 7;
  if (body <= 0) return;
  const std::size_t most = lines.size() > static_cast<std::size_t>(body)
                               ? lines.size() - static_cast<std::size_t>(body)
                               : 0;
  // The key handler lets scroll_ run past the end, and this is where it is brought back. With 40
  // lines and 17 body rows it stops at 23, which puts the last line on the last body row.
  if (scroll_ > most) scroll_ = most;
  for (int y = 0; y < body; ++y) {
    const std::size_t i = scroll_ + static_cast<std::size_t>(y);
    if (i < lines.size()) {
      term_.put(6 + y, 0, lines[i].first, w, lines[i].second);
    } else {
      // An empty text still fills the row with blanks, wiping what a longer message left there.
      term_.put(6 + y, 0, "", w);
    }
  }
}

// The body: kludges (on request), the text, the SEEN-BY or Via block (on
// request), wrapped to the width.
std::vector<std::pair<std::string, Style>> App::bodyLines() const {
  // Built anew at each call from the current width and showKludges_. An index into the result is a
  // value of scroll_, which is how stepHit turns a line it finds into a scroll position.
  const int w = term_.cols();
  const cli::ShownMessage& s = shown_.message;
  std::vector<std::pair<std::string, Style>> lines;
  const auto addBlock = [&](const std::string& block, Style style) {
    std::size_t at = 0;
    std::string text = block;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Using <= lets the last line through, and an empty block still gives one empty line. For
    // "a\n\nb" the values of at are 0, 2 and 3, giving "a", "" and "b", and then 5 ends the loop.
    while (at <= text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      Style st = style;
      // Only the message text is examined; kludge and SEEN-BY blocks keep the style they came
      // with. A '>' among the first six bytes makes a quote, so " AB> text" counts, with its '>'
      // at index 3. The style is chosen before wrapping, so continuation lines share it.
      if (style == Style::kNormal) {
        const std::size_t gt = line.find('>');
        if (gt != std::string::npos && gt < 6) {
          st = Style::kQuote;
        } else if (line.rfind(" * Origin: ", 0) == 0 ||
                   line.rfind("--- ", 0) == 0 || line == "---") {
          st = Style::kOrigin;
        }
      }
      for (const std::string& part : Wrap(line, w))
        lines.emplace_back(part, st);
      at = end + 1;
    }
  };
  if (showKludges_)
    for (const std::string& k : s.kludges) addBlock("@" + k, Style::kDim);
  addBlock(s.text, Style::kNormal);
  if (showKludges_ && !s.seenBy.empty()) addBlock(s.seenBy, Style::kDim);
  return lines;
}

// Next or previous message: by number, or in thread order.
void App::step(int delta, bool thread) {
  std::uint32_t n = shown_.number;
  if (thread) {
    // Stepping by thread switches the message list to thread order too, and it stays that way
    // after the message is closed.
    if (!threaded_) {
      threaded_ = true;
      rebuildOrder();
    }
    // sel_ is an index into order_, which may just have been rebuilt, so it is set again from the
    // message number.
    selectNumber(n);
    // The refresh can change order_ and sel_, so the end is tested again below before anything is
    // indexed.
    if (delta > 0 && sel_ + 1 >= order_.size()) refreshArea(false);
    if (delta > 0 && sel_ + 1 < order_.size()) {
      view(rows_[order_[sel_ + 1].index].item.number, false);
    } else if (delta < 0 && sel_ > 0) {
      view(rows_[order_[sel_ - 1].index].item.number, false);
    } else {
      status(delta > 0 ? "no next message in thread order"
                       : "no previous message in thread order");
    }
    return;
  }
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
  // One line less than the body height, so a page down keeps one line of the previous page in
  // view.
  const std::size_t page =
      static_cast<std::size_t>(std::max(1, term_.rows() - 8));
  if (k == 'q' || k == 'Q' || k == 27 || k == kBackspace || k == 127) {
    // Opened from the results of a search: back to them.
    screen_ = fromResults_ ? Screen::kResults : Screen::kMessages;
    // view and step leave this flag alone, so after stepping on to other messages from a hit, this
    // key still returns to the results.
    fromResults_ = false;
  } else if (fromResults_ && (k == 'n' || k == 'N')) {
    // Tested before the plain n further down: while the results are behind this message, n means
    // the next hit, and the right arrow or '.' goes to the next message.
    stepHit(k == 'n' ? 1 : -1);
  } else if (k == kDown || k == 'j') {
    // No upper limit is applied here; drawMessage knows the line count and cuts the value back.
    ++scroll_;
  } else if ((k == kUp || k == 'k') && scroll_ > 0) {
    --scroll_;
  } else if (k == kPageDown || k == ' ') {
    scroll_ += page;
  } else if (k == kPageUp) {
    scroll_ = scroll_ > page ? scroll_ - page : 0;
  } else if (k == kHome) {
    scroll_ = 0;
  } else if (k == kEnd) {
    scroll_ = static_cast<std::size_t>(-1);  // the drawing stops at the end
  } else if (k == 'l') {
    setLastread(shown_.number);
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
  } else if (k == 'g') {
    goToNumber();
  } else if (k == '/') {
    searchPrompt();
  } else if (k == 'z') {
    catchUp();
  } else if (!commonKey(k)) {
    if (k == '?') help();
  }
}

}  // namespace tui
