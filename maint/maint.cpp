// The entry points and what the three kinds share.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "maint/maint_internal.h"
#include "msgbase/file_names.h"

namespace ftnmsg_maint {

using platform::Create;
using platform::Error;
using platform::File;

void Add(Result* r, std::string code, std::string where, std::string detail) {
  r->findings.push_back({std::move(code), std::move(where), std::move(detail)});
}

// The longest result, 0x and sixteen digits with the closing zero, takes 19 of the 24 bytes. No
// padding is added, so 255 gives 0xFF.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX",
                static_cast<unsigned long long>(value));
  return text;
}

// ---- Lost file -------------------------------------------------------------

void LostFile::add(std::string what, const unsigned char* bytes,
                   std::size_t n) {
  // The byte count in the heading tells a reader where the raw bytes end, since they are stored
  // unescaped and may hold newlines or text that looks like another heading. The item stays in
  // memory until write().
  std::string item =
      "--- lost: " + what + " (" + std::to_string(n) + " bytes follow)\n";
  item.append(reinterpret_cast<const char*>(bytes), n);
  item += '\n';
  items_.push_back(std::move(item));
}

// With nothing collected it succeeds without touching the disk, so no empty lost file appears. The
// items are not cleared afterwards: a second call would append them again.
bool LostFile::write() {
  if (items_.empty()) return true;
  std::unique_ptr<File> file;
  if (fs_.open(path_, {true, Create::kIfMissing}, &file) != Error::kOk)
    return false;
  // Writing starts at the current end of the file, so what earlier runs saved there stays. True is
  // returned only once the sync has succeeded too.
  std::uint64_t at = 0;
  if (file->size(&at) != Error::kOk) return false;
  std::string all;
  for (const std::string& item : items_) all += item;
  return file->writeAt(at, all.data(), all.size()) == Error::kOk &&
         file->sync() == Error::kOk;
}

// ---- Purge limits ----------------------------------------------------------

std::vector<bool> SelectKept(const std::vector<std::int64_t>& dates,
                             const Limits& limits, std::int64_t now,
                             const std::vector<bool>& exempt) {
  // Everything starts as kept, and the two limits below only clear entries. exempt may be shorter
  // than dates: indexes past its end count as not exempt.
  std::vector<bool> kept(dates.size(), true);
  const auto isExempt = [&](std::size_t i) {
    return i < exempt.size() && exempt[i];
  };
  // Zero turns the age limit off. A date of 0 never counts as too old, and the comparison is
  // strict: with keepDays 10 and now 2000000, oldest is 1136000, and a message dated exactly
  // 1136000 stays.
  if (limits.keepDays != 0) {
    const std::int64_t oldest =
        now - static_cast<std::int64_t>(limits.keepDays) * 86400;
    for (std::size_t i = 0; i < dates.size(); ++i)
      if (!isExempt(i) && dates[i] != 0 && dates[i] < oldest) kept[i] = false;
  }
  // This runs after the age limit, so messages already dropped are not counted. Exempt ones are
  // not counted either, so the result can hold more than maxMsgs entries.
  if (limits.maxMsgs != 0) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < dates.size(); ++i)
      if (kept[i] && !isExempt(i)) ++left;
    // The first skipMsgs messages left stay; the ones after them go first.
    std::size_t seen = 0;
    // Goes from the lowest index up and stops as soon as enough are gone. Five messages with
    // maxMsgs 3 and skipMsgs 1: index 0 is skipped, 1 and 2 are dropped, left reaches 3, and 0, 3
    // and 4 remain. With skipMsgs 4 only index 4 can go, so four remain in spite of the limit.
    for (std::size_t i = 0; i < dates.size() && left > limits.maxMsgs; ++i) {
      if (!kept[i] || isExempt(i)) continue;
      if (++seen <= limits.skipMsgs) continue;
      kept[i] = false;
      --left;
    }
  }
  return kept;
}

// Gives local wall clock time as a count of seconds: the zone's offset, daylight saving included,
// is added to the UTC time. In a zone two hours ahead of UTC the result is 7200 larger than time()
// returns.
std::int64_t LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<std::int64_t>(t) + local.tm_gmtoff;
}

// ---- Taking the base for a rebuild ---------------------------------------

std::unique_ptr<File> LockForCheck(platform::FileSystem& fs,
                                   const std::string& base,
                                   const std::string& header,
                                   const std::vector<std::string>& finals,
                                   Result* r) {
  // A null return always comes with r->error set. Otherwise the caller gets the very File the lock
  // was taken on.
  std::unique_ptr<File> file;
  if (fs.open(header, {}, &file) != Error::kOk) {
    r->error = "cannot open " + header;
    return nullptr;
  }
  if (file->lock(0, 1, false, true) != Error::kOk) {
    r->error = "cannot lock " + header;
    return nullptr;
  }
  bool committed = false;
  // An unfinished swap is only reported as a finding here; the check still goes on. Finishing it
  // is left to LockForRebuild.
  if (SwapPending(fs, base, finals, &committed))
    Add(r, committed ? "swap-unfinished" : "swap-leftover", base,
        committed ? "a repair or pack was cut short before its files were all "
                    "in place: the next open or repair finishes it"
                  : "temporary files of a repair or pack that was cut short");
  return file;
}

std::unique_ptr<File> LockForRebuild(platform::FileSystem& fs,
                                     const std::string& base,
                                     const std::string& header,
                                     const std::vector<std::string>& finals,
                                     std::size_t deadBytes, Result* r) {
  // Create::kNever makes a missing header an error instead of starting an empty base. The same
  // steps serve the first lock, the retries and the lock taken again after a rename.
  const auto openLocked = [&](std::unique_ptr<File>* file) {
    return fs.open(header, {true, Create::kNever}, file) == Error::kOk &&
           (*file)->lock(0, 1, true, true) == Error::kOk;
  };
  std::unique_ptr<File> file;
  // A swap that ends while we wait for the lock puts a new file under the
  // name: the lock must be on the file the name has once we hold it.
  for (int tries = 0;; ++tries) {
    if (!openLocked(&file)) {
      r->error = "cannot open and lock " + header + " for writing";
      return nullptr;
    }
    if (tries == 8 || !msgbase::NamesAnotherFile(fs, *file, header)) break;
  }
  std::string finished;
  bool renamed = false;
  // Runs with the header locked and before the caller rebuilds anything, so a new rebuild starts
  // from a settled base. The text in finished is recorded on its own account, whether or not files
  // were renamed.
  if (!FinishSwap(fs, base, finals, *file, deadBytes, &finished, &renamed)) {
    r->error = "cannot finish the repair or pack that was cut short";
    return nullptr;
  }
  if (!finished.empty()) r->actions.push_back(finished);
  if (renamed) {
    // The files are new: the lock goes on the file that has the name now.
    std::unique_ptr<File> fresh;
    if (!openLocked(&fresh)) {
      r->error = "cannot open " + header + " again";
      return nullptr;
    }
    // The old File is let go only here, after the fresh one has its lock.
    file = std::move(fresh);
  }
  return file;
}

// ---- Entry points ----------------------------------------------------------

namespace {

Result Unknown(int kind) {
  Result r;
  r.error = "unknown storage kind " + std::to_string(kind);
  return r;
}

// Turns running out of memory anywhere in a check, repair or pack into an ordinary Result with an
// error. Findings gathered up to then are lost with the unwound call, and other exceptions pass
// through.
template <typename F>
Result Guard(F f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    Result r;
    r.error = "out of memory";
    return r;
  }
}

}  // namespace

Result Check(platform::FileSystem& fs, int kind, const std::string& path,
             const Options& options) {
  return Guard([&] {
    switch (kind) {
      case kKindMsg:
        return CheckMsg(fs, path, options);
      case kKindSquish:
        return CheckSquish(fs, path, options);
      case kKindJam:
        return CheckJam(fs, path, options);
      default:
        return Unknown(kind);
    }
  });
}

Result Repair(platform::FileSystem& fs, int kind, const std::string& path,
              const Options& options) {
  return Guard([&] {
    switch (kind) {
      case kKindMsg:
        return RepairMsg(fs, path, options, false);
      case kKindSquish:
        return RepairSquish(fs, path, options, false);
      case kKindJam:
        return RepairJam(fs, path, options, false);
      default:
        return Unknown(kind);
    }
  });
}

// Pack goes through the same functions as Repair; only the last argument, true here and false
// there, tells them apart.
Result Pack(platform::FileSystem& fs, int kind, const std::string& path,
            const Options& options) {
  return Guard([&] {
    switch (kind) {
      case kKindMsg:
        return RepairMsg(fs, path, options, true);
      case kKindSquish:
        return RepairSquish(fs, path, options, true);
      case kKindJam:
        return RepairJam(fs, path, options, true);
      default:
        return Unknown(kind);
    }
  });
}

// The overloads without a file system use the real one. Those that take one let a caller put in
// its own, such as one that fails at a chosen operation.
Result Check(int kind, const std::string& path, const Options& options) {
  return Check(platform::RealFileSystem(), kind, path, options);
}
Result Repair(int kind, const std::string& path, const Options& options) {
  return Repair(platform::RealFileSystem(), kind, path, options);
}
Result Pack(int kind, const std::string& path, const Options& options) {
  return Pack(platform::RealFileSystem(), kind, path, options);
}

}  // namespace ftnmsg_maint
