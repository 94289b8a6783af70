// areas and limits: every configured area with its counts, and the purge
// limits of a Squish base.
#include "cli/commands.h"

namespace cli {
namespace {

// Lists each configured area with its message counts, and shows or changes the purge limits stored
// in a Squish base. The listing opens an area only when its files exist, copies the counts out of
// its session entry and closes it before going on; a failed open becomes text in that row, so one
// bad area does not end the run. The limits command instead throws on an area that is missing or
// of another base type. It reads the stored limits first and lays the given options over them.
const char* KindName(AreaKind kind) {
  switch (kind) {
    case AreaKind::kNetmail:
      return "netmail";
    case AreaKind::kEcho:
      return "echo";
    case AreaKind::kLocal:
      return "local";
  }
  return "";
}

// Whatever is neither JAM nor Squish is shown as "msg", so a further storage type would need its
// own line here.
const char* BaseName(std::uint16_t storageType) {
  if (storageType == MSG_STORAGE_JAM) return "jam";
  return storageType == MSG_STORAGE_SQUISH ? "squish" : "msg";
}

}  // namespace

void CmdAreas(Session& session, Output& out, bool json,
              const PersonalCounter& personal) {
  const Config& config = session.config();
  // 3 is the width of the heading "Tag"; the loop widens the column to the widest tag.
  std::size_t tagWidth = 3;
  for (const AreaConfig& a : config.areas)
    tagWidth = std::max(tagWidth, DisplayWidth(a.tag));
  Table table(out, {{"Tag", tagWidth, false, Color::kBold},
                    {"Kind", 7},
                    {"Base", 6},
                    {"Msgs", 6, true},
                    {"Current", 7, true},
                    {"Unread", 6, true},
                    {"Personal", 8, true},
                    {"Description", 0}});
  nlohmann::json all = nlohmann::json::array();
  if (!json) table.header();
  for (const AreaConfig& a : config.areas) {
    const bool exists = Session::Exists(a);
    std::uint32_t count = 0, current = 0;
    // Empty means the area was opened and its counts hold; the rest of the loop body turns on
    // this.
    std::string problem;
    if (exists) {
      AreaEntry& entry = session.entry(a.tag);
      const std::int32_t rc =
          MSG_OpenArea(session.list(), entry.tag, session.user());
      if (rc == MSG_OK) {
        count = entry.msgCount;
        current = entry.currentMsg;
        session.close(a.tag, false);
      } else {
        problem = ResultText(rc);
      }
    } else {
      problem = "missing";
    }
    // Both are unsigned, so the comparison comes first: 120 messages with position 100 give 20
    // unread, while position 130 gives 0 instead of wrapping to a huge number.
    const std::uint32_t unread = current < count ? count - current : 0;
    // Stays unset when nothing was counted, which the table shows as "-", apart from a real count
    // of 0.
    std::optional<std::uint32_t> toUser;
    if (problem.empty() && personal) toUser = personal(a);
    if (json) {
      nlohmann::json j;
      j["tag"] = a.tag;
      j["kind"] = KindName(a.kind);
      j["base"] = BaseName(a.storageType);
      j["path"] = a.path;
      j["description"] = a.description;
      j["exists"] = exists;
      // The counts are left out of the JSON when there is a problem, so zeros are not taken for an
      // empty area.
      if (problem.empty()) {
        j["messages"] = count;
        j["current"] = current;
        j["unread"] = unread;
        if (toUser) j["personal"] = *toUser;
      } else {
        j["problem"] = problem;
      }
      all.push_back(j);
      continue;
    }
    if (problem.empty()) {
      table.row(
          {a.tag, KindName(a.kind), BaseName(a.storageType),
           std::to_string(count), std::to_string(current),
           unread == 0 ? "0" : out.paint(std::to_string(unread), Color::kGreen),
           !toUser        ? "-"
           : *toUser == 0 ? "0"
                          : out.paint(std::to_string(*toUser), Color::kYellow),
           a.description});
    } else {
      table.row({a.tag, KindName(a.kind), BaseName(a.storageType), "-", "-",
                 "-", "-", "(" + problem + ") " + a.description});
    }
  }
  if (json) out.json(all);
}

void CmdLimits(Session& session, Output& out, const LimitsOptions& options) {
  const AreaConfig& area = session.area(options.tag);
  if (area.storageType != MSG_STORAGE_SQUISH)
    throw Failure("area " + area.tag +
                  " is not a Squish base; only Squish bases keep limits");
  if (!Session::Exists(area))
    throw Failure("area " + area.tag + " does not exist at " + area.path);
  AreaEntry& entry = session.entry(area.tag);
  SquishParams params{};
  Check(MSG_ReadSquishParams(&params, session.list(), entry.tag),
        "cannot read the limits of " + area.tag + " at " + area.path);
  // Asks whether an option was given, not what it holds, so an explicit 0 is a change too.
  const bool change = options.skipMsgs || options.maxMsgs || options.keepDays;
  if (change) {
    // Limits not named keep the value just read: with 500 messages and 30 days stored, giving only
    // a maximum of 200 writes back 200 and 30.
    if (options.skipMsgs) params.skipMsgs = *options.skipMsgs;
    if (options.maxMsgs) params.maxMsgs = *options.maxMsgs;
    if (options.keepDays) params.keepDays = *options.keepDays;
    Check(MSG_WriteSquishParams(&params, session.list(), entry.tag),
          "cannot write the limits of " + area.tag + " at " + area.path);
  }
  const std::uint32_t skip = params.skipMsgs, max = params.maxMsgs;
  const std::uint16_t days = params.keepDays;
  if (options.json) {
    out.json({{"area", area.tag},
              {"maxMsgs", max},
              {"skipMsgs", skip},
              {"keepDays", days}});
    return;
  }
  // Used for the maximum and the days, where 0 means no limit; the skip count is printed as a
  // plain number.
  const auto zeroIsNone = [](std::uint32_t v) {
    return v == 0 ? std::string("0 (no limit)") : std::to_string(v);
  };
  out.line(out.paint(area.tag, Color::kBold) +
           (change ? "  limits changed" : ""));
  out.line("  max messages:  " + zeroIsNone(max));
  out.line("  skip messages: " + std::to_string(skip));
  out.line("  keep days:     " + zeroIsNone(days));
}

}  // namespace cli
