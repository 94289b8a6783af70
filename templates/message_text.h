// Putting a newly built text into a caller's message record. Any thread;
// one record per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftnmsg.h"
#include "read/record_buffer.h"

namespace templates {

// A record buffer holding text and its NUL, of at least minSize bytes (the
// room a caller editing in place may count on); null when the memory cannot
// be had.
reading::RecordBuffer TextBuffer(std::string_view text, std::size_t minSize);

// Releases the message's text and gives it buffer (holding a NUL-terminated
// text) instead, with its text length; the seen-by reference, which pointed
// into the old text, is emptied. The control information is left alone.
void SetMessageText(FtnMessage& message, reading::RecordBuffer buffer);

// An offset or length as the record's 32-bit fields hold it: held to
// 0..INT32_MAX.
std::int32_t RecordInt(long long value);

// The message's text up to its NUL (empty for none).
std::string_view MessageText(const FtnMessage& message);

}  // namespace templates
