// The *.MSG engine on real directories: what it writes byte for byte, how
// it numbers and names files, damaged files, other processes in the same
// area, and writes cut short at every file operation.
#include "msgbase/msg_engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "msgbase/file_names.h"
#include "msgbase/msg_format.h"
#include "platform/fields.h"
#include "platform/forwarding_file_system.h"
#include "testing/failing_area.h"
#include "testing/faulty_file_system.h"
#include "testing/msg_dump.h"
#include "testing/packed.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::Val;

using testing_support::CreateMessage;
using testing_support::FileExists;
using testing_support::FixedClock;
using testing_support::ListDirectory;
using testing_support::MakeHeader;
using testing_support::ReadBack;
using testing_support::ReadFileBytes;
using testing_support::ReadWhole;
using testing_support::RunInChild;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr std::uint16_t kZone = 2;

std::string Str(const std::vector<unsigned char>& v) {
  return std::string(v.begin(), v.end());
}
std::vector<unsigned char> Bytes(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

// A stored message as other software writes it: the header's names and
// date text, then the text bytes as given.
std::string RawMessage(const std::string& from, const std::string& text) {
  std::string raw(kMsgHeaderSize, '\0');
  std::memcpy(raw.data(), from.data(), std::min<std::size_t>(from.size(), 36));
  std::memcpy(raw.data() + 144, "05 Mar 24  13:07:44", 19);
  return raw + text;
}

// A clock far ahead of every directory time: nothing counts as racy, so the
// tests see exactly when the engine trusts its cache.
class SettledClock final : public platform::Clock {
 public:
  std::uint32_t secondsSince1970() override {
    return static_cast<std::uint32_t>(std::time(nullptr)) + 3600;
  }
  platform::LocalTime localNow() override { return {}; }
};

class MsgEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<Area> open(bool echo = false,
                             platform::FileSystem* fs = nullptr) {
    return OpenMsgArea(fs ? *fs : platform::RealFileSystem(), clock_, dir_,
                       true, echo, kZone);
  }
  std::vector<std::string> messageFiles() const {
    std::vector<std::string> out;
    for (const auto& n : ListDirectory(dir_)) {
      std::uint32_t number = 0;
      if (ParseMessageFileName(n, &number)) out.push_back(n);
    }
    return out;
  }

  TempDir tmp_;
  std::string dir_ = tmp_.file("area");
  FixedClock clock_;
};

// The sender of each message, by file number, in the area's order. A store
// beside another writer at work leaves the number that writer takes next
// free, so tests that race one name where each message went, not which
// number it got.
std::vector<std::string> SendersInOrder(Area& area) {
  (void)area.messageCount();
  std::vector<std::uint32_t> numbers;
  EXPECT_TRUE(area.messageNumbers(&numbers));
  std::vector<std::string> senders;
  for (std::uint32_t n : numbers)
    senders.emplace_back(platform::FieldView(ReadWhole(area, n).header.from));
  return senders;
}

NetAddr Addr(std::uint16_t z, std::uint16_t n, std::uint16_t f,
             std::uint16_t p) {
  return NetAddr{z, n, f, p};
}
// An address in the default zone: it needs no kludge line.
const NetAddr kHere = Addr(kZone, 5020, 1, 0);

TEST_F(MsgEngineTest, CreatesTheFileOtherSoftwareExpects) {
  auto area = open();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), 0u);
  MsgHeader h =
      MakeHeader("Sender", "Receiver", "Subject line", Addr(1, 5020, 105, 3),
                 Addr(3, 5005, 6, 7),
                 MSG_ATTR_PRIVATE | MSG_ATTR_LOCAL | MSG_ATTR_SCANNED);
  h.replyTo = 9;
  h.replies[0] = 11;
  h.replies[1] = 12;
  h.utcOffset = 60;
  ASSERT_EQ(CreateMessage(*area, h, "Hello\rWorld\r",
                          "\x01MSGID: 1:5020/105.3 12345678\x01PID: Test"),
            kStatusOk);

  // An empty area's first message is 2: tossers keep 1 for themselves.
  EXPECT_EQ(messageFiles(), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(area->messageCount(), 1u);
  const std::string raw = Str(ReadFileBytes(dir_ + "/2.msg"));
  ASSERT_GE(raw.size(), kMsgHeaderSize);
  EXPECT_EQ(raw.substr(0, 7), std::string("Sender\0", 7));
  EXPECT_EQ(raw.substr(36, 9), std::string("Receiver\0", 9));
  EXPECT_EQ(raw.substr(144, 20), std::string("05 Mar 24  13:07:44\0", 20));
  const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
  EXPECT_EQ(platform::LoadLe16(b + 164), 0u);     // timesRead
  EXPECT_EQ(platform::LoadLe16(b + 166), 6u);     // destNode
  EXPECT_EQ(platform::LoadLe16(b + 168), 105u);   // origNode
  EXPECT_EQ(platform::LoadLe16(b + 170), 0u);     // cost
  EXPECT_EQ(platform::LoadLe16(b + 172), 5020u);  // origNet
  EXPECT_EQ(platform::LoadLe16(b + 174), 5005u);  // destNet
  EXPECT_EQ(platform::LoadLe32(b + 176),
            static_cast<std::uint32_t>(h.dateWritten.date) |
                (static_cast<std::uint32_t>(h.dateWritten.time) << 16));
  EXPECT_EQ(platform::LoadLe16(b + 184), 9u);
  EXPECT_EQ(platform::LoadLe16(b + 186), 0x0101u);  // Scanned cannot be kept
  EXPECT_EQ(platform::LoadLe16(b + 188), 11u);
  EXPECT_EQ(raw.substr(kMsgHeaderSize),
            std::string("\x01INTL 3:5005/6 1:5020/105\r\x01"
                        "FMPT 3\r"
                        "\x01TOPT 7\r\x01MSGID: 1:5020/105.3 12345678\r"
                        "\x01PID: Test\rHello\rWorld\r\0",
                        96));

  const ReadBack r = ReadWhole(*area, 2);
  ASSERT_TRUE(r.opened);
  for (const MsgHeader* got : {&r.header, &r.headerOnly}) {
    EXPECT_EQ(platform::FieldView(got->from), "Sender");
    EXPECT_EQ(Val(got->attr), 0x0101u);
    const NetAddr o = got->orig, d = got->dest;
    EXPECT_EQ(Val(o.zone), 1);
    EXPECT_EQ(Val(o.point), 3);
    EXPECT_EQ(Val(d.zone), 3);
    EXPECT_EQ(Val(d.point), 7);
    EXPECT_EQ(Val(got->replyTo), 9u);
    EXPECT_EQ(Val(got->replies[0]), 11u);
    EXPECT_EQ(Val(got->replies[1]), 0u);  // no room for more than one link
    EXPECT_EQ(Val(got->utcOffset), 0);
    EXPECT_EQ(std::memcmp(&got->dateWritten, &h.dateWritten, 4), 0);
    EXPECT_EQ(platform::FieldView(got->dateText), "05 Mar 24  13:07:44");
  }
  const std::string ctrl =
      "\x01INTL 3:5005/6 1:5020/105\x01"
      "FMPT 3\x01TOPT 7"
      "\x01MSGID: 1:5020/105.3 12345678\x01PID: Test";
  EXPECT_EQ(r.ctrl, ctrl + '\0');
  EXPECT_EQ(r.ctrlLen, ctrl.size() + 1);
  EXPECT_EQ(r.text, std::string("Hello\rWorld\r\0", 13));
  EXPECT_EQ(r.textLen, 13u);
  // No temporary file is left behind.
  EXPECT_EQ(ListDirectory(dir_), std::vector<std::string>{"2.msg"});
}

TEST_F(MsgEngineTest, AddsAddressKludgesOnlyWhereNeeded) {
  struct Case {
    const char* name;
    bool echo;
    NetAddr orig, dest;
    const char* ctrl;
    const char* stored;  // the text after the header
  } cases[] = {
      {"same zone, no points", false, Addr(2, 1, 2, 0), Addr(2, 3, 4, 0), "",
       "T\r"},
      {"dest zone differs", false, Addr(2, 1, 2, 0), Addr(1, 3, 4, 0), "",
       "\x01INTL 1:3/4 2:1/2\rT\r"},
      {"caller's INTL kept, no second one", false, Addr(2, 1, 2, 0),
       Addr(1, 3, 4, 0), "\x01INTL 1:3/4 2:1/2", "\x01INTL 1:3/4 2:1/2\rT\r"},
      {"caller's FMPT kept", false, Addr(2, 1, 2, 5), Addr(2, 3, 4, 0),
       "\x01"
       "FMPT 5",
       "\x01"
       "FMPT 5\rT\r"},
      {"echo: never", true, Addr(1, 1, 2, 5), Addr(3, 3, 4, 6), "", "T\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    FixedClock clock;
    auto area = OpenMsgArea(platform::RealFileSystem(), clock, t.file("a"),
                            true, c.echo, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(CreateMessage(*area, MakeHeader("a", "b", "c", c.orig, c.dest, 0),
                            "T\r", c.ctrl),
              kStatusOk);
    const std::string raw = Str(ReadFileBytes(t.file("a/2.msg")));
    EXPECT_EQ(raw.substr(kMsgHeaderSize), std::string(c.stored) + '\0');
    if (c.echo) {
      // Echo areas: zones read as the default, points as 0.
      const ReadBack r = ReadWhole(*area, 2);
      const NetAddr o = r.header.orig;
      EXPECT_EQ(Val(o.zone), kZone);
      EXPECT_EQ(Val(o.point), 0);
    }
  }
}

TEST_F(MsgEngineTest, NumbersFollowTheHighestAndNeverTakeOne) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string created;
  } cases[] = {
      {"empty area", {}, "2.msg"},
      {"only the high-water mark", {"1.msg"}, "2.msg"},
      {"after a gap", {"2.msg", "9.msg"}, "10.msg"},
      {"upper case area", {"4.MSG", "5.MSG"}, "6.MSG"},
      {"case of the newest file", {"4.msg", "5.MSG"}, "6.MSG"},
      {"non-message names do not count",
       {"3.msg", "99.txt", "012.msg"},
       "4.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::filesystem::create_directory(t.file("a"));
    for (const auto& n : c.present)
      WriteFileBytes(t.file("a/" + n), Bytes(RawMessage("x", "old")));
    FixedClock clock;
    auto area = OpenMsgArea(platform::RealFileSystem(), clock, t.file("a"),
                            false, false, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(CreateMessage(*area, MakeHeader("n", "b", "c", kHere, kHere, 0),
                            "new", ""),
              kStatusOk);
    EXPECT_TRUE(FileExists(t.file("a/" + c.created)));
    for (const auto& n : c.present)  // nothing was overwritten
      EXPECT_EQ(Str(ReadFileBytes(t.file("a/" + n))), RawMessage("x", "old"));
  }
}

// A tosser goes on past 65535 (69735.MSG, say): those files are counted
// and read, and a store takes the next number after them.
TEST_F(MsgEngineTest, NumbersPast65535AreStoredAndRead) {
  std::filesystem::create_directory(dir_);
  WriteFileBytes(dir_ + "/65535.msg", Bytes(RawMessage("low", "t")));
  WriteFileBytes(dir_ + "/69735.MSG", Bytes(RawMessage("tossed", "t")));
  auto area = open();
  EXPECT_EQ(area->messageCount(), 2u);
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 69735).header.from), "tossed");
  EXPECT_EQ(area->uidToMsgn(70000, kUidPrevious), 69735u);
  auto created = area->openMsg(kOpenCreate, 0);
  ASSERT_NE(created, nullptr);
  const MsgHeader h = MakeHeader("ours", "b", "c", kHere, kHere, 0);
  ASSERT_EQ(created->writeMsg(0, &h, "t", 2, 2, 0, nullptr), kStatusOk);
  EXPECT_EQ(created->uid(), 69736u);
  EXPECT_TRUE(FileExists(dir_ + "/69736.MSG"));
  EXPECT_EQ(area->messageCount(), 3u);
  auto again = open();
  EXPECT_EQ(again->messageCount(), 3u);
  EXPECT_EQ(platform::FieldView(ReadWhole(*again, 69736).header.from), "ours");
  ASSERT_EQ(again->killMsg(69736), kStatusOk);
  EXPECT_FALSE(FileExists(dir_ + "/69736.MSG"));
}

TEST_F(MsgEngineTest, CreateFailsWhenNumbersRunOut) {
  std::filesystem::create_directory(dir_);
  WriteFileBytes(dir_ + "/99999999.msg", Bytes(RawMessage("x", "old")));
  auto area = open();
  EXPECT_NE(
      CreateMessage(*area, MakeHeader("n", "b", "c", kHere, kHere, 0), "t", ""),
      kStatusOk);
  EXPECT_EQ(ListDirectory(dir_), std::vector<std::string>{"99999999.msg"});
}

TEST_F(MsgEngineTest, ReplaceRewriteAndKill) {
  auto area = open();
  const MsgHeader h = MakeHeader("One", "Two", "First", Addr(2, 1, 1, 0),
                                 Addr(2, 1, 2, 0), MSG_ATTR_LOCAL);
  ASSERT_EQ(CreateMessage(*area, h, "first text\r", "\x01MSGID: 2:1/1 1"),
            kStatusOk);
  ASSERT_EQ(CreateMessage(*area, h, "second\r", ""), kStatusOk);
  ASSERT_EQ(area->messageCount(), 2u);

  // Replace 2 as a whole.
  {
    auto msg = area->openMsg(kOpenCreate, 2);
    ASSERT_NE(msg, nullptr);
    MsgHeader n = h;
    platform::CopyField(n.subject, "Replaced");
    const std::string text = "new text\r";
    ASSERT_EQ(msg->writeMsg(0, &n, text.c_str(), 10, 10, 0, nullptr),
              kStatusOk);
  }
  EXPECT_EQ(area->messageCount(), 2u);
  ReadBack r = ReadWhole(*area, 2);
  EXPECT_EQ(platform::FieldView(r.header.subject), "Replaced");
  EXPECT_EQ(r.text, std::string("new text\r\0", 10));
  EXPECT_EQ(r.ctrlLen, 0u);

  // Header rewrite: 190 bytes in place, the text and words the record has
  // no place for (timesRead, cost) untouched.
  testing_support::PokeBytes(dir_ + "/2.msg", 164, {5, 0});
  testing_support::PokeBytes(dir_ + "/2.msg", 170, {9, 0});
  const std::string before = Str(ReadFileBytes(dir_ + "/2.msg"));
  {
    auto msg = area->openMsg(kOpenRewriteHeader, 2);
    ASSERT_NE(msg, nullptr);
    MsgHeader n = r.header;
    n.attr |= MSG_ATTR_RECEIVED;
    n.orig.zone = 7;  // zones live in the text: a rewrite cannot move them
    ASSERT_EQ(msg->writeMsg(0, &n, nullptr, 0, 0, 0, nullptr), kStatusOk);
    // Text on a header-rewrite handle is refused.
    EXPECT_NE(msg->writeMsg(0, &n, "x", 2, 2, 0, nullptr), kStatusOk);
  }
  const std::string after = Str(ReadFileBytes(dir_ + "/2.msg"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(kMsgHeaderSize), before.substr(kMsgHeaderSize));
  EXPECT_EQ(after[164], 5);
  EXPECT_EQ(after[170], 9);
  EXPECT_EQ(static_cast<unsigned char>(after[186]), 0x04);
  r = ReadWhole(*area, 2);
  EXPECT_EQ(Val(r.header.attr), MSG_ATTR_LOCAL | MSG_ATTR_RECEIVED);
  EXPECT_EQ(Val(r.header.orig.zone), kZone);

  // Kill.
  EXPECT_EQ(area->killMsg(2), kStatusOk);
  EXPECT_EQ(area->messageCount(), 1u);
  EXPECT_EQ(area->openMsg(kOpenRead, 2), nullptr);
  EXPECT_NE(area->killMsg(2), kStatusOk);
  EXPECT_EQ(area->openMsg(kOpenCreate, 2), nullptr);  // nothing to replace
  EXPECT_EQ(area->openMsg(kOpenRewriteHeader, 2), nullptr);
  EXPECT_TRUE(ReadWhole(*area, 3).opened);
  // A new message follows the highest that is left; the gap stays.
  ASSERT_EQ(CreateMessage(*area, h, "third\r", ""), kStatusOk);
  EXPECT_EQ(messageFiles(), (std::vector<std::string>{"3.msg", "4.msg"}));
}

TEST_F(MsgEngineTest, ReplaceOfAMessageKilledMeanwhileDoesNotBringItBack) {
  auto area = open();
  const MsgHeader h = MakeHeader("a", "b", "c", kHere, kHere, 0);
  ASSERT_EQ(CreateMessage(*area, h, "old\r", ""), kStatusOk);
  ASSERT_EQ(CreateMessage(*area, h, "keep\r", ""), kStatusOk);
  auto msg = area->openMsg(kOpenCreate, 2);
  ASSERT_NE(msg, nullptr);
  // Another process kills the message between our open and our write.
  ASSERT_EQ(RunInChild([&] {
              return std::filesystem::remove(dir_ + "/2.msg") ? 0 : 1;
            }),
            0);
  EXPECT_NE(msg->writeMsg(0, &h, "new\r", 5, 5, 0, nullptr), kStatusOk);
  EXPECT_EQ(ListDirectory(dir_), std::vector<std::string>{"3.msg"});
}

TEST_F(MsgEngineTest, ReplaceRacingAnotherProcessNeverBringsBackOrClobbers) {
  // The other process acts in the last moment, right before our file takes
  // the old one's place: it kills the message, kills it and puts a new one
  // under the number, or replaces it with its own version. The write fails
  // and leaves the area as the other process made it, with no temporary
  // file behind.
  const std::string theirs = RawMessage("theirs", "their text");
  struct Case {
    const char* name;
    bool kill;
    bool putsTheirs;
  } cases[] = {{"killed", true, false},
               {"killed and number reused", true, true},
               {"replaced by theirs", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string dir = t.file("a");
    const MsgHeader h = MakeHeader("a", "b", "c", kHere, kHere, 0);
    testing_support::FaultyFileSystem fs(platform::RealFileSystem(), {});
    auto area = OpenMsgArea(fs, clock_, dir, true, false, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(CreateMessage(*area, h, "old\r", ""), kStatusOk);
    ASSERT_EQ(CreateMessage(*area, h, "keep\r", ""), kStatusOk);
    auto msg = area->openMsg(kOpenCreate, 2);
    ASSERT_NE(msg, nullptr);
    fs.interleaveAt(
        testing_support::Op::kRename, 1,
        [&] {
          EXPECT_EQ(RunInChild([&] {
                      const std::string target = dir + "/2.msg";
                      if (c.kill) std::filesystem::remove(target);
                      if (c.putsTheirs) {
                        WriteFileBytes(dir + "/their.tmp", Bytes(theirs));
                        std::filesystem::rename(dir + "/their.tmp", target);
                      }
                      return 0;
                    }),
                    0);
        },
        "2.msg");
    EXPECT_NE(msg->writeMsg(0, &h, "new\r", 5, 5, 0, nullptr), kStatusOk);
    EXPECT_TRUE(fs.fired());
    const std::vector<std::string> left =
        c.putsTheirs ? std::vector<std::string>{"2.msg", "3.msg"}
                     : std::vector<std::string>{"3.msg"};
    EXPECT_EQ(ListDirectory(dir), left);
    if (c.putsTheirs) {
      EXPECT_EQ(Str(ReadFileBytes(dir + "/2.msg")), theirs);
    }
  }
}

TEST_F(MsgEngineTest, ReplaceWorksWhereNamesCannotBeSwapped) {
  // A file system without the swap: the check and rename still replace a
  // message that is there, and still refuse one that is gone.
  const MsgHeader h = MakeHeader("a", "b", "c", kHere, kHere, 0);
  testing_support::FaultyFileSystem fs(platform::RealFileSystem(), {});
  auto area = open(false, &fs);
  ASSERT_EQ(CreateMessage(*area, h, "old\r", ""), kStatusOk);
  ASSERT_EQ(CreateMessage(*area, h, "gone\r", ""), kStatusOk);
  // Only the swap fails: the plain replace after it goes through.
  auto msg = area->openMsg(kOpenCreate, 2);
  ASSERT_NE(msg, nullptr);
  fs.setPlan(testing_support::FailAt(testing_support::Op::kRename, 1));
  EXPECT_EQ(msg->writeMsg(0, &h, "new\r", 5, 5, 0, nullptr), kStatusOk);
  EXPECT_TRUE(fs.fired());
  EXPECT_EQ(ReadWhole(*area, 2).text, std::string("new\r", 5));
  auto gone = area->openMsg(kOpenCreate, 3);
  ASSERT_NE(gone, nullptr);
  std::filesystem::remove(dir_ + "/3.msg");
  fs.setPlan(testing_support::FailAt(testing_support::Op::kRename, 1));
  EXPECT_NE(gone->writeMsg(0, &h, "back?\r", 7, 7, 0, nullptr), kStatusOk);
  EXPECT_EQ(messageFiles(), std::vector<std::string>{"2.msg"});
}

TEST_F(MsgEngineTest, FirstWriteRemovesTemporaryFilesOnlyWhenStale) {
  // Writers killed part-way leave their temporary files; the next writer
  // removes those an hour older than its clock, and nothing else.
  struct Leftover {
    const char* name;
    std::int64_t age;  // seconds before the clock
    bool removed;
  } leftovers[] = {
      {".ftnmsg-0123456789abcdef.tmp", 2 * 3600, true},
      {".ftnmsg-fedcba9876543210.tmp", 60, false},  // a live writer's
      {".ftnmsg-0123456789ABCDEF.tmp", 2 * 3600, false},
      {".ftnmsg-0123.tmp", 2 * 3600, false},
      {".other.tmp", 2 * 3600, false},
  };
  std::filesystem::create_directories(dir_);
  for (const Leftover& l : leftovers) {
    WriteFileBytes(dir_ + "/" + l.name, Bytes("partial"));
    const auto when =
        std::filesystem::file_time_type::clock::now() -
        std::chrono::seconds(static_cast<std::int64_t>(std::time(nullptr)) -
                             static_cast<std::int64_t>(clock_.seconds) + l.age);
    std::filesystem::last_write_time(dir_ + "/" + l.name, when);
  }
  auto area = open();
  const MsgHeader h = MakeHeader("a", "b", "c", kHere, kHere, 0);
  // Reading removes nothing.
  EXPECT_EQ(area->messageCount(), 0u);
  for (const Leftover& l : leftovers)
    EXPECT_TRUE(FileExists(dir_ + "/" + l.name)) << l.name;
  ASSERT_EQ(CreateMessage(*area, h, "x", ""), kStatusOk);
  for (const Leftover& l : leftovers)
    EXPECT_EQ(FileExists(dir_ + "/" + l.name), !l.removed) << l.name;
}

TEST_F(MsgEngineTest, HandlesRefuseWhatTheyCannotDo) {
  auto area = open();
  const MsgHeader h = MakeHeader("a", "b", "c", kHere, kHere, 0);
  ASSERT_EQ(CreateMessage(*area, h, "x", ""), kStatusOk);
  auto read = area->openMsg(kOpenRead, 2);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->writeMsg(0, &h, "x", 2, 2, 0, nullptr), kStatusOk);
  auto create = area->openMsg(kOpenCreate, 0);
  EXPECT_NE(create->writeMsg(1, &h, "x", 2, 2, 0, nullptr), kStatusOk);
  EXPECT_NE(create->writeMsg(0, &h, "x", 2, 5, 0, nullptr), kStatusOk);
  EXPECT_NE(create->writeMsg(0, nullptr, "x", 2, 2, 0, nullptr), kStatusOk);
  EXPECT_EQ(create->readMsg(nullptr, 0, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(area->openMsg(7, 2), nullptr);
  EXPECT_EQ(area->openMsg(kOpenRead, 0), nullptr);
  EXPECT_EQ(area->openMsg(kOpenRead, 70000), nullptr);
  // A create handle that is closed unwritten leaves nothing.
  create.reset();
  EXPECT_EQ(ListDirectory(dir_), std::vector<std::string>{"2.msg"});
}

TEST_F(MsgEngineTest, NumberConversionsAreTheFileNumbers) {
  std::filesystem::create_directory(dir_);
  for (const char* n : {"2.msg", "5.msg", "9.msg"})
    WriteFileBytes(dir_ + "/" + n, Bytes(RawMessage("x", "t")));
  auto area = open();
  EXPECT_EQ(area->msgnToUid(0), 0u);
  EXPECT_EQ(area->msgnToUid(5), 5u);
  EXPECT_EQ(area->msgnToUid(4), 0u);
  EXPECT_EQ(area->uidToMsgn(5, kUidExact), 5u);
  EXPECT_EQ(area->uidToMsgn(6, kUidExact), 0u);
  EXPECT_EQ(area->uidToMsgn(6, kUidPrevious), 5u);
  EXPECT_EQ(area->uidToMsgn(1, kUidPrevious), 0u);
  EXPECT_EQ(area->uidToMsgn(100000, kUidPrevious), 9u);
}

TEST_F(MsgEngineTest, AreaOpenCreatesTheDirectoryOnlyWhenAsked) {
  FixedClock clock;
  auto& fs = platform::RealFileSystem();
  EXPECT_EQ(OpenMsgArea(fs, clock, dir_, false, false, kZone), nullptr);
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_NE(OpenMsgArea(fs, clock, dir_, true, false, kZone), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
  WriteFileBytes(tmp_.file("plain"), Bytes("x"));
  EXPECT_EQ(OpenMsgArea(fs, clock, tmp_.file("plain"), true, false, kZone),
            nullptr);
  EXPECT_EQ(
      OpenMsgArea(fs, clock, tmp_.file("no/such/dir"), true, false, kZone),
      nullptr);
}

// The message-file rule: which names are messages, and which of two names
// in different case is the message.
TEST_F(MsgEngineTest, MessageFileRuleAndNamesInAnyCase) {
  std::filesystem::create_directory(dir_);
  struct File {
    const char* name;
    const char* from;
  } files[] = {
      {"12.msg", "lower twin"},
      {"12.MSG", "upper twin"},
      {"3.Msg", "three"},
      {"README.MSG", "readme"},
      {"12A.MSG", "12a"},
      {"0.MSG", "zero"},
      {"012.msg", "leading zero"},
      {"100000000.msg", "too long"},
      {"69735.MSG", "highest"},
      {"7.msg.bak", "backup"},
      {"1.msg", "hwm"},
  };
  for (const File& f : files)
    WriteFileBytes(dir_ + "/" + f.name, Bytes(RawMessage(f.from, "t")));
  std::filesystem::create_directory(dir_ + "/8.msg");  // a directory
  auto area = open();
  // 1, 3, 12 (once), 69735.
  EXPECT_EQ(area->messageCount(), 4u);
  // "12.MSG" sorts before "12.msg" by byte value: it is message 12.
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 12).header.from),
            "upper twin");
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 3).header.from), "three");
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 1).header.from), "hwm");
  EXPECT_FALSE(ReadWhole(*area, 8).opened);
  // Killing message 12 removes the file that is the message; its twin then
  // is message 12.
  ASSERT_EQ(area->killMsg(12), kStatusOk);
  EXPECT_FALSE(FileExists(dir_ + "/12.MSG"));
  EXPECT_EQ(area->messageCount(), 4u);
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 12).header.from),
            "lower twin");
}

TEST_F(MsgEngineTest, DamagedFilesGiveNoHandleAndSpareTheOthers) {
  std::filesystem::create_directory(dir_);
  const std::string good = RawMessage("good", "\x01MSGID: 2:1/1 1\rtext\r");
  WriteFileBytes(dir_ + "/2.msg", Bytes(good));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than a header", good.substr(0, kMsgHeaderSize - 1)},
      {"kludge lines past every sane size",
       RawMessage("x", "\x01" + std::string(1200000, 'K'))},
  };
  std::uint32_t number = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_ + "/" + std::to_string(number) + ".msg",
                   Bytes(c.bytes));
    auto area = open();
    EXPECT_EQ(area->messageCount(), number - 1);  // it still counts
    EXPECT_EQ(area->openMsg(kOpenRead, number), nullptr);
    EXPECT_EQ(area->openMsg(kOpenRewriteHeader, number), nullptr);
    EXPECT_EQ(platform::FieldView(ReadWhole(*area, 2).header.from), "good");
    ++number;
  }
  // A file far larger than any message.
  WriteFileBytes(dir_ + "/9.msg", Bytes(good));
  testing_support::TruncateFile(dir_ + "/9.msg", 17u << 20);
  auto area = open();
  EXPECT_EQ(area->openMsg(kOpenRead, 9), nullptr);
}

TEST_F(MsgEngineTest, ReadsWhatOtherWritersLeaveWithoutOverreading) {
  std::filesystem::create_directory(dir_);
  // Names filling their fields with no NUL, garbage after a NUL, a text
  // without NUL, LFs after the kludge CRs, a kludge line cut by the end of
  // the file, and zone/point words where the stamps belong.
  std::string full(kMsgHeaderSize, 'A');
  std::memcpy(full.data() + 72, "Subj\0garbage", 12);
  std::memcpy(full.data() + 144, "Mon  4 Mar 24 09:05", 19);
  full[163] = 'X';  // no NUL in the date either
  // The INTL does not match the header's net/node (0x4141): a gate's,
  // ignored, so the zones stay the default.
  for (std::size_t i = 176; i < 184; ++i) full[i] = '\xff';  // no stamps
  full +=
      "\x01INTL 1:99/9 3:98/8\r\n\x01"
      "FMPT 4\r\nbody without NUL";
  WriteFileBytes(dir_ + "/2.msg", Bytes(full));
  WriteFileBytes(dir_ + "/3.msg", Bytes(RawMessage("k",
                                                   "\x01"
                                                   "FMPT 9")));
  WriteFileBytes(dir_ + "/4.msg", Bytes(RawMessage("n", "")));
  auto area = open();

  ReadBack r = ReadWhole(*area, 2);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(platform::FieldView(r.header.from), std::string(35, 'A'));
  EXPECT_EQ(platform::FieldView(r.header.to), std::string(35, 'A'));
  EXPECT_EQ(platform::FieldView(r.header.subject), "Subj");
  EXPECT_EQ(platform::FieldView(r.header.dateText), "Mon  4 Mar 24 09:05");
  // The stamps are not dates: both come from the date text.
  EXPECT_EQ(Val(r.header.dateWritten.date), (44 << 9) | (3 << 5) | 4);
  EXPECT_EQ(Val(r.header.dateWritten.time), (9 << 11) | (5 << 5));
  EXPECT_EQ(Val(r.header.dateArrived.date), Val(r.header.dateWritten.date));
  NetAddr o = r.header.orig, d = r.header.dest;
  EXPECT_EQ(Val(o.zone), kZone);
  EXPECT_EQ(Val(d.zone), kZone);
  EXPECT_EQ(Val(o.point), 4);
  EXPECT_EQ(r.ctrl, std::string("\x01INTL 1:99/9 3:98/8\x01"
                                "FMPT 4") +
                        '\0');
  EXPECT_EQ(r.text, std::string("body without NUL\0", 17));
  EXPECT_EQ(r.textLen, 17u);

  r = ReadWhole(*area, 3);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.ctrl, std::string("\x01"
                                "FMPT 9\0",
                                8));
  EXPECT_EQ(Val(r.header.orig.point), 9);
  EXPECT_EQ(r.textLen, 1u);
  EXPECT_EQ(r.text, std::string(1, '\0'));

  r = ReadWhole(*area, 4);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.ctrlLen, 0u);
  EXPECT_EQ(r.textLen, 1u);
}

TEST_F(MsgEngineTest, TextsAndKludgesAcrossTheFirstReadReadWhole) {
  // The first read takes 4096 bytes after the header: texts and kludge runs
  // ending before it, at it and past it.
  constexpr std::size_t kFirst = 4096;
  const std::string kludge = "\x01" + std::string(5000, 'K');
  struct Case {
    std::string stored;  // after the header
    std::string text;    // as read, NUL included
    std::string ctrl;    // as read, NUL included; "" for none
  } cases[] = {
      {std::string(kFirst - 1, 't') + '\0', std::string(kFirst - 1, 't') + '\0',
       ""},
      {std::string(kFirst, 't'), std::string(kFirst, 't') + '\0', ""},
      {std::string(kFirst, 't') + '\0' + "junk",
       std::string(kFirst, 't') + '\0', ""},
      {std::string(kFirst + 5000, 't'), std::string(kFirst + 5000, 't') + '\0',
       ""},
      {std::string(100, 't') + '\0' + std::string(6000, 'j'),
       std::string(100, 't') + '\0', ""},
      {kludge + "\rbody", std::string("body") + '\0', kludge + '\0'},
      {"\x01"
       "AB\r" +
           std::string(kFirst, 'u'),
       std::string(kFirst, 'u') + '\0',
       std::string("\x01"
                   "AB") +
           '\0'},
  };
  std::filesystem::create_directory(dir_);
  std::uint32_t number = 2;
  for (const Case& c : cases)
    WriteFileBytes(dir_ + "/" + std::to_string(number++) + ".msg",
                   Bytes(RawMessage("f", c.stored)));
  auto area = open();
  number = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(number);
    const ReadBack r = ReadWhole(*area, number++);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.textLen, c.text.size());
    if (c.ctrl.empty()) {
      EXPECT_EQ(r.ctrlLen, 0u);
    } else {
      EXPECT_EQ(r.ctrl, c.ctrl);
    }
  }
}

TEST_F(MsgEngineTest, PartialReadsStayInsideTheBuffers) {
  auto area = open();
  ASSERT_EQ(CreateMessage(*area, MakeHeader("a", "b", "c", kHere, kHere, 0),
                          "0123456789",
                          "\x01"
                          "AB\x01"
                          "CD"),
            kStatusOk);
  auto msg = area->openMsg(kOpenRead, 2);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->getTextLen(), 11u);
  EXPECT_EQ(msg->getCtrlLen(), 7u);
  struct Case {
    std::uint32_t offset, textBytes, ctrlBytes;
    std::string text, ctrl;  // what lands in the buffers
  } cases[] = {
      {0, 4, 3, "0123",
       std::string("\x01"
                   "AB",
                   3)},
      {6, 8, 10, std::string("6789\0", 5),
       std::string("\x01"
                   "AB\x01"
                   "CD\0",
                   7)},
      {10, 3, 0, std::string("\0", 1), ""},
      {50, 3, 0, std::string("\0", 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<char> text(c.textBytes + 8, '#'), ctrl(c.ctrlBytes + 8, '#');
    msg->readMsg(nullptr, c.offset, c.textBytes, text.data(), c.ctrlBytes,
                 ctrl.data());
    EXPECT_EQ(std::string(text.data(), c.text.size()), c.text);
    for (std::size_t i = c.text.size(); i < text.size(); ++i)
      EXPECT_EQ(text[i], '#') << i;
    EXPECT_EQ(std::string(ctrl.data(), c.ctrl.size()), c.ctrl);
    for (std::size_t i = c.ctrl.size(); i < ctrl.size(); ++i)
      EXPECT_EQ(ctrl[i], '#') << i;
  }
}

TEST_F(MsgEngineTest, HeaderReadsDoNotReadTheText) {
  auto area = open();
  ASSERT_EQ(
      CreateMessage(*area, MakeHeader("a", "b", "c", Addr(2, 1, 1, 3), {}, 0),
                    std::string(500000, 't'), "\x01MSGID: x"),
      kStatusOk);
  testing_support::FaultyFileSystem counting(
      platform::RealFileSystem(),
      testing_support::FailAt(testing_support::Op::kRead, INT_MAX, false));
  auto watched = open(false, &counting);
  const int before = counting.calls();
  auto msg = watched->openMsg(kOpenRead, 2);
  ASSERT_NE(msg, nullptr);
  MsgHeader h{};
  msg->readMsg(&h, 0, 0, nullptr, 0, nullptr);
  EXPECT_EQ(Val(h.orig.point), 3);
  // The header and one block of kludge lines, however long the text.
  EXPECT_LE(counting.calls() - before, 2);
}

// --- Other processes -------------------------------------------------------

// Counts the directory listings an area makes; lets no call with a
// fallback through (no watch: the area looks for itself).
class ListingCounter final : public platform::ForwardingFileSystem {
 public:
  ListingCounter() : ForwardingFileSystem(platform::RealFileSystem()) {}
  int listings = 0;
  platform::Error listDirectory(const std::string& p,
                                std::vector<platform::DirEntry>* e) override {
    ++listings;
    return ForwardingFileSystem::listDirectory(p, e);
  }
};

// The real file system with its watches, unnamed files and swaps, counting
// the looks at directories (stats and listings) the engine makes.
class LookCounter final : public platform::ForwardingFileSystem {
 public:
  LookCounter()
      : ForwardingFileSystem(platform::RealFileSystem(),
                             {/*watch=*/true, /*unnamed=*/true,
                              /*exchange=*/true, /*eachEntry=*/false}) {}
  int listings = 0;
  int stats = 0;
  platform::Error stat(const std::string& p, platform::FileInfo* i) override {
    ++stats;
    return ForwardingFileSystem::stat(p, i);
  }
  platform::Error listDirectory(const std::string& p,
                                std::vector<platform::DirEntry>* e) override {
    ++listings;
    return ForwardingFileSystem::listDirectory(p, e);
  }
};

TEST_F(MsgEngineTest, WatchedAreaFollowsOtherWritersWhateverTheDirectoryTime) {
  // Another writer's change, with the directory's time put back each time
  // so that no stamp could tell: counts and reads still follow at once,
  // while our own changes need neither a listing nor a look at the
  // directory.
  std::filesystem::create_directory(dir_);
  WriteFileBytes(dir_ + "/2.msg", Bytes(RawMessage("two", "x")));
  WriteFileBytes(dir_ + "/3.msg", Bytes(RawMessage("three", "x")));
  const auto stamp = std::filesystem::last_write_time(dir_);
  LookCounter fs;
  SettledClock clock;
  auto area = OpenMsgArea(fs, clock, dir_, false, false, kZone);
  ASSERT_NE(area, nullptr);
  std::unique_ptr<platform::DirectoryWatch> probe;
  if (platform::RealFileSystem().watchDirectory(dir_, &probe) !=
          platform::Error::kOk ||
      !probe->followsPath())
    GTEST_SKIP() << "no watch that follows the path here";
  ASSERT_EQ(area->messageCount(), 2u);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint32_t count;
    std::uint32_t number;  // read after the change
    const char* from;      // "" when it must not open
  } steps[] = {
      {"added",
       [&] { WriteFileBytes(dir_ + "/4.msg", Bytes(RawMessage("four", "x"))); },
       3, 4, "four"},
      {"killed", [&] { std::filesystem::remove(dir_ + "/2.msg"); }, 2, 2, ""},
      {"renamed to another case",
       [&] { std::filesystem::rename(dir_ + "/3.msg", dir_ + "/3.MSG"); }, 2, 3,
       "three"},
      {"twin in a case that sorts first",
       [&] {
         WriteFileBytes(dir_ + "/4.MSG", Bytes(RawMessage("upper four", "x")));
       },
       2, 4, "upper four"},
      {"renamed out",
       [&] { std::filesystem::rename(dir_ + "/3.MSG", tmp_.file("gone")); }, 1,
       3, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::filesystem::last_write_time(dir_, stamp);
    EXPECT_EQ(area->messageCount(), step.count);
    const ReadBack r = ReadWhole(*area, step.number);
    EXPECT_EQ(r.opened, *step.from != '\0');
    if (r.opened) {
      EXPECT_EQ(platform::FieldView(r.header.from), step.from);
    }
  }
  const int listings = fs.listings;
  const int stats = fs.stats;
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(CreateMessage(*area, MakeHeader("a", "b", "c", kHere, kHere, 0),
                            "x", ""),
              kStatusOk);
  // Another writer was seen at work just now: the numbers have gaps.
  std::vector<std::uint32_t> numbers;
  ASSERT_TRUE(area->messageNumbers(&numbers));
  ASSERT_EQ(numbers.size(), 11u);
  ASSERT_EQ(area->killMsg(numbers[5]), kStatusOk);
  EXPECT_EQ(area->messageCount(), 10u);
  EXPECT_EQ(ReadWhole(*area, numbers.back()).opened, true);
  EXPECT_EQ(fs.listings, listings);
  EXPECT_EQ(fs.stats, stats);
}

TEST_F(MsgEngineTest, WatchedAreaFollowsItsPathWhenADirectoryOnItIsReplaced) {
  // The area's path comes to name another directory: the one above it
  // renamed away and a new one put there, or the area's own directory.
  for (const char* moved : {"up", "up/area"}) {
    SCOPED_TRACE(moved);
    TempDir t;
    const std::string dir = t.file("up/area");
    std::filesystem::create_directories(dir);
    WriteFileBytes(dir + "/2.msg", Bytes(RawMessage("old two", "x")));
    SettledClock clock;
    auto area = OpenMsgArea(platform::RealFileSystem(), clock, dir, false,
                            false, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->messageCount(), 1u);
    std::filesystem::rename(t.file(moved), t.file("old"));
    std::filesystem::create_directories(dir);
    WriteFileBytes(dir + "/2.msg", Bytes(RawMessage("new two", "x")));
    WriteFileBytes(dir + "/3.msg", Bytes(RawMessage("new three", "x")));
    EXPECT_EQ(area->messageCount(), 2u);
    EXPECT_EQ(platform::FieldView(ReadWhole(*area, 2).header.from), "new two");
    EXPECT_EQ(platform::FieldView(ReadWhole(*area, 3).header.from),
              "new three");
  }
}

TEST_F(MsgEngineTest, CountSeesWhatAnotherProcessAddedOrKilled) {
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled clock" : "real clock");
    TempDir t;
    const std::string dir = t.file("a");
    SettledClock settledClock;
    platform::Clock& clock = settled
                                 ? static_cast<platform::Clock&>(settledClock)
                                 : platform::RealClock();
    ListingCounter fs;
    auto area = OpenMsgArea(fs, clock, dir, true, false, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(CreateMessage(*area, MakeHeader("a", "b", "c", kHere, kHere, 0),
                            "x", ""),
              kStatusOk);
    EXPECT_EQ(area->messageCount(), 1u);
    if (settled) {
      // Unchanged directory, settled time: the cache answers.
      const int listings = fs.listings;
      for (int i = 0; i < 5; ++i) EXPECT_EQ(area->messageCount(), 1u);
      EXPECT_EQ(fs.listings, listings);
    }
    // Right after our look, in the same tick of the directory's time.
    ASSERT_EQ(RunInChild([&] {
                FixedClock c;
                auto other = OpenMsgArea(platform::RealFileSystem(), c, dir,
                                         false, false, kZone);
                return CreateMessage(*other,
                                     MakeHeader("o", "b", "c", kHere, kHere, 0),
                                     "y", "") == kStatusOk
                           ? 0
                           : 1;
              }),
              0);
    EXPECT_EQ(area->messageCount(), 2u);
    EXPECT_EQ(platform::FieldView(ReadWhole(*area, 3).header.from), "o");
    ASSERT_EQ(RunInChild([&] {
                return std::filesystem::remove(dir + "/2.msg") ? 0 : 1;
              }),
              0);
    EXPECT_EQ(area->messageCount(), 1u);
  }
}

TEST_F(MsgEngineTest, ReadRightAfterACountFollowsWhatChangedBetween) {
  // A read that follows a count at once trusts the count's look at the
  // directory: what another process does in between must still show.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::uint32_t number;
    const char* from;  // "" when no message is there
  } cases[] = {
      {"renamed to another case",
       [](const std::string& d) {
         std::filesystem::rename(d + "/2.msg", d + "/2.MSG");
       },
       2, "two"},
      {"killed",
       [](const std::string& d) { std::filesystem::remove(d + "/2.msg"); }, 2,
       ""},
      {"added",
       [](const std::string& d) {
         WriteFileBytes(d + "/4.msg", Bytes(RawMessage("four", "x")));
       },
       4, "four"},
      {"replaced",
       [](const std::string& d) {
         WriteFileBytes(d + "/new", Bytes(RawMessage("new two", "x")));
         std::filesystem::rename(d + "/new", d + "/2.msg");
       },
       2, "new two"},
      {"replaced by a directory",
       [](const std::string& d) {
         std::filesystem::remove(d + "/2.msg");
         std::filesystem::create_directory(d + "/2.msg");
       },
       2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string dir = t.file("a");
    std::filesystem::create_directory(dir);
    WriteFileBytes(dir + "/2.msg", Bytes(RawMessage("two", "x")));
    WriteFileBytes(dir + "/3.msg", Bytes(RawMessage("three", "x")));
    // The real clock: a change in the tick of the count is still seen.
    auto area = OpenMsgArea(platform::RealFileSystem(), platform::RealClock(),
                            dir, false, false, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->messageCount(), 2u);
    c.change(dir);
    const ReadBack r = ReadWhole(*area, c.number);
    EXPECT_EQ(r.opened, *c.from != '\0');
    if (r.opened) {
      EXPECT_EQ(platform::FieldView(r.header.from), c.from);
    }
  }
}

TEST_F(MsgEngineTest, CreatesAndCountsWithoutRescanningEachTime) {
  SettledClock clock;
  ListingCounter fs;
  auto area = OpenMsgArea(fs, clock, dir_, true, false, kZone);
  ASSERT_NE(area, nullptr);
  const int afterOpen = fs.listings;
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(CreateMessage(*area, MakeHeader("a", "b", "c", kHere, kHere, 0),
                            "x", ""),
              kStatusOk);
  EXPECT_EQ(fs.listings, afterOpen);
  // Our own changes leave the count one look to be sure nobody else wrote
  // in the same tick; after that the cache answers.
  EXPECT_EQ(area->messageCount(), 20u);
  EXPECT_LE(fs.listings, afterOpen + 1);
  const int settled = fs.listings;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(area->messageCount(), 20u);
  EXPECT_EQ(fs.listings, settled);
}

// The real clock moved by a shift the test sets: far ahead, every directory
// time is settled; far behind, every one is within its tick.
class ShiftedClock final : public platform::Clock {
 public:
  std::int64_t shiftSeconds = 0;
  std::uint32_t secondsSince1970() override {
    return static_cast<std::uint32_t>(std::time(nullptr) + shiftSeconds);
  }
  std::int64_t nanosecondsSince1970() override {
    return platform::RealClock().nanosecondsSince1970() +
           shiftSeconds * 1000000000;
  }
  platform::LocalTime localNow() override { return {}; }
};

TEST_F(MsgEngineTest, RunOfOwnChangesIsConfirmedByOneScanAfterItsTick) {
  ShiftedClock clock;
  clock.shiftSeconds = 3600;
  ListingCounter fs;
  auto area = OpenMsgArea(fs, clock, dir_, true, false, kZone);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->messageCount(), 0u);
  const int settled = fs.listings;
  // Still in the tick of our own changes: the counts trust the cache.
  clock.shiftSeconds = -3600;
  for (std::uint32_t i = 1; i <= 10; ++i) {
    ASSERT_EQ(CreateMessage(*area, MakeHeader("a", "b", "c", kHere, kHere, 0),
                            "x", ""),
              kStatusOk);
    EXPECT_EQ(area->messageCount(), i);
  }
  ASSERT_EQ(area->killMsg(5), kStatusOk);
  EXPECT_EQ(area->messageCount(), 9u);
  EXPECT_EQ(fs.listings, settled);
  // A lookup that misses may be missing another process's file: it looks.
  EXPECT_EQ(area->openMsg(kOpenRead, 5), nullptr);
  EXPECT_EQ(fs.listings, settled + 1);
  ASSERT_EQ(area->killMsg(6), kStatusOk);
  // Once the tick has passed, one scan confirms them; then the cache holds.
  clock.shiftSeconds = 3600;
  EXPECT_EQ(area->messageCount(), 8u);
  EXPECT_EQ(fs.listings, settled + 2);
  EXPECT_EQ(area->messageCount(), 8u);
  EXPECT_EQ(fs.listings, settled + 2);
}

TEST_F(MsgEngineTest, RenamesTheCallerNotesNeedNoListing) {
  std::filesystem::create_directory(dir_);
  for (const char* name : {"2.msg", "5.MSG", "9.msg"})
    WriteFileBytes(dir_ + "/" + name, Bytes(RawMessage(name, "x")));
  SettledClock clock;
  ListingCounter fs;
  auto area = OpenMsgArea(fs, clock, dir_, false, false, kZone);
  ASSERT_NE(area, nullptr);
  const int listings = fs.listings;
  // Down into a gap (kept in place), then before the first (moved).
  for (auto [from, to] : {std::pair{"5.MSG", "3.MSG"}, {"9.msg", "1.msg"}}) {
    std::filesystem::rename(dir_ + "/" + from, dir_ + "/" + to);
    area->noteRenamed(from, to);
  }
  std::vector<std::uint32_t> numbers;
  ASSERT_TRUE(area->messageNumbers(&numbers));
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 3).header.from), "5.MSG");
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 1).header.from), "9.msg");
  EXPECT_EQ(fs.listings, listings);
  // Our own changes are confirmed once, by the next count.
  EXPECT_EQ(area->messageCount(), 3u);
  EXPECT_EQ(fs.listings, listings + 1);
  ASSERT_TRUE(area->messageNumbers(&numbers));
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(MsgEngineTest, CreateNeverOverwritesAFileItsCacheMissed) {
  // Another writer's file arrives, and the directory's time is set back so
  // that the cache cannot know: the link still refuses to replace it.
  // The area's own file is 2.msg, or 2.Msg where another program wrote the
  // extension in mixed case, which new files then follow.
  struct Case {
    const char* ours;
    const char* theirs;
  } cases[] = {{"2.msg", "3.msg"}, {"2.msg", "3.MSG"}, {"2.Msg", "3.MSG"}};
  for (const Case& c : cases) {
    const char* theirs = c.theirs;
    SCOPED_TRACE(std::string(c.ours) + " " + theirs);
    TempDir t;
    const std::string dir = t.file("a");
    SettledClock clock;
    std::filesystem::create_directory(dir);
    WriteFileBytes(dir + "/" + c.ours, Bytes(RawMessage("a", "x")));
    auto area = OpenMsgArea(platform::RealFileSystem(), clock, dir, false,
                            false, kZone);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->messageCount(), 1u);
    const auto time = std::filesystem::last_write_time(dir);
    WriteFileBytes(dir + "/" + theirs, Bytes(RawMessage("theirs", "t")));
    std::filesystem::last_write_time(dir, time);

    ASSERT_EQ(
        CreateMessage(*area, MakeHeader("ours", "b", "c", kHere, kHere, 0), "x",
                      ""),
        kStatusOk);
    EXPECT_EQ(Str(ReadFileBytes(dir + "/" + theirs)),
              RawMessage("theirs", "t"));
    const auto names = ListDirectory(dir);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(SendersInOrder(*area),
              (std::vector<std::string>{"a", "theirs", "ours"}));
  }
}

TEST_F(MsgEngineTest, CreateNeverHidesBehindATwinThatArrivedSinceItsLook) {
  // After a first store, another writer's file arrives under the next
  // number in another case, and the directory's time is set back so that
  // the cache cannot know: the new message still takes a number of its
  // own, whether the area watches what arrives or looks for each spelling.
  struct Case {
    bool watches;
    bool byRename;  // theirs is written elsewhere and renamed in
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.watches ? "watched" : "unwatched") +
                 (c.byRename ? ", renamed in" : ", created"));
    TempDir t;
    const std::string dir = t.file("a");
    SettledClock clock;
    testing_support::FaultyFileSystem fs(platform::RealFileSystem(), {});
    fs.setWatches(c.watches);
    auto area = OpenMsgArea(fs, clock, dir, true, false, kZone);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(
        CreateMessage(*area, MakeHeader("first", "b", "c", kHere, kHere, 0),
                      "x", ""),
        kStatusOk);
    const auto time = std::filesystem::last_write_time(dir);
    const std::string theirs = dir + "/3.MSG";
    if (c.byRename) {
      WriteFileBytes(t.file("elsewhere"), Bytes(RawMessage("theirs", "t")));
      std::filesystem::rename(t.file("elsewhere"), theirs);
    } else {
      WriteFileBytes(theirs, Bytes(RawMessage("theirs", "t")));
    }
    std::filesystem::last_write_time(dir, time);

    ASSERT_EQ(
        CreateMessage(*area, MakeHeader("ours", "b", "c", kHere, kHere, 0), "x",
                      ""),
        kStatusOk);
    EXPECT_EQ(Str(ReadFileBytes(theirs)), RawMessage("theirs", "t"));
    EXPECT_EQ(ListDirectory(dir).size(), 3u);
    EXPECT_EQ(platform::FieldView(ReadWhole(*area, 3).header.from), "theirs");
    EXPECT_EQ(SendersInOrder(*area),
              (std::vector<std::string>{"first", "theirs", "ours"}));
    // The next store follows on, twin-free.
    ASSERT_EQ(
        CreateMessage(*area, MakeHeader("next", "b", "c", kHere, kHere, 0), "x",
                      ""),
        kStatusOk);
    EXPECT_EQ(SendersInOrder(*area),
              (std::vector<std::string>{"first", "theirs", "ours", "next"}));
  }
}

TEST_F(MsgEngineTest, FailedScanLeavesNoArrivalUnaccountedFor) {
  // Another writer's twin arrives, then the scan that would have listed
  // it fails: what the watch told before that scan is in no listing, so
  // the next store must not take the watch's word for the cache.
  TempDir t;
  const std::string dir = t.file("a");
  SettledClock clock;
  testing_support::FaultyFileSystem fs(platform::RealFileSystem(), {});
  auto area = OpenMsgArea(fs, clock, dir, true, false, kZone);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(CreateMessage(*area, MakeHeader("first", "b", "c", kHere, kHere, 0),
                          "x", ""),
            kStatusOk);
  const auto time = std::filesystem::last_write_time(dir);
  WriteFileBytes(dir + "/3.MSG", Bytes(RawMessage("theirs", "t")));
  std::filesystem::last_write_time(dir, time);
  // The count confirms our own store by a scan, whose listing fails.
  fs.setPlan(testing_support::FailAt(testing_support::Op::kRead, 1));
  (void)area->messageCount();
  ASSERT_TRUE(fs.fired());
  fs.setPlan({});
  ASSERT_EQ(CreateMessage(*area, MakeHeader("ours", "b", "c", kHere, kHere, 0),
                          "x", ""),
            kStatusOk);
  EXPECT_EQ(ListDirectory(dir).size(), 3u);
  EXPECT_EQ(platform::FieldView(ReadWhole(*area, 3).header.from), "theirs");
  EXPECT_EQ(SendersInOrder(*area),
            (std::vector<std::string>{"first", "theirs", "ours"}));
}

TEST_F(MsgEngineTest, TwoProcessesCreatingAtOnceNeverClash) {
  constexpr int kEach = 500;
  std::filesystem::create_directory(dir_);
  auto body = [&](int who) {
    return [&, who] {
      FixedClock c;
      auto area =
          OpenMsgArea(platform::RealFileSystem(), c, dir_, false, false, kZone);
      if (!area) return 2;
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(who) + "/" + std::to_string(i);
        if (CreateMessage(
                *area, MakeHeader(id, "b", "c", kHere, kHere, 0),
                "text of " + id + "\r" +
                    std::string(static_cast<std::size_t>(i % 7) * 300, 'z'),
                "\x01MSGID: " + id) != kStatusOk)
          return 1;
      }
      return 0;
    };
  };
  // Two forked writers at once.
  std::vector<int> results(2, -1);
  pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) ::_exit(body(1)());
  results[1] = RunInChild(body(2));
  int status = 0;
  ::waitpid(first, &status, 0);
  results[0] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_EQ(results, (std::vector<int>{0, 0}));

  auto area = open();
  ASSERT_EQ(area->messageCount(), 2u * kEach);
  EXPECT_EQ(messageFiles().size(), 2u * kEach);
  std::set<std::string> seen;
  // Each left the number the other takes next free while it saw it at
  // work: the numbers have gaps.
  std::vector<std::uint32_t> numbers;
  ASSERT_TRUE(area->messageNumbers(&numbers));
  for (std::uint32_t n : numbers) {
    const ReadBack r = ReadWhole(*area, n);
    ASSERT_TRUE(r.opened) << n;
    const std::string id(platform::FieldView(r.header.from));
    const int i = std::stoi(id.substr(id.find('/') + 1));
    EXPECT_EQ(r.text,
              "text of " + id + "\r" +
                  std::string(static_cast<std::size_t>(i % 7) * 300, 'z') +
                  '\0');
    EXPECT_EQ(r.ctrl, "\x01MSGID: " + id + '\0');
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(ListDirectory(dir_).size(), 2u * kEach);  // no temporaries left
}

}  // namespace
}  // namespace msgbase
