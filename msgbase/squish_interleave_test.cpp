// Another process's update landing between two reads of one operation: a
// file system wrapper runs that update at a chosen moment, so the
// interleaving that a loaded machine produces now and then happens every
// time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/call_epoch.h"
#include "msgbase/msgbase.h"
#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"
#include "testing/squish_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using platform::Error;

// Forwards everything (no call with a fallback through); runs the armed
// action once, right after the next size query of a data file.
class InterleavingFileSystem final : public platform::ForwardingFileSystem {
 public:
  InterleavingFileSystem() : ForwardingFileSystem(platform::RealFileSystem()) {}
  std::function<void()> afterSize;

  Error open(const std::string& path, const platform::OpenOptions& options,
             std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> inner;
    Error e = ForwardingFileSystem::open(path, options, &inner);
    if (e != Error::kOk) return e;
    const bool data = path.size() > 4 && path.substr(path.size() - 4) == ".sqd";
    *file = std::make_unique<HookedFile>(std::move(inner),
                                         data ? &afterSize : nullptr);
    return Error::kOk;
  }

 private:
  class HookedFile final : public platform::File {
   public:
    HookedFile(std::unique_ptr<platform::File> inner,
               std::function<void()>* hook)
        : inner_(std::move(inner)), hook_(hook) {}
    Error readAt(std::uint64_t o, void* b, std::size_t n,
                 std::size_t* got) override {
      return inner_->readAt(o, b, n, got);
    }
    Error writeAt(std::uint64_t o, const void* d, std::size_t n) override {
      return inner_->writeAt(o, d, n);
    }
    Error size(std::uint64_t* bytes) override {
      const Error e = inner_->size(bytes);
      if (hook_ != nullptr && *hook_) {
        auto action = std::move(*hook_);
        *hook_ = nullptr;
        action();
      }
      return e;
    }
    Error truncate(std::uint64_t b) override { return inner_->truncate(b); }
    Error sync() override { return inner_->sync(); }
    Error lock(std::uint64_t o, std::uint64_t l, bool x, bool w) override {
      return inner_->lock(o, l, x, w);
    }
    Error unlock(std::uint64_t o, std::uint64_t l) override {
      return inner_->unlock(o, l);
    }

   private:
    std::unique_ptr<platform::File> inner_;
    std::function<void()>* hook_;
  };
};

TEST(SquishInterleaving, AppendByAnotherWriterRightAfterTheFileIsMeasured) {
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto other = testing_support::OpenBase(base, /*create=*/true);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(
      testing_support::AddMessage(*other, testing_support::MakeSample(1)));

  InterleavingFileSystem fs;
  auto area = testing_support::OpenBase(base, false, &fs);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 1u);
  // A header other than the one the area last measured the file under, so
  // that it measures again.
  ASSERT_TRUE(
      testing_support::AddMessage(*other, testing_support::MakeSample(2)));
  // The other writer appends (growing the file, then committing a header
  // that reaches the new end) right when this area measures the file.
  fs.afterSize = [&] {
    ASSERT_TRUE(
        testing_support::AddMessage(*other, testing_support::MakeSample(3)));
  };
  EXPECT_TRUE(
      testing_support::AddMessage(*area, testing_support::MakeSample(4)));
  EXPECT_FALSE(fs.afterSize);  // the interleaving did happen
  EXPECT_EQ(area->messageCount(), 4u);
  for (std::uint32_t n = 1; n <= 4; ++n)
    EXPECT_TRUE(testing_support::HoldsSample(
        *area, n, testing_support::MakeSample(static_cast<int>(n))))
        << n;
}

TEST(SquishInterleaving, AppendsLinkToWhateverAnotherWriterLeftLast) {
  // An append links the last frame forward without reading it when its own
  // previous append left the base header as it is now; every change by
  // another writer in between must make it look again.
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto mine = testing_support::OpenBase(base, /*create=*/true);
  auto other = testing_support::OpenBase(base, false);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  int next = 0;
  struct Step {
    const char* name;
    std::function<bool()> run;
  };
  auto add = [&](Area& area) {
    return testing_support::AddMessage(area,
                                       testing_support::MakeSample(++next));
  };
  const Step steps[] = {
      {"mine", [&] { return add(*mine); }},
      {"mine again", [&] { return add(*mine); }},
      {"other", [&] { return add(*other); }},
      {"mine after other", [&] { return add(*mine); }},
      {"other moves my last into a bigger frame",
       [&] {
         return testing_support::ReplaceMessage(
             *other, other->messageCount(),
             testing_support::MakeSample(++next, 4000));
       }},
      {"mine after the move", [&] { return add(*mine); }},
      {"other rewrites my last header",
       [&] {
         return testing_support::RewriteHeader(
             *other, other->messageCount(),
             testing_support::MakeSample(++next).header);
       }},
      {"mine after the header rewrite", [&] { return add(*mine); }},
      {"other kills my last",
       [&] { return other->killMsg(other->messageCount()) == kStatusOk; }},
      {"mine after the kill", [&] { return add(*mine); }},
      {"mine once more", [&] { return add(*mine); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.run());
    const auto layout = testing_support::ReadSquishLayout(base);
    EXPECT_EQ(testing_support::SquishLayoutProblems(layout),
              std::vector<std::string>{});
    EXPECT_EQ(layout.messageChain.size(), layout.numMsg);
  }
}

TEST(SquishInterleaving, EveryCallLooksAgainAtWhatAnotherWriterChanged) {
  // Within one exported call the engine trusts its first look at the base
  // header; each step of the other writer lands between two calls, and the
  // next call must see it all: count, positions, texts, and where its own
  // append goes.
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto mine = testing_support::OpenBase(base, /*create=*/true);
  auto other = testing_support::OpenBase(base, false);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  testing_support::OtherWriterSteps script(*other);
  const auto& held = script.held();  // the samples in base order
  for (const auto& step : script.steps()) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.run());
    const CallEpoch call;
    ASSERT_EQ(mine->messageCount(), held.size());
    for (std::uint32_t n = 1; n <= held.size(); ++n)
      EXPECT_TRUE(
          testing_support::HoldsSample(*mine, n, script.sample(held[n - 1])))
          << n;
    ASSERT_TRUE(script.add(*mine));
    const auto last = static_cast<std::uint32_t>(held.size());
    EXPECT_EQ(mine->messageCount(), last);
    EXPECT_EQ(mine->uidToMsgn(mine->msgnToUid(last), kUidExact), last);
    EXPECT_TRUE(testing_support::HoldsSample(
        *mine, last, testing_support::MakeSample(held.back())));
    const auto layout = testing_support::ReadSquishLayout(base);
    EXPECT_EQ(testing_support::SquishLayoutProblems(layout),
              std::vector<std::string>{});
  }
}

TEST(SquishInterleaving, AChangeInsideACallIsSeenByTheNextCall) {
  testing_support::TempDir dir;
  const std::string base = dir.file("shared");
  auto mine = testing_support::OpenBase(base, /*create=*/true);
  auto other = testing_support::OpenBase(base, false);
  ASSERT_TRUE(
      testing_support::AddMessage(*other, testing_support::MakeSample(1)));
  {
    const CallEpoch call;
    ASSERT_EQ(mine->messageCount(), 1u);
    ASSERT_TRUE(
        testing_support::AddMessage(*other, testing_support::MakeSample(2)));
    // This call's look still serves.
    EXPECT_EQ(mine->messageCount(), 1u);
  }
  {
    const CallEpoch call;
    EXPECT_EQ(mine->messageCount(), 2u);
    EXPECT_TRUE(
        testing_support::HoldsSample(*mine, 2, testing_support::MakeSample(2)));
  }
  // Outside any call nothing is trusted.
  ASSERT_TRUE(
      testing_support::AddMessage(*other, testing_support::MakeSample(3)));
  EXPECT_EQ(mine->messageCount(), 3u);
  ASSERT_EQ(other->killMsg(1), kStatusOk);
  EXPECT_EQ(mine->messageCount(), 2u);
}

}  // namespace
}  // namespace msgbase
