// Threads of an area: which message answers which, from the MSGID and
// REPLY kludges, else from the stored reply links, else from the subject
// ("Re: " prefixes stripped), and the area in thread order (a parent
// before its answers, answers by number). Used by `ftnmsg thread` and the
// full-screen reader. Building is pure; reading needs an open area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/session.h"

namespace cli {

// What a message says about its place in a thread.
struct ThreadItem {
  std::uint32_t number = 0;  // position in the area
  std::uint32_t uid = 0;
  std::string msgid, reply;   // kludge values as stored; empty when absent
  std::uint32_t replyTo = 0;  // stored link: the UID answered, 0 for none
  std::vector<std::uint32_t> replies;  // stored links: UIDs of answers
  std::string from, subject;           // stored bytes
};

// How a message's parent was found.
enum class ThreadLink {
  kNone,     // heads a thread: it names no parent
  kKludge,   // its REPLY kludge is another message's MSGID
  kReplyTo,  // its stored replyTo link
  kReplies,  // another message's stored replies list names it
  kSubject,  // "Re: " and the subject of an earlier message
  kGone,     // heads a thread: the parent it names is not in the area
};
const char* ThreadLinkName(ThreadLink link);

inline constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

struct ThreadRow {
  std::size_t index = 0;  // into the items
  int depth = 0;
  std::size_t parent = kNoParent;  // index of the parent, or kNoParent
  ThreadLink link = ThreadLink::kNone;
};

// Every item once, in thread order. Links that would make a loop (a
// damaged or hand-edited base) are dropped, so the result is a forest.
std::vector<ThreadRow> BuildThreads(const std::vector<ThreadItem>& items);

// subject without leading "Re:", "RE:", "Re^2:", "Re[3]:" and blanks.
std::string_view StripReplyPrefix(std::string_view subject);

// The value of the first control line "name: value" in ctrl (lines
// start with ^A), blanks trimmed; empty when there is none.
std::string KludgeValue(std::string_view ctrl, std::string_view name);

// Reads what threading needs from every message of the open area tag;
// a message that cannot be read is threaded by what is known (its number).
std::vector<ThreadItem> ReadThreadItems(Session& session,
                                        const std::string& tag);

// ftnmsg thread TAG: the area's threads as an indented tree, or --json
// rows with depth, parent number and how the parent was found.
void CmdThread(Session& session, Output& out, const std::string& tag,
               bool json);

}  // namespace cli
