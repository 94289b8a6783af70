// Test helpers for the text subsystem: a message record as the reader
// leaves it, owning its buffers. Test-only; one thread.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "ftnmsg.h"

namespace testing_support {

inline char* HeapText(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

// A record holding text and ctrl, with a seen-by block behind the text.
struct ReadRecord {
  FtnMessage m{};
  ReadRecord(const std::string& text, const std::string& ctrl) {
    m.text = HeapText(text + '\0' + "SEEN-BY: 1/1");
    m.textLen = static_cast<std::int32_t>(text.size() + 1);
    m.seenBy = m.text + text.size() + 1;
    m.seenByLen = 13;
    m.ctrl = HeapText(ctrl);
    m.ctrlLen = static_cast<std::int32_t>(ctrl.size() + 1);
  }
  ~ReadRecord() {
    std::free(m.text);
    std::free(m.ctrl);
  }
  ReadRecord(const ReadRecord&) = delete;
  ReadRecord& operator=(const ReadRecord&) = delete;
  std::string text() const { return m.text == nullptr ? "" : m.text; }
};

}  // namespace testing_support
