#include "core/lastread.h"

#include <memory>
#include <new>
#include <string_view>

#include "core/api.h"
#include "core/numbers.h"
#include "msgbase/file_names.h"
#include "msgbase/jam_lastread.h"
#include "platform/fields.h"

namespace core {
namespace {

constexpr std::uint64_t kRecordSize = 4;

bool IsSquish(const AreaEntry& entry) {
  return entry.storageType == MSG_STORAGE_SQUISH;
}

bool IsJam(const AreaEntry& entry) {
  return entry.storageType == MSG_STORAGE_JAM;
}

// Both keep UIDs in their records.
bool KeepsUids(const AreaEntry& entry) {
  return IsSquish(entry) || IsJam(entry);
}

// The *.MSG record: the current message's file number in the low word and
// the highest file number in the high word. False when the area has no
// table to take them from, so a record is never written from nothing.
bool MsgRecord(const AreaEntry& entry, std::uint32_t* record) {
  ApiLock lock(ApiMutex());
  const std::uint32_t* table = entry.msgNumbers;
  const std::uint32_t count = entry.msgCount;
  if (table == nullptr || count == 0) return false;
  const std::uint32_t current = entry.currentMsg;
  const std::uint32_t number =
      current >= 1 && current <= count ? table[current - 1] : 0;
  *record = (number & 0xFFFFu) | (table[count - 1] << 16);
  return true;
}

// The lastread file as the engine's open just found it: the load follows
// the open in the same call, so its listing is as current as a new one.
bool OpenedLastreadPath(const AreaEntry& entry, std::string* path) {
  const std::string_view area = platform::FieldView(entry.path);
  if (!KeepsUids(entry) || area.empty() || area.size() > kMaxSquishPath)
    return false;
  ApiLock lock(ApiMutex());
  msgbase::Area* open = AreaOf(entry);
  return open != nullptr &&
         open->openedFilePath(IsJam(entry) ? "jlr" : "sql", path);
}

}  // namespace

bool LastreadPath(platform::FileSystem& fs, const AreaEntry& entry,
                  std::string* path) {
  const std::string_view area = platform::FieldView(entry.path);
  if (area.empty()) return false;
  if (IsSquish(entry) || IsJam(entry)) {
    if (area.size() > kMaxSquishPath) return false;
    *path = IsJam(entry)
                ? msgbase::JamFilePath(fs, std::string(area), "jlr")
                : msgbase::SquishFilePath(fs, std::string(area), "sql");
    return true;
  }
  if (area.size() > kMaxMsgLastreadPath) return false;
  const std::string directory(area);
  // "LASTREAD" sorts first among its spellings, so when it is there it is
  // the file; only otherwise is the (possibly huge) directory listed.
  const std::string exact = platform::JoinPath(directory, "LASTREAD");
  platform::FileInfo info;
  if (fs.stat(exact, &info) == platform::Error::kOk && !info.isDirectory) {
    *path = exact;
    return true;
  }
  // An open area's engine has the directory's names at hand.
  std::string found;
  bool known = false;
  {
    ApiLock lock(ApiMutex());
    if (msgbase::Area* open = AreaOf(entry))
      known = open->findFile("LASTREAD", &found);
  }
  if (!known) found = msgbase::FindNameIgnoringCase(fs, directory, "LASTREAD");
  *path = found.empty() ? exact : platform::JoinPath(directory, found);
  return true;
}

bool ReadLastreadRecord(platform::FileSystem& fs, const std::string& path,
                        std::int32_t userIndex, std::uint32_t* value) {
  if (userIndex < 0) return false;
  std::unique_ptr<platform::File> file;
  // Reading needs no write access: a read-only file still gives the
  // position.
  if (fs.open(path, platform::OpenOptions{false, platform::Create::kNever},
              &file) != platform::Error::kOk)
    return false;
  unsigned char record[kRecordSize];
  std::size_t got = 0;
  if (file->readAt(kRecordSize * static_cast<std::uint64_t>(userIndex), record,
                   sizeof record, &got) != platform::Error::kOk ||
      got != sizeof record)
    return false;
  *value = platform::LoadLe32(record);
  return true;
}

std::int32_t WriteLastreadRecord(platform::FileSystem& fs,
                                 const std::string& path,
                                 std::int32_t userIndex, std::uint32_t value) {
  if (userIndex < 0) return MSG_E_API;
  std::unique_ptr<platform::File> file;
  platform::Error e = fs.open(
      path, platform::OpenOptions{true, platform::Create::kNever}, &file);
  // Another program holds or guards the file: its records stay as they are.
  if (e == platform::Error::kAccess || e == platform::Error::kNoHandles ||
      e == platform::Error::kNoSpace)
    return MSG_OK;
  if (e != platform::Error::kOk) {
    // Never truncate: another user's records may already be there.
    e = fs.open(path, platform::OpenOptions{true, platform::Create::kIfMissing},
                &file);
    if (e != platform::Error::kOk) return MSG_E_API;
  }
  unsigned char record[kRecordSize];
  platform::StoreLe32(record, value);
  if (file->writeAt(kRecordSize * static_cast<std::uint64_t>(userIndex), record,
                    sizeof record) != platform::Error::kOk)
    return MSG_E_API;
  return MSG_OK;
}

std::uint32_t LoadLastread(AreaEntry& entry, std::int32_t userIndex) {
  std::uint32_t stored = 0;
  try {
    platform::FileSystem& fs = *CurrentEnvironment().fs;
    std::string path;
    if (IsJam(entry)) {
      const std::string base(platform::FieldView(entry.path));
      const std::string_view user = platform::FieldView(entry.userName);
      if (OpenedLastreadPath(entry, &path)) {
        if (!msgbase::ReadJamLastreadFile(fs, path, userIndex, user, &stored))
          stored = 0;
      } else if (base.empty() || !msgbase::ReadJamLastread(fs, base, userIndex,
                                                           user, &stored)) {
        stored = 0;
      }
    } else if (OpenedLastreadPath(entry, &path) ||
               LastreadPath(fs, entry, &path)) {
      if (!ReadLastreadRecord(fs, path, userIndex, &stored)) stored = 0;
    }
  } catch (const std::bad_alloc&) {
    stored = 0;  // read as a missing file: no position
  }
  // The high word of a *.MSG record is the highest number at the last save,
  // stale by now; only the file number counts.
  if (!KeepsUids(entry)) stored &= 0xFFFFu;
  const std::uint32_t position = EntryUidToMsgn(entry, stored, false);
  ApiLock lock(ApiMutex());
  const std::uint32_t count = entry.msgCount;
  entry.currentMsg = position != 0 && position <= count ? position : 0;
  if (entry.homeUid == 0) entry.homeUid = stored;
  return entry.currentMsg;
}

std::int32_t SaveLastread(const AreaEntry& entry, std::int32_t userIndex) {
  // The conversion may need memory too (the engine rereads a grown index):
  // a save that fails for want of it is a failed save, not a failed close.
  try {
    std::uint32_t record = 0;
    if (KeepsUids(entry)) {
      std::uint32_t current = 0;
      {
        ApiLock lock(ApiMutex());
        current = entry.currentMsg;
      }
      record = EntryMsgnToUid(entry, current);
      // No message has UID 0: the base could not be read just now, and
      // writing 0 would lose the position the file holds.
      if (current != 0 && record == 0) return MSG_E_API;
    } else if (!MsgRecord(entry, &record)) {
      return MSG_E_API;
    }
    platform::FileSystem& fs = *CurrentEnvironment().fs;
    if (IsJam(entry)) {
      const std::string base(platform::FieldView(entry.path));
      if (base.empty()) return MSG_E_API;
      return msgbase::WriteJamLastread(
                 fs, base, userIndex, platform::FieldView(entry.userName),
                 record) == msgbase::LastreadWrite::kFailed
                 ? MSG_E_API
                 : MSG_OK;
    }
    std::string path;
    if (!LastreadPath(fs, entry, &path)) return MSG_E_API;
    return WriteLastreadRecord(fs, path, userIndex, record);
  } catch (const std::bad_alloc&) {
    return MSG_E_API;
  }
}

}  // namespace core
