#include "testing/msg_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fields.h"

namespace testing_support {
namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    if (c == 'r') {
      out.push_back('\r');
    } else if (c == 'n') {
      out.push_back('\n');
    } else if (c == '\\') {
      out.push_back('\\');
    } else if (c == 'x' && i + 2 < s.size()) {
      out.push_back(
          static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      throw std::runtime_error("bad escape in dump: " + s);
    }
  }
  return out;
}

std::string Quoted(const std::string& value) {
  const auto a = value.find('"');
  const auto b = value.rfind('"');
  if (a == std::string::npos || b == a)
    throw std::runtime_error("expected a quoted text: " + value);
  return Unescape(value.substr(a + 1, b - a - 1));
}

NetAddr Address(const std::string& s) {
  NetAddr a{};
  unsigned z = 0, n = 0, f = 0, p = 0;
  if (std::sscanf(s.c_str(), "%u:%u/%u.%u", &z, &n, &f, &p) != 4)
    throw std::runtime_error("bad address in dump: " + s);
  a.zone = static_cast<std::uint16_t>(z);
  a.net = static_cast<std::uint16_t>(n);
  a.node = static_cast<std::uint16_t>(f);
  a.point = static_cast<std::uint16_t>(p);
  return a;
}

std::uint32_t RawOf(const std::string& value) {
  const auto at = value.find("(raw 0x");
  if (at == std::string::npos) throw std::runtime_error("no raw: " + value);
  return static_cast<std::uint32_t>(
      std::stoul(value.substr(at + 7), nullptr, 16));
}

// A copy of a packed record field: gtest would bind a reference to it.
template <class T>
T Val(T v) {
  return v;
}

// The stamp of a standard-form date text ("01 Jan 24  01:01:12"), worked out
// here on its own so the test does not lean on the engine's parser.
std::uint32_t StampOfText(const std::string& text) {
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  EXPECT_EQ(std::sscanf(text.c_str(), "%u %3s %u %u:%u:%u", &day, month, &year,
                        &hour, &minute, &second),
            6)
      << text;
  const unsigned m =
      static_cast<unsigned>(std::strstr(months, month) - months) / 3 + 1;
  const unsigned fullYear = year < 80 ? 2000 + year : 1900 + year;
  const unsigned date = ((fullYear - 1980) << 9) | (m << 5) | day;
  const unsigned time = (hour << 11) | (minute << 5) | (second / 2);
  return date | (time << 16);
}

std::uint32_t StampWord(const Stamp& s) {
  return static_cast<std::uint32_t>(s.date) |
         (static_cast<std::uint32_t>(s.time) << 16);
}

// The dump's raw stamp, or what our mapping makes of a stamp that is not a
// date: crashmail stores destZone/origZone/destPoint/origPoint at 176..183.
// The dumping program keeps such words as a date whenever their day field
// is non-zero (1980-00-02 ...); our check also wants a month 1..12 and
// reads them, like any implausible stamp, as the date text.
std::uint32_t ExpectedStamp(std::uint32_t raw, const std::string& dateText) {
  const unsigned month = (raw >> 5) & 0x0F;
  if (month == 0) return StampOfText(dateText);
  return raw;
}

void ExpectAddress(const NetAddr& got, const NetAddr& want) {
  EXPECT_EQ(got.zone, want.zone);
  EXPECT_EQ(got.net, want.net);
  EXPECT_EQ(got.node, want.node);
  EXPECT_EQ(got.point, want.point);
}

void ExpectHeader(const MsgHeader& got, const DumpMessage& want) {
  EXPECT_EQ(Val(got.attr), want.attr);
  EXPECT_EQ(platform::FieldView(got.from), want.from);
  EXPECT_EQ(platform::FieldView(got.to), want.to);
  EXPECT_EQ(platform::FieldView(got.subject), want.subject);
  ExpectAddress(got.orig, want.orig);
  ExpectAddress(got.dest, want.dest);
  EXPECT_EQ(StampWord(got.dateWritten),
            ExpectedStamp(want.writtenRaw, want.dateText));
  EXPECT_EQ(StampWord(got.dateArrived),
            ExpectedStamp(want.arrivedRaw, want.dateText));
  EXPECT_EQ(Val(got.utcOffset), want.utcOffset);
  EXPECT_EQ(platform::FieldView(got.dateText), want.dateText);
  EXPECT_EQ(Val(got.replyTo), want.replyTo);
  // The format keeps one reply link (nextReply); the other slots read 0.
  EXPECT_EQ(Val(got.replies[0]), want.replies[0]);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Val(got.replies[i]), 0u) << i;
}

}  // namespace

Dump ParseDump(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  Dump dump;
  DumpMessage* m = nullptr;
  bool inText = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("--- msg ", 0) == 0) {
      dump.messages.emplace_back();
      m = &dump.messages.back();
      inText = false;
      continue;
    }
    if (inText && line.rfind("  |", 0) == 0) {
      m->text += Unescape(line.substr(3));
      continue;
    }
    inText = false;
    const auto colon = line.find(": ");
    const std::string key = line.substr(0, line.find(':'));
    const std::string value =
        colon == std::string::npos ? "" : line.substr(colon + 2);
    if (key == "area") {
      const auto at = value.find("num_msg=");
      dump.numMsg =
          static_cast<std::uint32_t>(std::stoul(value.substr(at + 8)));
      continue;
    }
    if (m == nullptr)
      throw std::runtime_error("line before a message: " + line);
    if (key == "uid") {
      m->uid = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "attr") {
      m->attr = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    } else if (key == "from") {
      m->from = Quoted(value);
    } else if (key == "to") {
      m->to = Quoted(value);
    } else if (key == "subj") {
      m->subject = Quoted(value);
    } else if (key == "orig") {
      m->orig = Address(value);
    } else if (key == "dest") {
      m->dest = Address(value);
    } else if (key == "date_written") {
      m->writtenRaw = RawOf(value);
    } else if (key == "date_arrived") {
      m->arrivedRaw = RawOf(value);
    } else if (key == "utc_ofs") {
      m->utcOffset = std::stoi(value);
    } else if (key == "ftsc_date") {
      m->dateText = Quoted(value);
    } else if (key == "replyto") {
      m->replyTo = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "replies") {
      std::istringstream words(value);
      for (auto& r : m->replies) words >> r;
    } else if (key == "ctrl_len") {
      m->ctrlLen = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "ctrl") {
      m->ctrl = Quoted(value);
    } else if (key == "text_len") {
      m->textLen = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "text") {
      inText = true;
    } else if (key == "hdr_umsgid" || key == "hash") {
      // Squish-only facts.
    } else {
      throw std::runtime_error("unknown dump line: " + line);
    }
  }
  return dump;
}

ReadBack ReadWhole(msgbase::Area& area, std::uint32_t number) {
  ReadBack r;
  {
    auto msg = area.openMsg(msgbase::kOpenRead, number);
    if (!msg) return r;
    msg->readMsg(&r.headerOnly, 0, 0, nullptr, 0, nullptr);
    msg->closeMsg();
  }
  auto msg = area.openMsg(msgbase::kOpenRead, number);
  if (!msg) return r;
  r.opened = true;
  r.textLen = msg->getTextLen();
  r.ctrlLen = msg->getCtrlLen();
  std::vector<char> text(r.textLen + 1, '\x7f'), ctrl(r.ctrlLen + 1, '\x7f');
  msg->readMsg(&r.header, 0, r.textLen, text.data(), r.ctrlLen, ctrl.data());
  msg->closeMsg();
  r.text.assign(text.data(), r.textLen);
  r.ctrl.assign(ctrl.data(), r.ctrlLen);
  return r;
}

MsgHeader MakeHeader(const std::string& from, const std::string& to,
                     const std::string& subject, NetAddr orig, NetAddr dest,
                     std::uint32_t attr) {
  MsgHeader h;
  std::memset(&h, 0, sizeof(h));
  platform::CopyField(h.from, from);
  platform::CopyField(h.to, to);
  platform::CopyField(h.subject, subject);
  h.orig = orig;
  h.dest = dest;
  h.attr = attr;
  // 5 Mar 2024 13:07:44 in both stamps.
  h.dateWritten = Stamp{static_cast<std::uint16_t>((44 << 9) | (3 << 5) | 5),
                        static_cast<std::uint16_t>((13 << 11) | (7 << 5) | 22)};
  h.dateArrived = h.dateWritten;
  return h;
}

int CreateMessage(msgbase::Area& area, const MsgHeader& header,
                  const std::string& text, const std::string& ctrl) {
  auto msg = area.openMsg(msgbase::kOpenCreate, 0);
  if (!msg) return -2;
  const auto textLen = static_cast<std::uint32_t>(text.size() + 1);
  const int rc = msg->writeMsg(
      0, &header, text.c_str(), textLen, textLen,
      ctrl.empty() ? 0 : static_cast<std::uint32_t>(ctrl.size() + 1),
      ctrl.empty() ? nullptr : ctrl.c_str());
  msg->closeMsg();
  return rc;
}

void ExpectAreaMatchesDump(msgbase::Area& area, const Dump& dump) {
  for (const DumpMessage& want : dump.messages) {
    SCOPED_TRACE("file number " + std::to_string(want.uid));
    const auto got = ReadWhole(area, want.uid);
    ASSERT_TRUE(got.opened);
    ExpectHeader(got.header, want);
    {
      SCOPED_TRACE("header alone");
      ExpectHeader(got.headerOnly, want);
    }
    EXPECT_EQ(got.ctrlLen, want.ctrlLen);
    EXPECT_EQ(got.ctrl, want.ctrl);
    // Our lengths always count a NUL. A file whose text does not end in one
    // (the dump then shows none and counts the characters alone) reads as
    // the same characters plus the NUL.
    std::string text = want.text;
    std::uint32_t textLen = want.textLen;
    if (text.empty() || text.back() != '\0') {
      text.push_back('\0');
      ++textLen;
    }
    EXPECT_EQ(got.textLen, textLen);
    EXPECT_EQ(got.text, text);
  }
}

}  // namespace testing_support
