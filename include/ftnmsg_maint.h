// Keeping message bases healthy: check a base of any of the three kinds
// (*.MSG directory, Squish, JAM) for damage, repair it from what is still
// there, and pack it (apply purge limits, reclaim the space of killed
// messages). A C++ interface of its own, in a library of its own
// (libftnmsg_maint), beside the C interface of ftnmsg.h.
//
// Repair and pack write the new files beside the base under temporary names
// and put them in place under the base's write lock (the byte-0 lock that
// tossers take), so a process killed at any point leaves the old base or
// the new one. Each call works on one base; calls on different bases may
// run on different threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FileSystem;
}

namespace ftnmsg_maint {

// Storage kinds, as MSG_STORAGE_* of ftnmsg.h.
inline constexpr int kKindMsg = 1;
inline constexpr int kKindSquish = 2;
inline constexpr int kKindJam = 3;

// One thing wrong with a base. code is a short fixed name
// ("index-duplicate-frame"), where the file and place, detail the words.
struct Finding {
  std::string code;
  std::string where;
  std::string detail;
};

// Purge limits. A Squish base carries its own (max_msg, skip_msg,
// keep_days in its header) and pack uses those; for JAM and *.MSG the
// caller gives them (the area line's -$m and -$d). 0: no limit.
struct Limits {
  std::uint32_t maxMsgs = 0;
  std::uint32_t skipMsgs = 0;
  std::uint32_t keepDays = 0;
};

// Called now and then on long runs: phase names the step, done of total.
using ProgressFn = std::function<void(std::string_view phase,
                                      std::uint64_t done, std::uint64_t total)>;

struct Options {
  ProgressFn progress;
  Limits limits;  // JAM and *.MSG pack only
  // The time pack measures ages against, as local wall-clock seconds
  // counted as if they were UTC (the way stored dates count); 0: now.
  std::int64_t now = 0;
};

struct Result {
  // False: the step could not be done (error says why) and the base is as
  // it was.
  bool ok = false;
  std::string error;
  // Check: everything wrong. Repair and pack: what was wrong before.
  std::vector<Finding> findings;
  // Repair and pack: what was done, one line each.
  std::vector<std::string> actions;
  std::uint32_t messages = 0;  // in the base afterwards
  std::uint32_t lost = 0;      // written to the lost file, not kept
  std::uint32_t purged = 0;    // dropped by the purge limits
  std::uint64_t bytesBefore = 0, bytesAfter = 0;
  std::string lostPath;  // where lost messages went, when any did
};

// path: the *.MSG directory, or the Squish or JAM base without extension.
// Check reads under the shared lock and changes nothing.
Result Check(int kind, const std::string& path, const Options& options = {});
// Rebuilds what is damaged; a clean base is left alone.
Result Repair(int kind, const std::string& path, const Options& options = {});
Result Pack(int kind, const std::string& path, const Options& options = {});

// The same through another file system (tests put fault seams here).
Result Check(platform::FileSystem& fs, int kind, const std::string& path,
             const Options& options = {});
Result Repair(platform::FileSystem& fs, int kind, const std::string& path,
              const Options& options = {});
Result Pack(platform::FileSystem& fs, int kind, const std::string& path,
            const Options& options = {});

}  // namespace ftnmsg_maint
