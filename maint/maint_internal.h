// What the three kinds' checkers, repairers and packers share: reading a
// whole file, the lost file, the purge selection, and taking a base for a
// rebuild under its write lock (the swap that puts the rebuilt files in
// place is msgbase/base_swap.h). One thread per base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg_maint.h"
#include "msgbase/base_swap.h"
#include "platform/file_system.h"

namespace ftnmsg_maint {

using Bytes = std::vector<unsigned char>;

using platform::ReadAll;
using platform::ReadPath;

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

// The swap that puts a rebuilt base in place lives with the engines, whose
// open finishes one a crash cut short.
using Swap = msgbase::BaseSwap;
using msgbase::FinishSwap;
using msgbase::MarkDead;
using msgbase::SwapPending;

// Opens header (the base's file whose byte 0 is its lock) for writing and
// takes the write lock, after finishing or dropping a swap a crash cut
// short (FinishSwap). Null, r->error set, when the base cannot be had.
std::unique_ptr<platform::File> LockForRebuild(
    platform::FileSystem& fs, const std::string& base,
    const std::string& header, const std::vector<std::string>& finals,
    std::size_t deadBytes, Result* r);

// Opens header (the base's file whose byte 0 is its lock) for a check and
// takes the shared lock, so that no writer changes the base while it is
// read; notes a swap a crash cut short (finals as for the swap). Null,
// r->error set, when the base cannot be had.
std::unique_ptr<platform::File> LockForCheck(
    platform::FileSystem& fs, const std::string& base,
    const std::string& header, const std::vector<std::string>& finals,
    Result* r);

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
