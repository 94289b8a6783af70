#include "msgbase/jam_lastread.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "msgbase/file_names.h"
#include "msgbase/jam_format.h"

namespace msgbase {
namespace {

using platform::Create;
using platform::Error;
using platform::File;

// More users than this in one file is damage, not a user list.
constexpr std::uint64_t kMaxRecords = 1u << 20;

// The records (the first kMaxRecords) and, in *end, the number of whole
// records in the file.
bool ReadRecords(File& file, std::vector<JamLastread>* out,
                 std::uint64_t* end = nullptr) {
  out->clear();
  std::uint64_t size = 0;
  if (file.size(&size) != Error::kOk) return false;
  if (end != nullptr) *end = size / kJamLastreadSize;
  // Whole records only: a partial one at the end is a torn write.
  const std::uint64_t n = std::min(size / kJamLastreadSize, kMaxRecords);
  std::vector<unsigned char> buf(
      static_cast<std::size_t>(n * kJamLastreadSize));
  std::size_t got = 0;
  if (!buf.empty() &&
      (file.readAt(0, buf.data(), buf.size(), &got) != Error::kOk ||
       got != buf.size()))
    return false;
  for (std::size_t i = 0; i < n; ++i)
    out->push_back(DecodeJamLastread(buf.data() + i * kJamLastreadSize));
  return true;
}

// The record of the user: the first live one with the user's index as its
// UserID, else the first live one with the CRC of the user's name (as
// programs that key records by name leave them). -1 when none.
std::int64_t FindRecord(const std::vector<JamLastread>& records,
                        std::uint32_t userId, std::string_view userName) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!JamLastreadDeleted(records[i]) && records[i].userId == userId)
      return static_cast<std::int64_t>(i);
  // An empty name has the CRC that marks deleted records: no search by it.
  if (userName.empty()) return -1;
  const std::uint32_t crc = JamCrc(userName);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!JamLastreadDeleted(records[i]) && records[i].userCrc == crc)
      return static_cast<std::int64_t>(i);
  return -1;
}

}  // namespace

bool ReadJamLastread(platform::FileSystem& fs, const std::string& basePath,
                     std::int32_t userIndex, std::string_view userName,
                     std::uint32_t* value) {
  if (userIndex < 0) return false;
  return ReadJamLastreadFile(fs, JamFilePath(fs, basePath, "jlr"), userIndex,
                             userName, value);
}

bool ReadJamLastreadFile(platform::FileSystem& fs, const std::string& jlrPath,
                         std::int32_t userIndex, std::string_view userName,
                         std::uint32_t* value) {
  if (userIndex < 0) return false;
  std::unique_ptr<File> file;
  if (fs.open(jlrPath, {false, Create::kNever}, &file) != Error::kOk)
    return false;
  std::vector<JamLastread> records;
  if (!ReadRecords(*file, &records)) return false;
  const std::int64_t at =
      FindRecord(records, static_cast<std::uint32_t>(userIndex), userName);
  if (at < 0) return false;
  *value = records[static_cast<std::size_t>(at)].lastReadMsg;
  return true;
}

LastreadWrite WriteJamLastread(platform::FileSystem& fs,
                               const std::string& basePath,
                               std::int32_t userIndex,
                               std::string_view userName, std::uint32_t uid) {
  if (userIndex < 0) return LastreadWrite::kFailed;
  const auto refused = [](Error e) {
    return e == Error::kAccess || e == Error::kNoHandles ||
           e == Error::kNoSpace;
  };
  // Every write to a base's files is made under the base's lock.
  std::unique_ptr<File> jhr;
  Error e =
      fs.open(JamFilePath(fs, basePath, "jhr"), {true, Create::kNever}, &jhr);
  if (refused(e)) return LastreadWrite::kRefused;
  if (e != Error::kOk) return LastreadWrite::kFailed;
  if (jhr->lock(0, 1, /*exclusive=*/true, /*wait=*/true) != Error::kOk)
    return LastreadWrite::kFailed;
  struct Unlock {
    File& f;
    ~Unlock() { f.unlock(0, 1); }
  } unlock{*jhr};

  const std::string path = JamFilePath(fs, basePath, "jlr");
  std::unique_ptr<File> file;
  e = fs.open(path, {true, Create::kNever}, &file);
  if (refused(e)) return LastreadWrite::kRefused;
  if (e != Error::kOk &&
      fs.open(path, {true, Create::kIfMissing}, &file) != Error::kOk)
    return LastreadWrite::kFailed;
  std::vector<JamLastread> records;
  std::uint64_t end = 0;
  if (!ReadRecords(*file, &records, &end)) return LastreadWrite::kFailed;
  const auto userId = static_cast<std::uint32_t>(userIndex);
  const std::int64_t at = FindRecord(records, userId, userName);
  JamLastread record;
  std::uint64_t pos = end;
  if (at >= 0) {
    pos = static_cast<std::uint64_t>(at);
    record = records[static_cast<std::size_t>(at)];
  } else {
    // Deleted records are not reused: another program may still be
    // looking at one it has just given up.
    record.userId = userId;
    record.highReadMsg = 0;
  }
  record.userCrc = JamCrc(userName);
  record.lastReadMsg = uid;
  record.highReadMsg = std::max(record.highReadMsg, uid);
  unsigned char raw[kJamLastreadSize];
  EncodeJamLastread(record, raw);
  if (file->writeAt(pos * kJamLastreadSize, raw, sizeof raw) != Error::kOk)
    return LastreadWrite::kFailed;
  return LastreadWrite::kStored;
}

}  // namespace msgbase
