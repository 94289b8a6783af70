// The message list of one area, by number or by thread, kept up to date
// with new mail while it is open.
#include <algorithm>
#include <cstring>
#include <string>

#include "tui/app.h"

namespace tui {
namespace {

template <std::size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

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

std::string ShortDate(const Stamp& stamp, const std::string& dateText) {
  const unsigned date = stamp.date;
  const unsigned day = date & 31, month = (date >> 5) & 15;
  if (day == 0 || month == 0 || month > 12) return dateText.substr(0, 9);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", 1980 + (date >> 9),
                month, day);
  return buffer;
}

}  // namespace

using cli::Failure;

void App::enterArea(const std::string& tag) {
  session_.open(tag, false);
  tag_ = session_.area(tag).tag;
  AreaEntry& e = session_.entry(tag_);
  lastread_ = e.currentMsg;
  unsavedSaid_ = false;
  rows_.clear();
  loadRows(1);
  rebuildOrder();
  screen_ = Screen::kMessages;
  // Start on the first unread message, else on the last read one.
  const std::uint32_t count = static_cast<std::uint32_t>(rows_.size());
  selectNumber(lastread_ < count ? lastread_ + 1 : lastread_);
  lastRefresh_ = Clock::now();
  status(std::to_string(count) + (count == 1 ? " message" : " messages"));
  // A base the user may read but not write (a tosser's): reading works,
  // and the user knows from the start that the marks will not stay.
  const std::string why = cli::Session::Reason(session_.area(tag_), true);
  if (!why.empty()) {
    unsavedSaid_ = true;
    status("the read marks and the lastread position of " + tag_ +
               " cannot be saved (" + why + ")",
           true);
  }
}

void App::leaveArea() {
  if (tag_.empty()) return;
  AreaEntry& e = session_.entry(tag_);
  const std::uint32_t count = e.msgCount;
  e.currentMsg = std::min(lastread_, count);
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
  lastRefresh_ = Clock::now();
  AreaEntry& e = session_.entry(tag_);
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
    rows_.clear();
    order_.clear();
    sel_ = top_ = 0;
    screen_ = Screen::kAreas;
    loadAreas();
    throw;
  }
  const std::uint32_t count = e.msgCount;
  const std::uint32_t had = static_cast<std::uint32_t>(rows_.size());
  const auto uidAt = [&](std::uint32_t n) {
    return MSG_MsgnToUid(session_.list(), e.tag, n);
  };
  const bool samePrefix =
      had == 0 || (had <= count && uidAt(1) == rows_.front().item.uid &&
                   uidAt(had) == rows_.back().item.uid);
  if (!force && samePrefix && count == had) return;
  loadRows(!force && samePrefix ? had + 1 : 1);
  rebuildOrder();
  if (byPosition) {
    selectNumber(std::min(selNumber, count));
    return;
  }
  if (lastUid != 0)
    lastread_ = MSG_UidToMsgn(session_.list(), e.tag, lastUid, 0);
  lastread_ = std::min(lastread_, count);
  selectNumber(selUid != 0 ? MSG_UidToMsgn(session_.list(), e.tag, selUid, 0)
                           : 1);
}

void App::rebuildOrder() {
  order_.clear();
  tree_.clear();
  if (threaded_) {
    std::vector<cli::ThreadItem> items;
    items.reserve(rows_.size());
    for (MessageRow& r : rows_) {
      loadRow(r);
      items.push_back(r.item);
    }
    order_ = cli::BuildThreads(items);
    // From the end: an answer is the last of its parent's when no later
    // row at its depth comes before the parent's thread ends.
    std::vector<bool> last(order_.size());
    std::vector<bool> later;
    for (std::size_t i = order_.size(); i-- > 0;) {
      const std::size_t d = static_cast<std::size_t>(order_[i].depth);
      if (later.size() <= d) later.resize(d + 1, false);
      last[i] = !later[d];
      later[d] = true;
      later.resize(d + 1);
    }
    std::vector<bool> open;  // per level: answers still to come
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const std::size_t d = static_cast<std::size_t>(order_[i].depth);
      std::string levels;
      for (std::size_t l = 1; l < d; ++l)
        levels += l < open.size() && open[l] ? '|' : ' ';
      if (d > 0) levels += last[i] ? '`' : '+';
      if (open.size() <= d) open.resize(d + 1, false);
      open[d] = !last[i];
      tree_.push_back(std::move(levels));
    }
  } else {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      order_.push_back({i, 0, cli::kNoParent, cli::ThreadLink::kNone});
  }
  if (sel_ >= order_.size()) sel_ = order_.empty() ? 0 : order_.size() - 1;
}

std::uint32_t App::selectedNumber() const {
  return order_.empty() ? 0 : rows_[order_[sel_].index].item.number;
}

void App::selectNumber(std::uint32_t n) {
  for (std::size_t i = 0; i < order_.size(); ++i)
    if (rows_[order_[i].index].item.number == n) {
      sel_ = i;
      return;
    }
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
  const int subjectWidth = std::max(8, w - (3 + numberWidth + 1 + fromWidth +
                                            1 + toWidth + 1 + 1 + dateWidth));
  const auto rowText = [&](const std::string& marks, const std::string& number,
                           const std::string& from, const std::string& to,
                           const std::string& subject,
                           const std::string& date) {
    const auto pad = [](const std::string& s, int width) {
      const int c = Columns(s);
      if (c >= width) {
        // Cut by columns through Wrap's first line.
        const std::string cut = Wrap(s, width).front();
        return cut + std::string(static_cast<std::size_t>(
                                     std::max(0, width - Columns(cut))),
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
      term_.put(2 + y, 0, i == 0 && y == 0 ? "  (no messages)" : "", w);
      continue;
    }
    const cli::ThreadRow& t = order_[i];
    MessageRow& r = rows_[t.index];
    loadRow(r);
    // Unread: after the lastread position, as the areas count it.
    const bool unreadRow = r.item.number > lastread_;
    std::string subject = r.subject;
    if (t.depth > 0 && i < tree_.size()) {
      // Two columns a level, drawn with lines; a deep thread shows its
      // last levels after a mark, so the subject keeps most of its column.
      const std::string& levels = tree_[i];
      const std::size_t most =
          static_cast<std::size_t>(std::max(1, subjectWidth / 3 / 2));
      const bool cut = levels.size() > most;
      std::string lines = cut ? "\u2026 " : "";
      for (std::size_t l = cut ? levels.size() - most + 1 : 0;
           l < levels.size(); ++l) {
        switch (levels[l]) {
          case '|':
            lines += "\u2502 ";
            break;
          case '+':
            lines += "\u251c\u2500";
            break;
          case '`':
            lines += "\u2514\u2500";
            break;
          default:
            lines += "  ";
        }
      }
      subject = lines + subject;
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
  const std::size_t page =
      static_cast<std::size_t>(std::max(1, term_.rows() - 4));
  if (k == 'q' || k == 'Q' || k == 27 || k == kLeft || k == kBackspace ||
      k == 127) {
    leaveArea();
    loadAreas();
  } else if (k == kDown || k == 'j') {
    if (sel_ + 1 < n) {
      ++sel_;
    } else {
      refreshArea(false);  // at the end: look for new mail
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
  } else if (k == 'l' && n > 0) {
    setLastread(selectedNumber());
  } else if (k == 'g') {
    goToNumber();
  } else if (k == '/') {
    searchPrompt();
  } else if (k == 'z') {
    catchUp();
  } else if (k == 't' || k == 'T') {
    const std::uint32_t number = selectedNumber();
    threaded_ = !threaded_;
    rebuildOrder();
    selectNumber(number);
  } else if (!commonKey(k)) {
    if (k == '?') help();
  }
}

}  // namespace tui
