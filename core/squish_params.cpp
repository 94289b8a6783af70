#include "core/squish_params.h"

#include <memory>
#include <string>

#include "core/api.h"
#include "msgbase/file_names.h"
#include "platform/fields.h"

namespace core {
namespace {

constexpr std::uint64_t kSkipMsgsOffset = 12;
constexpr std::uint64_t kMaxMsgsOffset = 124;
constexpr std::uint64_t kKeepDaysOffset = 128;
constexpr std::uint64_t kFieldsEnd = kKeepDaysOffset + 2;

// Holds the byte-0 lock every Squish writer takes while it changes the base.
class BaseLock {
 public:
  explicit BaseLock(platform::File& file) : file_(file) {}
  ~BaseLock() {
    if (held_) file_.unlock(0, 1);
  }
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;
  bool acquire() {
    held_ = file_.lock(0, 1, /*exclusive=*/true, /*wait=*/true) ==
            platform::Error::kOk;
    return held_;
  }

 private:
  platform::File& file_;
  bool held_ = false;
};

// Finds the entry and opens its data file. MSG_OK with *file set, or the
// result to return.
std::int32_t OpenDataFile(AreaEntry* list, const char* tag, bool write,
                          std::unique_ptr<platform::File>* file) {
  const AreaEntry* entry = FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  if (entry->storageType != MSG_STORAGE_SQUISH) return MSG_E_API;
  const std::string base(platform::FieldView(entry->path));
  if (base.empty()) return MSG_E_AREA_OPEN;
  platform::FileSystem& fs = *CurrentEnvironment().fs;
  const std::string path = msgbase::SquishFilePath(fs, base, "sqd");
  // Never created: a missing base stays missing.
  if (fs.open(path, platform::OpenOptions{write, platform::Create::kNever},
              file) != platform::Error::kOk)
    return MSG_E_AREA_OPEN;
  return MSG_OK;
}

// Reads a field of n bytes at offset into bytes. False on a read error;
// *whole tells whether the file held all n bytes.
bool ReadField(platform::File& file, std::uint64_t offset, unsigned char* bytes,
               std::size_t n, bool* whole) {
  std::size_t got = 0;
  if (file.readAt(offset, bytes, n, &got) != platform::Error::kOk) return false;
  *whole = got == n;
  return true;
}

}  // namespace

std::int32_t ReadSquishParams(SquishParams* params, AreaEntry* list,
                              const char* tag) {
  std::unique_ptr<platform::File> file;
  if (std::int32_t rc = OpenDataFile(list, tag, false, &file); rc != MSG_OK)
    return rc;
  unsigned char bytes[4];
  bool whole = false;
  if (!ReadField(*file, kSkipMsgsOffset, bytes, 4, &whole)) return MSG_E_API;
  if (whole) params->skipMsgs = platform::LoadLe32(bytes);
  if (!ReadField(*file, kMaxMsgsOffset, bytes, 4, &whole)) return MSG_E_API;
  if (whole) params->maxMsgs = platform::LoadLe32(bytes);
  if (!ReadField(*file, kKeepDaysOffset, bytes, 2, &whole)) return MSG_E_API;
  if (whole) params->keepDays = platform::LoadLe16(bytes);
  return MSG_OK;
}

std::int32_t WriteSquishParams(const SquishParams* params, AreaEntry* list,
                               const char* tag) {
  std::unique_ptr<platform::File> file;
  if (std::int32_t rc = OpenDataFile(list, tag, true, &file); rc != MSG_OK)
    return rc;
  BaseLock lock(*file);
  if (!lock.acquire()) return MSG_E_AREA_OPEN;
  // A file without room for the fields is no base; writing them would
  // extend it into something that looks like one.
  std::uint64_t size = 0;
  if (file->size(&size) != platform::Error::kOk || size < kFieldsEnd)
    return MSG_E_API;
  unsigned char skip[4], max[4], days[2];
  platform::StoreLe32(skip, params->skipMsgs);
  platform::StoreLe32(max, params->maxMsgs);
  platform::StoreLe16(days, params->keepDays);
  if (file->writeAt(kSkipMsgsOffset, skip, sizeof skip) != platform::Error::kOk ||
      file->writeAt(kMaxMsgsOffset, max, sizeof max) != platform::Error::kOk ||
      file->writeAt(kKeepDaysOffset, days, sizeof days) != platform::Error::kOk)
    return MSG_E_API;
  return MSG_OK;
}

}  // namespace core
