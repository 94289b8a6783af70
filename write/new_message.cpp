#include "write/new_message.h"

#include "core/address.h"
#include "core/api.h"
#include "platform/fields.h"

namespace writing {
namespace {

std::uint16_t Bits(int value, int low, int high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return static_cast<std::uint16_t>(value);
}

// The local time as a packed stamp. The seconds field takes the second's
// low five bits, as the stamps of this library's messages always have; the
// year is held to what the seven year bits can say.
Stamp StampOf(const platform::LocalTime& t) {
  const std::uint16_t day = Bits(t.day, 0, 31), month = Bits(t.month, 0, 15),
                      year = Bits(t.year - 1980, 0, 127);
  const std::uint16_t hour = Bits(t.hour, 0, 31),
                      minute = Bits(t.minute, 0, 63),
                      second = static_cast<std::uint16_t>(
                          Bits(t.second, 0, 63) & 0x1Fu);
  Stamp s;
  s.date = static_cast<std::uint16_t>(day | (month << 5) | (year << 9));
  s.time = static_cast<std::uint16_t>(second | (minute << 5) | (hour << 11));
  return s;
}

}  // namespace

void InitNewHeader(MsgHeader& header, const AreaEntry& area,
                   const char* senderName, const char* ownAddress) {
  platform::CopyField(header.from, senderName != nullptr ? senderName : "");
  header.replyTo = 0;
  for (std::size_t i = 0; i < 10; ++i) header.replies[i] = 0;
  NetAddr orig{};
  core::ParseNetAddr(ownAddress != nullptr ? ownAddress : "", &orig, nullptr);
  header.orig = orig;
  const Stamp now = StampOf(core::CurrentEnvironment().clock->localNow());
  header.dateWritten = now;
  header.dateArrived = now;
  char text[core::kStampTextSize];
  core::FormatStamp(text, now);
  platform::CopyField(header.dateText, text);
  std::uint32_t attr = MSG_ATTR_LOCAL | MSG_ATTR_READ;
  const unsigned flags = area.areaFlags;
  if ((flags & defPrivate) != 0) attr |= MSG_ATTR_PRIVATE;
  if ((flags & defCrash) != 0) attr |= MSG_ATTR_CRASH;
  if ((flags & defHold) != 0) attr |= MSG_ATTR_HOLD;
  if ((flags & defKillSent) != 0) attr |= MSG_ATTR_KILL_SENT;
  header.attr = attr;
}

}  // namespace writing
