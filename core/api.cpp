#include "core/api.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/address.h"

namespace core {
namespace {

struct State {
  std::mutex stateMutex;  // guards the fields below, not the message bases
  Environment environment;
  std::unique_ptr<msgbase::MsgApi> api;
};

State& GlobalState() {
  static State state;
  return state;
}

Environment HostEnvironment() {
  Environment e;
  e.fs = &platform::RealFileSystem();
  e.clock = &platform::RealClock();
  e.makeApi = msgbase::CreateMsgApi;
  return e;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool TagsEqual(const char (&field)[51], const char* tag) {
  for (std::size_t i = 0; i < sizeof field; ++i) {
    if (LowerAscii(field[i]) != LowerAscii(tag[i])) return false;
    if (field[i] == '\0') return true;
  }
  // An unterminated 51-byte tag equals a text of exactly those 51 bytes.
  return tag[sizeof field] == '\0';
}

}  // namespace

Environment& CurrentEnvironment() {
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.stateMutex);
  if (s.environment.fs == nullptr) s.environment = HostEnvironment();
  return s.environment;
}

void SetEnvironment(Environment environment) {
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.stateMutex);
  s.environment = std::move(environment);
}

void ResetEnvironment() { SetEnvironment(HostEnvironment()); }

platform::Mutex& ApiMutex() {
  // Lives as long as the process, so a call that races MSG_CloseApi never
  // meets a destroyed mutex; "creating" and "closing" it are states.
  static platform::Mutex mutex;
  return mutex;
}

msgbase::MsgApi* OpenedApi() {
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.stateMutex);
  return s.api.get();
}

std::int32_t OpenApi(const char* address) {
  Environment& env = CurrentEnvironment();
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.stateMutex);
  if (s.api) return MSG_OK;  // already open: nothing new is created
  // A caller importing in bulk may trade power-loss durability for speed;
  // anything but "0" keeps every stored message synced.
  const char* sync = std::getenv("FTNMSG_SYNC");
  platform::SetDiskSync(sync == nullptr || std::strcmp(sync, "0") != 0);
  NetAddr main{};
  ParseNetAddr(address != nullptr ? address : "", &main, nullptr);
  std::unique_ptr<msgbase::MsgApi> api = env.makeApi(*env.fs, *env.clock);
  if (!api || api->openApi(0, main.zone) != msgbase::kStatusOk)
    return MSG_E_API;
  s.api = std::move(api);
  return MSG_OK;
}

std::int32_t CloseMsgApi() {
  // Under the api mutex too: a call on another thread that already fetched
  // the library object must finish with it before the object goes.
  ApiLock apiLock(ApiMutex());
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.stateMutex);
  if (!s.api) return MSG_OK;
  if (s.api->closeApi() != msgbase::kStatusOk) return MSG_E_API;
  s.api.reset();
  return MSG_OK;
}

AreaEntry* FindArea(AreaEntry* list, const char* tag) {
  if (tag == nullptr) return nullptr;
  for (AreaEntry* e = list; e != nullptr; e = e->next)
    if (TagsEqual(e->tag, tag)) return e;
  return nullptr;
}

}  // namespace core
