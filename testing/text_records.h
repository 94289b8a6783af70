// Test helpers for the text subsystem: a message record as the reader
// leaves it, owning its buffers. Test-only; one thread.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "platform/fields.h"

namespace testing_support {

// Every text of up to maxLength bytes drawn from alphabet, shortest first,
// the empty text included: for checking a rewrite against its plain
// definition on all the short cases at once.
inline std::vector<std::string> EveryTextUpTo(const std::string& alphabet,
                                              std::size_t maxLength) {
  std::vector<std::string> texts{""};
  for (std::size_t from = 0, length = 1; length <= maxLength; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  return texts;
}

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

// The header of a message as read: from John Q Public at 2:240/10 to Anne
// Smith at 2:5020/1.3, "Test", written 5 Mar 1994 13:07, sent, an answer
// to UID 17 answered by UID 18.
inline MsgHeader SourceHeader() {
  MsgHeader h{};
  platform::CopyField(h.from, "John Q Public");
  platform::CopyField(h.to, "Anne Smith");
  platform::CopyField(h.subject, "Test");
  h.orig = NetAddr{2, 240, 10, 0};
  h.dest = NetAddr{2, 5020, 1, 3};
  h.dateWritten.date = static_cast<std::uint16_t>((14u << 9) | (3u << 5) | 5u);
  h.dateWritten.time = static_cast<std::uint16_t>((13u << 11) | (7u << 5));
  h.attr = MSG_ATTR_READ | MSG_ATTR_SENT;
  h.replyTo = 17;
  h.replies[0] = 18;
  return h;
}

}  // namespace testing_support
