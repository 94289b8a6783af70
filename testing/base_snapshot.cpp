/*
 * Reads a whole message area into comparable strings and works out which of them a later reading
 * lacks. SnapshotArea collects the message numbers first, then has ReadOne open and flatten each
 * message. Missing needs no area: it compares two such lists by exact text.
 */
#include "testing/base_snapshot.h"

#include <algorithm>
#include <memory>

#include "msgbase/msgbase.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace testing_support {

namespace {

// The message handle is gone on return, so none is left open when SnapshotArea closes the area.
bool ReadOne(msgbase::Area& area, std::uint32_t number, std::string* out) {
  auto m = area.openMsg(msgbase::kOpenRead, number);
  if (!m) return false;
  const std::uint32_t textLen = m->getTextLen();
  const std::uint32_t ctrlLen = m->getCtrlLen();
  // One zeroed byte beyond each reported length leaves a NUL to end the C strings joined below.
  std::vector<char> text(textLen + 1, '\0'), ctrl(ctrlLen + 1, '\0');
  MsgHeader h{};
  if (m->readMsg(&h, 0, textLen + 1, text.data(), ctrlLen + 1, ctrl.data()) < 0)
    return false;
  *out = std::string(platform::FieldView(h.from)) + "|" +
         std::string(platform::FieldView(h.to)) + "|" +
         std::string(platform::FieldView(h.subject)) + "|" + ctrl.data() + "|" +
         text.data();
  return true;
}

}  // namespace

bool SnapshotArea(const std::string& path, std::uint16_t type,
                  std::vector<std::string>* messages) {
  messages->clear();
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  if (api->openApi(0, 2) != msgbase::kStatusOk) return false;
  auto area = api->openArea(path, 0, type);
  if (!area) return false;
  std::vector<std::uint32_t> numbers;
  const bool fileNumbers =
      type == msgbase::kTypeMsg || type == msgbase::kTypeMsgEcho;
  // Both branches collect downwards and stop at 0, so an empty area gives no numbers. With files
  // 2, 5 and 9 the lookups answer 9, 5, 2, then 0.
  if (!fileNumbers) {
    // Squish and JAM areas open their messages by position.
    for (std::uint32_t n = area->messageCount(); n >= 1; --n)
      numbers.push_back(n);
  } else {
    // File numbers have gaps: walk down from the highest.
    for (std::uint32_t n = area->uidToMsgn(0xFFFFFFFFu, msgbase::kUidPrevious);
         n != 0; n = area->uidToMsgn(n - 1, msgbase::kUidPrevious))
      numbers.push_back(n);
  }
  std::reverse(numbers.begin(), numbers.end());
  bool ok = true;
  for (std::uint32_t n : numbers) {
    std::string one;
    if (!ReadOne(*area, n, &one)) {
      ok = false;
      break;
    }
    messages->push_back(std::move(one));
  }
  area->closeArea();
  if (!ok) messages->clear();
  return ok;
}

std::vector<std::string> Missing(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after) {
  // Duplicates count: each match uses up one copy. Before {a, a, b} and after {a, b} give {a}.
  std::vector<std::string> missing;
  std::vector<std::string> left = after;
  for (const std::string& m : before) {
    auto it = std::find(left.begin(), left.end(), m);
    if (it == left.end()) {
      missing.push_back(m);
    } else {
      left.erase(it);
    }
  }
  return missing;
}

}  // namespace testing_support
