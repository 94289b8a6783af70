// The library's process-wide state: the api mutex, the open message-base
// library and the environment (file system, clock) it runs on; opening the
// library and finding areas by tag. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace core {

using MsgApiFactory = std::function<std::unique_ptr<msgbase::MsgApi>(
    platform::FileSystem&, platform::Clock&)>;

// What the library runs on. Production uses the host's; tests swap in
// wrappers (testing/library_environment.h) while the library is closed.
struct Environment {
  platform::FileSystem* fs = nullptr;
  platform::Clock* clock = nullptr;
  MsgApiFactory makeApi;
  // Set by SetEnvironment, different for every environment set: what the
  // library keeps from its files (a block of MSGID serials) is kept only
  // while the environment it came through is the current one.
  std::uint64_t generation = 0;
};

Environment& CurrentEnvironment();
void SetEnvironment(Environment environment);
void ResetEnvironment();

// Serialises every call into the message-base library.
platform::Mutex& ApiMutex();
using ApiLock = platform::MutexLock;

// The open message-base library, or null while the library is closed.
msgbase::MsgApi* OpenedApi();

std::int32_t OpenApi(const char* address);
// Closes the message-base library (not the areas): 0, or 1 when it refuses.
std::int32_t CloseMsgApi();

AreaEntry* FindArea(AreaEntry* list, const char* tag);

// The area handle of an open entry, or null.
inline msgbase::Area* AreaOf(const AreaEntry& entry) {
  return static_cast<msgbase::Area*>(entry.areaHandle);
}

// Whether the entry's storage type is one this library has an engine for.
inline bool KnownStorage(const AreaEntry& entry) {
  return entry.storageType == MSG_STORAGE_MSG ||
         entry.storageType == MSG_STORAGE_SQUISH ||
         entry.storageType == MSG_STORAGE_JAM;
}

// The reply slots of a header (MsgHeader::replies).
inline constexpr std::size_t kReplySlots = 10;

}  // namespace core
