// Names of stored files on a case-sensitive file system: extensions (and
// the LASTREAD name) are matched without regard to case on reading, and new
// files follow the case of the files already there, else lower case.
// Pure lookups through the file funnel; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace msgbase {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The name of the entry of directory whose name equals name without regard
// to ASCII case (the first by byte value when several do), or "" when none.
std::string FindNameIgnoringCase(platform::FileSystem& fs,
                                 const std::string& directory,
                                 std::string_view name);

// The path of the file extension (given in lower case, e.g. "sqd") of the
// Squish base basePath (a path without extension): the existing file whose
// extension matches in any case; else the name a new file gets, in the case
// of the base's other files, else in lower case.
std::string SquishFilePath(platform::FileSystem& fs,
                           const std::string& basePath,
                           std::string_view extension);
// The same for several extensions, from one listing of the directory.
std::vector<std::string> SquishFilePaths(
    platform::FileSystem& fs, const std::string& basePath,
    std::initializer_list<std::string_view> extensions);

// The same for the files of a JAM base (extensions jhr, jdt, jdx, jlr).
std::string JamFilePath(platform::FileSystem& fs, const std::string& basePath,
                        std::string_view extension);
// The same for several extensions, from one listing of the directory.
std::vector<std::string> JamFilePaths(
    platform::FileSystem& fs, const std::string& basePath,
    std::initializer_list<std::string_view> extensions);

// A *.MSG message file name: decimal digits without a leading zero and the
// extension ".MSG" in any case, numbered 1 to kMaxMessageNumber. The
// engine's count and the core's number table both use this one rule, so
// they always agree. Numbers are not 16-bit (tossers go on past 65535);
// the limit is the longest name a DOS file system (8.3) can hold.
inline constexpr std::size_t kMaxMessageDigits = 8;
inline constexpr std::uint32_t kMaxMessageNumber = 99999999;
bool ParseMessageFileName(std::string_view name, std::uint32_t* number);

// Splits a path into its directory ("." when none) and last component.
void SplitPath(const std::string& path, std::string* directory,
               std::string* name);

// Puts a new file holding size bytes of data at path, complete or not at
// all: written and synced under a temporary name beside it, then linked
// into place without replacing anything, so a concurrent opener never sees
// half of it and of two creators only one wins. True when path holds a file
// afterwards (ours, or the one another creator put there first).
bool PublishNewFile(platform::FileSystem& fs, const std::string& path,
                    const void* data, std::size_t size);

}  // namespace msgbase
