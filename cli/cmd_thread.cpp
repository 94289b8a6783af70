// thread: an area as a tree of answers, one row per message.
#include "cli/commands.h"
#include "cli/thread.h"

namespace cli {

// The area is closed once its items are read; the tree is built from them alone. Rows refer to
// items by position, so items must stay unchanged while rows are in use.
void CmdThread(Session& session, Output& out, const std::string& tag,
               bool json) {
  const AreaConfig& area = session.area(tag);
  session.open(area.tag, false);
  const std::vector<ThreadItem> items = ReadThreadItems(session, area.tag);
  session.close(area.tag, false);
  const std::vector<ThreadRow> rows = BuildThreads(items);

  // Headers carry no CHRS: a field that is valid UTF-8 is taken as such,
  // anything else is in the configured charset.
  const Charset utf8 = *FindCharset("UTF-8");
  const auto shown = [&](std::string_view bytes) {
    return Printable(
        ToUtf8(bytes, LooksLikeUtf8(bytes) ? utf8 : session.readCharset()));
  };
  if (json) {
    nlohmann::json all = nlohmann::json::array();
    for (const ThreadRow& r : rows) {
      const ThreadItem& item = items[r.index];
      nlohmann::json j;
      j["number"] = item.number;
      j["depth"] = r.depth;
      // r.parent is a position in items, not a message number, and kNoParent must be ruled out
      // before indexing. A row without a parent gets 0.
      j["parent"] = r.parent == kNoParent ? 0u : items[r.parent].number;
      j["link"] = ThreadLinkName(r.link);
      j["from"] = shown(item.from);
      j["subject"] = shown(item.subject);
      all.push_back(std::move(j));
    }
    out.json(all);
    return;
  }
  std::size_t numberWidth = 3;
  // The last item stands for the widest number, which relies on items being in ascending order;
  // 1234 as the last gives a width of 4.
  if (!items.empty())
    numberWidth =
        std::max(numberWidth, std::to_string(items.back().number).size());
  Table table(out, {{"#", numberWidth, true}, {"From", 20}, {"Thread", 0}});
  table.header();
  for (const ThreadRow& r : rows) {
    const ThreadItem& item = items[r.index];
    std::string branch;
    // A root has no branch mark; depth 1 gets the mark alone and depth 3 gets four blanks before
    // it.
    if (r.depth > 0)
      branch =
          std::string(static_cast<std::size_t>(r.depth - 1) * 2, ' ') + "`- ";
    std::string subject = shown(item.subject);
    if (r.link == ThreadLink::kGone)
      subject += "  (answers a message not here)";
    table.row(
        {std::to_string(item.number), shown(item.from), branch + subject});
  }
}

}  // namespace cli
