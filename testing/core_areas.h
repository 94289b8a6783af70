// Test helpers for the area core: area entries as the caller hands them
// over, message files in a directory, and a file system that delivers
// directory listings in an order the test chooses. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "platform/file_system.h"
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

// Forwards everything to base; listDirectory returns the entries named in
// order first, in that order, then the others as base gave them.
class ListingOrderFileSystem final : public platform::FileSystem {
 public:
  ListingOrderFileSystem(platform::FileSystem& base,
                         std::vector<std::string> order)
      : base_(base), order_(std::move(order)) {}

  platform::Error open(const std::string& path,
                       const platform::OpenOptions& options,
                       std::unique_ptr<platform::File>* file) override {
    return base_.open(path, options, file);
  }
  platform::Error stat(const std::string& path,
                       platform::FileInfo* info) override {
    return base_.stat(path, info);
  }
  platform::Error listDirectory(
      const std::string& path,
      std::vector<platform::DirEntry>* entries) override;
  platform::Error createDirectory(const std::string& path) override {
    return base_.createDirectory(path);
  }
  platform::Error linkNoReplace(const std::string& from,
                                const std::string& to) override {
    return base_.linkNoReplace(from, to);
  }
  platform::Error renameNoReplace(const std::string& from,
                                  const std::string& to) override {
    return base_.renameNoReplace(from, to);
  }
  platform::Error replace(const std::string& from,
                          const std::string& to) override {
    return base_.replace(from, to);
  }
  platform::Error remove(const std::string& path) override {
    return base_.remove(path);
  }
  platform::Error syncDirectory(const std::string& path) override {
    return base_.syncDirectory(path);
  }

 private:
  platform::FileSystem& base_;
  std::vector<std::string> order_;
};

}  // namespace testing_support
