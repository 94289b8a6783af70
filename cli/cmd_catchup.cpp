// catchup and personal mail: an area marked read up to its end, and
// whether a name is the user's.
#include <cctype>

#include "cli/commands.h"

namespace cli {
namespace {

// Lower case for ASCII and Cyrillic (the names FTN mail carries), the
// other characters as they are; runs of anything but letters and digits
// become one blank.
std::string NameKey(std::string_view utf8) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 && !std::isalnum(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    if (c < 0x80) {
      out += static_cast<char>(std::tolower(c));
    } else if ((c == 0xD0) && i + 1 < utf8.size()) {
      // U+0400..U+043F: capitals at D0 80..D0 AF.
      const unsigned char d = static_cast<unsigned char>(utf8[++i]);
      if (d >= 0x90 && d <= 0x9F) {
        out += '\xD0';
        out += static_cast<char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {
        out += '\xD1';
        out += static_cast<char>(d - 0x20);
      } else if (d >= 0x80 && d <= 0x8F) {
        out += '\xD1';
        out += static_cast<char>(d + 0x10);
      } else {
        out += '\xD0';
        out += static_cast<char>(d);
      }
    } else {
      out += static_cast<char>(c);
    }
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
