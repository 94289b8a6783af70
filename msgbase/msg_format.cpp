/*
 * Converts between the raw header bytes of a *.MSG message and MsgHeader, and between ^A control
 * lines and the address parts the header has no place for. When reading, DecodeMsgHeader comes
 * first, because ApplyAddressKludges compares INTL with the net and node numbers already decoded.
 * ScanLeadingKludges gathers the control text that step takes, as lines run together with ^A in
 * front of each. When writing, EncodeMsgHeader fills the header bytes, while AddressKludgeLines
 * and ControlLines give the CR-ended lines for the text. Nothing is kept between calls.
 */
#include "msgbase/msg_format.h"

#include <cstring>

#include "platform/fields.h"

namespace msgbase {
namespace {

// Indexed from 0, while months elsewhere count from 1: MonthFromName adds one and FormatFtsDate
// subtracts one.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Numbers as read, with no range check until ToStamp. A time without seconds leaves second at 0.
struct DateParts {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A small cursor over the date text; every step checks the end.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool atEnd() const { return i_ >= s_.size(); }
  // The NUL given at the end matches no digit, ':' or '/', so number() and the callers' take()
  // fail there without a test of their own.
  char peek() const { return atEnd() ? '\0' : s_[i_]; }
  void skipBlanks() {
    while (!atEnd() && s_[i_] == ' ') ++i_;
  }
  // On a mismatch the cursor stays put, which lets ParseTime try for optional seconds.
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // 1..maxDigits decimal digits.
  bool number(int maxDigits, int* value, int* digits = nullptr) {
    int n = 0, v = 0;
    // Stops after maxDigits even if more digits follow: "123" with a limit of 2 gives 12 and
    // leaves the '3' for the next step. Callers ask for at most 4 digits, so v cannot overflow.
    while (n < maxDigits && peek() >= '0' && peek() <= '9') {
      v = v * 10 + (s_[i_] - '0');
      ++i_;
      ++n;
    }
    if (n == 0) return false;
    *value = v;
    if (digits != nullptr) *digits = n;
    return true;
  }
  bool word(std::string_view* out) {
    std::size_t start = i_;
    while (!atEnd() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') ||
                        (s_[i_] >= 'a' && s_[i_] <= 'z')))
      ++i_;
    if (i_ == start) return false;
    *out = s_.substr(start, i_ - start);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Returns 1 to 12, or 0 for an unknown name. Only ASCII letters are folded, so the result does not
// depend on the locale: "mAR" gives 3.
int MonthFromName(std::string_view name) {
  if (name.size() != 3) return 0;
  for (int m = 0; m < 12; ++m) {
    const char* k = kMonths[m];
    bool same = true;
    for (int j = 0; j < 3; ++j) {
      char a = name[static_cast<std::size_t>(j)];
      char b = k[j];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
      if (a != b) same = false;
    }
    if (same) return m + 1;
  }
  return 0;
}

// The count of digits decides, not the value: "94" becomes 1994 and "5" becomes 2005, but "0094"
// stays 94 and is later refused by ToStamp.
int FullYear(int year, int digits) {
  if (digits > 2) return year;
  return year >= 80 ? 1900 + year : 2000 + year;
}

// "HH:MM" with optional ":SS".
bool ParseTime(Cursor& c, DateParts* d) {
  c.skipBlanks();
  if (!c.number(2, &d->hour) || !c.take(':') || !c.number(2, &d->minute))
    return false;
  // Once a second colon is taken, digits must follow: "12:34" passes, "12:34:" fails. Text after
  // the time is not looked at.
  if (c.take(':') && !c.number(2, &d->second)) return false;
  return true;
}

// "DD Mon YY HH:MM[:SS]" after an optional weekday.
bool ParseDayMonthYear(std::string_view text, DateParts* d) {
  Cursor c(text);
  c.skipBlanks();
  std::string_view word;
  // Text that does not start with a digit must start with a three-letter word. Which word it is
  // does not matter, and it is not compared with the date.
  if (!(c.peek() >= '0' && c.peek() <= '9')) {
    if (!c.word(&word) || word.size() != 3) return false;  // weekday
    c.skipBlanks();
  }
  if (!c.number(2, &d->day)) return false;
  c.skipBlanks();
  if (!c.word(&word) || (d->month = MonthFromName(word)) == 0) return false;
  c.skipBlanks();
  int digits = 0;
  if (!c.number(4, &d->year, &digits)) return false;
  d->year = FullYear(d->year, digits);
  return ParseTime(c, d);
}

// "MM/DD/YY HH:MM[:SS]".
bool ParseSlashed(std::string_view text, DateParts* d) {
  Cursor c(text);
  c.skipBlanks();
  int digits = 0;
  if (!c.number(2, &d->month) || !c.take('/') || !c.number(2, &d->day) ||
      !c.take('/') || !c.number(4, &d->year, &digits))
    return false;
  d->year = FullYear(d->year, digits);
  return ParseTime(c, d);
}

// Packs the date as year-1980 in the top 7 bits, month in 4 and day in 5, hence the limit of 2107.
// The time takes 5 bits of hours, 6 of minutes and 5 of two-second units. 5 March 1994 12:34:57
// gives date 14*512 + 3*32 + 5 = 7269 and time 12*2048 + 34*32 + 28 = 25692, so the odd second is
// lost. On failure *stamp is left alone.
bool ToStamp(const DateParts& d, Stamp* stamp) {
  if (d.year < 1980 || d.year > 1980 + 127 || d.month < 1 || d.month > 12 ||
      d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 || d.second > 59)
    return false;
  stamp->date = static_cast<std::uint16_t>(((d.year - 1980) << 9) |
                                           (d.month << 5) | d.day);
  stamp->time = static_cast<std::uint16_t>((d.hour << 11) | (d.minute << 5) |
                                           (d.second / 2));
  return true;
}

Stamp LoadStamp(const unsigned char* p) {
  Stamp s;
  s.date = platform::LoadLe16(p);
  s.time = platform::LoadLe16(p + 2);
  return s;
}

void StoreStamp(unsigned char* p, const Stamp& s) {
  platform::StoreLe16(p, s.date);
  platform::StoreLe16(p + 2, s.time);
}

// A stored string field: up to its first NUL, and never its last byte, which
// a reader must treat as a NUL.
std::string_view StoredField(const unsigned char* raw, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(raw);
  return std::string_view(p, platform::BoundedLength(p, size - 1));
}

// Longer text is cut to size - 1 bytes, so the zeroed last byte still ends the field: a 36-byte
// name holds 35 characters. The size must be at least 1.
void StoreField(unsigned char* raw, std::size_t size, std::string_view text) {
  std::memset(raw, 0, size);
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n != 0) std::memcpy(raw, text.data(), n);
}

// Decimal 0..65535 filling all of s.
bool ParseWord(std::string_view s, std::uint16_t* value) {
  // Five digits at most keep v under 100000, so the sum cannot wrap before the check against
  // 0xFFFF. "65535" passes, "65536" does not.
  if (s.empty() || s.size() > 5) return false;
  std::uint32_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  if (v > 0xFFFF) return false;
  *value = static_cast<std::uint16_t>(v);
  return true;
}

// "zone:net/node" with an optional ".point", which INTL does not carry and
// which is ignored.
bool ParseIntlAddress(std::string_view s, NetAddr* addr) {
  // "2:5020/1042.7" gives zone 2, net 5020 and node 1042. The point must still be a valid number,
  // or the whole address is refused. A failure may leave addr partly filled.
  const auto colon = s.find(':');
  const auto slash = s.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos ||
      slash < colon)
    return false;
  std::string_view nodePart = s.substr(slash + 1);
  const auto dot = nodePart.find('.');
  if (dot != std::string_view::npos) {
    std::uint16_t point = 0;
    if (!ParseWord(nodePart.substr(dot + 1), &point)) return false;
    nodePart = nodePart.substr(0, dot);
  }
  return ParseWord(s.substr(0, colon), &addr->zone) &&
         ParseWord(s.substr(colon + 1, slash - colon - 1), &addr->net) &&
         ParseWord(nodePart, &addr->node);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Calls f(line) for each ^A line of ctrl, without its ^A.
template <class F>
void ForEachKludge(std::string_view ctrl, F&& f) {
  // A line runs to the next ^A or the end of ctrl, so a CR inside it is passed on to f. Anything
  // before the first ^A is skipped.
  std::size_t i = 0;
  while (i < ctrl.size()) {
    if (ctrl[i] != '\x01') {
      ++i;
      continue;
    }
    std::size_t j = ctrl.find('\x01', i + 1);
    if (j == std::string_view::npos) j = ctrl.size();
    f(ctrl.substr(i + 1, j - i - 1));
    i = j;
  }
}

// The value of kludge keyword ("INTL") in line: the rest after one blank,
// when the line is that kludge.
bool KludgeValue(std::string_view line, std::string_view keyword,
                 std::string_view* value) {
  if (line.size() < keyword.size() ||
      line.compare(0, keyword.size(), keyword) != 0)
    return false;
  std::string_view rest = line.substr(keyword.size());
  if (!rest.empty() && rest[0] != ' ') return false;  // e.g. "INTLX"
  *value = TrimBlanks(rest);
  return true;
}

// A kludge counts as present even if its value is empty or unreadable.
bool HasKludge(std::string_view ctrl, std::string_view keyword) {
  bool found = false;
  ForEachKludge(ctrl, [&](std::string_view line) {
    std::string_view value;
    if (KludgeValue(line, keyword, &value)) found = true;
  });
  return found;
}

std::string Address2D(const NetAddr& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
         std::to_string(a.node);
}

}  // namespace

// An all-zero stamp fails on its day and month, so it can stand for "no date". Seconds are in
// units of two, hence the limit of 29. The year needs no check, as all 7-bit values are valid.
bool PlausibleStamp(const Stamp& stamp) {
  const unsigned day = stamp.date & 0x1Fu;
  const unsigned month = (stamp.date >> 5) & 0x0Fu;
  const unsigned seconds = stamp.time & 0x1Fu;
  const unsigned minute = (stamp.time >> 5) & 0x3Fu;
  const unsigned hour = (stamp.time >> 11) & 0x1Fu;
  return day >= 1 && month >= 1 && month <= 12 && hour <= 23 && minute <= 59 &&
         seconds <= 29;
}

bool ParseFtsDate(std::string_view text, Stamp* stamp) {
  DateParts d;
  if (!ParseDayMonthYear(text, &d)) {
    // The failed attempt may have left values behind: "03/05/94" sets day to 3 before the slash
    // stops it.
    d = DateParts();
    if (!ParseSlashed(text, &d)) return false;
  }
  return ToStamp(d, stamp);
}

// Date 7269 with time 25692 gives "05 Mar 94  12:34:56". That is 19 characters, which with a NUL
// exactly fill the 20-byte date field. An implausible stamp gives an empty string, and that check
// also keeps the month index within the table.
std::string FormatFtsDate(const Stamp& stamp) {
  if (!PlausibleStamp(stamp)) return {};
  const unsigned day = stamp.date & 0x1Fu;
  const unsigned month = (stamp.date >> 5) & 0x0Fu;
  const unsigned year = 1980u + (stamp.date >> 9);
  const unsigned seconds = (stamp.time & 0x1Fu) * 2;
  const unsigned minute = (stamp.time >> 5) & 0x3Fu;
  const unsigned hour = (stamp.time >> 11) & 0x1Fu;
  auto two = [](unsigned v) {
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + (v / 10) % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
  };
  return two(day) + " " + kMonths[month - 1] + " " + two(year % 100) + "  " +
         two(hour) + ":" + two(minute) + ":" + two(seconds);
}

// raw must hold a whole header. Zones stay 0 here, as does the destination point, until
// ApplyAddressKludges sets them.
void DecodeMsgHeader(const unsigned char* raw, MsgHeader* header) {
  std::memset(header, 0, sizeof(*header));
  platform::CopyField(header->from, StoredField(raw + kMsgFromOffset, 36));
  platform::CopyField(header->to, StoredField(raw + kMsgToOffset, 36));
  platform::CopyField(header->subject,
                      StoredField(raw + kMsgSubjectOffset, 72));
  const std::string_view date = StoredField(raw + kMsgDateOffset, 20);
  platform::CopyField(header->dateText, date);

  NetAddr orig{}, dest{};
  orig.net = platform::LoadLe16(raw + kMsgOrigNetOffset);
  orig.node = platform::LoadLe16(raw + kMsgOrigNodeOffset);
  dest.net = platform::LoadLe16(raw + kMsgDestNetOffset);
  dest.node = platform::LoadLe16(raw + kMsgDestNodeOffset);
  // Some writers keep a non-zero origin point in timesRead with its
  // complement in cost; FMPT, where present, overrides it later.
  const std::uint16_t timesRead = platform::LoadLe16(raw + kMsgTimesReadOffset);
  const std::uint16_t cost = platform::LoadLe16(raw + kMsgCostOffset);
  // The cast is needed because ~ works on int and would give a negative number. Times read 5 with
  // cost 65530 matches and gives point 5.
  if (timesRead != 0 && timesRead == static_cast<std::uint16_t>(~cost))
    orig.point = timesRead;
  header->orig = orig;
  header->dest = dest;

  Stamp parsed{};
  const bool haveParsed = ParseFtsDate(date, &parsed);
  Stamp written = LoadStamp(raw + kMsgWrittenOffset);
  Stamp arrived = LoadStamp(raw + kMsgArrivedOffset);
  // Each stamp is judged separately, so a good one is kept even if the other has to be taken from
  // the date text. With no readable text either, it becomes zero.
  if (!PlausibleStamp(written)) written = haveParsed ? parsed : Stamp{};
  if (!PlausibleStamp(arrived)) arrived = haveParsed ? parsed : Stamp{};
  header->dateWritten = written;
  header->dateArrived = arrived;

  header->replyTo = platform::LoadLe16(raw + kMsgReplyToOffset);
  header->replies[0] = platform::LoadLe16(raw + kMsgNextReplyOffset);
  header->attr = platform::LoadLe16(raw + kMsgAttrOffset);
}

// Zones and points are not stored from the header. A caller that wants to keep an origin point in
// timesRead and cost must pass both values itself.
void EncodeMsgHeader(const MsgHeader& header, std::uint16_t timesRead,
                     std::uint16_t cost, unsigned char* raw) {
  std::memset(raw, 0, kMsgHeaderSize);
  StoreField(raw + kMsgFromOffset, 36, platform::FieldView(header.from));
  StoreField(raw + kMsgToOffset, 36, platform::FieldView(header.to));
  StoreField(raw + kMsgSubjectOffset, 72, platform::FieldView(header.subject));
  const Stamp written = header.dateWritten;
  const Stamp arrived = header.dateArrived;
  const std::string_view dateText = platform::FieldView(header.dateText);
  // Existing date text is kept as it is, even if it disagrees with the written stamp. Only without
  // it is the text made from the stamp, and an implausible stamp leaves the field all zero.
  if (!dateText.empty()) {
    StoreField(raw + kMsgDateOffset, 20, dateText);
  } else {
    StoreField(raw + kMsgDateOffset, 20, FormatFtsDate(written));
  }
  const NetAddr orig = header.orig;
  const NetAddr dest = header.dest;
  platform::StoreLe16(raw + kMsgTimesReadOffset, timesRead);
  platform::StoreLe16(raw + kMsgDestNodeOffset, dest.node);
  platform::StoreLe16(raw + kMsgOrigNodeOffset, orig.node);
  platform::StoreLe16(raw + kMsgCostOffset, cost);
  platform::StoreLe16(raw + kMsgOrigNetOffset, orig.net);
  platform::StoreLe16(raw + kMsgDestNetOffset, dest.net);
  StoreStamp(raw + kMsgWrittenOffset, written);
  StoreStamp(raw + kMsgArrivedOffset, arrived);
  platform::StoreLe16(raw + kMsgReplyToOffset,
                      static_cast<std::uint16_t>(header.replyTo));
  platform::StoreLe16(raw + kMsgAttrOffset,
                      static_cast<std::uint16_t>(header.attr));
  platform::StoreLe16(raw + kMsgNextReplyOffset,
                      static_cast<std::uint16_t>(header.replies[0]));
}

// Splits the control lines at the start of a text from what follows. Each call starts afresh, so
// when complete is false the caller has to pass the same bytes again with more after them. For
// "^APID: x", CR, LF, "Hi", ctrl becomes "^APID: x" and end is 9, the offset of the 'H'.
KludgeRun ScanLeadingKludges(const char* bytes, std::size_t size,
                             bool atEndOfText) {
  KludgeRun run;
  bool any = false;
  std::size_t pos = 0;
  for (;;) {
    std::size_t p = pos;
    while (p < size && bytes[p] == '\n') ++p;
    if (p == size) {
      // Line feeds are skipped only after a control line. Without one they belong to the text, so
      // end is 0.
      run.end = any ? p : 0;
      run.complete = atEndOfText;
      return run;
    }
    if (bytes[p] != '\x01') {
      run.end = any ? p : 0;
      // An ordinary character settles the matter, whether or not more bytes are to come.
      run.complete = true;
      return run;
    }
    std::size_t q = p;
    while (q < size && bytes[q] != '\r' && bytes[q] != '\0') ++q;
    // The line may go on in bytes not yet read, so a partial line is not added to ctrl.
    if (q == size && !atEndOfText) {
      run.complete = false;
      return run;
    }
    // Copying starts at the ^A, which is what separates the lines in ctrl once their CRs are gone.
    for (std::size_t k = p; k < q; ++k)
      if (bytes[k] != '\n') run.ctrl.push_back(bytes[k]);
    any = true;
    if (q == size || bytes[q] == '\0') {
      run.end = q;  // the text is empty: it ends right here
      run.complete = true;
      return run;
    }
    pos = q + 1;
  }
}

// Only the first INTL, FMPT and TOPT count, even when their value cannot be read. INTL names the
// destination first: "INTL 2:5020/1 1:105/2" sets destination zone 2 and origin zone 1 if the
// header has 5020/1 and 105/2. Otherwise both keep the default zone. Without FMPT, an origin point
// found by DecodeMsgHeader stays.
void ApplyAddressKludges(std::string_view ctrl, std::uint16_t defaultZone,
                         MsgHeader* header) {
  NetAddr orig = header->orig;
  NetAddr dest = header->dest;
  orig.zone = defaultZone;
  dest.zone = defaultZone;
  bool sawIntl = false, sawFmpt = false, sawTopt = false;
  ForEachKludge(ctrl, [&](std::string_view line) {
    std::string_view value;
    if (!sawIntl && KludgeValue(line, "INTL", &value)) {
      sawIntl = true;
      const auto blank = value.find(' ');
      // Leaves only this line's callback; the scan goes on to the other kludges.
      if (blank == std::string_view::npos) return;
      NetAddr d{}, o{};
      // A pair that is not the header's means the message was routed
      // through a gate: its INTL speaks of other nodes.
      if (ParseIntlAddress(value.substr(0, blank), &d) &&
          ParseIntlAddress(TrimBlanks(value.substr(blank + 1)), &o) &&
          d.net == dest.net && d.node == dest.node && o.net == orig.net &&
          o.node == orig.node) {
        dest.zone = d.zone;
        orig.zone = o.zone;
      }
    } else if (!sawFmpt && KludgeValue(line, "FMPT", &value)) {
      sawFmpt = true;
      std::uint16_t p = 0;
      if (ParseWord(value, &p)) orig.point = p;
    } else if (!sawTopt && KludgeValue(line, "TOPT", &value)) {
      sawTopt = true;
      std::uint16_t p = 0;
      if (ParseWord(value, &p)) dest.point = p;
    }
  });
  header->orig = orig;
  header->dest = dest;
}

// Gives only the lines that are needed and that ctrl does not already have. With default zone 2, a
// message from 2:5020/1.5 to 2:5020/9 gets just "^AFMPT 5" and a CR. One foreign zone is enough to
// write both addresses in INTL.
std::string AddressKludgeLines(const MsgHeader& header, std::string_view ctrl,
                               std::uint16_t defaultZone) {
  const NetAddr orig = header.orig;
  const NetAddr dest = header.dest;
  std::string lines;
  if ((orig.zone != defaultZone || dest.zone != defaultZone) &&
      !HasKludge(ctrl, "INTL"))
    lines += "\x01INTL " + Address2D(dest) + " " + Address2D(orig) + "\r";
  // The literal is split because F is a hex digit: written in one piece, the escape would take it
  // in as \x01F.
  if (orig.point != 0 && !HasKludge(ctrl, "FMPT"))
    lines +=
        "\x01"
        "FMPT " +
        std::to_string(orig.point) + "\r";
  if (dest.point != 0 && !HasKludge(ctrl, "TOPT"))
    lines += "\x01TOPT " + std::to_string(dest.point) + "\r";
  return lines;
}

// Ends each control line with a single CR, dropping any CR or LF inside it, and ignores what
// follows the first NUL. "^APID: x^ATID: y" becomes two lines, each with its ^A in front.
std::string ControlLines(std::string_view ctrl) {
  if (ctrl.empty()) return {};
  ctrl = ctrl.substr(0, platform::BoundedLength(ctrl.data(), ctrl.size()));
  std::string lines;
  ForEachKludge(ctrl, [&](std::string_view line) {
    lines.push_back('\x01');
    for (char ch : line)
      if (ch != '\r' && ch != '\n') lines.push_back(ch);
    lines.push_back('\r');
  });
  return lines;
}

}  // namespace msgbase
