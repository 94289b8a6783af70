// A JAM base shared between processes: what one adds, kills or marks
// deleted, the other sees; an update waits for a tosser's lock; two adding
// at once both get every message in. The walks of updates interrupted at
// every file operation are in framed_crash_test.cpp, for both framed kinds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "msgbase/jam_engine.h"
#include "platform/fields.h"
#include "testing/jam_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::MakeSample;
using testing_support::OpenJamBase;
using testing_support::Stored;
using testing_support::TempDir;

TEST(JamShared, CountSeesWhatAnotherProcessAddedAndKilled) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 5u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenJamBase(base, false, nullptr, true);
              return other != nullptr &&
                             testing_support::AddMessage(*other, MakeSample(1))
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(area->messageCount(), 6u);
  EXPECT_EQ(area->msgnToUid(6), 7u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenJamBase(base, false, nullptr, true);
              return other != nullptr && other->killMsg(1) == kStatusOk ? 0 : 1;
            }),
            0);
  EXPECT_EQ(area->messageCount(), 5u);
  EXPECT_EQ(area->msgnToUid(1), 2u);
}

// A tosser's maintenance deletes by marking the header alone, raising
// ModCounter; an open area sees it, also beside messages added meanwhile.
TEST(JamShared, CountSeesAHeaderMarkedDeletedInPlace) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 5u);
  const auto mark = [&](std::uint32_t pos) {
    const auto l = testing_support::ReadJamLayout(base);
    testing_support::PokeLe32(base + ".jhr", l.index[pos].hdrOffset + 52,
                              kJamAttrDeleted);
    testing_support::PokeLe32(base + ".jhr", 8, l.header.modCounter + 1);
  };
  mark(1);
  EXPECT_EQ(area->messageCount(), 4u);
  EXPECT_EQ(area->msgnToUid(2), 4u);
  ASSERT_EQ(testing_support::RunInChild([&] {
              auto other = OpenJamBase(base, false, nullptr, true);
              return other != nullptr &&
                             testing_support::AddMessage(*other, MakeSample(1))
                         ? 0
                         : 1;
            }),
            0);
  mark(0);
  EXPECT_EQ(area->messageCount(), 4u);
  EXPECT_EQ(area->msgnToUid(1), 4u);
  EXPECT_EQ(area->msgnToUid(4), 7u);
}

// Tossers lock byte 0 of the header file with classic record locks; an
// update waits for such a lock to go.
TEST(JamShared, UpdateWaitsForATossersClassicLock) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  const std::string released = dir.file("released");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const int child = testing_support::StartInChild([&] {
    ::close(ready[0]);
    const int fd = ::open((base + ".jhr").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) return 2;
    if (::write(ready[1], "x", 1) != 1) return 3;
    ::usleep(300 * 1000);
    // Made while the lock is still held: an update that did not wait
    // finds no such file.
    std::ofstream(released).put('x');
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
    return 0;
  });
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(testing_support::AddMessage(*area, MakeSample(5)));
  EXPECT_TRUE(testing_support::FileExists(released));
  EXPECT_EQ(testing_support::WaitForChild(child), 0);
}

// Two processes add 500 messages each to one base at the same time, both
// creating it if it is not there yet.
TEST(JamShared, TwoProcessesAdding500EachAtOnce) {
  TempDir dir;
  const std::string base = dir.file("shared");
  constexpr int kEach = 500;
  auto writer = [&](int first) {
    return [&, first] {
      auto area = OpenJamBase(base, /*create=*/true, nullptr, true);
      if (area == nullptr) return 2;
      for (int i = first; i < first + kEach; ++i) {
        if (!testing_support::AddMessage(*area, MakeSample(i, 60 + i % 300)))
          return 3;
        if (i % 50 == 0 && area->uidToMsgn(area->msgnToUid(1), kUidExact) != 1)
          return 4;
      }
      return 0;
    };
  };
  const int a = testing_support::StartInChild(writer(0));
  const int b = testing_support::StartInChild(writer(1000));
  const std::vector<int> results = {testing_support::WaitForChild(a),
                                    testing_support::WaitForChild(b)};
  EXPECT_EQ(results, (std::vector<int>{0, 0}));

  const auto layout = testing_support::ReadJamLayout(base);
  EXPECT_EQ(layout.index.size(), 2u * kEach);
  EXPECT_EQ(layout.jdxSize, 8u * 2 * kEach);
  EXPECT_EQ(layout.header.activeMsgs, 2u * kEach);
  EXPECT_EQ(layout.header.modCounter, 2u * kEach + 1);
  // Every header carries its own number (checked below).
  const auto jhr = testing_support::ReadFileBytes(base + ".jhr");
  for (const JamIndexRecord& r : layout.index)
    ASSERT_LE(std::uint64_t{r.hdrOffset} + kJamMsgHeaderSize, jhr.size());
  auto area = OpenJamBase(base, false, nullptr, true);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->messageCount(), 2u * kEach);
  std::map<int, std::uint32_t> seen;  // sample number -> message number
  for (std::uint32_t n = 1; n <= 2u * kEach; ++n) {
    Stored m;
    ASSERT_TRUE(testing_support::ReadMessage(*area, n, &m)) << n;
    EXPECT_EQ(area->msgnToUid(n), n);
    EXPECT_EQ(
        platform::LoadLe32(jhr.data() + layout.index[n - 1].hdrOffset + 48), n);
    const int i = std::atoi(platform::FieldView(m.header.subject)
                                .substr(std::strlen("Sample message "))
                                .data());
    EXPECT_EQ(m.text, MakeSample(i, 60 + i % 300).text) << n;
    EXPECT_TRUE(seen.emplace(i, n).second) << "sample " << i << " twice";
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  std::uint32_t last[2] = {0, 0};
  for (const auto& [i, n] : seen) {
    EXPECT_GT(n, last[i / 1000]) << i;
    last[i / 1000] = n;
  }
}

}  // namespace
}  // namespace msgbase
