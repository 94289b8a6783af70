// Test helpers for the area core: area entries as the caller hands them
// over, message files in a directory, and a file system that delivers
// directory listings in an order the test chooses. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"
#include "testing/packed.h"

namespace testing_support {

// An entry with the caller's fields set and every library field zero.
AreaEntry MakeArea(const std::string& tag, std::uint16_t storageType,
                   const std::string& path, std::uint16_t areaFlags = 0);

// Creates each named file in directory with size bytes of filler.
void CreateFiles(const std::string& directory,
                 const std::vector<std::string>& names, std::size_t size = 200);

// The table of an entry as a vector (msgCount entries).
std::vector<std::uint32_t> TableOf(const AreaEntry& entry);

// Forwards everything to base (no call with a fallback through);
// listDirectory returns the entries named in order first, in that order,
// then the others as base gave them.
class ListingOrderFileSystem final : public platform::ForwardingFileSystem {
 public:
  ListingOrderFileSystem(platform::FileSystem& base,
                         std::vector<std::string> order)
      : ForwardingFileSystem(base), order_(std::move(order)) {}

  platform::Error listDirectory(
      const std::string& path,
      std::vector<platform::DirEntry>* entries) override;

 private:
  std::vector<std::string> order_;
};

}  // namespace testing_support
