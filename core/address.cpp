#include "core/address.h"

#include <cstdint>
#include <cstring>

namespace core {
namespace {

// At most this many characters of an address text are examined.
constexpr int kMaxAddressChars = 41;

struct Parts {
  unsigned zone = kNotGiven, net = kNotGiven, node = kNotGiven,
           point = kNotGiven;
};

bool Given(unsigned part) { return part != kNotGiven; }

// Fills parts from text; false on a syntax error (parts then undefined).
bool ParseParts(const char* text, Parts* parts) {
  Parts p;
  unsigned digits = 0;
  bool haveDigits = false;
  bool afterPoint = false;
  // A buffer converts like a 16-bit part: values keep their low 16 bits.
  auto take = [&]() { return static_cast<unsigned>(digits & 0xFFFFu); };
  for (int i = 0; i < kMaxAddressChars; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = digits * 10u + static_cast<unsigned>(c - '0');
      haveDigits = true;
      continue;
    }
    if (c == ':') {
      if (Given(p.zone) || Given(p.net) || Given(p.node)) return false;
      if (haveDigits) p.zone = take();
    } else if (c == '/') {
      if (Given(p.net) || Given(p.node)) return false;
      if (haveDigits) p.net = take();
    } else if (c == '.') {
      if (Given(p.node)) return false;
      if (haveDigits) p.node = take();
      afterPoint = true;
    } else {
      if (haveDigits) {
        if (afterPoint)
          p.point = take();
        else
          p.node = take();
      }
      *parts = p;
      return true;
    }
    digits = 0;
    haveDigits = false;
  }
  // Ran out of examined characters: the pending digits are dropped.
  *parts = p;
  return true;
}

std::uint16_t Word(unsigned v) { return static_cast<std::uint16_t>(v); }

}  // namespace

void ParseNetAddr(const char* text, NetAddr* out, const char* defaultText) {
  Parts fallback;
  if (defaultText != nullptr && !ParseParts(defaultText, &fallback))
    fallback = Parts();

  Parts p;
  if (!ParseParts(text, &p)) {
    *out = NetAddr{0, 0, 0, 0};
    return;
  }
  if (defaultText != nullptr) {
    if (!Given(p.zone)) p.zone = fallback.zone;
    if (!Given(p.net)) p.net = fallback.net;
    if (!Given(p.node)) p.node = fallback.node;
    if (!Given(p.point)) p.point = 0;
  }
  auto orZero = [](unsigned v) { return Given(v) ? v : 0u; };
  *out = NetAddr{Word(orZero(p.zone)), Word(orZero(p.net)),
                 Word(orZero(p.node)), Word(orZero(p.point))};
}

namespace {

// Every store formats a stamp and an address or two: digits written here
// cost a fraction of a formatted print.
char* PutDecimal(char* out, unsigned value) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// value below 100, with a leading zero.
char* PutTwoDigits(char* out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10u);
  *out++ = static_cast<char>('0' + value % 10u);
  return out;
}

}  // namespace

void FormatNetAddr(char* buffer, const NetAddr& addr) {
  // Four 16-bit numbers fill kAddressTextSize at most, the NUL included.
  const unsigned zone = addr.zone, net = addr.net, node = addr.node,
                 point = addr.point;
  char* out = PutDecimal(buffer, zone);
  *out++ = ':';
  out = PutDecimal(out, net);
  *out++ = '/';
  out = PutDecimal(out, node);
  if (point != 0) {
    *out++ = '.';
    out = PutDecimal(out, point);
  }
  *out = '\0';
}

void FormatStamp(char* buffer, const Stamp& stamp) {
  static const char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned date = stamp.date, time = stamp.time;
  const unsigned day = date & 0x1Fu, month = (date >> 5) & 0x0Fu,
                 year = (date >> 9) & 0x7Fu;
  // The time word keeps the seconds halved, as every DOS stamp does: the
  // field counts two-second steps, so 30 and 31 name no time of a minute.
  const unsigned seconds = (time & 0x1Fu) * 2u, minutes = (time >> 5) & 0x3Fu,
                 hours = (time >> 11) & 0x1Fu;
  if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59 ||
      seconds > 59) {
    std::memcpy(buffer, "???", 4);
    return;
  }
  // "DD Mon YY  HH:MM:SS": every field two digits, as checked above.
  char* out = PutTwoDigits(buffer, day);
  *out++ = ' ';
  std::memcpy(out, kMonths[month - 1], 3);
  out += 3;
  *out++ = ' ';
  out = PutTwoDigits(out, (year + 80u) % 100u);
  *out++ = ' ';
  *out++ = ' ';
  out = PutTwoDigits(out, hours);
  *out++ = ':';
  out = PutTwoDigits(out, minutes);
  *out++ = ':';
  out = PutTwoDigits(out, seconds);
  *out = '\0';
}

}  // namespace core
