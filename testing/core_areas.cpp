/*
 * Builds area entries, filler files and reordered directory listings for tests, and copies an
 * entry's number table out for comparison. The functions share no state. The file system sorts
 * only what its base has already listed.
 */
#include "testing/core_areas.h"

#include <algorithm>
#include <fstream>

#include "platform/fields.h"

namespace testing_support {

AreaEntry MakeArea(const std::string& tag, std::uint16_t storageType,
                   const std::string& path, std::uint16_t areaFlags) {
  AreaEntry e{};
  platform::CopyField(e.tag, tag);
  platform::CopyField(e.path, path);
  e.storageType = storageType;
  e.areaFlags = areaFlags;
  return e;
}

void CreateFiles(const std::string& directory,
                 const std::vector<std::string>& names, std::size_t size) {
  for (const auto& name : names) {
    std::ofstream out(directory + "/" + name, std::ios::binary);
    out << std::string(size, 'x');
  }
}

std::vector<std::uint32_t> TableOf(const AreaEntry& entry) {
  const std::uint32_t* table = entry.msgNumbers;
  if (table == nullptr) return {};
  return std::vector<std::uint32_t>(table, table + entry.msgCount);
}

platform::Error ListingOrderFileSystem::listDirectory(
    const std::string& path, std::vector<platform::DirEntry>* entries) {
  platform::Error e = ForwardingFileSystem::listDirectory(path, entries);
  if (e != platform::Error::kOk) return e;
  // A name's rank is its place in order_; names not in it share the rank order_.size(). With order
  // {b, a}, a listing a, c, b has ranks 1, 2, 0 and becomes b, a, c.
  auto rank = [this](const platform::DirEntry& d) {
    auto at = std::find(order_.begin(), order_.end(), d.name);
    return static_cast<std::size_t>(at - order_.begin());
  };
  // Stable, so entries of equal rank keep the base's order.
  std::stable_sort(
      entries->begin(), entries->end(),
      [&](const platform::DirEntry& a, const platform::DirEntry& b) {
        return rank(a) < rank(b);
      });
  return platform::Error::kOk;
}

}  // namespace testing_support
