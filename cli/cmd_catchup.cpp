// catchup and personal mail: an area marked read up to its end, and
// whether a name is the user's.
#include <cctype>

#include "cli/commands.h"

namespace cli {
namespace {

// Case folded, runs of anything but letters and digits one blank.
std::string NameKey(std::string_view utf8) {
  const std::string folded = FoldCase(utf8);
  std::string out;
  bool gap = false;
  for (char ch : folded) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80 && !std::isalnum(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += ch;
  }
  return out;
}

}  // namespace

bool IsPersonal(const Config& config, std::string_view name) {
  const std::string key = NameKey(name);
  if (key.empty()) return false;
  if (key == NameKey(config.sysop)) return true;
  for (const std::string& alias : config.aliases)
    if (key == NameKey(alias)) return true;
  return false;
}

void CmdCatchup(Session& session, Output& out,
                const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) session.area(tag);  // all known first
  for (const std::string& tag : tags) {
    const AreaConfig& area = session.area(tag);
    session.open(area.tag, false);
    AreaEntry& entry = session.entry(area.tag);
    const std::uint32_t count = entry.msgCount;
    const std::uint32_t before = entry.currentMsg;
    if (before < count) entry.currentMsg = count;
    session.close(area.tag, before < count);
    out.line(area.tag + ": " +
             (before >= count
                  ? std::string("nothing unread")
                  : std::to_string(count - before) +
                        (count - before == 1 ? " message" : " messages") +
                        " marked read, up to #" + std::to_string(count)));
  }
}

}  // namespace cli
