// kill, copy, move and renumber.
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "cli/commands.h"

namespace cli {
namespace {

// Progress of a renumbering, fed by the library's window messages. The
// library posts from the calling thread and never waits, so drawing here
// is drawing as the run goes.
struct Progress {
  Output* out = nullptr;
  std::string tag;
  bool bar = false;  // a terminal: a bar redrawn in place on stderr
  std::uint32_t phase = 0;
  // -1 means that no step of the current phase was drawn; CmdRenumber also reads it to see whether
  // a bar line is still open.
  int lastPercent = -1;
};

const char* PhaseName(std::uint32_t phase) {
  return phase == 0 ? "reply links" : "message files";
}

// Handles two messages: a phase message carries the phase in param1, and a step message carries
// the steps done in param1 and the total in param2. Others are ignored. Without a terminal only
// the phases are told, one line each.
void MSG_CALL PostProgress(void* context, std::uint32_t message,
                           std::uint32_t param1, std::uint32_t param2) {
  // The context is the Progress that CmdRenumber put into its MsgWindow, which lives until the
  // library call returns.
  Progress& p = *static_cast<Progress*>(context);
  if (message == WM_RENUMBER_PHASE) {
    p.phase = param1;
    // Forgets the last phase's percentage, so the new phase draws its first step even at the same
    // value.
    p.lastPercent = -1;
    if (p.bar) {
      // Ends the finished phase's bar line, leaving it on screen; phase 0 has no bar before it.
      if (param1 != 0) std::fputc('\n', stderr);
    } else {
      p.out->line("renumbering " + p.tag + ": " + PhaseName(param1));
    }
    return;
  }
  if (message != WM_RENUMBER_STEP || !p.bar || param2 == 0) return;
  // The 64-bit factor keeps the product from overflowing 32 bits: 50,000,000 steps times 100 is
  // already 5,000,000,000.
  const int percent = static_cast<int>(100ull * param1 / param2);
  // Of 1000 steps, 10 to 19 all stand at 1%, so only the first of them draws. The final step is
  // drawn even if its percentage repeats, so the count ends at the full total.
  if (percent == p.lastPercent && param1 != param2) return;
  p.lastPercent = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  // 13 columns fit "message files", the longer phase name, so the bars of both phases line up.
  std::fprintf(
      stderr, "\r%-13s [%s%s] %3d%% %u/%u", PhaseName(p.phase),
      std::string(static_cast<std::size_t>(filled), '#').c_str(),
      std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(),
      percent, param1, param2);
  std::fflush(stderr);
}

// The file that stands for a base: the *.MSG directory, or the Squish
// data or JAM header file under either case of its extension.
std::filesystem::path BaseFile(const AreaConfig& area) {
  if (area.storageType == MSG_STORAGE_MSG) return area.path;
  const std::string ext = area.storageType == MSG_STORAGE_JAM ? ".jhr" : ".sqd";
  std::string upper = ext;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  std::error_code ec;
  // The upper case name is taken only when it exists and the lower case one does not. If neither
  // exists the lower case name is returned, so callers get a path for a missing base too. The
  // error code overloads keep a failed lookup from throwing.
  if (!std::filesystem::exists(area.path + ext, ec) &&
      std::filesystem::exists(area.path + upper, ec))
    return area.path + upper;
  return area.path + ext;
}

// Whether two configured areas are one base: the same tag, or two paths
// to one directory or file (links, "..", a second spelling).
bool SameBase(const AreaConfig& a, const AreaConfig& b) {
  if (a.tag == b.tag) return true;
  // Two storage types are never one base, even under the same path: a JAM header and a Squish data
  // file are different files.
  if (a.storageType != b.storageType) return false;
  std::error_code ec;
  const std::filesystem::path pa = BaseFile(a), pb = BaseFile(b);
  // Compares the files on disk, links followed, which needs them to exist. On an error the
  // cleaned-up paths are compared instead, so "/m/x/../net" and "/m/net" can still match before
  // the base is created.
  if (std::filesystem::equivalent(pa, pb, ec) && !ec) return true;
  return std::filesystem::weakly_canonical(pa, ec) ==
         std::filesystem::weakly_canonical(pb, ec);
}

}  // namespace

void CmdKill(Session& session, Output& out, const std::string& tag,
             const std::string& number) {
  const AreaConfig& area = session.area(tag);
  session.open(area.tag, false);
  AreaEntry& entry = session.entry(area.tag);
  // Settled only after the open, because the number is checked against the area's current message
  // count.
  const std::uint32_t n = MessageNumber(number, area.tag, entry.msgCount);
  Message msg;
  const std::int32_t rc =
      MSG_KillMessage(&msg.m, &msg.h, session.list(), entry.tag, n);
  // 7: the area is empty now; 11: killed, only the next one unreadable.
  if (rc != MSG_OK && rc != MSG_E_EMPTY && rc != MSG_E_READ)
    CheckWrite(rc,
               "cannot kill message " + std::to_string(n) + " of " + area.tag,
               area);
  // Read after the kill, so the message killed is no longer counted, and before the close, while
  // the entry is still in use.
  const std::uint32_t left = entry.msgCount;
  session.close(area.tag, false);
  out.line("Killed message #" + std::to_string(n) + " of " + area.tag + " (" +
           std::to_string(left) + (left == 1 ? " message" : " messages") +
           " left)");
}

// Reads the message from the source, then copies or moves it into the target and returns its
// number there. All checks on the two areas come before either is opened.
std::uint32_t CmdCopy(Session& session, Output& out, const std::string& tag,
                      const std::string& number, const std::string& into,
                      bool move) {
  const AreaConfig& source = session.area(tag);
  if (into.empty())
    throw Failure("name the area to " + std::string(move ? "move" : "copy") +
                  " into (--into)");
  const AreaConfig& target = session.area(into);
  // Refused before anything is opened or written. The text tells a repeated tag from two tags that
  // lead to one base, and names the file in the second case.
  if (SameBase(source, target))
    throw Failure(
        std::string(move ? "moving" : "copying") + " a message of " +
        source.tag + " into " + target.tag +
        (target.tag == source.tag
             ? " itself"
             : ", which is the same base (" + BaseFile(source).string() + ")") +
        " changes nothing; nothing " + (move ? "moved" : "copied"));
  session.open(source.tag, false);
  AreaEntry& entry = session.entry(source.tag);
  const std::uint32_t n = MessageNumber(number, source.tag, entry.msgCount);
  if (target.tag != source.tag) session.open(target.tag, true);
  Message msg;
  // The whole message is read first, because the attribute change below is made on this copy in
  // memory, which is then what gets written to the target.
  Check(MSG_ReadNum(&msg.m, &msg.h, session.list(), entry.tag, n),
        "cannot read message " + std::to_string(n) + " of " + source.tag);
  // What arrives in netmail as a copy is kept, never sent: only mail the
  // user composes goes out.
  if (target.kind == AreaKind::kNetmail) msg.h.attr |= MSG_ATTR_SENT;
  AreaEntry& dest = session.entry(target.tag);
  // The wait stands right before the write rather than at the start, so little time passes between
  // the two.
  session.waitForTosser(target.tag);
  if (move) {
    const std::int32_t rc =
        MSG_MoveMessage(&msg.m, &msg.h, session.list(), entry.tag, dest.tag, n);
    // Here the copy was stored but the original could not be removed. It gets its own text because
    // simply repeating the move would add a second copy.
    if (rc == MSG_E_KILL)
      throw Failure("copied message " + std::to_string(n) + " of " +
                    source.tag + " to " + target.tag + ", but " +
                    ResultText(rc) + ": it is in both areas now");
    // A read error is let through as a finished move, as CmdKill does after its kill.
    if (rc != MSG_E_READ)
      CheckWrite(rc,
                 "cannot move message " + std::to_string(n) + " of " +
                     source.tag + " to " + target.tag,
                 target);
  } else {
    CheckWrite(MSG_CopyMessage(&msg.m, &msg.h, session.list(), dest.tag),
               "cannot copy message " + std::to_string(n) + " of " +
                   source.tag + " to " + target.tag,
               target);
  }
  // The new message is the last one in the target, so the count after the write is its number:
  // with 41 messages before, it is #42.
  const std::uint32_t number2 = dest.msgCount;
  if (target.tag != source.tag) session.close(target.tag, false);
  session.close(source.tag, false);
  out.line(std::string(move ? "Moved" : "Copied") + " message #" +
           std::to_string(n) + " of " + source.tag + " to " + target.tag +
           " as #" + std::to_string(number2));
  return number2;
}

void CmdRenumber(Session& session, Output& out, const std::string& tag) {
  const AreaConfig& area = session.area(tag);
  if (area.storageType != MSG_STORAGE_MSG)
    throw Failure("area " + area.tag +
                  " is not a *.MSG area; only *.MSG areas are renumbered");
  session.open(area.tag, false);
  AreaEntry& entry = session.entry(area.tag);
  Progress progress;
  progress.out = &out;
  progress.tag = area.tag;
  progress.bar = ::isatty(2) == 1;
  const MsgWindow window{&PostProgress, &progress};
  session.waitForTosser(area.tag);
  const std::int32_t rc =
      MSG_RenumberArea(session.list(), entry.tag, &window, session.user());
  // A drawn bar leaves the cursor on its line; this ends it before a result or an error is
  // printed.
  if (progress.bar && progress.lastPercent >= 0) std::fputc('\n', stderr);
  // Tested ahead of the general check, since this stop can be picked up again by another run and
  // the user should be told so.
  if (rc == MSG_E_WRITE)
    throw Failure("renumbering " + area.tag +
                  " stopped: a file or header could not be written; every "
                  "message is kept, "
                  "run it again to finish");
  Check(rc, "cannot renumber " + area.tag);
  const std::uint32_t count = entry.msgCount;
  // In a *.MSG area these are the file numbers of the first and last message. They are asked for
  // while the area is still open, and are not used when the count is 0.
  const std::uint32_t first = MSG_MsgnToUid(session.list(), entry.tag, 1);
  const std::uint32_t last = MSG_MsgnToUid(session.list(), entry.tag, count);
  session.close(area.tag, false);
  if (count == 0) {
    out.line("Renumbered " + area.tag + ": no messages");
  } else {
    // With 12 messages, first 1 and last 12, the line ends in "12 messages, files 1 to 12"; a
    // single message names just its one file.
    out.line("Renumbered " + area.tag + ": " + std::to_string(count) +
             (count == 1 ? " message, file " : " messages, files ") +
             std::to_string(first) +
             (count == 1 ? "" : " to " + std::to_string(last)));
  }
}

}  // namespace cli
