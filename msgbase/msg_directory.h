// The message files of one *.MSG area directory, scanned once and kept
// until the directory's modification time says another process changed it.
// Owned by one area; not thread-safe (the core serialises every call).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/system.h"

namespace msgbase {

class MsgDirectory {
 public:
  MsgDirectory(platform::FileSystem& fs, platform::Clock& clock,
               std::string path);

  const std::string& path() const { return path_; }

  // How current the cache must be. kCurrent (counts) also rescans while
  // the last scan was so recent that another process could have changed the
  // directory within the same tick of its modification time, and once after
  // our own changes when their tick has passed (another process may have
  // changed the directory between our last look and them). kUnlessChanged
  // trusts the cache whenever the time is the same (creates, which never
  // replace a file anyway, and lookups that rescan on a miss). kConfirmed
  // rescans whenever either doubt is open (a lookup that missed).
  enum class Need { kCurrent, kUnlessChanged, kConfirmed };
  platform::Error refresh(Need need);
  // True, once, when the last call was a kCurrent refresh made a moment
  // ago (within a millisecond): a lookup that follows a count at once
  // needs no second look.
  bool takeRecentCount();

  std::uint32_t count() const {
    return static_cast<std::uint32_t>(entries_.size());
  }
  // Every message number the cache holds, ascending.
  void numbers(std::vector<std::uint32_t>* out) const;
  // The first by byte value of the other files (not message files, not
  // directories) whose name equals name ignoring ASCII case; "" for none.
  std::string otherFile(std::string_view name) const;
  // The highest message number, 0 when there is none.
  std::uint32_t highest() const {
    return entries_.empty() ? 0 : entries_.back().number;
  }
  // The file name of message number, "" when there is none.
  std::string nameOf(std::uint32_t number) const;
  // The highest number <= number, 0 when there is none.
  std::uint32_t atOrBelow(std::uint32_t number) const;
  // Whether anything may be missing from the cache: the last scan was racy
  // or our own changes since are not yet confirmed.
  bool lastScanRacy() const {
    return !watchedExactly() && (racy_ || ownChange_);
  }
  // The names of the files (no directories) the last scan saw that are no
  // message files: among them the writers' temporary files.
  const std::vector<std::string>& otherFiles() const { return others_; }

  // Whether another writer was seen changing the directory within the last
  // kOthersWindowNs: a name arrived or left that was not ours, the time
  // moved on without us, or a number we chose was taken. A store then keeps
  // clear of the number such a writer takes next and checks its file.
  bool othersAtWork() const;
  // A clash with another writer met by the caller.
  void noteOthers();
  // True when the watch vouches that name, which we gave a file a moment
  // ago, still names it: nothing but our own changes came for it since.
  // False when it cannot tell (the caller then looks by the path).
  bool nameStillOurs(const std::string& name);

  // The name a new message file number gets: the extension in the case of
  // the area's newest message file, else lower case.
  std::string newName(std::uint32_t number) const;

  // From now on keeps track of the names arriving in and leaving the
  // directory, so that the twin question below can be answered without
  // looking, and, where the watch also follows the path, the cache checked
  // without looking at the directory: starts a watch and scans anew, where
  // the file system offers watches.
  void watchArrivals();
  // Whether the watch vouches for the cache: a look then only reads what
  // it told, and files open through it.
  bool watchedExactly() const { return watch_ != nullptr && trusted_; }
  // A change we made ourselves (the name arrived or left by our hand):
  // told by the watch, it is no news. Called right after the change.
  void expect(platform::NameChange change, const std::string& name);
  // Opens file name of the directory: through the watch where it vouches
  // (no walk of the path), else by the path.
  platform::Error openFile(const std::string& name,
                           const platform::OpenOptions& options,
                           std::unique_ptr<platform::File>* file);
  // True when no message file of number other than name can be in the
  // directory now, as the last scan and every name that arrived since
  // tell; false when they cannot tell (no watch, or it lost track) or one
  // may be there. Called right after we gave a file name.
  bool knownWithoutTwin(std::uint32_t number, const std::string& name);

  // Our own changes, recorded without a rescan; the time they left on the
  // directory becomes the one the cache stands for.
  void noteAdded(std::uint32_t number, const std::string& name);
  void noteRemoved(std::uint32_t number, const std::string& name);
  // A message file renamed to a free number: kept in place when the order
  // of numbers allows, as renumbering moves each down into a gap.
  void noteRenamed(std::uint32_t from, const std::string& fromName,
                   std::uint32_t to, const std::string& toName);
  // A file renamed over an existing message: the same names, a new time.
  void noteReplaced() {
    if (valid_) restampAfterOwnChange();
  }

 private:
  // A message file name is its number in decimal and ".msg" in one of
  // eight spellings: a bit per letter, set for lower case, the 'm' highest,
  // so that spellings compare as their names do byte by byte.
  struct Entry {
    std::uint32_t number;
    std::uint8_t spelling;
    bool twins = false;  // other spellings were there too
  };
  static std::uint8_t SpellingOf(std::string_view name);
  const Entry* find(std::uint32_t number) const;
  static std::string Extension(std::uint8_t spelling);
  platform::Error look(Need need);
  // Reads what the watch told since: our own changes are matched off,
  // anything else makes the cache stale (and an arriving message file its
  // number unsure). False when it lost track; the watch is then dropped.
  bool drain();
  void dropWatch();
  platform::Error rescan();
  void restampAfterOwnChange();
  bool racyAt(std::int64_t mtimeNs);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  std::string path_;
  std::vector<Entry> entries_;       // by number; the chosen file per number
  std::vector<std::string> others_;  // the other files' names, as listed
  std::string extension_ = ".msg";
  bool valid_ = false;
  bool racy_ = true;
  bool ownChange_ = false;  // our changes since the last scan
  std::int64_t mtimeNs_ = 0;
  bool counted_ = false;  // the last call was a kCurrent refresh
  std::int64_t countedNs_ = 0;
  // The names arriving since the last scan, where watched; unsure_ holds
  // the numbers of which the cache may not know every file (arrivals it
  // does not hold, kills and renames that may uncover a twin).
  std::unique_ptr<platform::DirectoryWatch> watch_;
  bool watchWanted_ = false;
  std::unordered_set<std::uint32_t> unsure_;
  // The watch follows the path too: the cache is exact while nothing but
  // our own expected changes arrived (stale_ false).
  bool trusted_ = false;
  bool stale_ = false;
  std::vector<std::pair<platform::NameChange, std::string>> expected_;
  int watchLosses_ = 0;
  // The name nameStillOurs asks about, and whether news came for it.
  std::string askedName_;
  bool askedNameTouched_ = false;
  bool othersSeen_ = false;
  std::int64_t othersSeenNs_ = 0;
};

}  // namespace msgbase
