// What the three kinds' checkers, repairers and packers share: reading a
// whole file, the lost file, the purge selection, and the swap that puts a
// rebuilt base in place (temporary files beside the base, a commit marker,
// renames under the write lock, and the roll-forward of a swap a crash cut
// short). One thread per base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg_maint.h"
#include "platform/file_system.h"

namespace ftnmsg_maint {

using Bytes = std::vector<unsigned char>;

// Reads a whole open file. False on a read error.
bool ReadAll(platform::File& file, Bytes* out);
// Opens and reads path; a missing file gives kNotFound and empty bytes.
platform::Error ReadPath(platform::FileSystem& fs, const std::string& path,
                         Bytes* out);

void Add(Result* r, std::string code, std::string where, std::string detail);
std::string Hex(std::uint64_t value);

// The file a repair or pack writes what it cannot keep into: path + ".lost",
// appended to, each item a line naming it and then its bytes.
class LostFile {
 public:
  LostFile(platform::FileSystem& fs, std::string path)
      : fs_(fs), path_(std::move(path)) {}
  void add(std::string what, const unsigned char* bytes, std::size_t n);
  std::size_t count() const { return items_.size(); }
  const std::string& path() const { return path_; }
  // Appends every item and syncs; true when there was nothing to write.
  bool write();

 private:
  platform::FileSystem& fs_;
  std::string path_;
  std::vector<std::string> items_;
};

// Which of the messages (in base order, with their dates in seconds as
// stored dates count, 0 unknown) the limits keep: first every message older
// than keepDays days before now (strictly: one exactly keepDays old stays),
// then, while more than maxMsgs are left, the first after the skipMsgs
// at the start.
std::vector<bool> SelectKept(const std::vector<std::int64_t>& dates,
                             const Limits& limits, std::int64_t now,
                             const std::vector<bool>& exempt = {});

// Seconds of the local wall clock counted as UTC, as stored dates count.
std::int64_t LocalNow();

// Puts rebuilt files of one base in place. Each final file gets its new
// bytes under final + ".new"; commit() writes the marker base + ".swap"
// (the point after which the new base wins) recording how the old files
// looked, marks the old header file dead (its first deadBytes zeroed, so
// that nobody writes into the old base from then on), renames each
// temporary file over its final name, the header file last, and removes
// the marker. The new header file is locked before it is renamed, so a
// process that opens the base anew waits until the swap is over.
class Swap {
 public:
  Swap(platform::FileSystem& fs, std::string base) : fs_(fs), base_(base) {}
  // Writes and syncs the temporary file of final. With lockIt, keeps it
  // open holding the write lock on byte 0 until the swap ends.
  bool stage(const std::string& final, const std::string& bytes,
             bool lockIt = false);
  // oldHeader: the header file as opened and locked, head its first bytes
  // as read under the lock. False: the base is as it was (or, after the
  // marker, the next repair or pack finishes the swap).
  bool commit(platform::File& oldHeader, const unsigned char* head,
              std::size_t headBytes, std::size_t deadBytes);
  // Drops what stage() wrote.
  void abandon();

 private:
  platform::FileSystem& fs_;
  std::string base_;
  std::vector<std::string> finals_;
  std::unique_ptr<platform::File> locked_;
};

// Finishes or drops a swap of base whose process died, under the write
// lock on header (the current header file, the last of finals). Without a
// marker, leftover temporary files are removed. With one: when the old
// header file is dead, or untouched since the marker (the same first bytes,
// every file the same size and time), it is marked dead and the temporary
// files still there are renamed over their finals; when another writer
// changed the old base after the process died, the rebuilt files are stale
// and are dropped, and the old base stays. *what says what was done;
// *renamed is set when files were put in place.
bool FinishSwap(platform::FileSystem& fs, const std::string& base,
                const std::vector<std::string>& finals, platform::File& header,
                std::size_t deadBytes, std::string* what, bool* renamed);
// Opens header (the base's file whose byte 0 is its lock) for writing and
// takes the write lock, after finishing or dropping a swap a crash cut
// short (FinishSwap). Null, r->error set, when the base cannot be had.
std::unique_ptr<platform::File> LockForRebuild(
    platform::FileSystem& fs, const std::string& base,
    const std::string& header, const std::vector<std::string>& finals,
    std::size_t deadBytes, Result* r);

// Marks a header file as unusable: its first deadBytes zeroed.
void MarkDead(platform::File& header, std::size_t deadBytes);

// Whether base has a swap that a crash cut short, or leftovers of one.
bool SwapPending(platform::FileSystem& fs, const std::string& base,
                 const std::vector<std::string>& finals, bool* committed);

// The per-kind steps.
Result CheckSquish(platform::FileSystem& fs, const std::string& path,
                   const Options& options);
Result RepairSquish(platform::FileSystem& fs, const std::string& path,
                    const Options& options, bool pack);
Result CheckJam(platform::FileSystem& fs, const std::string& path,
                const Options& options);
Result RepairJam(platform::FileSystem& fs, const std::string& path,
                 const Options& options, bool pack);
Result CheckMsg(platform::FileSystem& fs, const std::string& path,
                const Options& options);
Result RepairMsg(platform::FileSystem& fs, const std::string& path,
                 const Options& options, bool pack);

}  // namespace ftnmsg_maint
