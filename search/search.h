// The search commands of ftnmsg: search, index and the unread personal
// counts of areas, over the index (search/index.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace search {

struct SearchOptions {
  std::vector<std::string> query;  // the words, joined by blanks
  std::size_t limit = 0;           // 0: every match
  bool json = false;
  bool count = false;  // the number of matches alone
  bool read = false;   // the messages themselves
};
void CmdSearch(cli::Session& session, cli::Output& out,
               const SearchOptions& options);

// Brings the index up to date (rebuild: from scratch), with a progress bar
// on a terminal.
void CmdIndex(cli::Session& session, cli::Output& out, bool rebuild);

// Counts of unread personal mail per area for cli::CmdAreas, from the
// index brought up to date once.
cli::PersonalCounter PersonalCounts(cli::Session& session);

}  // namespace search
