#include "write/kludges.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "core/address.h"
#include "core/api.h"
#include "platform/fields.h"
#include "read/record_buffer.h"

namespace writing {
namespace {

// The last serial handed out; 0 when the library is loaded.
std::atomic<std::uint32_t> lastSerial{0};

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

// The bytes of the kludge lines of slots. One pass over the slots
// measures, one writes: no text is built up piece by piece.
std::size_t KludgeBytes(const KludgeFields& slots) {
  std::size_t bytes = 0;
  for (const KnownKludge& s : kKnownKludges) {
    const std::size_t value = platform::FieldView(slots.*(s.slot)).size();
    if (value != 0) bytes += 2 + std::strlen(s.keyword) + value;
  }
  return bytes == 0 ? 1 : bytes;
}

// Writes the kludge lines of slots to out, which has room for
// KludgeBytes(slots); returns the bytes written.
std::size_t PutKludges(const KludgeFields& slots, char* out) {
  char* const start = out;
  for (const KnownKludge& s : kKnownKludges) {
    const std::string_view value = platform::FieldView(slots.*(s.slot));
    if (value.empty()) continue;
    *out++ = '\x01';
    const std::size_t keyword = std::strlen(s.keyword);
    std::memcpy(out, s.keyword, keyword);
    out += keyword;
    *out++ = ' ';
    std::memcpy(out, value.data(), value.size());
    out += value.size();
  }
  if (out == start) *out++ = '\x01';
  return static_cast<std::size_t>(out - start);
}

}  // namespace

std::string WriteKludges(const KludgeFields& slots) {
  std::string out(KludgeBytes(slots), '\0');
  out.resize(PutKludges(slots, out.data()));
  return out;
}

void InstallKludges(FtnMessage& message) {
  const std::size_t bytes = KludgeBytes(message.kludges);
  reading::RecordBuffer buffer = reading::AllocateRecordBuffer(bytes + 1);
  if (!buffer) throw std::bad_alloc();
  buffer.get()[PutKludges(message.kludges, buffer.get())] = '\0';
  reading::RecordBuffer old(message.ctrl);
  message.ctrl = buffer.release();
  message.ctrlLen = static_cast<std::int32_t>(bytes + 1);
}

std::uint32_t NextSerial(std::uint32_t last, std::uint32_t now) {
  return now > last ? now : last + 1;
}

std::uint32_t TakeMsgIdSerial() {
  const std::uint32_t now =
      core::CurrentEnvironment().clock->secondsSince1970();
  std::uint32_t last = lastSerial.load();
  std::uint32_t next = NextSerial(last, now);
  // Another thread may have taken a serial since the load: then last is
  // reloaded and the choice made again.
  while (!lastSerial.compare_exchange_weak(last, next))
    next = NextSerial(last, now);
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

}  // namespace writing
