#include "write/kludges.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "core/address.h"
#include "core/api.h"
#include "platform/fields.h"
#include "platform/system.h"
#include "read/record_buffer.h"
#include "write/serial_file.h"

namespace writing {
namespace {

// The serials this process reserved in the shared file and has not yet
// handed out: those after last up to end. The mutex keeps this process's
// threads to one block, and to one look at the shared file at a time.
struct SerialBlock {
  bool held = false;             // false: none reserved, or dropped
  std::int64_t pid = 0;          // the process that reserved it
  std::uint64_t generation = 0;  // the library environment it came through
  std::uint32_t last = 0;        // the last serial this process handed out
  std::uint32_t end = 0;         // the block's last serial
  std::uint32_t size = 0;        // the serials it held
};

// A process that keeps adding reserves ever more at once; one that adds a
// message now and then stays at one serial per look at the file, so that
// the others skip few serials when it ends.
constexpr std::uint32_t kMostSerialsAtOnce = 64;

std::mutex serialMutex;
SerialBlock serials;

}  // namespace

const KnownKludge kKnownKludges[13] = {
    {"FMPT", &KludgeFields::fmpt},
    {"TOPT", &KludgeFields::topt},
    {"INTL", &KludgeFields::intl},
    {"MSGID:", &KludgeFields::msgid},
    {"REPLY:", &KludgeFields::reply},
    {"REPLYTO", &KludgeFields::replyTo},
    {"REPLYADDR", &KludgeFields::replyAddr},
    {"FLAGS", &KludgeFields::flags},
    {"SPLIT:", &KludgeFields::split},
    {"PID:", &KludgeFields::pid},
    {"AREA:", &KludgeFields::area},
    {"APPEND:", &KludgeFields::append},
    {"REALADDRESS:", &KludgeFields::realAddress},
};

namespace {

// The values of the thirteen slots, in kKnownKludges order, each read
// once; most slots are empty, which their first byte tells.
struct SlotValues {
  std::string_view value[13];
  std::size_t bytes = 0;  // of the kludge lines they make
};

SlotValues ValuesOf(const KludgeFields& slots) {
  SlotValues v;
  for (std::size_t i = 0; i < 13; ++i) {
    const KnownKludge& s = kKnownKludges[i];
    if ((slots.*(s.slot))[0] == '\0') continue;
    v.value[i] = platform::FieldView(slots.*(s.slot));
    v.bytes += 2 + std::strlen(s.keyword) + v.value[i].size();
  }
  if (v.bytes == 0) v.bytes = 1;  // ^A alone
  return v;
}

// Writes the kludge lines of v to out, which has room for v.bytes.
void PutKludges(const SlotValues& v, char* out) {
  char* const start = out;
  for (std::size_t i = 0; i < 13; ++i) {
    const std::string_view value = v.value[i];
    if (value.empty()) continue;
    *out++ = '\x01';
    const char* keyword = kKnownKludges[i].keyword;
    const std::size_t length = std::strlen(keyword);
    std::memcpy(out, keyword, length);
    out += length;
    *out++ = ' ';
    std::memcpy(out, value.data(), value.size());
    out += value.size();
  }
  if (out == start) *out = '\x01';
}

}  // namespace

std::string WriteKludges(const KludgeFields& slots) {
  const SlotValues v = ValuesOf(slots);
  std::string out(v.bytes, '\0');
  PutKludges(v, out.data());
  return out;
}

void InstallKludges(FtnMessage& message) {
  const SlotValues v = ValuesOf(message.kludges);
  reading::RecordBuffer buffer = reading::AllocateRecordBuffer(v.bytes + 1);
  if (!buffer) throw std::bad_alloc();
  PutKludges(v, buffer.get());
  buffer.get()[v.bytes] = '\0';
  reading::RecordBuffer old(message.ctrl);
  message.ctrl = buffer.release();
  message.ctrlLen = static_cast<std::int32_t>(v.bytes + 1);
}

std::uint32_t NextSerial(std::uint32_t last, std::uint32_t now) {
  return now > last ? now : last + 1;
}

std::uint32_t TakeMsgIdSerial() {
  const core::Environment& environment = core::CurrentEnvironment();
  const std::uint32_t now = environment.clock->secondsSince1970();
  std::lock_guard<std::mutex> lock(serialMutex);
  SerialBlock& b = serials;
  // A forked child does not share its parent's block: it reserves its own.
  const std::int64_t pid = platform::ProcessId();
  if (b.held && (b.pid != pid || b.generation != environment.generation))
    b.held = false;
  const std::uint32_t candidate = NextSerial(b.last, now);
  if (b.held && candidate > b.last && candidate <= b.end) {
    b.last = candidate;
    return candidate;
  }
  // Used up while the clock stayed within it: twice as many next time. A
  // block the clock ran past, or none, starts again at one serial.
  const std::uint32_t count =
      b.held && now <= b.end ? std::min(2 * b.size, kMostSerialsAtOnce) : 1;
  // Never below a serial this process handed out or reserved, also when
  // the file was lost meanwhile.
  const std::uint32_t floor = std::max(b.last, b.end);
  // The user's state file first, then one in a private temporary directory
  // (no home, or one that cannot be written); with neither the serial is
  // this process's own, as unique as the clock makes it.
  std::uint32_t first = 0, end = 0;
  const std::string state = platform::UserStateDirectory();
  bool reserved =
      !state.empty() && TakeSerialsFromFile(*environment.fs, state, now, floor,
                                            count, &first, &end);
  if (!reserved) {
    const std::string temp = platform::PrivateTempDirectory();
    reserved = !temp.empty() && TakeSerialsFromFile(*environment.fs, temp, now,
                                                    floor, count, &first, &end);
  }
  if (!reserved) first = end = NextSerial(floor, now);
  b.held = reserved;
  b.pid = pid;
  b.generation = environment.generation;
  b.last = first;
  b.end = end;
  b.size = reserved ? count : 0;
  return first;
}

void WriteMsgId(char (&slot)[100], const NetAddr& origin,
                std::uint32_t serial) {
  // Digits put down here: a formatted print would cost more than the rest
  // of the identifier.
  char text[core::kAddressTextSize + 9];
  core::FormatNetAddr(text, origin);
  char* out = text + std::strlen(text);
  *out++ = ' ';
  for (int shift = 28; shift >= 0; shift -= 4)
    *out++ = "0123456789abcdef"[(serial >> shift) & 0xFu];
  *out = '\0';
  platform::CopyField(slot, text);
}

void MakeMsgId(char (&slot)[100], const NetAddr& origin) {
  WriteMsgId(slot, origin, TakeMsgIdSerial());
}

std::string ProductName(const KludgeFields& slots) {
  const std::string_view given = platform::FieldView(slots.pid);
  return given.empty() ? std::string(kProductName) : std::string(given);
}

}  // namespace writing
