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

std::string WriteKludges(const KludgeFields& slots) {
  std::string out;
  for (const KnownKludge& s : kKnownKludges) {
    const std::string_view value = platform::FieldView(slots.*(s.slot));
    if (value.empty()) continue;
    out.push_back('\x01');
    out += s.keyword;
    out.push_back(' ');
    out += value;
  }
  if (out.empty()) out.push_back('\x01');
  return out;
}

void InstallKludges(FtnMessage& message) {
  const std::string ctrl = WriteKludges(message.kludges);
  reading::RecordBuffer buffer = reading::AllocateRecordBuffer(ctrl.size() + 1);
  if (!buffer) throw std::bad_alloc();
  std::memcpy(buffer.get(), ctrl.c_str(), ctrl.size() + 1);
  reading::RecordBuffer old(message.ctrl);
  message.ctrl = buffer.release();
  message.ctrlLen = static_cast<std::int32_t>(ctrl.size() + 1);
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
