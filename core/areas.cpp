#include "core/areas.h"

#include <memory>
#include <new>
#include <string>

#include "core/api.h"
#include "core/lastread.h"
#include "core/numbers.h"
#include "platform/fields.h"

namespace core {
namespace {

std::uint16_t TypeCode(const AreaEntry& entry) {
  // The *.MSG echo type only keeps the zone and point kludges of netmail
  // out of the files, which a local area's messages must not carry either.
  if (entry.storageType == MSG_STORAGE_MSG &&
      (entry.areaFlags & (echoArea | localArea)) != 0)
    return msgbase::kTypeMsgEcho;
  if (entry.storageType == MSG_STORAGE_JAM && (entry.areaFlags & echoArea) != 0)
    return msgbase::kTypeJamEcho;
  return entry.storageType;
}

// Opens the area in the message base at its first open. False when it
// cannot be opened; the entry is then unchanged. Requires apiMutex.
bool CountOpen(AreaEntry& entry, const std::string& path, std::uint16_t type,
               bool* first) {
  *first = entry.openCount == 0;
  if (*first) {
    msgbase::MsgApi* api = OpenedApi();
    if (api == nullptr) return false;
    std::unique_ptr<msgbase::Area> area =
        api->openArea(path, msgbase::kAreaCreate, type);
    if (!area) return false;
    entry.areaHandle = area.release();
  }
  entry.openCount = entry.openCount + 1;
  return true;
}

}  // namespace

std::int32_t OpenArea(AreaEntry* list, const char* tag,
                      std::int32_t userIndex) {
  AreaEntry* entry = FindArea(list, tag);
  if (entry == nullptr) return MSG_E_OPEN_TAG;
  const std::string path(platform::FieldView(entry->path));
  bool first = false;
  {
    ApiLock lock(ApiMutex());
    if (!CountOpen(*entry, path, TypeCode(*entry), &first))
      return MSG_E_AREA_OPEN;
  }
  // From here on the area is open and counted: an allocation failure must
  // not be reported as a failed open, or the caller would never close it.
  try {
    bool load = false;
    {
      // Sets msgCount too: the table is the area's numbering. A first open
      // has just looked at the directory; a later one looks again.
      if (entry->storageType == MSG_STORAGE_MSG)
        first ? BuildCountedMsgNumbers(*entry) : BuildMsgNumbers(*entry);
      ApiLock lock(ApiMutex());
      if (entry->storageType != MSG_STORAGE_MSG)
        if (msgbase::Area* area = AreaOf(*entry))
          entry->msgCount = area->messageCount();
      if (entry->msgCount == 0) entry->currentMsg = 0;
      load = first && entry->msgCount != 0;
    }
    if (load) LoadLastread(*entry, userIndex);
  } catch (const std::bad_alloc&) {
    ApiLock lock(ApiMutex());
    if (first) entry->currentMsg = 0;  // no position could be loaded
  }
  ApiLock lock(ApiMutex());
  entry->wasOpened = 1;
  return MSG_OK;
}

std::int32_t CloseEntry(AreaEntry& entry, bool save, std::int32_t userIndex) {
  bool hasMessages = false;
  {
    ApiLock lock(ApiMutex());
    // Not open: there is no handle to close, and no table to save from.
    if (entry.openCount <= 0) return MSG_OK;
    hasMessages = entry.msgCount > 0;
  }
  if (save && hasMessages) SaveLastread(entry, userIndex);
  ApiLock lock(ApiMutex());
  if (entry.openCount <= 0) return MSG_OK;  // closed meanwhile
  if (entry.openCount == 1) {
    if (AreaOf(entry)->closeArea() != msgbase::kStatusOk)
      return MSG_E_AREA_CLOSE;
    // Destroyed under the mutex too: the engines are serialised by it alone.
    std::unique_ptr<msgbase::Area> closed(AreaOf(entry));
    entry.areaHandle = nullptr;
    FreeMsgNumbers(entry);
  }
  entry.openCount = entry.openCount - 1;
  return MSG_OK;
}

std::int32_t CloseArea(AreaEntry* list, const char* tag, std::int32_t save,
                       std::int32_t userIndex) {
  AreaEntry* entry = FindArea(list, tag);
  if (entry == nullptr) return MSG_OK;
  return CloseEntry(*entry, save != 0, userIndex);
}

std::int32_t CloseApi(AreaEntry* list) {
  // Each entry itself, not its tag: a tag that an earlier entry repeats in
  // other letter case would find that one and leave this one open.
  for (AreaEntry* e = list; e != nullptr; e = e->next) {
    bool open = false;
    {
      ApiLock lock(ApiMutex());
      open = e->areaHandle != nullptr;
    }
    if (open) CloseEntry(*e, true, 0);
  }
  return CloseMsgApi();
}

}  // namespace core
