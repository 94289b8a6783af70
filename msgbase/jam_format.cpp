#include "msgbase/jam_format.h"

#include <algorithm>
#include <cstring>

#include "msgbase/file_names.h"
#include "msgbase/msg_format.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe16;
using platform::StoreLe32;

constexpr unsigned char kSignature[4] = {'J', 'A', 'M', 0};

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Our attribute bits and the stored bits they stand for.
struct AttrPair {
  std::uint32_t ours;
  std::uint32_t jam;
};
constexpr AttrPair kAttrPairs[] = {
    {MSG_ATTR_PRIVATE, 0x00000004u},
    {MSG_ATTR_CRASH, 0x00000100u},
    {MSG_ATTR_RECEIVED, 0x00000008u},
    {MSG_ATTR_SENT, 0x00000010u},
    {MSG_ATTR_FILE_ATTACHED, 0x00002000u},
    {MSG_ATTR_IN_TRANSIT, 0x00000002u},
    {MSG_ATTR_ORPHAN, 0x00040000u},
    {MSG_ATTR_KILL_SENT, 0x00000020u},
    {MSG_ATTR_LOCAL, 0x00000001u},
    {MSG_ATTR_HOLD, 0x00000080u},
    {MSG_ATTR_FILE_REQUEST, 0x00001000u},
    {MSG_ATTR_RETURN_RECEIPT_REQ, 0x00010000u},
    {MSG_ATTR_IS_RETURN_RECEIPT, 0x00020000u},
    {0x00040000u, 0x00000200u},  // immediate
    {0x40000000u, 0x40000000u},  // locked
};

std::uint32_t MappedJamBits() {
  std::uint32_t m = 0;
  for (const AttrPair& p : kAttrPairs) m |= p.jam;
  return m;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// FTS kludge data that reads back in the text's tail rather than in the
// control information.
bool IsTailKludge(std::string_view data) {
  return StartsWithIgnoringCase(data, "Via") ||
         StartsWithIgnoringCase(data, "Recd");
}

bool IsZero(const NetAddr& a) {
  return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, unsigned* month, unsigned* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 +
                           (*month <= 2 ? 1 : 0));
}

bool ParseNumber(std::string_view* s, std::uint32_t* out) {
  std::size_t i = 0;
  std::uint32_t v = 0;
  while (i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9') {
    v = v * 10 + static_cast<std::uint32_t>((*s)[i] - '0');
    if (v > 0xFFFFu) return false;
    ++i;
  }
  if (i == 0) return false;
  s->remove_prefix(i);
  *out = v;
  return true;
}

JamSubfield Subfield(std::uint16_t id, std::string_view data) {
  JamSubfield f;
  f.loId = id;
  f.data.assign(data.data(), data.size());
  return f;
}

std::uint32_t CrcOfFirst(const std::vector<JamSubfield>& subfields,
                         std::uint16_t id) {
  const std::string* data = FirstJamSubfield(subfields, id);
  return data != nullptr ? JamCrc(*data) : kJamNone;
}

// The five subfields a header gives, in the order they are written.
std::vector<JamSubfield> HeaderSubfields(const MsgHeader& header, bool echo) {
  std::vector<JamSubfield> out;
  out.push_back(Subfield(kJamSenderName, platform::FieldView(header.from)));
  out.push_back(Subfield(kJamReceiverName, platform::FieldView(header.to)));
  out.push_back(Subfield(kJamSubject, platform::FieldView(header.subject)));
  const NetAddr orig = header.orig;
  const NetAddr dest = header.dest;
  if (!IsZero(orig))
    out.push_back(Subfield(kJamOAddress, FormatJamAddress(orig)));
  if (!echo && !IsZero(dest))
    out.push_back(Subfield(kJamDAddress, FormatJamAddress(dest)));
  return out;
}

// One control item (without its ^A) as the subfield it is stored in; false
// for an item that is not stored (addressing lines, empty items).
bool ControlSubfield(std::string_view item, JamSubfield* out) {
  struct Keyword {
    std::string_view word;
    std::uint16_t id;
  };
  static constexpr Keyword kKeywords[] = {
      {"MSGID:", kJamMsgId},
      {"REPLY:", kJamReplyId},
      {"PID:", kJamPid},
      {"TZUTC:", kJamTzUtcInfo},
  };
  item = Trim(item);
  if (item.empty()) return false;
  for (const Keyword& k : kKeywords)
    if (StartsWith(item, k.word)) {
      *out = Subfield(k.id, Trim(item.substr(k.word.size())));
      return true;
    }
  const auto wordIs = [&](std::string_view word) {
    return StartsWith(item, word) &&
           (item.size() == word.size() || item[word.size()] == ' ' ||
            item[word.size()] == ':');
  };
  // The header's addresses are the stored addresses.
  if (wordIs("INTL") || wordIs("FMPT") || wordIs("TOPT")) return false;
  if (wordIs("FLAGS")) {
    std::string_view rest = item.substr(5);
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    *out = Subfield(kJamFlags, Trim(rest));
    return true;
  }
  *out = Subfield(kJamFtsKludge, item);
  return true;
}

}  // namespace

// ---- CRC -------------------------------------------------------------------

std::uint32_t JamCrc(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
    crc = (crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFu];
  }
  return crc;
}

// ---- Base header -----------------------------------------------------------

bool JamSignatureAt(const unsigned char* bytes) {
  return std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

JamBaseHeader NewJamBaseHeader(std::uint32_t dateCreated) {
  JamBaseHeader h;
  h.dateCreated = dateCreated;
  h.modCounter = 1;
  h.activeMsgs = 0;
  h.passwordCrc = kJamNone;
  h.baseMsgNum = 1;
  EncodeJamBaseHeader(&h);
  return h;
}

JamBaseHeader DecodeJamBaseHeader(const unsigned char* bytes) {
  JamBaseHeader h;
  std::memcpy(h.raw.data(), bytes, kJamBaseHeaderSize);
  h.dateCreated = LoadLe32(bytes + 4);
  h.modCounter = LoadLe32(bytes + 8);
  h.activeMsgs = LoadLe32(bytes + 12);
  h.passwordCrc = LoadLe32(bytes + 16);
  h.baseMsgNum = LoadLe32(bytes + 20);
  return h;
}

void EncodeJamBaseHeader(JamBaseHeader* h) {
  unsigned char* b = h->raw.data();
  std::memcpy(b, kSignature, sizeof kSignature);
  StoreLe32(b + 4, h->dateCreated);
  StoreLe32(b + 8, h->modCounter);
  StoreLe32(b + 12, h->activeMsgs);
  StoreLe32(b + 16, h->passwordCrc);
  StoreLe32(b + 20, h->baseMsgNum);
}

std::uint32_t JamBaseNumber(const JamBaseHeader& header) {
  return header.baseMsgNum == 0 ? 1 : header.baseMsgNum;
}

// ---- Message header --------------------------------------------------------

JamMsgHeader DecodeJamMsgHeader(const unsigned char* b) {
  JamMsgHeader h;
  h.signature = JamSignatureAt(b);
  h.revision = LoadLe16(b + 4);
  h.reservedWord = LoadLe16(b + 6);
  h.subfieldLen = LoadLe32(b + 8);
  h.timesRead = LoadLe32(b + 12);
  h.msgIdCrc = LoadLe32(b + 16);
  h.replyCrc = LoadLe32(b + 20);
  h.replyTo = LoadLe32(b + 24);
  h.reply1st = LoadLe32(b + 28);
  h.replyNext = LoadLe32(b + 32);
  h.dateWritten = LoadLe32(b + 36);
  h.dateReceived = LoadLe32(b + 40);
  h.dateProcessed = LoadLe32(b + 44);
  h.messageNumber = LoadLe32(b + 48);
  h.attribute = LoadLe32(b + 52);
  h.attribute2 = LoadLe32(b + 56);
  h.txtOffset = LoadLe32(b + 60);
  h.txtLen = LoadLe32(b + 64);
  h.passwordCrc = LoadLe32(b + 68);
  h.cost = LoadLe32(b + 72);
  return h;
}

void EncodeJamMsgHeader(const JamMsgHeader& h, unsigned char* b) {
  std::memcpy(b, kSignature, sizeof kSignature);
  StoreLe16(b + 4, h.revision);
  StoreLe16(b + 6, h.reservedWord);
  StoreLe32(b + 8, h.subfieldLen);
  StoreLe32(b + 12, h.timesRead);
  StoreLe32(b + 16, h.msgIdCrc);
  StoreLe32(b + 20, h.replyCrc);
  StoreLe32(b + 24, h.replyTo);
  StoreLe32(b + 28, h.reply1st);
  StoreLe32(b + 32, h.replyNext);
  StoreLe32(b + 36, h.dateWritten);
  StoreLe32(b + 40, h.dateReceived);
  StoreLe32(b + 44, h.dateProcessed);
  StoreLe32(b + 48, h.messageNumber);
  StoreLe32(b + 52, h.attribute);
  StoreLe32(b + 56, h.attribute2);
  StoreLe32(b + 60, h.txtOffset);
  StoreLe32(b + 64, h.txtLen);
  StoreLe32(b + 68, h.passwordCrc);
  StoreLe32(b + 72, h.cost);
}

bool JamMsgHeaderKnown(const JamMsgHeader& header) {
  return header.signature && header.revision == kJamRevision;
}

// ---- Subfields -------------------------------------------------------------

std::vector<JamSubfield> DecodeJamSubfields(const unsigned char* bytes,
                                            std::size_t size) {
  std::vector<JamSubfield> out;
  std::size_t at = 0;
  while (size - at >= 8) {
    const std::uint32_t len = LoadLe32(bytes + at + 4);
    if (len > size - at - 8) break;
    JamSubfield f;
    f.loId = LoadLe16(bytes + at);
    f.hiId = LoadLe16(bytes + at + 2);
    f.data.assign(reinterpret_cast<const char*>(bytes + at + 8), len);
    out.push_back(std::move(f));
    at += 8 + std::size_t{len};
  }
  return out;
}

std::string EncodeJamSubfields(const std::vector<JamSubfield>& subfields) {
  std::string out;
  for (const JamSubfield& f : subfields) {
    unsigned char head[8];
    StoreLe16(head, f.loId);
    StoreLe16(head + 2, f.hiId);
    StoreLe32(head + 4, static_cast<std::uint32_t>(f.data.size()));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out += f.data;
  }
  return out;
}

const std::string* FirstJamSubfield(const std::vector<JamSubfield>& subfields,
                                    std::uint16_t id) {
  for (const JamSubfield& f : subfields)
    if (f.loId == id) return &f.data;
  return nullptr;
}

// ---- Index and lastread records --------------------------------------------

JamIndexRecord DecodeJamIndexRecord(const unsigned char* b) {
  return JamIndexRecord{LoadLe32(b), LoadLe32(b + 4)};
}

void EncodeJamIndexRecord(const JamIndexRecord& r, unsigned char* b) {
  StoreLe32(b, r.userCrc);
  StoreLe32(b + 4, r.hdrOffset);
}

JamLastread DecodeJamLastread(const unsigned char* b) {
  return JamLastread{LoadLe32(b), LoadLe32(b + 4), LoadLe32(b + 8),
                     LoadLe32(b + 12)};
}

void EncodeJamLastread(const JamLastread& r, unsigned char* b) {
  StoreLe32(b, r.userCrc);
  StoreLe32(b + 4, r.userId);
  StoreLe32(b + 8, r.lastReadMsg);
  StoreLe32(b + 12, r.highReadMsg);
}

// ---- Dates, addresses, attributes ------------------------------------------

Stamp JamDateToStamp(std::uint32_t date) {
  if (date == 0) return Stamp{0, 0};
  const std::int64_t days = date / 86400u;
  const std::uint32_t secs = date % 86400u;
  int year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  if (year < 1980 || year > 2107) return Stamp{0, 0};
  const unsigned hour = secs / 3600, minute = secs / 60 % 60,
                 second = secs % 60;
  return Stamp{
      static_cast<std::uint16_t>((static_cast<unsigned>(year - 1980) << 9) |
                                 (month << 5) | day),
      static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

std::uint32_t JamDateOf(int year, int month, int day, int hour, int minute,
                        int second) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const std::int64_t t = DaysFromCivil(year, static_cast<unsigned>(month),
                                       static_cast<unsigned>(day)) *
                             86400 +
                         hour * 3600 + minute * 60 + second;
  if (t <= 0) return 0;
  return t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(t);
}

std::uint32_t StampToJamDate(const Stamp& stamp) {
  if (!PlausibleStamp(stamp)) return 0;
  const unsigned date = stamp.date, time = stamp.time;
  return JamDateOf(static_cast<int>(1980 + (date >> 9)),
                   static_cast<int>((date >> 5) & 0x0Fu),
                   static_cast<int>(date & 0x1Fu), static_cast<int>(time >> 11),
                   static_cast<int>((time >> 5) & 0x3Fu),
                   static_cast<int>((time & 0x1Fu) * 2));
}

bool ParseJamAddress(std::string_view text, std::uint16_t defaultZone,
                     NetAddr* out) {
  *out = NetAddr{0, 0, 0, 0};
  std::string_view s = Trim(text);
  std::uint32_t a = 0, zone = defaultZone, net = 0, node = 0, point = 0;
  if (!ParseNumber(&s, &a)) return false;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    zone = a;
    if (!ParseNumber(&s, &net)) return false;
  } else {
    net = a;
  }
  if (s.empty() || s.front() != '/') return false;
  s.remove_prefix(1);
  if (!ParseNumber(&s, &node)) return false;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    if (!ParseNumber(&s, &point)) return false;
  }
  if (!s.empty() && s.front() != '@') return false;
  *out = NetAddr{
      static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
      static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point)};
  return true;
}

std::string FormatJamAddress(const NetAddr& addr) {
  std::string s = std::to_string(addr.zone) + ":" + std::to_string(addr.net) +
                  "/" + std::to_string(addr.node);
  if (addr.point != 0) s += "." + std::to_string(addr.point);
  return s;
}

std::uint32_t JamToMsgAttr(std::uint32_t attribute, std::uint32_t timesRead) {
  std::uint32_t attr = 0;
  for (const AttrPair& p : kAttrPairs)
    if ((attribute & p.jam) != 0) attr |= p.ours;
  if (timesRead > 0) attr |= MSG_ATTR_READ;
  return attr;
}

std::uint32_t MsgToJamAttr(std::uint32_t attr, std::uint32_t kept) {
  std::uint32_t jam = kept & ~(MappedJamBits() | kJamAttrDeleted);
  for (const AttrPair& p : kAttrPairs)
    if ((attr & p.ours) != 0) jam |= p.jam;
  return jam;
}

// ---- The caller's view of a stored message ---------------------------------

void JamToMsgHeader(const JamMsgHeader& stored,
                    const std::vector<JamSubfield>& subfields,
                    std::uint16_t defaultZone, MsgHeader* header) {
  MsgHeader h{};
  const auto field = [&](std::uint16_t id) -> std::string_view {
    const std::string* data = FirstJamSubfield(subfields, id);
    return data != nullptr ? std::string_view(*data) : std::string_view();
  };
  platform::CopyField(h.from, field(kJamSenderName));
  platform::CopyField(h.to, field(kJamReceiverName));
  platform::CopyField(h.subject, field(kJamSubject));
  NetAddr orig{}, dest{};
  if (const std::string* o = FirstJamSubfield(subfields, kJamOAddress))
    ParseJamAddress(*o, defaultZone, &orig);
  if (const std::string* d = FirstJamSubfield(subfields, kJamDAddress))
    ParseJamAddress(*d, defaultZone, &dest);
  h.orig = orig;
  h.dest = dest;
  h.attr = JamToMsgAttr(stored.attribute, stored.timesRead);
  const Stamp written = JamDateToStamp(stored.dateWritten);
  h.dateWritten = written;
  h.dateArrived = JamDateToStamp(stored.dateProcessed);
  h.utcOffset = 0;
  h.replyTo = stored.replyTo;
  h.replies[0] = stored.reply1st;
  platform::CopyField(h.dateText, FormatFtsDate(written));
  *header = h;
}

namespace {

// Appends the decimal digits of v.
void AppendNumber(std::string& out, unsigned v) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n != 0) out += digits[--n];
}

// Appends zone:net/node of a.
void AppendNode(std::string& out, const NetAddr& a) {
  AppendNumber(out, a.zone);
  out += ':';
  AppendNumber(out, a.net);
  out += '/';
  AppendNumber(out, a.node);
}

// Appends a line of the control information: ^A, the tag and data.
void AppendControl(std::string& out, std::string_view tag,
                   std::string_view data) {
  out += '\x01';
  out.append(tag);
  out.append(data);
}

}  // namespace

std::string JamControlInfo(const std::vector<JamSubfield>& subfields, bool echo,
                           std::uint16_t defaultZone) {
  // Built by appending in one buffer: a line costs no temporary strings.
  std::string ctrl;
  std::size_t room = 64;
  for (const JamSubfield& f : subfields) room += f.data.size() + 10;
  ctrl.reserve(room);
  if (!echo) {
    const std::string* o = FirstJamSubfield(subfields, kJamOAddress);
    const std::string* d = FirstJamSubfield(subfields, kJamDAddress);
    NetAddr orig{}, dest{};
    const bool haveOrig =
        o != nullptr && ParseJamAddress(*o, defaultZone, &orig);
    const bool haveDest =
        d != nullptr && ParseJamAddress(*d, defaultZone, &dest);
    if (haveOrig && haveDest) {
      ctrl += "\x01INTL ";
      AppendNode(ctrl, dest);
      ctrl += ' ';
      AppendNode(ctrl, orig);
    }
    if (haveOrig && orig.point != 0) {
      ctrl +=
          "\x01"
          "FMPT ";
      AppendNumber(ctrl, orig.point);
    }
    if (haveDest && dest.point != 0) {
      ctrl += "\x01TOPT ";
      AppendNumber(ctrl, dest.point);
    }
  }
  for (const JamSubfield& f : subfields) {
    switch (f.loId) {
      case kJamMsgId:
        AppendControl(ctrl, "MSGID: ", f.data);
        break;
      case kJamReplyId:
        AppendControl(ctrl, "REPLY: ", f.data);
        break;
      case kJamPid:
        AppendControl(ctrl, "PID: ", f.data);
        break;
      case kJamFtsKludge:
        if (!IsTailKludge(f.data)) AppendControl(ctrl, "", f.data);
        break;
      case kJamFlags:
        AppendControl(ctrl, "FLAGS ", f.data);
        break;
      case kJamTzUtcInfo:
        AppendControl(ctrl, "TZUTC: ", f.data);
        break;
      default:
        break;
    }
  }
  // A NUL inside stored data would end the control information early.
  ctrl.resize(platform::BoundedLength(ctrl.data(), ctrl.size()));
  return ctrl;
}

std::string JamPresentText(std::string_view stored,
                           const std::vector<JamSubfield>& subfields) {
  std::string text(stored);
  JamPresentTextInPlace(&text, subfields);
  return text;
}

void JamPresentTextInPlace(std::string* text,
                           const std::vector<JamSubfield>& subfields) {
  text->resize(platform::BoundedLength(text->data(), text->size()));
  // The lines after the text, appended in one buffer grown once.
  std::size_t room = 0;
  for (const JamSubfield& f : subfields)
    if (f.loId == kJamSeenBy2D || f.loId == kJamPath2D || f.loId == kJamTrace ||
        f.loId == kJamFtsKludge)
      room += f.data.size() + 10;
  if (room != 0) text->reserve(text->size() + room);
  const auto line = [&](std::string_view tag, const std::string& data) {
    text->append(tag);
    text->append(data);
    *text += '\r';
  };
  for (const JamSubfield& f : subfields)
    if (f.loId == kJamSeenBy2D) line("SEEN-BY: ", f.data);
  for (const JamSubfield& f : subfields)
    if (f.loId == kJamPath2D) line("\x01PATH: ", f.data);
  for (const JamSubfield& f : subfields) {
    if (f.loId == kJamTrace) line("\x01Via ", f.data);
    if (f.loId == kJamFtsKludge && IsTailKludge(f.data)) line("\x01", f.data);
  }
  text->resize(platform::BoundedLength(text->data(), text->size()));
}

// ---- The stored form of the caller's message -------------------------------

JamComposed ComposeJam(const MsgHeader& header, std::string_view ctrl,
                       std::string_view text, bool echo) {
  JamComposed out;
  out.subfields = HeaderSubfields(header, echo);

  // Attached or requested files are named in the subject; other programs
  // look for them in subfields of their own as well.
  const std::uint32_t attr = header.attr;
  const bool attach = (attr & MSG_ATTR_FILE_ATTACHED) != 0;
  const bool request = (attr & MSG_ATTR_FILE_REQUEST) != 0;
  if (attach || request) {
    std::string_view subject = platform::FieldView(header.subject);
    while (!subject.empty()) {
      const std::size_t start = subject.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      subject.remove_prefix(start);
      const std::size_t end = std::min(subject.find(' '), subject.size());
      out.subfields.push_back(
          Subfield(attach ? kJamEnclosedFile : kJamEnclosedFreq,
                   subject.substr(0, end)));
      subject.remove_prefix(end);
    }
  }

  for (std::size_t at = 0; at < ctrl.size();) {
    if (ctrl[at] != '\x01') {
      ++at;
      continue;
    }
    const std::size_t next = std::min(ctrl.find('\x01', at + 1), ctrl.size());
    std::string item(ctrl.substr(at + 1, next - at - 1));
    // A line end inside an item would end the kludge line for programs
    // that turn subfields back into lines.
    item.erase(std::remove_if(item.begin(), item.end(),
                              [](char c) { return c == '\r' || c == '\n'; }),
               item.end());
    JamSubfield f;
    if (ControlSubfield(item, &f)) out.subfields.push_back(std::move(f));
    at = next;
  }

  // The trailing run of SEEN-BY, PATH and Via lines goes to subfields;
  // every other line stays in the text where it is.
  struct Line {
    std::size_t start, end;  // without the CR
  };
  std::vector<Line> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t cr = text.find('\r', start);
    const std::size_t end = cr == std::string_view::npos ? text.size() : cr;
    lines.push_back({start, end});
    start = cr == std::string_view::npos ? text.size() : cr + 1;
  }
  const auto content = [&](const Line& l) {
    std::string_view s = text.substr(l.start, l.end - l.start);
    if (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    return s;
  };
  const auto isTail = [](std::string_view s) {
    return StartsWith(s, "SEEN-BY:") || StartsWith(s, "\x01PATH:") ||
           StartsWith(s, "\x01Via") || StartsWith(s, "\x01Recd");
  };
  std::size_t first = lines.size();
  while (first > 0 && isTail(content(lines[first - 1]))) --first;
  std::vector<JamSubfield> seenBy, path, via;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view s = content(lines[i]);
    if (StartsWith(s, "SEEN-BY:"))
      seenBy.push_back(Subfield(kJamSeenBy2D, Trim(s.substr(8))));
    else if (StartsWith(s, "\x01PATH:"))
      path.push_back(Subfield(kJamPath2D, Trim(s.substr(6))));
    else
      via.push_back(Subfield(kJamFtsKludge, s.substr(1)));
  }
  for (auto* group : {&seenBy, &path, &via})
    for (JamSubfield& f : *group) out.subfields.push_back(std::move(f));
  out.text.assign(
      text.substr(0, first < lines.size() ? lines[first].start : text.size()));
  return out;
}

std::vector<JamSubfield> RewriteJamSubfields(
    const std::vector<JamSubfield>& old, const MsgHeader& header, bool echo) {
  std::vector<JamSubfield> out = HeaderSubfields(header, echo);
  std::vector<std::uint16_t> replaced = {kJamSenderName, kJamReceiverName,
                                         kJamSubject, kJamOAddress};
  // In an echo area the header's destination is not stored, so a stored one
  // is not the header's to replace.
  if (!echo) replaced.push_back(kJamDAddress);
  for (const JamSubfield& f : old) {
    const auto it = std::find(replaced.begin(), replaced.end(), f.loId);
    if (it != replaced.end() && f.hiId == 0) {
      replaced.erase(it);
      continue;
    }
    out.push_back(f);
  }
  return out;
}

JamMsgHeader ApplyMsgHeader(const JamMsgHeader& base, const MsgHeader& header,
                            const std::vector<JamSubfield>& subfields,
                            std::uint32_t now) {
  JamMsgHeader h = base;
  const std::uint32_t attr = header.attr;
  h.attribute = MsgToJamAttr(attr, base.attribute);
  h.timesRead = (attr & MSG_ATTR_READ) != 0
                    ? std::max<std::uint32_t>(base.timesRead, 1)
                    : 0;
  h.replyTo = header.replyTo;
  h.reply1st = header.replies[0];
  // A stamp that still shows the stored date keeps it whole: stamps have a
  // 2-second resolution, and a rewrite must not move the date.
  const Stamp written = header.dateWritten;
  const Stamp arrived = header.dateArrived;
  const auto same = [](const Stamp& a, const Stamp& b) {
    return a.date == b.date && a.time == b.time;
  };
  if (base.dateWritten == 0 ||
      !same(written, JamDateToStamp(base.dateWritten))) {
    h.dateWritten = StampToJamDate(written);
    Stamp parsed{};
    if (h.dateWritten == 0 &&
        ParseFtsDate(platform::FieldView(header.dateText), &parsed))
      h.dateWritten = StampToJamDate(parsed);
    if (h.dateWritten == 0) h.dateWritten = now;
  }
  if (base.dateProcessed == 0 ||
      !same(arrived, JamDateToStamp(base.dateProcessed))) {
    h.dateProcessed = StampToJamDate(arrived);
    if (h.dateProcessed == 0) h.dateProcessed = now;
  }
  h.msgIdCrc = CrcOfFirst(subfields, kJamMsgId);
  h.replyCrc = CrcOfFirst(subfields, kJamReplyId);
  h.subfieldLen =
      static_cast<std::uint32_t>(EncodeJamSubfields(subfields).size());
  return h;
}

}  // namespace msgbase
