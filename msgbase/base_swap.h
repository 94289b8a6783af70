// Putting a rebuilt Squish or JAM base in place of the old one, so that a
// process killed at any point leaves a base that opens: every new file is
// written and synced beside its final name (final + ".new"), then a marker
// (base + ".swap") records how the old files looked. From the marker on the
// new base wins: the old header file is marked dead (its first bytes
// zeroed, so that nobody writes into the old base from then on), each new
// file is renamed over its final name, the header file last, and the
// marker goes. A swap cut short after the marker is finished by whoever
// comes next: a repair or pack, or the engines' open, which finds the dead
// header and the marker beside it. One thread per base.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace msgbase {

// The files a swap of each kind replaces, in the order of the renames (the
// file holding the base header, whose byte 0 is the writers' lock, last),
// and how many of the header's first bytes mark it dead: a Squish header
// whose length is 0, a JAM header without its signature, which no reader
// or writer takes.
inline std::vector<std::string> SquishSwapFiles(const std::string& sqi,
                                                const std::string& sqd) {
  return {sqi, sqd};
}
inline constexpr std::size_t kSquishDeadBytes = 2;
inline std::vector<std::string> JamSwapFiles(const std::string& jdt,
                                             const std::string& jdx,
                                             const std::string& jhr) {
  return {jdt, jdx, jhr};
}
inline constexpr std::size_t kJamDeadBytes = 4;

std::string SwapMarkerOf(const std::string& base);

class BaseSwap {
 public:
  BaseSwap(platform::FileSystem& fs, std::string base)
      : fs_(fs), base_(std::move(base)) {}
  // Writes and syncs the temporary file of final. With lockIt, keeps it
  // open holding the write lock on byte 0 until the swap ends, so that a
  // process opening the base anew waits until the swap is over.
  bool stage(const std::string& final, const std::string& bytes,
             bool lockIt = false);
  // oldHeader: the header file as opened and locked, head its first bytes
  // as read under the lock. False: the base is as it was, or, after the
  // marker, the next open, repair or pack finishes the swap.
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

// Marks a header file as unusable: its first deadBytes zeroed.
void MarkDead(platform::File& header, std::size_t deadBytes);

// Whether base has a swap that a crash cut short (*committed: its marker
// is there), or temporary files of one.
bool SwapPending(platform::FileSystem& fs, const std::string& base,
                 const std::vector<std::string>& finals, bool* committed);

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

// Whether the name path now leads to another file than the open one (a
// swap put a new file there); false when the file system cannot tell.
bool NamesAnotherFile(platform::FileSystem& fs, platform::File& file,
                      const std::string& path);

// For an open that found the base damaged: when base has a swap's marker,
// takes the write lock on the header file (waiting for a repair or pack
// still at work) and finishes the swap. True when the base's files may
// have changed, so that the open is worth trying again.
bool FinishInterruptedSwap(platform::FileSystem& fs, const std::string& base,
                           const std::vector<std::string>& finals,
                           std::size_t deadBytes);

}  // namespace msgbase
