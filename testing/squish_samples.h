// Test helpers for the Squish engine: opening a base, sample messages that
// differ by number, and writing and reading them through the message-base
// interface. Test code only; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Another writer's changes to a base it shares with ours, as a table of
// steps, and the samples the base holds in order after them: sample i has
// the default text, but for the one the replace step made long.
class OtherWriterSteps {
 public:
  struct Step {
    const char* name;
    std::function<bool()> run;
  };
  explicit OtherWriterSteps(msgbase::Area& other);
  // The steps point back at this object.
  OtherWriterSteps(const OtherWriterSteps&) = delete;
  OtherWriterSteps& operator=(const OtherWriterSteps&) = delete;
  const std::vector<Step>& steps() const { return steps_; }
  // Appends the next sample through area (ours or the other writer's).
  bool add(msgbase::Area& area);
  const std::vector<int>& held() const { return held_; }
  Sample sample(int i) const;

 private:
  bool kill(std::uint32_t number);

  msgbase::Area& other_;
  std::vector<int> held_;
  int next_ = 0;
  int big_ = 0;
  std::vector<Step> steps_;
};

}  // namespace testing_support
