#include "write/kludges.h"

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

// The last serial this process handed out, 0 when the library is loaded;
// the mutex also keeps this process's threads to one look at the shared
// file at a time.
std::mutex serialMutex;
std::uint32_t lastSerial = 0;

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
  // The user's state file first, then one in a private temporary directory
  // (no home, or one that cannot be written); with neither the serial is
  // this process's own, as unique as the clock makes it.
  std::uint32_t next = 0;
  const std::string state = platform::UserStateDirectory();
  if (state.empty() ||
      !TakeSerialFromFile(*environment.fs, state, now, lastSerial, &next)) {
    const std::string temp = platform::PrivateTempDirectory();
    if (temp.empty() ||
        !TakeSerialFromFile(*environment.fs, temp, now, lastSerial, &next))
      next = NextSerial(lastSerial, now);
  }
  lastSerial = next;
  return next;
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
