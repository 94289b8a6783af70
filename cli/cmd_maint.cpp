// check, repair and pack: the maintenance library (ftnmsg_maint.h) run on
// configured areas, with a progress bar on a terminal.
#include <unistd.h>

#include "cli/commands.h"
#include "cli/tosser_lock.h"
#include "ftnmsg_maint.h"

namespace cli {
namespace {

// A bar on stderr, redrawn in place, when stderr is a terminal.
struct Bar {
  std::string label;
  // Off until OptionsFor finds a terminal, which keeps redraw codes out of redirected output.
  bool on = false;
  // No real percentage is -1, so the first call draws even at 0%.
  int lastPercent = -1;
  bool drawn = false;

  void operator()(std::string_view phase, std::uint64_t done,
                  std::uint64_t total) {
    // A total of 0 has no percentage, and the division below would fail on it.
    if (!on || total == 0) return;
    // Multiplying before dividing keeps the fraction: 45 of 60 gives 75, where dividing first
    // would give 0.
    const int percent = static_cast<int>(100ull * done / total);
    // Redraws only when the whole percentage changes, however often the library reports.
    if (percent == lastPercent) return;
    lastPercent = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    // The phase is a string_view without a sure terminator, so its length is passed along; padding
    // it to 8 columns keeps the bar in place.
    std::fprintf(
        stderr, "\r%s %-8.*s [%s%s] %3d%%", label.c_str(),
        static_cast<int>(phase.size()), phase.data(),
        std::string(static_cast<std::size_t>(filled), '#').c_str(),
        std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(),
        percent);
    std::fflush(stderr);
    drawn = true;
  }
  // Wipes the bar's line so that the next output starts on an empty one. Callers run it before
  // they print results; it does nothing when no bar was drawn.
  void end() {
    if (drawn) std::fputs("\r\033[K", stderr);
    drawn = false;
  }
};

// The returned options hold a pointer to the bar, so the bar must outlive the library call they
// are passed to. Each caller declares its bar just before that call.
ftnmsg_maint::Options OptionsFor(const AreaConfig& area, Bar* bar) {
  ftnmsg_maint::Options o;
  bar->label = area.tag;
  bar->on = ::isatty(2) == 1;
  o.progress = [bar](std::string_view phase, std::uint64_t done,
                     std::uint64_t total) { (*bar)(phase, done, total); };
  o.limits.maxMsgs = area.purgeMaxMsgs;
  o.limits.keepDays = area.purgeDays;
  return o;
}

// No tags means all configured areas. The pointers refer to the session's own area records, so
// those must stay in place while the list is used. Tags keep their given order, and one given
// twice is worked on twice.
std::vector<const AreaConfig*> Areas(Session& session,
                                     const std::vector<std::string>& tags) {
  std::vector<const AreaConfig*> areas;
  if (tags.empty()) {
    for (const AreaConfig& a : session.config().areas) areas.push_back(&a);
  } else {
    for (const std::string& t : tags) areas.push_back(&session.area(t));
  }
  return areas;
}

// An area ECHO1 missing at /m/e1 gives "ECHO1: missing: /m/e1: the area's files are not there".
std::string FindingLine(const std::string& tag,
                        const ftnmsg_maint::Finding& f) {
  return tag + ": " + f.code + ": " + f.where + ": " + f.detail;
}

nlohmann::json FindingJson(const ftnmsg_maint::Finding& f) {
  return {{"code", f.code}, {"where", f.where}, {"detail", f.detail}};
}

// Findings and actions come first, then one summary line. Parts with nothing to tell are dropped:
// 90 messages with 10 purged and an unchanged size give "Packed ECHO1: 90 messages, 10 purged".
void Report(Output& out, const AreaConfig& area, const ftnmsg_maint::Result& r,
            const char* verb) {
  for (const auto& f : r.findings) out.line(FindingLine(area.tag, f));
  for (const auto& a : r.actions) out.line(area.tag + ": " + a);
  std::string line = std::string(verb) + " " + area.tag + ": " +
                     std::to_string(r.messages) +
                     (r.messages == 1 ? " message" : " messages");
  if (r.purged != 0) line += ", " + std::to_string(r.purged) + " purged";
  if (r.lost != 0)
    line += ", " + std::to_string(r.lost) + " unreadable kept in " + r.lostPath;
  if (r.bytesBefore != r.bytesAfter)
    line += ", " + std::to_string(r.bytesBefore) + " bytes before, " +
            std::to_string(r.bytesAfter) + " after";
  out.line(line);
}

}  // namespace

// Returns 1 when an area has a finding, otherwise 0. Missing and unreadable areas are turned into
// findings as well, so the result, the text and the JSON all rest on the same list.
int CmdCheck(Session& session, Output& out,
             const std::vector<std::string>& tags, bool json) {
  bool anything = false;
  nlohmann::json all = nlohmann::json::array();
  for (const AreaConfig* area : Areas(session, tags)) {
    ftnmsg_maint::Result r;
    if (!Session::Exists(*area)) {
      r.findings.push_back(
          {"missing", area->path, "the area's files are not there"});
    } else {
      Bar bar;
      r = ftnmsg_maint::Check(area->storageType, area->path,
                              OptionsFor(*area, &bar));
      bar.end();
      // Findings gathered before the check failed are kept, and this one is added so that the area
      // cannot be reported as clean.
      if (!r.ok) r.findings.push_back({"unreadable", area->path, r.error});
    }
    anything = anything || !r.findings.empty();
    if (json) {
      nlohmann::json findings = nlohmann::json::array();
      for (const auto& f : r.findings) findings.push_back(FindingJson(f));
      all.push_back({{"tag", area->tag},
                     {"path", area->path},
                     {"messages", r.messages},
                     {"clean", r.findings.empty()},
                     {"findings", findings}});
      continue;
    }
    for (const auto& f : r.findings) out.line(FindingLine(area->tag, f));
    if (r.findings.empty())
      out.line(area->tag + ": clean, " + std::to_string(r.messages) +
               (r.messages == 1 ? " message" : " messages"));
  }
  if (json) out.json(all);
  return anything ? 1 : 0;
}

void CmdRepair(Session& session, Output& out, const std::string& tag) {
  const AreaConfig& area = session.area(tag);
  if (!Session::Exists(area))
    throw Failure("area " + area.tag + " does not exist at " + area.path);
  // Not while the tosser is at work: a *.MSG area has no lock of its own,
  // and a peer's add may span several locks of a base.
  WaitWhileTosserLocks(session.config().lockFile);
  Bar bar;
  const auto r =
      ftnmsg_maint::Repair(area.storageType, area.path, OptionsFor(area, &bar));
  bar.end();
  if (!r.ok) {
    // The failure below carries only the error text, so the findings are printed before it is
    // thrown.
    for (const auto& f : r.findings) out.line(FindingLine(area.tag, f));
    throw Failure("cannot repair " + area.tag + ": " + r.error);
  }
  Report(out, area, r, "Repaired");
}

// A failed pack does not stop the others: its tag is noted, the loop goes on, and one Failure at
// the end names all that failed.
void CmdPack(Session& session, Output& out,
             const std::vector<std::string>& tags) {
  std::string failed;
  for (const AreaConfig* area : Areas(session, tags)) {
    if (!Session::Exists(*area)) {
      // A missing area is an error only when the user named it; in a run over all areas it is
      // passed over.
      if (!tags.empty())
        throw Failure("area " + area->tag + " does not exist at " + area->path);
      continue;
    }
    // Waits anew before each area, since the tosser may start while an earlier one is being
    // packed.
    WaitWhileTosserLocks(session.config().lockFile);
    Bar bar;
    const auto r = ftnmsg_maint::Pack(area->storageType, area->path,
                                      OptionsFor(*area, &bar));
    bar.end();
    if (!r.ok) {
      // Reports of earlier areas may still be buffered in stdout; flushing puts them ahead of this
      // error when both streams go to one place.
      std::fflush(stdout);
      std::fprintf(stderr, "ftnmsg: cannot pack %s: %s\n", area->tag.c_str(),
                   r.error.c_str());
      failed += (failed.empty() ? "" : ", ") + area->tag;
      continue;
    }
    Report(out, *area, r, "Packed");
  }
  if (!failed.empty()) throw Failure("not packed: " + failed);
}

}  // namespace cli
