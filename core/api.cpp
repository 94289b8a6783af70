#include "core/api.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/address.h"

namespace core {
namespace {

struct State {
  std::mutex stateMutex;  // guards the fields below, not the message bases
  Environment environment;
  std::uint64_t generations = 0;  // environments set so far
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

// Tags are compared eight bytes at a time: an editor's list holds hundreds
// of areas whose tags often share a long prefix ("FIDONET."), and every
// call walks it.
constexpr std::size_t kTagField = sizeof(AreaEntry::tag);
constexpr std::size_t kTagWords = (kTagField + 7) / 8;
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// n bytes (at most 8) of p in a word; the bytes beyond them 0.
std::uint64_t LoadWord(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, n);
  return word;
}

// Word w of a tag field: eight bytes, or the three the last word has.
std::uint64_t FieldWord(const char (&field)[kTagField], std::size_t w) {
  if (8 * w + 8 <= kTagField) return LoadWord(field + 8 * w, 8);
  return LoadWord(field + 8 * w, kTagField - 8 * w);
}

// The word with each byte 'A' to 'Z' in lower case; every other byte, those
// from 0x80 on included, as it was.
std::uint64_t LowerAsciiWord(std::uint64_t x) {
  const std::uint64_t low7 = x & (0x7Fu * kEveryByte);
  // No byte carries into the next: each sum stays below 0x100.
  const std::uint64_t fromA = low7 + (0x80u - 'A') * kEveryByte;
  const std::uint64_t pastZ = low7 + (0x80u - 'Z' - 1) * kEveryByte;
  const std::uint64_t upper = fromA & ~pastZ & ~x & (0x80u * kEveryByte);
  return x | (upper >> 2);  // 0x80 of each such byte becomes its 0x20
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
  s.environment.generation = ++s.generations;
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
  // A tag equals a field when both agree, letter case aside, up to and
  // with the field's NUL; an unterminated field equals a text of exactly
  // its bytes. A longer tag equals no field.
  const std::size_t length = strnlen(tag, kTagField + 1);
  if (length > kTagField) return nullptr;
  const std::size_t compared = length < kTagField ? length + 1 : kTagField;
  const std::size_t words = (compared + 7) / 8;
  // The tag's words in lower case, and which of their bytes count.
  std::uint64_t wanted[kTagWords], counted[kTagWords];
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t n = std::min<std::size_t>(8, compared - 8 * w);
    wanted[w] = LowerAsciiWord(LoadWord(tag + 8 * w, n));
    counted[w] = 0;
    std::memset(&counted[w], 0xFF, n);
  }
  for (AreaEntry* e = list; e != nullptr; e = e->next) {
    std::size_t w = 0;
    while (w < words &&
           (LowerAsciiWord(FieldWord(e->tag, w)) & counted[w]) == wanted[w])
      ++w;
    if (w == words) return e;
  }
  return nullptr;
}

}  // namespace core
