#include "core/numbers.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api.h"
#include "msgbase/file_names.h"
#include "platform/fields.h"

namespace core {
namespace {

// The distinct file numbers of the directory's message files, ascending.
// False when the directory cannot be listed.
bool ListMessageNumbers(const AreaEntry& entry,
                        std::vector<std::uint32_t>* numbers) {
  platform::FileSystem& fs = *CurrentEnvironment().fs;
  const std::string directory(platform::FieldView(entry.path));
  std::vector<platform::DirEntry> entries;
  if (directory.empty() ||
      fs.listDirectory(directory, &entries) != platform::Error::kOk)
    return false;
  for (const auto& e : entries) {
    std::uint32_t n = 0;
    if (e.isDirectory || e.isHidden) continue;
    if (msgbase::ParseMessageFileName(e.name, &n)) numbers->push_back(n);
  }
  std::sort(numbers->begin(), numbers->end());
  // 12.MSG and 12.msg are one message, as the engine counts them.
  numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
  return true;
}

// The sizes of the tables AppendMsgNumber made with room to spare, so that
// a run of stores copies each table a few times rather than once per
// store. A table not named here has exactly msgCount entries. Kept until
// exit; requires apiMutex.
std::unordered_map<const std::uint32_t*, std::uint32_t>& SpareRoom() {
  static auto* sizes =
      new std::unordered_map<const std::uint32_t*, std::uint32_t>();
  return *sizes;
}

// The entries table has room for.
std::uint32_t RoomOf(const std::uint32_t* table, std::uint32_t count) {
  if (table == nullptr) return 0;
  const auto& sizes = SpareRoom();
  const auto it = sizes.find(table);
  return it == sizes.end() ? count : it->second;
}

// Stops knowing table's size: it is being freed. Requires apiMutex.
void ForgetRoom(const std::uint32_t* table) {
  if (table != nullptr) SpareRoom().erase(table);
}

// Lowers currentMsg to count, the base having shrunk under it. The message
// the caller read as current is still the one it means. Requires apiMutex.
void ClampCurrent(AreaEntry& entry, std::uint32_t count) {
  if (msgbase::Area* area = AreaOf(entry))
    area->delivered().moved(entry.currentMsg, count);
  entry.currentMsg = count;
}

// Stores table (count entries, null when 0) as the entry's table.
void StoreTable(AreaEntry& entry, std::unique_ptr<std::uint32_t[]> table,
                std::uint32_t count) {
  std::unique_ptr<std::uint32_t[]> old;
  {
    ApiLock lock(ApiMutex());
    ForgetRoom(entry.msgNumbers);
    old.reset(entry.msgNumbers);
    entry.msgNumbers = table.release();
    entry.msgCount = count;
    if (entry.currentMsg > count) ClampCurrent(entry, count);
  }
  // old is freed here, outside the mutex.
}

}  // namespace

namespace {

// The numbers the open area's engine holds (after a fresh count when
// count is set), or, for a closed area or an engine without them, those of
// a listing made here.
bool MessageNumbers(const AreaEntry& entry, bool count,
                    std::vector<std::uint32_t>* numbers) {
  {
    ApiLock lock(ApiMutex());
    if (msgbase::Area* area = AreaOf(entry)) {
      if (count) (void)area->messageCount();
      if (area->messageNumbers(numbers)) return true;
    }
  }
  return ListMessageNumbers(entry, numbers);
}

std::int32_t Build(AreaEntry& entry, bool count) {
  if (entry.storageType != MSG_STORAGE_MSG) return MSG_E_API;
  std::unique_ptr<std::uint32_t[]> table;
  std::uint32_t n = 0;
  bool built = false;
  try {
    std::vector<std::uint32_t> numbers;
    if (MessageNumbers(entry, count, &numbers)) {
      n = static_cast<std::uint32_t>(numbers.size());
      if (n != 0) {
        table.reset(new std::uint32_t[n]);
        std::copy(numbers.begin(), numbers.end(), table.get());
      }
      built = true;
    }
  } catch (const std::bad_alloc&) {
    // An area we cannot number is shown empty rather than misnumbered.
    table.reset();
    n = 0;
  }
  StoreTable(entry, std::move(table), n);
  return built ? MSG_OK : MSG_E_API;
}

}  // namespace

std::int32_t BuildMsgNumbers(AreaEntry& entry) { return Build(entry, true); }

std::int32_t BuildCountedMsgNumbers(AreaEntry& entry) {
  return Build(entry, false);
}

bool FollowBaseLocked(AreaEntry& entry) {
  msgbase::Area* area = AreaOf(entry);
  if (area == nullptr) return true;
  const std::uint32_t count = area->messageCount();
  if (count == entry.msgCount) return true;
  if (entry.storageType == MSG_STORAGE_MSG) return false;
  entry.msgCount = count;
  if (entry.currentMsg > count) ClampCurrent(entry, count);
  return true;
}

void FollowBase(AreaEntry& entry) {
  {
    ApiLock lock(ApiMutex());
    if (FollowBaseLocked(entry)) return;
  }
  // The rebuild lowers currentMsg with the count, so no position ever
  // reaches past the table. It takes the numbers the count just saw.
  (void)BuildCountedMsgNumbers(entry);
}

void FreeMsgNumbers(AreaEntry& entry) {
  ForgetRoom(entry.msgNumbers);
  std::unique_ptr<std::uint32_t[]> old(entry.msgNumbers);
  entry.msgNumbers = nullptr;
}

bool AppendMsgNumber(AreaEntry& entry, std::uint32_t fileNumber) {
  if (entry.storageType != MSG_STORAGE_MSG || fileNumber == 0) return false;
  // A count without a table is not a numbering to extend.
  if (entry.msgNumbers == nullptr && entry.msgCount != 0) return false;
  const std::uint32_t count = entry.msgCount;
  const std::uint32_t* old = entry.msgNumbers;
  const std::uint32_t* end = old + count;
  const std::uint32_t* at = std::lower_bound(old, end, fileNumber);
  if (at != end && *at == fileNumber) return true;
  const auto below = static_cast<std::size_t>(at - old);
  if (count < RoomOf(old, count)) {
    // In place: new numbers mostly come last, so this rarely moves any.
    std::uint32_t* table = entry.msgNumbers;
    std::copy_backward(table + below, table + count, table + count + 1);
    table[below] = fileNumber;
    entry.msgCount = count + 1;
    return true;
  }
  // Grown by an eighth at a time, each store copies a few entries on
  // average, whatever the area's size.
  const std::uint32_t room = count + 1 + std::max<std::uint32_t>(16, count / 8);
  std::unique_ptr<std::uint32_t[]> table(new (std::nothrow)
                                             std::uint32_t[room]);
  if (!table) return false;
  try {
    SpareRoom()[table.get()] = room;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (below != 0) std::copy(old, at, table.get());
  table[below] = fileNumber;
  if (at != end) std::copy(at, end, table.get() + below + 1);
  ForgetRoom(entry.msgNumbers);
  std::unique_ptr<std::uint32_t[]> freed(entry.msgNumbers);
  entry.msgNumbers = table.release();
  entry.msgCount = count + 1;
  return true;
}

std::uint32_t TablePosition(const std::uint32_t* table, std::uint32_t count,
                            std::uint32_t uid, bool exact) {
  if (table == nullptr || count == 0) return 0;
  const std::uint32_t* end = table + count;
  const std::uint32_t* at = std::lower_bound(table, end, uid);
  const auto below = static_cast<std::uint32_t>(at - table);
  if (at != end && *at == uid) return below + 1;
  return exact ? 0 : below;
}

std::uint32_t EntryUidToMsgn(const AreaEntry& entry, std::uint32_t uid,
                             bool exact) {
  if (uid == 0) return 0;  // no message has UID 0
  ApiLock lock(ApiMutex());
  msgbase::Area* area = AreaOf(entry);
  if (area == nullptr || entry.msgCount == 0) return 0;
  if (entry.storageType == MSG_STORAGE_MSG)
    return TablePosition(entry.msgNumbers, entry.msgCount, uid, exact);
  return area->uidToMsgn(uid,
                         exact ? msgbase::kUidExact : msgbase::kUidPrevious);
}

std::uint32_t EntryMsgnToUid(const AreaEntry& entry, std::uint32_t msgn) {
  ApiLock lock(ApiMutex());
  msgbase::Area* area = AreaOf(entry);
  if (area == nullptr || entry.msgCount == 0) return 0;
  if (entry.storageType == MSG_STORAGE_MSG) {
    const std::uint32_t* table = entry.msgNumbers;
    if (table == nullptr || msgn == 0 || msgn > entry.msgCount) return 0;
    return table[msgn - 1];
  }
  return area->msgnToUid(msgn);
}

std::uint32_t UidToMsgn(AreaEntry* list, const char* tag, std::uint32_t uid,
                        std::int32_t exact) {
  AreaEntry* entry = FindArea(list, tag);
  if (entry == nullptr) return 0;
  FollowBase(*entry);
  return EntryUidToMsgn(*entry, uid, exact != 0);
}

std::uint32_t MsgnToUid(AreaEntry* list, const char* tag, std::uint32_t msgn) {
  AreaEntry* entry = FindArea(list, tag);
  if (entry == nullptr) return 0;
  FollowBase(*entry);
  return EntryMsgnToUid(*entry, msgn);
}

std::uint32_t QueryHomeMsg(AreaEntry* list, const char* tag) {
  if (list == nullptr || tag == nullptr || *tag == '\0') return 0;
  AreaEntry* entry = FindArea(list, tag);
  if (entry == nullptr) return 0;
  FollowBase(*entry);
  std::uint32_t home = 0;
  {
    ApiLock lock(ApiMutex());
    if (entry->wasOpened == 0) return 0;
    home = entry->homeUid;
  }
  return EntryUidToMsgn(*entry, home, false);
}

}  // namespace core
