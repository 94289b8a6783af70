#include "msgbase/msg_directory.h"

#include <algorithm>

#include "msgbase/file_names.h"

namespace msgbase {
namespace {

// File systems stamp directories with a coarse clock (a few milliseconds,
// one or two seconds on some); a change that lands in the tick of the
// time we saw leaves that time unchanged. A scan counts as settled only once
// the time it stands for is this far in the past.
constexpr std::int64_t kRacySeconds = 2;

}  // namespace

MsgDirectory::MsgDirectory(platform::FileSystem& fs, platform::Clock& clock,
                           std::string path)
    : fs_(fs), clock_(clock), path_(std::move(path)) {}

bool MsgDirectory::racyAt(std::int64_t mtimeNs) {
  const std::int64_t now = clock_.secondsSince1970();
  const std::int64_t seconds = mtimeNs / 1000000000;
  return seconds + kRacySeconds >= now;
}

platform::Error MsgDirectory::refresh(Need need) {
  platform::FileInfo info;
  if (platform::Error e = fs_.stat(path_, &info); e != platform::Error::kOk)
    return e;
  if (!info.isDirectory) return platform::Error::kNotFound;
  if (valid_ && info.mtimeNs == mtimeNs_ &&
      (need == Need::kUnlessChanged || !racy_))
    return platform::Error::kOk;
  return rescan();
}

platform::Error MsgDirectory::rescan() {
  // The time is taken before the listing: a change while listing moves it
  // on, and the next refresh sees the difference.
  platform::FileInfo info;
  if (platform::Error e = fs_.stat(path_, &info); e != platform::Error::kOk)
    return e;
  std::vector<platform::DirEntry> list;
  if (platform::Error e = fs_.listDirectory(path_, &list);
      e != platform::Error::kOk)
    return e;
  std::vector<Entry> entries;
  entries.reserve(list.size());
  std::vector<std::string> hidden;
  for (auto& e : list) {
    if (e.isHidden && !e.isDirectory) hidden.push_back(e.name);
    std::uint32_t number = 0;
    if (e.isDirectory || !ParseMessageFileName(e.name, &number)) continue;
    entries.push_back(Entry{number, std::move(e.name)});
  }
  // Names that differ only in case are one message: the first by byte value.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) {
                              return a.number == b.number;
                            }),
                entries.end());
  entries_ = std::move(entries);
  hidden_ = std::move(hidden);
  if (!entries_.empty()) {
    const std::string& newest = entries_.back().name;
    extension_ = newest.substr(newest.size() - 4);
  } else {
    extension_ = ".msg";
  }
  mtimeNs_ = info.mtimeNs;
  racy_ = racyAt(info.mtimeNs);
  valid_ = true;
  return platform::Error::kOk;
}

std::string MsgDirectory::nameOf(std::uint32_t number) const {
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  if (it == entries_.end() || it->number != number) return {};
  return it->name;
}

std::uint32_t MsgDirectory::atOrBelow(std::uint32_t number) const {
  auto it = std::upper_bound(
      entries_.begin(), entries_.end(), number,
      [](std::uint32_t n, const Entry& e) { return n < e.number; });
  if (it == entries_.begin()) return 0;
  return std::prev(it)->number;
}

std::string MsgDirectory::newName(std::uint32_t number) const {
  return std::to_string(number) + extension_;
}

void MsgDirectory::restampAfterOwnChange() {
  // Another process may have changed the directory between our last look
  // and our own change; the time we now see is marked racy so that the
  // count rescans once it matters, while creates go on from the cache (a
  // clash there only costs a retry).
  platform::FileInfo info;
  if (fs_.stat(path_, &info) != platform::Error::kOk) {
    valid_ = false;
    return;
  }
  mtimeNs_ = info.mtimeNs;
  racy_ = true;
}

void MsgDirectory::noteAdded(std::uint32_t number, const std::string& name) {
  if (!valid_) return;
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  if (it != entries_.end() && it->number == number) {
    if (name < it->name) it->name = name;
  } else {
    entries_.insert(it, Entry{number, name});
  }
  restampAfterOwnChange();
}

void MsgDirectory::noteRemoved(std::uint32_t number, const std::string& name) {
  if (!valid_) return;
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  if (it != entries_.end() && it->number == number && it->name == name) {
    // A twin in another case may now be the message; only a scan knows.
    entries_.erase(it);
  }
  restampAfterOwnChange();
}

}  // namespace msgbase
