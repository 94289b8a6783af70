/*
 * Reads the thread data of an area's messages and arranges it as a forest in display order.
 * ReadThreadItems collects identifiers, stored links and subjects; BuildThreads indexes them,
 * picks at most one parent per item and walks the trees into rows. Items are handled by index
 * throughout, and that index order decides which message counts as earlier and how answers are
 * sorted.
 */
#include "cli/thread.h"

#include <cstring>
#include <numeric>
#include <unordered_map>

namespace cli {
namespace {

// Line ends are removed only at the back. The result points into the caller's text, which must
// outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Both sides are trimmed, so blanks alone make no difference: " Re: x " compares 1 with 5, " x "
// compares 1 with 1.
bool HasReplyPrefix(std::string_view subject) {
  return StripReplyPrefix(subject).size() != Trim(subject).size();
}

// Roots of the trees built so far, so that a link closing a loop is seen
// at once (union by root, with path halving).
class Roots {
 public:
  explicit Roots(std::size_t n) : up_(n) {
    std::iota(up_.begin(), up_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t i) {
    while (up_[i] != i) {
      // Each step points the node at its grandparent, so later searches are shorter.
      up_[i] = up_[up_[i]];
      i = up_[i];
    }
    return i;
  }
  // child must still be a root, or its old tree would be cut apart. BuildThreads joins each item
  // at most once, as the child, which keeps this true.
  void join(std::size_t child, std::size_t parent) {
    up_[child] = find(parent);
  }

 private:
  std::vector<std::size_t> up_;
};

}  // namespace

const char* ThreadLinkName(ThreadLink link) {
  switch (link) {
    case ThreadLink::kNone:
      return "none";
    case ThreadLink::kKludge:
      return "msgid";
    case ThreadLink::kReplyTo:
      return "replyTo";
    case ThreadLink::kReplies:
      return "replies";
    case ThreadLink::kSubject:
      return "subject";
    case ThreadLink::kGone:
      return "gone";
  }
  return "";
}

// Peels one prefix per round: "Re: Re^2: hello" gives "Re^2: hello", then "hello". "Reply" stays
// whole because no colon follows, and so does "Re[3 x" for want of its bracket. The digits may be
// missing.
std::string_view StripReplyPrefix(std::string_view subject) {
  std::string_view s = Trim(subject);
  for (;;) {
    if (s.size() < 3 || (s[0] != 'R' && s[0] != 'r') ||
        (s[1] != 'E' && s[1] != 'e'))
      return s;
    std::size_t at = 2;
    if (s[at] == '^') {
      ++at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    } else if (s[at] == '[' || s[at] == '(') {
      const char close = s[at] == '[' ? ']' : ')';
      ++at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at >= s.size() || s[at] != close) return s;
      ++at;
    }
    if (at >= s.size() || s[at] != ':') return s;
    s = Trim(s.substr(at + 1));
  }
}

std::vector<ThreadRow> BuildThreads(const std::vector<ThreadItem>& items) {
  const std::size_t n = items.size();
  std::unordered_map<std::string, std::vector<std::size_t>> byMsgid;
  std::unordered_map<std::uint32_t, std::size_t> byUid;
  std::unordered_map<std::string, std::size_t> bySubject;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view id = Trim(items[i].msgid);
    if (!id.empty()) byMsgid[std::string(id)].push_back(i);
    // emplace keeps the first entry, so a repeated UID or subject stands for its earliest item;
    // UID 0 is not indexed.
    if (items[i].uid != 0) byUid.emplace(items[i].uid, i);
    bySubject.emplace(std::string(StripReplyPrefix(items[i].subject)), i);
  }
  // The parent a stored replies list gives, first list first.
  std::vector<std::size_t> listedBy(n, kNoParent);
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint32_t r : items[i].replies) {
      // UIDs not in the area and a message listing itself are passed over.
      const auto it = byUid.find(r);
      if (it != byUid.end() && it->second != i &&
          listedBy[it->second] == kNoParent)
        listedBy[it->second] = i;
    }

  std::vector<std::size_t> parent(n, kNoParent);
  std::vector<ThreadLink> link(n, ThreadLink::kNone);
  Roots roots(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ThreadItem& item = items[i];
    const std::string_view reply = Trim(item.reply);
    // Candidates in the order they are trusted; the first that names a
    // message in the area without closing a loop wins.
    std::vector<std::pair<std::size_t, ThreadLink>> candidates;
    // A MSGID that several messages carry (a writer that repeats its
    // serial numbers) names none of them for sure: the stored links
    // decide first, then the last such message before this one.
    std::size_t ambiguous = kNoParent;
    if (!reply.empty()) {
      const auto it = byMsgid.find(std::string(reply));
      if (it != byMsgid.end() && it->second.size() == 1) {
        candidates.emplace_back(it->second.front(), ThreadLink::kKludge);
      } else if (it != byMsgid.end()) {
        // Indexes were added in ascending order, so the last match is the nearest earlier one:
        // with copies at 2, 5 and 9, item 7 gets 5.
        for (std::size_t m : it->second)
          if (m < i) ambiguous = m;
      }
    }
    if (item.replyTo != 0) {
      const auto it = byUid.find(item.replyTo);
      if (it != byUid.end())
        candidates.emplace_back(it->second, ThreadLink::kReplyTo);
    }
    if (listedBy[i] != kNoParent)
      candidates.emplace_back(listedBy[i], ThreadLink::kReplies);
    if (ambiguous != kNoParent)
      candidates.emplace_back(ambiguous, ThreadLink::kKludge);
    // The subject is a guess, used only when neither the message nor a stored list names a parent;
    // a reply to an absent message is not attached elsewhere.
    const bool namesParent = !reply.empty() || item.replyTo != 0;
    if (!namesParent && listedBy[i] == kNoParent &&
        HasReplyPrefix(item.subject)) {
      const auto it =
          bySubject.find(std::string(StripReplyPrefix(item.subject)));
      if (it != bySubject.end() && it->second < i)
        candidates.emplace_back(it->second, ThreadLink::kSubject);
    }
    for (const auto& [p, how] : candidates) {
      // Item i is still a root here, so finding i above p means p already descends from it. If 0
      // and 1 answer each other, 0 goes under 1, and then 1 is refused 0 and heads the thread.
      if (p == i || roots.find(p) == i) continue;
      parent[i] = p;
      link[i] = how;
      roots.join(i, p);
      break;
    }
    // Also covers a named parent that was refused because it would close a loop.
    if (parent[i] == kNoParent && namesParent) link[i] = ThreadLink::kGone;
  }

  // Filled in index order, which leaves the answers to each message in that order too.
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 0; i < n; ++i)
    if (parent[i] != kNoParent) children[parent[i]].push_back(i);
  std::vector<ThreadRow> rows;
  rows.reserve(n);
  // Depth first without recursion: a chain of answers may be long.
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next child
  for (std::size_t root = 0; root < n; ++root) {
    if (parent[root] != kNoParent) continue;
    rows.push_back({root, 0, kNoParent, link[root]});
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      // These references point into the stack, and emplace_back may move its storage, so node and
      // next must not be used after the push below.
      auto& [node, next] = stack.back();
      if (next == children[node].size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t child = children[node][next++];
      // The stack holds the path from the root to node, so its size is the child's depth: 1
      // directly under a root.
      rows.push_back(
          {child, static_cast<int>(stack.size()), node, link[child]});
      stack.emplace_back(child, 0);
    }
  }
  return rows;
}

std::string KludgeValue(std::string_view ctrl, std::string_view name) {
  std::size_t at = 0;
  while ((at = ctrl.find('\x01', at)) != std::string_view::npos) {
    ++at;
    // The colon must follow at once, so "REPLY" does not match a line "REPLYTO:". The second
    // substr runs only after the name matched, which keeps its start within ctrl.
    if (ctrl.substr(at, name.size()) != name ||
        ctrl.substr(at + name.size(), 1) != ":") {
      continue;
    }
    const std::size_t start = at + name.size() + 1;
    const std::size_t end = ctrl.find_first_of("\x01\r\n", start);
    return std::string(Trim(ctrl.substr(start, end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : end - start)));
  }
  return "";
}

std::vector<ThreadItem> ReadThreadItems(Session& session,
                                        const std::string& tag) {
  AreaEntry& entry = session.entry(tag);
  const std::uint32_t count = entry.msgCount;
  std::vector<ThreadItem> items;
  items.reserve(count);
  for (std::uint32_t n = 1; n <= count; ++n) {
    ThreadItem item;
    item.number = n;
    item.uid = MSG_MsgnToUid(session.list(), entry.tag, n);
    // Made anew each round so that its buffers are freed before the next read; what the item keeps
    // is copied out.
    Message msg;
    if (MSG_ReadNum(&msg.m, &msg.h, session.list(), entry.tag, n) == MSG_OK) {
      // The readers leave the kludge fields to the caller: the control
      // lines hold them.
      const std::string_view ctrl =
          msg.m.ctrl != nullptr ? std::string_view(msg.m.ctrl) : "";
      item.msgid = KludgeValue(ctrl, "MSGID");
      item.reply = KludgeValue(ctrl, "REPLY");
      item.replyTo = msg.h.replyTo;
      for (int i = 0; i < 10; ++i) {
        const std::uint32_t r = msg.h.replies[i];
        // The first zero ends the list, even if later slots are filled.
        if (r == 0) break;
        item.replies.push_back(r);
      }
      // strnlen stops at the field's size, so a name that fills it without a closing zero is not
      // read past its end.
      item.from.assign(msg.h.from, strnlen(msg.h.from, sizeof msg.h.from));
      item.subject.assign(msg.h.subject,
                          strnlen(msg.h.subject, sizeof msg.h.subject));
    }
    // Added even when the read failed, so item i always has number i + 1.
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace cli
