// The search commands of ftnmsg: search, index and the unread personal
// counts of areas, over the index (search/index.h), which gets the areas
// and the charsets from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "search/index.h"

namespace cli {

struct SearchOptions {
  std::vector<std::string> query;  // the words, joined by blanks
  std::size_t limit = 0;           // 0: every match
  bool json = false;
  bool count = false;  // the number of matches alone
  bool read = false;   // the messages themselves
};
void CmdSearch(Session& session, Output& out, const SearchOptions& options);

// Brings the index up to date (rebuild: from scratch), with a progress bar
// on a terminal.
void CmdIndex(Session& session, Output& out, bool rebuild);

// Counts of unread personal mail per area for cli::CmdAreas, from the
// index brought up to date once.
PersonalCounter PersonalCounts(Session& session);

// What the index needs of the session: its areas and list, the user's
// names, and the charsets as read shows them. Lives as long as session.
search::Host SearchHost(Session& session);

}  // namespace cli
