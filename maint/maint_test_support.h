// Test helpers for check, repair and pack: every message a base gives to a
// reader of our engines, by UID, with all its fields; the codes of a
// result's findings; bases filled with dated messages. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ftnmsg_maint.h"
#include "msgbase/msgbase.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "testing/read_support.h"

namespace maint_test {

// UID (file number for *.MSG) → header bytes, control information, text.
using Messages = std::map<std::uint32_t, std::string>;

// What a reader of ours reads from the base: every message that opens and
// reads whole. *opens false when the area does not open.
inline Messages Readable(const std::string& path, std::uint16_t type,
                         bool* opens = nullptr) {
  Messages out;
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  if (api->openApi(0, 2) != msgbase::kStatusOk) return out;
  auto area = api->openArea(path, 0, type);
  if (opens != nullptr) *opens = area != nullptr;
  if (!area) return out;
  std::vector<std::uint32_t> numbers;
  const bool files = type == msgbase::kTypeMsg || type == msgbase::kTypeMsgEcho;
  if (!files || !area->messageNumbers(&numbers)) {
    numbers.clear();
    for (std::uint32_t n = 1; n <= area->messageCount(); ++n)
      numbers.push_back(n);
  }
  for (std::uint32_t n : numbers) {
    auto m = area->openMsg(msgbase::kOpenRead, n);
    if (!m) continue;
    const std::uint32_t textLen = m->getTextLen(), ctrlLen = m->getCtrlLen();
    std::vector<char> text(textLen + 1, '\0'), ctrl(ctrlLen + 1, '\0');
    MsgHeader h{};
    if (m->readMsg(&h, 0, textLen + 1, text.data(), ctrlLen + 1, ctrl.data()) <
        0)
      continue;
    std::string one(reinterpret_cast<const char*>(&h), sizeof h);
    one += "|";
    one += ctrl.data();
    one += "|";
    one += text.data();
    const std::uint32_t uid = files ? n : area->msgnToUid(n);
    out[uid] = one;
  }
  area->closeArea();
  return out;
}

// A test case name from words: letters and digits kept, the rest '_'.
inline std::string CaseName(const char* words) {
  std::string n;
  for (const char* c = words; *c != '\0'; ++c)
    n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
}

inline std::vector<std::string> Codes(const ftnmsg_maint::Result& r) {
  std::vector<std::string> codes;
  for (const auto& f : r.findings) codes.push_back(f.code);
  return codes;
}

inline std::string Describe(const ftnmsg_maint::Result& r) {
  std::string s = r.error.empty() ? "" : "error: " + r.error + "\n";
  for (const auto& f : r.findings)
    s += f.code + ": " + f.where + ": " + f.detail + "\n";
  for (const auto& a : r.actions) s += "did: " + a + "\n";
  return s;
}

inline bool HasCode(const ftnmsg_maint::Result& r, const std::string& code) {
  const auto c = Codes(r);
  return std::find(c.begin(), c.end(), code) != c.end();
}

// A date stamp of the day and second given, counted as stored dates count.
inline Stamp StampOf(int year, int month, int day, int hour, int minute,
                     int second) {
  return Stamp{
      static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
      static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

// count messages "Subject i" (i from 1), message i arrived on day i of
// January 2024 at noon.
inline std::vector<testing_support::StoredMessage> DatedMessages(int count) {
  std::vector<testing_support::StoredMessage> all;
  for (int i = 1; i <= count; ++i) {
    auto m = testing_support::MakeStored(
        "Sender " + std::to_string(i), "Subject " + std::to_string(i),
        "\x01MSGID: 2:5020/1 " + std::to_string(1000 + i),
        "Text of message " + std::to_string(i) + "\r");
    m.header.dateWritten = StampOf(2024, 1, i, 12, 0, 0);
    m.header.dateArrived = m.header.dateWritten;
    platform::CopyField(m.header.dateText, "");
    all.push_back(m);
  }
  return all;
}

// Noon of day d of January 2024, as pack's `now` counts.
inline std::int64_t NoonOfJanuary(int d) {
  return 1704067200 + static_cast<std::int64_t>(d - 1) * 86400 + 12 * 3600;
}

}  // namespace maint_test
