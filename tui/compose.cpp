// Writing and the operations of both area screens: replies, new messages,
// forwards, changes, kills, moves, copies and renumbering, each a command
// of the command-line front end run on the session, asked for by a prompt.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui/app.h"

namespace tui {
namespace {

// A command's printed lines, caught in memory: the screens show the last
// one on the status line.
class Captured {
 public:
  // open_memstream keeps the addresses of buffer_ and size_ and updates them on flush and close,
  // which is why the object must not be copied.
  Captured() : file_(::open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  ~Captured() {
    // The stream has to be closed before its buffer is freed, as closing may still write to it.
    // The buffer is the caller's to free.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  std::string lastLine() {
    // buffer_ and size_ are only current after a flush.
    std::fflush(file_);
    std::string text(buffer_ != nullptr ? buffer_ : "", size_);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Trailing newlines are gone by now, so "a\nb\n" gives "b". A command that printed nothing
    // gives an empty text.
    const std::size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
  }

 private:
  // These two must stay declared before file_: members are initialised in declaration order, and
  // the defaults would otherwise overwrite what open_memstream stored.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The library posts its progress from this thread and never waits: the
// bar is drawn as the run goes.
struct RenumberProgress {
  Terminal* term;
  std::uint32_t phase = 0;
  // -1 matches no percentage, so the first step of a phase is drawn even at 0%.
  int lastPercent = -1;
};

// context is the RenumberProgress given in the MsgWindow. A phase message carries the phase in
// param1; a step message carries the work done in param1 and the total in param2.
void MSG_CALL DrawProgress(void* context, std::uint32_t message,
                           std::uint32_t param1, std::uint32_t param2) {
  auto& p = *static_cast<RenumberProgress*>(context);
  if (message == WM_RENUMBER_PHASE) {
    p.phase = param1;
    p.lastPercent = -1;
    return;
  }
  // A total of zero is dropped here, before the division below.
  if (message != WM_RENUMBER_STEP || param2 == 0) return;
  // Multiplied in 64 bits, since 100 times a count above some 42 million no longer fits in 32.
  const int percent = static_cast<int>(100ull * param1 / param2);
  // Redraws only when the whole percentage changes, so 10,000 steps cost about a hundred draws and
  // not 10,000.
  if (percent == p.lastPercent) return;
  p.lastPercent = percent;
  const int width = std::max(10, p.term->cols() - 40);
  // At 80 columns the bar is 40 wide, and 37% fills 14 of them. This relies on param1 not
  // exceeding param2; otherwise the count of blanks below would go negative.
  const int filled = percent * width / 100;
  char counts[48];
  std::snprintf(counts, sizeof counts, "] %3d%% %u/%u", percent, param1,
                param2);
  p.term->put(
      p.term->rows() - 1, 0,
      std::string(p.phase == 0 ? "reply links   [" : "message files [") +
          std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(width - filled), ' ') + counts,
      p.term->cols(), Style::kBar);
  p.term->show();
}

}  // namespace

using cli::Failure;

// Returns true for a key that belongs here even when the empty list leaves it without effect, so
// the caller does not try it as something else. Writing a new message and renumbering need no
// selected message.
bool App::commonKey(int k) {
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
  Captured captured;
  cli::Output out(captured.file(), false);
  std::string failure;
  // From here to resume() the editor owns the terminal, so a failure is only remembered and shown
  // afterwards.
  if (editor) term_.suspend();
  try {
    command(out);
  } catch (const cli::KeptFailure& e) {
    // Where the text is comes first: a long reason is cut at the edge.
    failure = "not stored, the text is kept in " + e.where() + ": " + e.what();
    // The reason may itself end with the place of the text. That ending is cut so the place is
    // named once: "disk full; the text is kept in X" becomes "not stored, the text is kept in X:
    // disk full".
    const std::string tail = "; the text is kept in " + e.where();
    if (failure.size() > tail.size() &&
        failure.compare(failure.size() - tail.size(), tail.size(), tail) == 0)
      failure.resize(failure.size() - tail.size());
  } catch (const Failure& e) {
    failure = e.what();
  } catch (const cli::CharsetError& e) {
    failure = e.what();
  }
  // Placed after the handlers so that the screen comes back after success and after each failure
  // caught above.
  if (editor) term_.resume();
  if (!failure.empty()) {
    status(failure, true);
  } else {
    // An empty last line simply leaves the key hints on the bottom row.
    status(captured.lastLine());
  }
}

void App::reply(bool quote, bool elsewhere) {
  // On the message screen the message shown counts, not the list's selection.
  const std::uint32_t n =
      screen_ == Screen::kMessage ? shown_.number : selectedNumber();
  std::string into = tag_;
  if (elsewhere) {
    // Offers the first netmail area other than the open one, or nothing if there is none.
    std::string suggestion;
    for (const cli::AreaConfig& a : session_.config().areas)
      if (a.kind == cli::AreaKind::kNetmail && a.tag != tag_) {
        suggestion = a.tag;
        break;
      }
    const auto answer = term_.prompt("Reply into area: ", suggestion);
    if (!answer || answer->empty()) return;
    // Takes the tag from the configuration in place of the typed text, so that the comparison with
    // tag_ below works on the configured spelling.
    into = session_.area(*answer).tag;
  }
  runCommand(
      [&](cli::Output& out) {
        cli::ReplyOptions o;
        o.tag = tag_;
        o.number = std::to_string(n);
        // Naming the open area itself makes this an ordinary reply.
        o.into = into == tag_ ? "" : into;
        o.quote = quote;
        o.input.edit = true;
        cli::CmdReply(session_, out, o);
      },
      true);
  refreshArea(true);
}

void App::post() {
  const cli::AreaConfig& area = session_.area(tag_);
  // Only netmail asks for an address; other areas propose "All" as the addressee.
  const bool netmail = area.kind == cli::AreaKind::kNetmail;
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
  // The target's kind decides whether an address is asked for, not that of the open area.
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
  // A message from elsewhere is changed only when the user says so: a
  // scanner could take it for new mail.
  MsgHeader h{};
  // If the header cannot be read, foreign stays false: no question is asked and the command runs
  // without force.
  const bool foreign = MSG_ReadHeader(&h, session_.list(),
                                      session_.entry(tag_).tag, n) == MSG_OK &&
                       !cli::WrittenHere(session_, h);
  if (foreign && !term_.confirm("Message #" + std::to_string(n) +
                                " was not written here. Change it anyway?")) {
    status("nothing changed");
    return;
  }
  runCommand(
      [&](cli::Output& out) {
        cli::ChangeOptions o;
        o.tag = tag_;
        o.number = std::to_string(n);
        o.input.edit = true;
        // True only once the user has agreed above.
        o.force = foreign;
        cli::CmdChange(session_, out, o);
      },
      true);
  refreshArea(true, true);
  // Shows the message again, because shown_ still holds the text from before the change. After a
  // failure the error stays and nothing is reloaded.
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
  refreshArea(true, true);
  // lastread_ is a position, and killing a message at or before it moves the later ones down by
  // one: at 10, killing number 4 gives 9, killing number 12 leaves 10. statusError_ tells whether
  // the command failed, in which case nothing moved.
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
  // The resolved tag goes into the question, so the user confirms the area that will really be
  // used.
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
  // Only a move takes a message out of the open area, so only then is the refresh done by
  // position, as after a kill.
  refreshArea(true, move);
  if (move) {
    // The same correction as in kill().
    if (lastread_ >= n && lastread_ > 0 && !statusError_) --lastread_;
    screen_ = Screen::kMessages;
  }
}

void App::renumber() {
  const cli::AreaConfig& area = session_.area(tag_);
  // Checked before the question, so the user is not asked to confirm something that cannot be
  // done.
  if (area.storageType != MSG_STORAGE_MSG) {
    status("area " + tag_ +
               " is not a *.MSG area; only *.MSG areas are renumbered",
           true);
    return;
  }
  if (!term_.confirm("Renumber the files of " + tag_ + "?")) return;
  // Both structures live on the stack, which suffices because the callback runs on this thread
  // during the call.
  RenumberProgress progress{&term_};
  const MsgWindow window{&DrawProgress, &progress};
  AreaEntry& e = session_.entry(tag_);
  const std::int32_t rc =
      MSG_RenumberArea(session_.list(), e.tag, &window, session_.user());
  // Done before the result is reported, so that rows_.size() is the fresh count and the report is
  // the last status set.
  refreshArea(true, true);
  if (rc != MSG_OK) {
    status("cannot renumber " + tag_ + ": " + cli::ResultText(rc), true);
  } else {
    status("Renumbered " + tag_ + ": " + std::to_string(rows_.size()) +
           " messages");
  }
}

}  // namespace tui
