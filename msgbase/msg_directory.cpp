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
// A stamp whose fraction is not a whole number of 10 ms comes from a file
// system that keeps nanoseconds, stamped by a kernel clock that ticks every
// few milliseconds: for those a far shorter wait is settled. (FAT, exFAT,
// and file systems that keep whole seconds give whole 10 ms or none.)
constexpr std::int64_t kCoarseStepNs = 10'000'000;
constexpr std::int64_t kFineRacyNs = 100'000'000;
// A count this recent stands for a look at the directory by a lookup
// that follows it in the same call.
constexpr std::int64_t kRecentCountNs = 1'000'000;
// A directory whose watch keeps losing track (a queue that overflows
// between our calls) is looked at by its path from then on.
constexpr int kMaxWatchLosses = 3;
// Own changes waiting to be told; a longer run (a renumbering with no look
// between its renames) is not matched one by one but costs one scan.
constexpr std::size_t kMaxExpected = 1024;
// Another writer seen this recently is taken to be at work still: tossers
// write in runs, a packet or a scan at a time.
constexpr std::int64_t kOthersWindowNs = 60'000'000'000;

}  // namespace

MsgDirectory::MsgDirectory(platform::FileSystem& fs, platform::Clock& clock,
                           std::string path)
    : fs_(fs), clock_(clock), path_(std::move(path)) {}

bool MsgDirectory::racyAt(std::int64_t mtimeNs) {
  if (mtimeNs % kCoarseStepNs != 0)
    return mtimeNs + kFineRacyNs >= clock_.nanosecondsSince1970();
  const std::int64_t now = clock_.secondsSince1970();
  const std::int64_t seconds = mtimeNs / 1000000000;
  return seconds + kRacySeconds >= now;
}

bool MsgDirectory::othersAtWork() const {
  if (!othersSeen_) return false;
  const std::int64_t since = clock_.nanosecondsSince1970() - othersSeenNs_;
  return since < kOthersWindowNs;
}

void MsgDirectory::noteOthers() {
  othersSeen_ = true;
  othersSeenNs_ = clock_.nanosecondsSince1970();
}

bool MsgDirectory::nameStillOurs(const std::string& name) {
  if (!watchedExactly()) return false;
  askedName_ = name;
  askedNameTouched_ = false;
  const bool told = drain();
  askedName_.clear();
  return told && !askedNameTouched_;
}

bool MsgDirectory::takeRecentCount() {
  if (!counted_) return false;
  counted_ = false;
  const std::int64_t since = clock_.nanosecondsSince1970() - countedNs_;
  return valid_ && since >= 0 && since < kRecentCountNs;
}

platform::Error MsgDirectory::refresh(Need need) {
  counted_ = false;
  const platform::Error e = look(need);
  if (e == platform::Error::kOk && need == Need::kCurrent) {
    counted_ = true;
    countedNs_ = clock_.nanosecondsSince1970();
  }
  return e;
}

platform::Error MsgDirectory::look(Need need) {
  // Where the watch vouches, what it told is the whole news: the cache is
  // exact unless something but our own changes came.
  if (watchedExactly() && drain()) {
    if (valid_ && !stale_) return platform::Error::kOk;
    return rescan();
  }
  platform::FileInfo info;
  if (platform::Error e = fs_.stat(path_, &info); e != platform::Error::kOk)
    return e;
  if (!info.isDirectory) return platform::Error::kNotFound;
  // Our own changes restamp the time we keep: another time is another
  // writer's.
  if (valid_ && info.mtimeNs != mtimeNs_) noteOthers();
  if (valid_ && info.mtimeNs == mtimeNs_) {
    if (need == Need::kUnlessChanged) return platform::Error::kOk;
    // A run of our own adds or kills thus costs one scan once it is over,
    // not one per count.
    const bool confirm =
        ownChange_ && (need == Need::kConfirmed || !racyAt(mtimeNs_));
    if (!racy_ && !confirm) return platform::Error::kOk;
  }
  return rescan();
}

platform::Error MsgDirectory::rescan() {
  // The time is taken before the listing: a change while listing moves it
  // on, and the next refresh sees the difference.
  platform::FileInfo info;
  if (platform::Error e = fs_.stat(path_, &info); e != platform::Error::kOk)
    return e;
  // What arrived before the listing is in it; what arrives from here on
  // is told by the watch.
  if (watch_ && !watch_->changes([](platform::NameChange, std::string_view) {}))
    dropWatch();
  if (watchWanted_ && !watch_ && watchLosses_ < kMaxWatchLosses) {
    if (fs_.watchDirectory(path_, &watch_) != platform::Error::kOk)
      watch_.reset();
    trusted_ = watch_ != nullptr && watch_->followsPath();
  }
  unsure_.clear();
  expected_.clear();
  stale_ = false;
  // Each name is taken as it comes, so a huge area is never held as a
  // list of names, only as its numbers.
  std::vector<Entry> entries;
  std::vector<std::string> others;
  entries.reserve(entries_.size());
  const platform::Error listed =
      fs_.forEachEntry(path_, [&](const platform::DirEntry& e) {
        std::uint32_t number = 0;
        if (e.isDirectory) return;
        if (ParseMessageFileName(e.name, &number))
          entries.push_back(Entry{number, SpellingOf(e.name)});
        else
          others.push_back(e.name);
      });
  if (listed != platform::Error::kOk) {
    // The arrivals drained above are in no listing now: the watch can no
    // longer vouch for the cache.
    dropWatch();
    valid_ = false;
    return listed;
  }
  // Names that differ only in case are one message: the first by byte value.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.number != b.number ? a.number < b.number : a.spelling < b.spelling;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept != 0 && entries[kept - 1].number == entries[i].number)
      entries[kept - 1].twins = true;
    else
      entries[kept++] = entries[i];
  }
  entries.resize(kept);
  entries.shrink_to_fit();
  entries_ = std::move(entries);
  others_ = std::move(others);
  extension_ = entries_.empty() ? ".msg" : Extension(entries_.back().spelling);
  mtimeNs_ = info.mtimeNs;
  racy_ = racyAt(info.mtimeNs);
  ownChange_ = false;
  valid_ = true;
  return platform::Error::kOk;
}

const MsgDirectory::Entry* MsgDirectory::find(std::uint32_t number) const {
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  return it != entries_.end() && it->number == number ? &*it : nullptr;
}

void MsgDirectory::watchArrivals() {
  if (watchWanted_) return;
  watchWanted_ = true;
  // Started before a fresh scan, so that nothing falls between the two.
  if (fs_.watchDirectory(path_, &watch_) != platform::Error::kOk) {
    watch_.reset();
    return;
  }
  trusted_ = watch_->followsPath();
  if (rescan() != platform::Error::kOk) valid_ = false;
}

void MsgDirectory::dropWatch() {
  watch_.reset();
  // The cache was kept by the watch's word, not by the directory's time.
  if (trusted_) valid_ = false;
  trusted_ = false;
  stale_ = false;
  expected_.clear();
  ++watchLosses_;
}

void MsgDirectory::expect(platform::NameChange change,
                          const std::string& name) {
  if (!watch_) return;
  if (expected_.size() >= kMaxExpected) {
    expected_.clear();
    stale_ = true;
  }
  expected_.emplace_back(change, name);
}

bool MsgDirectory::drain() {
  if (!watch_) return false;
  const bool told =
      watch_->changes([&](platform::NameChange change, std::string_view name) {
        for (auto it = expected_.begin(); it != expected_.end(); ++it) {
          if (it->first == change && it->second == name) {
            expected_.erase(it);
            return;
          }
        }
        stale_ = true;
        if (!askedName_.empty() && name == askedName_) askedNameTouched_ = true;
        std::uint32_t n = 0;
        if (!ParseMessageFileName(name, &n)) return;
        noteOthers();
        if (change != platform::NameChange::kArrived) return;
        // A file the cache holds under that very name is no news to the twin
        // question.
        const Entry* known = find(n);
        if (known != nullptr && known->spelling == SpellingOf(name)) return;
        unsure_.insert(n);
      });
  if (!told) {
    dropWatch();
    return false;
  }
  // Our own changes are told before the call that made them returns: one
  // not told was not what we took it for, so the cache is looked at anew.
  if (!expected_.empty()) {
    stale_ = true;
    expected_.clear();
  }
  return true;
}

platform::Error MsgDirectory::openFile(const std::string& name,
                                       const platform::OpenOptions& options,
                                       std::unique_ptr<platform::File>* file) {
  if (watchedExactly() && !options.write &&
      options.create == platform::Create::kNever)
    return watch_->open(name, options, file);
  return fs_.open(platform::JoinPath(path_, name), options, file);
}

bool MsgDirectory::knownWithoutTwin(std::uint32_t number,
                                    const std::string& name) {
  if (!watch_ || !valid_) return false;
  (void)name;  // ours was expected when it was linked
  if (!drain()) return false;
  return find(number) == nullptr && unsure_.count(number) == 0;
}

std::uint8_t MsgDirectory::SpellingOf(std::string_view name) {
  // Only names the message-file rule accepted come here: ".msg" in any case
  // ends them.
  const std::size_t ext = name.size() - 3;
  std::uint8_t spelling = 0;
  for (std::size_t k = 0; k < 3; ++k)
    if (name[ext + k] >= 'a') spelling |= static_cast<std::uint8_t>(4u >> k);
  return spelling;
}

std::string MsgDirectory::Extension(std::uint8_t spelling) {
  std::string ext = ".MSG";
  for (std::size_t k = 0; k < 3; ++k)
    if ((spelling & (4u >> k)) != 0)
      ext[1 + k] = static_cast<char>(ext[1 + k] - 'A' + 'a');
  return ext;
}

void MsgDirectory::numbers(std::vector<std::uint32_t>* out) const {
  out->clear();
  out->reserve(entries_.size());
  for (const Entry& e : entries_) out->push_back(e.number);
}

std::string MsgDirectory::otherFile(std::string_view name) const {
  std::string best;
  for (const std::string& other : others_)
    if (EqualsIgnoringAsciiCase(other, name) && (best.empty() || other < best))
      best = other;
  return best;
}

std::string MsgDirectory::nameOf(std::uint32_t number) const {
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  if (it == entries_.end() || it->number != number) return {};
  return std::to_string(number) + Extension(it->spelling);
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
  // and our own change, within the tick the time we now see stands for:
  // the count confirms the cache by one scan once that tick has passed (a
  // lookup that misses, at once), while creates go on from the cache (a
  // clash there only costs a retry). Any later change by others moves the
  // time on, and the next look rescans anyway.
  counted_ = false;
  // The watch tells of our own changes; the time is not what stands for
  // the cache then.
  if (watchedExactly()) return;
  platform::FileInfo info;
  if (fs_.stat(path_, &info) != platform::Error::kOk) {
    valid_ = false;
    return;
  }
  mtimeNs_ = info.mtimeNs;
  ownChange_ = true;
}

void MsgDirectory::noteAdded(std::uint32_t number, const std::string& name) {
  counted_ = false;
  if (!valid_) return;
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  const std::uint8_t spelling = SpellingOf(name);
  if (it != entries_.end() && it->number == number) {
    if (spelling < it->spelling) it->spelling = spelling;
    it->twins = true;
  } else {
    entries_.insert(it, Entry{number, spelling});
  }
  restampAfterOwnChange();
}

void MsgDirectory::noteRemoved(std::uint32_t number, const std::string& name) {
  counted_ = false;
  expect(platform::NameChange::kLeft, name);
  if (!valid_) return;
  // A twin the cache set aside may be there still.
  if (watch_) unsure_.insert(number);
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), number,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  if (it != entries_.end() && it->number == number &&
      it->spelling == SpellingOf(name)) {
    // A twin in another case may now be the message; only a scan knows.
    if (it->twins) stale_ = true;
    entries_.erase(it);
  }
  restampAfterOwnChange();
}

void MsgDirectory::noteRenamed(std::uint32_t from, const std::string& fromName,
                               std::uint32_t to, const std::string& toName) {
  counted_ = false;
  if (!valid_) {
    expect(platform::NameChange::kLeft, fromName);
    expect(platform::NameChange::kArrived, toName);
    return;
  }
  if (watch_) unsure_.insert(from);
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), from,
      [](const Entry& e, std::uint32_t n) { return e.number < n; });
  const bool inOrder =
      it != entries_.end() && it->number == from &&
      it->spelling == SpellingOf(fromName) &&
      (it == entries_.begin() || std::prev(it)->number < to) &&
      (std::next(it) == entries_.end() || std::next(it)->number > to);
  if (!inOrder) {
    noteRemoved(from, fromName);
    expect(platform::NameChange::kArrived, toName);
    noteAdded(to, toName);
    return;
  }
  expect(platform::NameChange::kLeft, fromName);
  expect(platform::NameChange::kArrived, toName);
  // A twin left under the old number is the message there now.
  if (it->twins) stale_ = true;
  it->number = to;
  it->twins = false;
  it->spelling = SpellingOf(toName);
  restampAfterOwnChange();
}

}  // namespace msgbase
