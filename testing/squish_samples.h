// Test helpers for the Squish engine: opening a base, sample messages that
// differ by number, and writing and reading them through the message-base
// interface. Test code only; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"
#include "platform/file_system.h"
#include "testing/packed.h"

namespace testing_support {

// Opens the Squish base at base (without extension); fs null: the real one.
std::unique_ptr<msgbase::Area> OpenBase(const std::string& base,
                                        bool create = false,
                                        platform::FileSystem* fs = nullptr);

// A message as read back through the interface.
struct Stored {
  MsgHeader header{};
  std::string ctrl, text;  // up to their NULs
  std::uint32_t ctrlLen = 0, textLen = 0;
};
bool ReadMessage(msgbase::Area& area, std::uint32_t number, Stored* out);

// A message to store: control information and text without their NULs.
struct Sample {
  MsgHeader header{};
  std::string ctrl, text;
};
// Sample i; its text is about textSize bytes (a default length when 0).
Sample MakeSample(int i, std::size_t textSize = 0);

bool AddMessage(msgbase::Area& area, const Sample& sample);
bool ReplaceMessage(msgbase::Area& area, std::uint32_t number,
                    const Sample& sample);
bool RewriteHeader(msgbase::Area& area, std::uint32_t number,
                   const MsgHeader& header);

// Expects message number to hold sample, with UID uid.
void ExpectSample(msgbase::Area& area, std::uint32_t number,
                  const Sample& sample, std::uint32_t uid);
// Whether message number holds sample (no failure recorded).
bool HoldsSample(msgbase::Area& area, std::uint32_t number,
                 const Sample& sample);

}  // namespace testing_support
