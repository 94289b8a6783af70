/*
 * Turns base and message names into file names where the case on disk may differ from the one
 * asked for, by listing the directory and comparing without regard to ASCII case. The lookups for
 * one path and for several both end in BaseFilePathIn, which gives a path even when no such file
 * exists, spelled to match the base's other files. PublishNewFile stands apart: it writes a new
 * file under a temporary name and then links it to its final one.
 */
#include "msgbase/file_names.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

namespace msgbase {
namespace {

// Works on ASCII letters alone, whatever the locale; other bytes pass unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool HasUpperLetter(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// *number is written only on success, so a caller's value survives a refused name.
bool ParseMessageFileName(std::string_view name, std::uint32_t* number) {
  // "1.MSG".."99999999.MSG"
  if (name.size() < 5 || name.size() > 4 + kMaxMessageDigits) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  if (!EqualsIgnoringAsciiCase(name.substr(stem.size()), ".msg")) return false;
  // Without leading zeros a number has one spelling apart from the case of the extension, and 0
  // itself is ruled out.
  if (stem[0] == '0') return false;
  std::uint32_t n = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *number = n;
  return true;
}

// With '/' as separator, "a/b" gives "a" and "b", "/b" gives "/" and "b", a bare "b" gives "." and
// "b", and "a/" gives "a" and an empty name.
void SplitPath(const std::string& path, std::string* directory,
               std::string* name) {
  const auto slash = path.rfind(platform::kPathSeparator);
  if (slash == std::string::npos) {
    *directory = std::string(1, '.');
    name->assign(path);
    return;
  }
  // The root keeps its separator; otherwise the separator belongs to neither.
  directory->assign(path, 0, slash == 0 ? 1 : slash);
  name->assign(path, slash + 1, std::string::npos);
}

// Empty both when nothing matches and when the directory cannot be listed.
std::string FindNameIgnoringCase(platform::FileSystem& fs,
                                 const std::string& directory,
                                 std::string_view name) {
  std::vector<platform::DirEntry> entries;
  if (fs.listDirectory(directory, &entries) != platform::Error::kOk) return {};
  std::string best;
  for (const auto& e : entries) {
    if (e.isDirectory || !EqualsIgnoringAsciiCase(e.name, name)) continue;
    // The smallest name in byte order wins, so the answer does not hang on the order of the
    // listing: "A.MSG" comes before "a.msg".
    if (best.empty() || e.name < best) best = e.name;
  }
  return best;
}

namespace {

// The file of a base with the given extension among its sibling extensions
// (all three letters, lower case), as SquishFilePath describes, from a
// listing of the base's directory.
std::string BaseFilePathIn(const std::vector<platform::DirEntry>& entries,
                           const std::string& basePath,
                           const std::string& directory,
                           const std::string& base, std::string_view extension,
                           std::initializer_list<std::string_view> siblings) {
  std::string found;
  bool siblingsUpper = false, haveSibling = false;
  for (const auto& e : entries) {
    // The base name must match in exact case; only the extension is compared loosely. The 4 is the
    // dot and three letters, and the size test also makes the substr below stay in range.
    if (e.isDirectory || e.name.size() != base.size() + 4 ||
        e.name.compare(0, base.size() + 1, base + ".") != 0)
      continue;
    const std::string_view ext =
        std::string_view(e.name).substr(base.size() + 1);
    if (EqualsIgnoringAsciiCase(ext, extension)) {
      if (found.empty() || e.name < found) found = e.name;
    } else if (std::any_of(siblings.begin(), siblings.end(),
                           [&](std::string_view sibling) {
                             return EqualsIgnoringAsciiCase(ext, sibling);
                           })) {
      // The first sibling listed sets the case for a missing file, and one capital is enough to
      // count as upper: with only "echo.SQD" there, asking for "sqi" gives "echo.SQI". With no
      // sibling the name is lower case.
      if (!haveSibling) siblingsUpper = HasUpperLetter(ext);
      haveSibling = true;
    }
  }
  if (!found.empty()) return platform::JoinPath(directory, found);
  std::string ext(extension);
  for (char& c : ext) c = siblingsUpper ? Upper(c) : Lower(c);
  const std::string name = base + "." + ext;
  // Keep the caller's own spelling of the directory part.
  const auto slash = basePath.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? name
                                    : basePath.substr(0, slash + 1) + name;
}

std::string BaseFilePath(platform::FileSystem& fs, const std::string& basePath,
                         std::string_view extension,
                         std::initializer_list<std::string_view> siblings) {
  std::string directory, base;
  SplitPath(basePath, &directory, &base);
  std::vector<platform::DirEntry> entries;
  fs.listDirectory(directory, &entries);
  return BaseFilePathIn(entries, basePath, directory, base, extension,
                        siblings);
}

}  // namespace

std::string SquishFilePath(platform::FileSystem& fs,
                           const std::string& basePath,
                           std::string_view extension) {
  return BaseFilePath(fs, basePath, extension, {"sqd", "sqi", "sql"});
}

namespace {

std::vector<std::string> BaseFilePaths(
    platform::FileSystem& fs, const std::string& basePath,
    std::initializer_list<std::string_view> extensions,
    std::initializer_list<std::string_view> siblings) {
  std::string directory, base;
  SplitPath(basePath, &directory, &base);
  std::vector<platform::DirEntry> entries;
  fs.listDirectory(directory, &entries);
  std::vector<std::string> paths;
  // The paths all come from one listing, so they reflect the same view of the directory, and the
  // directory is read once however many extensions are asked for.
  for (std::string_view extension : extensions)
    paths.push_back(BaseFilePathIn(entries, basePath, directory, base,
                                   extension, siblings));
  return paths;
}

}  // namespace

std::vector<std::string> SquishFilePaths(
    platform::FileSystem& fs, const std::string& basePath,
    std::initializer_list<std::string_view> extensions) {
  return BaseFilePaths(fs, basePath, extensions, {"sqd", "sqi", "sql"});
}

std::string JamFilePath(platform::FileSystem& fs, const std::string& basePath,
                        std::string_view extension) {
  return BaseFilePath(fs, basePath, extension, {"jhr", "jdt", "jdx", "jlr"});
}

std::vector<std::string> JamFilePaths(
    platform::FileSystem& fs, const std::string& basePath,
    std::initializer_list<std::string_view> extensions) {
  return BaseFilePaths(fs, basePath, extensions, {"jhr", "jdt", "jdx", "jlr"});
}

// True means that a file stands at path, not that it holds data: when another creator was first,
// its file is kept and this content is dropped.
bool PublishNewFile(platform::FileSystem& fs, const std::string& path,
                    const void* data, std::size_t size) {
  using platform::Error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary file sits beside path because a hard link cannot cross file systems.
    const std::string temp = path + "." + std::to_string(attempt) + ".tmp";
    std::unique_ptr<platform::File> file;
    const Error e = fs.open(temp, {true, platform::Create::kExclusive}, &file);
    if (e == Error::kExists) continue;  // another creator's, or a stale one
    if (e != Error::kOk) return false;
    // Content is synced before the final name exists, so that a crash cannot leave that name on a
    // half-written file.
    const bool written = file->writeAt(0, data, size) == Error::kOk &&
                         file->sync() == Error::kOk;
    file.reset();
    const Error linked = written ? fs.linkNoReplace(temp, path) : Error::kIo;
    // Removed whether or not the link was made; after a link the content lives on under path.
    fs.remove(temp);
    if (linked == Error::kExists) return true;  // someone else made it
    if (linked != Error::kOk) return false;
    std::string directory, name;
    SplitPath(path, &directory, &name);
    // The new name is an entry of the directory, which needs its own sync to outlast a crash.
    fs.syncDirectory(directory);
    return true;
  }
  // Reached only when all 100 temporary names were already taken.
  return false;
}

}  // namespace msgbase
