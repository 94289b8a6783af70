// What an open JAM base believes about the files, against what is on disk:
// after changes that other writers make between two of our calls (with
// and without moving ModCounter, the sizes or the file times), and after
// an open that looks at many headers at once. The check is always the
// same: the area we hold numbers its messages as a fresh open does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/jam_engine.h"
#include "msgbase/jam_format.h"
#include "platform/fields.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "testing/jam_layout.h"
#include "testing/squish_samples.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::AddMessage;
using testing_support::MakeSample;
using testing_support::PokeLe32;
using testing_support::ReadJamLayout;
using testing_support::TempDir;

// The real clock moved by a test's offset: far back, every file time is
// still within its tick; far ahead, every one is settled.
class OffsetClock final : public platform::Clock {
 public:
  std::int64_t offsetNs = 0;
  std::uint32_t secondsSince1970() override {
    return static_cast<std::uint32_t>(nanosecondsSince1970() / 1000000000);
  }
  std::int64_t nanosecondsSince1970() override {
    return platform::RealClock().nanosecondsSince1970() + offsetNs;
  }
  platform::LocalTime localNow() override {
    return platform::RealClock().localNow();
  }
};

constexpr std::int64_t kDayNs = 86400LL * 1000000000;

std::unique_ptr<Area> Open(const std::string& base, platform::Clock& clock) {
  return OpenJamArea(platform::RealFileSystem(), clock, base, false, false, 2);
}

// The UIDs of the messages 1..count.
std::vector<std::uint32_t> Numbering(Area& area) {
  std::vector<std::uint32_t> uids;
  const std::uint32_t n = area.messageCount();
  for (std::uint32_t i = 1; i <= n; ++i) uids.push_back(area.msgnToUid(i));
  return uids;
}

std::vector<std::uint32_t> FreshNumbering(const std::string& base) {
  OffsetClock clock;
  auto area = Open(base, clock);
  return area == nullptr ? std::vector<std::uint32_t>{} : Numbering(*area);
}

struct Times {
  timespec jhr, jdx;
};

timespec MtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void SetMtime(const std::string& path, timespec t) {
  const timespec times[2] = {{0, UTIME_OMIT}, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

Times TimesOf(const std::string& base) {
  return {MtimeOf(base + ".jhr"), MtimeOf(base + ".jdx")};
}

// Puts the file times back: the change landed within the tick of the last
// one, so that no stamp shows it.
void Restore(const std::string& base, const Times& t) {
  SetMtime(base + ".jhr", t.jhr);
  SetMtime(base + ".jdx", t.jdx);
}

// A change in place as a writer other than us makes it: the index record
// of pos cleared (or left), the header marked deleted, ModCounter raised
// (or left as it is).
void DeleteInPlace(const std::string& base, std::uint32_t pos, bool record,
                   bool counter) {
  const auto l = ReadJamLayout(base);
  const std::uint32_t ofs = l.index.at(pos).hdrOffset;
  const auto h = testing_support::ReadJamHeader(base, ofs).header;
  PokeLe32(base + ".jhr", ofs + 52, h.attribute | kJamAttrDeleted);
  if (record) {
    PokeLe32(base + ".jdx", pos * 8, kJamNone);
    PokeLe32(base + ".jdx", pos * 8 + 4, kJamNone);
  }
  if (counter) PokeLe32(base + ".jhr", 8, l.header.modCounter + 1);
}

// The UIDs of the live messages as a byte-by-byte reading of the files
// finds them: records pointing at a whole header inside the header file
// without the deleted mark.
std::vector<std::uint32_t> ByteByByteNumbering(const std::string& base) {
  const auto l = ReadJamLayout(base);
  std::vector<std::uint32_t> live;
  for (std::uint32_t pos = 0; pos < l.index.size(); ++pos) {
    const std::uint64_t ofs = l.index[pos].hdrOffset;
    if (l.index[pos].hdrOffset == kJamNone || ofs < kJamBaseHeaderSize ||
        ofs + kJamMsgHeaderSize > l.jhrSize)
      continue;
    const auto h =
        testing_support::ReadJamHeader(base, l.index[pos].hdrOffset).header;
    if ((h.attribute & kJamAttrDeleted) == 0)
      live.push_back(JamBaseNumber(l.header) + pos);
  }
  return live;
}

// A copy of the small fixture under a clock long past every file time.
struct SettledCopy {
  SettledCopy() { clock.offsetNs = kDayNs; }
  TempDir dir;
  std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  OffsetClock clock;
};

// Index position of the live message number (1-based) of a fresh open.
std::uint32_t PositionOf(const std::string& base, std::uint32_t number) {
  const auto l = ReadJamLayout(base);
  return FreshNumbering(base).at(number - 1) - JamBaseNumber(l.header);
}

TEST(JamBaseLooks, AChangeByAnotherWriterBetweenTwoOfOurAdds) {
  struct Case {
    const char* name;
    // Makes the change; other is a second area on the same base.
    std::function<void(const std::string& base, Area& other)> change;
    bool keepTimes;   // within the tick of our add: no stamp moves
    bool tickIsOver;  // the look comes once the tick has passed
  };
  const Case cases[] = {
      {"another area adds",
       [](const std::string&, Area& other) {
         ASSERT_TRUE(AddMessage(other, MakeSample(40)));
       },
       false, false},
      {"another area kills",
       [](const std::string&, Area& other) {
         ASSERT_EQ(other.killMsg(2), kStatusOk);
       },
       false, false},
      {"another area kills within the tick",
       [](const std::string&, Area& other) {
         ASSERT_EQ(other.killMsg(2), kStatusOk);
       },
       true, false},
      {"a tosser marks a header deleted, raising the counter",
       [](const std::string& base, Area&) {
         DeleteInPlace(base, PositionOf(base, 3), false, true);
       },
       true, false},
      {"a writer kills in place without raising the counter",
       [](const std::string& base, Area&) {
         DeleteInPlace(base, PositionOf(base, 1), true, false);
       },
       false, false},
      {"the same within the tick, looked at once the tick is over",
       [](const std::string& base, Area&) {
         DeleteInPlace(base, PositionOf(base, 1), true, false);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base =
        testing_support::CopyJamFixture("jam/small", dir.file("a"));
    OffsetClock clock;
    auto area = Open(base, clock);
    auto other = Open(base, clock);
    ASSERT_NE(area, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
    ASSERT_EQ(Numbering(*area), FreshNumbering(base));
    const Times before = TimesOf(base);
    c.change(base, *other);
    if (c.keepTimes) {
      Restore(base, before);
    } else {
      // A change in a later tick, whatever the clock's resolution.
      timespec later = MtimeOf(base + ".jdx");
      later.tv_sec += 1;
      SetMtime(base + ".jdx", later);
    }
    if (c.tickIsOver) clock.offsetNs = kDayNs;
    EXPECT_EQ(Numbering(*area), FreshNumbering(base)) << "count";
    ASSERT_TRUE(AddMessage(*area, MakeSample(2)));
    const std::vector<std::uint32_t> now = FreshNumbering(base);
    EXPECT_EQ(Numbering(*area), now) << "after our next add";
    // Our add took the number after every record, whoever wrote them.
    const auto l = ReadJamLayout(base);
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now.back(), JamBaseNumber(l.header) + l.index.size() - 1);
  }
}

// A change that no counter, size or time shows, and our clock still within
// its tick: an update goes by the record on disk, not by what we held.
TEST(JamBaseLooks, AnUpdateGoesByTheRecordOnDiskWhenNothingShowsTheChange) {
  TempDir dir;
  const std::string base =
      testing_support::CopyJamFixture("jam/small", dir.file("a"));
  OffsetClock clock;
  clock.offsetNs = -kDayNs;
  auto area = Open(base, clock);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(AddMessage(*area, MakeSample(1)));
  const std::vector<std::uint32_t> start = Numbering(*area);
  ASSERT_EQ(start.size(), 6u);

  // Message 2 goes; a rewrite of it must not bring it back.
  const Times t = TimesOf(base);
  const std::uint32_t pos2 = PositionOf(base, 2);
  const std::uint32_t ofs2 = ReadJamLayout(base).index[pos2].hdrOffset;
  DeleteInPlace(base, pos2, true, false);
  Restore(base, t);
  MsgHeader h{};
  platform::CopyField(h.subject, "rewritten");
  {
    auto m = area->openMsg(kOpenRewriteHeader, 2);
    if (m != nullptr) {
      // Opened on what we held: the write itself must then refuse.
      EXPECT_NE(m->writeMsg(0, &h, nullptr, 0, 0, 0, nullptr), kStatusOk);
    }
  }
  EXPECT_EQ(ReadJamLayout(base).index[pos2].hdrOffset, kJamNone);
  EXPECT_EQ(testing_support::ReadJamHeader(base, ofs2).header.attribute &
                kJamAttrDeleted,
            kJamAttrDeleted);

  // A kill of number 2 takes what is number 2 on disk now: what was 3.
  ASSERT_EQ(area->killMsg(2), kStatusOk);
  const std::vector<std::uint32_t> want = {start[0], start[3], start[4],
                                           start[5]};
  EXPECT_EQ(FreshNumbering(base), want);
  EXPECT_EQ(Numbering(*area), want);
}

// Another writer rewrites a message between two of our reads, within the
// tick, without raising ModCounter, and with our clock never past the
// tick: the next read gives what is on disk now, because a moved header
// is appended to the header file, whose size the look compares.
TEST(JamBaseLooks, AReadGivesAMessageAnotherWriterMovedWithinTheTick) {
  struct Case {
    const char* name;
    std::function<bool(Area& other)> change;
    const char* subject;
    std::string text;
  };
  testing_support::Sample replacement = MakeSample(77);
  MsgHeader longer = MakeSample(2).header;
  platform::CopyField(longer.subject,
                      "a subject long enough to move the header along");
  const Case cases[] = {
      {"header rewritten longer",
       [&](Area& other) {
         return testing_support::RewriteHeader(other, 2, longer);
       },
       "a subject long enough to move the header along", MakeSample(2).text},
      {"message replaced",
       [&](Area& other) {
         return testing_support::ReplaceMessage(other, 2, replacement);
       },
       platform::FieldView(replacement.header.subject).data(),
       replacement.text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.file("a");
    OffsetClock clock;
    clock.offsetNs = -kDayNs;
    auto area =
        OpenJamArea(platform::RealFileSystem(), clock, base, true, false, 2);
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AddMessage(*area, MakeSample(i)));
    testing_support::Stored before;
    ASSERT_TRUE(testing_support::ReadMessage(*area, 2, &before));
    auto other = Open(base, clock);
    ASSERT_NE(other, nullptr);
    // A writer that raises ModCounter only when it closes the area.
    const std::uint32_t counter = ReadJamLayout(base).header.modCounter;
    const Times t = TimesOf(base);
    ASSERT_TRUE(c.change(*other));
    PokeLe32(base + ".jhr", 8, counter);
    Restore(base, t);
    testing_support::Stored after;
    ASSERT_TRUE(testing_support::ReadMessage(*area, 2, &after));
    EXPECT_EQ(platform::FieldView(after.header.subject), c.subject);
    EXPECT_EQ(after.text, c.text);
    EXPECT_EQ(area->msgnToUid(2), other->msgnToUid(2));
  }
}

// Open looks at every header the index points to in spans of the file; the
// live messages are those a byte-by-byte reading finds, with headers out
// of file order, deleted in place, and pointing outside the file.
TEST(JamBaseLooks, OpenFindsTheLiveMessagesOfABigDamagedBase) {
  TempDir dir;
  const std::string base = dir.file("big");
  platform::SetDiskSync(false);
  {
    OffsetClock clock;
    auto area =
        OpenJamArea(platform::RealFileSystem(), clock, base, true, false, 2);
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < 900; ++i)
      ASSERT_TRUE(AddMessage(*area, MakeSample(i, 20)));
  }
  platform::SetDiskSync(true);
  auto l = ReadJamLayout(base);
  ASSERT_GT(l.jhrSize, 2u * 65536u);  // more than one span
  for (std::uint32_t pos : {0u, 9u, 341u, 342u, 899u})
    DeleteInPlace(base, pos, false, false);
  // Two headers swapped: the index goes backwards in the file.
  const JamIndexRecord a = l.index[50], b = l.index[600];
  PokeLe32(base + ".jdx", 50 * 8 + 4, b.hdrOffset);
  PokeLe32(base + ".jdx", 600 * 8 + 4, a.hdrOffset);
  // Past the end, across it, and inside the base header.
  PokeLe32(base + ".jdx", 200 * 8 + 4,
           static_cast<std::uint32_t>(l.jhrSize + 100));
  PokeLe32(base + ".jdx", 201 * 8 + 4,
           static_cast<std::uint32_t>(l.jhrSize - 40));
  PokeLe32(base + ".jdx", 202 * 8 + 4, 1000);
  PokeLe32(base + ".jdx", 203 * 8 + 4, kJamNone);

  const std::vector<std::uint32_t> want = ByteByByteNumbering(base);
  ASSERT_EQ(want.size(), 900u - 5u - 4u);
  EXPECT_EQ(FreshNumbering(base), want);
}

// A closed base's tables serve the next open of its files in the process
// only where nothing has touched them since. Each change below is made
// while the base is closed, long past the tick of its last look, and hidden
// from the file times where it can be; the reopen still numbers the
// messages as the bytes say.
TEST(JamBaseLooks, AReopenSeesWhatChangedWhileTheBaseWasClosed) {
  // Found without an open of our own, which would take the kept tables.
  const auto positionOf = [](const std::string& base, std::uint32_t number) {
    return ByteByByteNumbering(base).at(number - 1) -
           JamBaseNumber(ReadJamLayout(base).header);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> change;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a header marked deleted in place, the times set back",
       [&](const std::string& base) {
         const Times before = TimesOf(base);
         DeleteInPlace(base, positionOf(base, 2), false, false);
         Restore(base, before);
       }},
      {"an index record blanked, the times set back",
       [&](const std::string& base) {
         const Times before = TimesOf(base);
         const std::uint32_t pos = positionOf(base, 1);
         PokeLe32(base + ".jdx", pos * 8, kJamNone);
         PokeLe32(base + ".jdx", pos * 8 + 4, kJamNone);
         Restore(base, before);
       }},
      {"the files renamed over by a copy with a message deleted",
       [&](const std::string& base) {
         const Times before = TimesOf(base);
         const std::string copy = base + "-copy";
         for (const char* ext : {".jhr", ".jdt", ".jdx"})
           std::filesystem::copy_file(base + ext, copy + ext);
         DeleteInPlace(copy, positionOf(base, 3), false, false);
         Restore(copy, before);
         for (const char* ext : {".jhr", ".jdt", ".jdx"})
           std::filesystem::rename(copy + ext, base + ext);
       }},
      {"a message added by another area",
       [](const std::string& base) {
         OffsetClock other;
         auto area = Open(base, other);
         ASSERT_NE(area, nullptr);
         ASSERT_TRUE(AddMessage(*area, MakeSample(7)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettledCopy copy;
    const std::string& base = copy.base;
    OffsetClock& clock = copy.clock;
    {
      auto area = Open(base, clock);
      ASSERT_NE(area, nullptr);
      ASSERT_EQ(Numbering(*area), ByteByByteNumbering(base));
    }
    c.change(base);
    auto again = Open(base, clock);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Numbering(*again), ByteByByteNumbering(base));
    // And an open of the same files after this one's close.
    again.reset();
    auto third = Open(base, clock);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Numbering(*third), ByteByByteNumbering(base));
  }
}

// Long past the tick of the last change, an untouched header file's base
// header is taken as read before; a change to it alone, with the times set
// back, is still seen by the next look, whose stamp then differs.
TEST(JamBaseLooks, AChangeToTheHeaderFileAloneIsSeenLongAfterTheLastOne) {
  SettledCopy copy;
  const std::string& base = copy.base;
  auto area = Open(base, copy.clock);
  ASSERT_NE(area, nullptr);
  const std::vector<std::uint32_t> before = Numbering(*area);
  ASSERT_GE(before.size(), 3u);
  ASSERT_EQ(Numbering(*area), before);  // a look that reads no base header
  const Times times = TimesOf(base);
  const auto l = ReadJamLayout(base);
  const std::uint32_t pos = before[1] - JamBaseNumber(l.header);
  DeleteInPlace(base, pos, false, true);
  Restore(base, times);
  EXPECT_EQ(Numbering(*area), ByteByByteNumbering(base));
  EXPECT_EQ(Numbering(*area).size(), before.size() - 1);
}

// A header is read in one go up to where the next record's header starts;
// a record that points inside the header before it (damage) cuts nothing
// short: that header is read on to its end.
TEST(JamBaseLooks, ARecordPointingInsideTheHeaderBeforeItCutsNothingShort) {
  TempDir dir;
  const std::string base = dir.file("a");
  OffsetClock clock;
  auto area =
      OpenJamArea(platform::RealFileSystem(), clock, base, true, false, 2);
  ASSERT_NE(area, nullptr);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AddMessage(*area, MakeSample(i)));
  testing_support::Stored before;
  ASSERT_TRUE(testing_support::ReadMessage(*area, 1, &before));
  area->closeArea();
  const auto layout = ReadJamLayout(base);
  PokeLe32(base + ".jdx", 8 + 4, layout.index[0].hdrOffset + 90);
  auto again = Open(base, clock);
  ASSERT_NE(again, nullptr);
  testing_support::Stored after;
  ASSERT_TRUE(testing_support::ReadMessage(*again, 1, &after));
  EXPECT_EQ(after.ctrl, before.ctrl);
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(platform::FieldView(after.header.subject),
            platform::FieldView(before.header.subject));
}

}  // namespace
}  // namespace msgbase
