/*
 * Checks control information and message identifiers from the parts up. Filled slots are compared
 * with the exact bytes composed; serials are tested as a bare step, as printed digits, and as
 * taken from the library under a clock the test sets. Tests that take serials share the process's
 * last one, which does not go back, so the test with the lower clock start has to run first.
 */
#include "write/kludges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fields.h"
#include "testing/library_environment.h"

namespace writing {
namespace {

TEST(WriteKludges, WriterOrderAndFormat) {
  KludgeFields all{};
  // Listed in another order than the expected output, which shows that the order comes from
  // kKnownKludges and not from filling the slots.
  const std::pair<char(*)[100], const char*> values[] = {
      {&all.msgid, "2:240/10.3 2e5c4a10"},
      {&all.reply, "1:105/42 00000001"},
      {&all.fmpt, "3"},
      {&all.topt, "7"},
      {&all.intl, "1:105/42 2:240/10"},
      {&all.replyTo, "2:1/2 UUCP"},
      {&all.replyAddr, "joe@example.org"},
      {&all.flags, "DIR"},
      {&all.split, "S"},
      {&all.pid, kProductName},
      {&all.area, "ECHO"},
      {&all.append, "A"},
      {&all.realAddress, "R"},
  };
  for (const auto& v : values) platform::CopyField(*v.first, v.second);
  // Three filled slots with empty ones between them; a skipped slot must leave no ^A behind.
  KludgeFields pidOnly{};
  platform::CopyField(pidOnly.fmpt, "3");
  platform::CopyField(pidOnly.msgid, "2:240/10.3 2e5c4a10");
  platform::CopyField(pidOnly.pid, kProductName);
  KludgeFields realOnly{};
  platform::CopyField(realOnly.realAddress, "2:5020/1");
  KludgeFields longest{};
  platform::CopyField(longest.flags, std::string(99, 'f'));

  // Literals break after \x01 where the keyword starts with a letter from A to F, because a hex
  // escape takes in all hex digits after it: "\x01FMPT" would be the byte 0x1F and "MPT".
  const struct {
    const char* name;
    const KludgeFields* slots;
    std::string expected;
  } cases[] = {
      {"none", nullptr, "\x01"},
      {"every slot", &all,
       "\x01"
       "FMPT 3\x01TOPT 7\x01INTL 1:105/42 2:240/10"
       "\x01MSGID: 2:240/10.3 2e5c4a10\x01REPLY: 1:105/42 00000001"
       "\x01REPLYTO 2:1/2 UUCP\x01REPLYADDR joe@example.org\x01"
       "FLAGS DIR\x01SPLIT: S\x01PID: Tarnwhistle 0.87wb\x01"
       "AREA: ECHO\x01"
       "APPEND: A\x01REALADDRESS: R"},
      {"fmpt msgid pid", &pidOnly,
       "\x01"
       "FMPT 3\x01MSGID: 2:240/10.3 2e5c4a10\x01PID: Tarnwhistle "
       "0.87wb"},
      {"realaddress", &realOnly, "\x01REALADDRESS: 2:5020/1"},
      {"99 characters", &longest,
       "\x01"
       "FLAGS " +
           std::string(99, 'f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KludgeFields none{};
    EXPECT_EQ(WriteKludges(c.slots != nullptr ? *c.slots : none), c.expected);
  }
}

TEST(WriteKludges, UnterminatedSlotIsReadToItsWidthOnly) {
  KludgeFields k{};
  // All 100 bytes are value, so only the slot's width can stop the read before it runs into the
  // next slot.
  std::memset(k.flags, 'x', sizeof k.flags);  // no NUL, SPLIT follows
  platform::CopyField(k.split, "next");
  EXPECT_EQ(WriteKludges(k),
            "\x01"
            "FLAGS " +
                std::string(100, 'x') + "\x01SPLIT: next");
}

TEST(InstallKludges, RecordOwnsExactlyTheControlInformation) {
  FtnMessage m{};
  platform::CopyField(m.kludges.pid, kProductName);
  InstallKludges(m);
  ASSERT_NE(m.ctrl, nullptr);
  EXPECT_STREQ(m.ctrl, "\x01PID: Tarnwhistle 0.87wb");
  // The length counts the closing NUL: ^A, "PID:", a blank and 18 characters make 24, so ctrlLen
  // is 25.
  EXPECT_EQ(m.ctrlLen, static_cast<std::int32_t>(std::strlen(m.ctrl) + 1));
  InstallKludges(m);  // the previous buffer is released (ASan checks it)
  // InstallKludges handed the buffer over to the record, so the test has to free the last one
  // itself.
  std::free(m.ctrl);
}

TEST(MsgIdSerial, StepTable) {
  const struct {
    std::uint32_t last, now, next;
  } cases[] = {
      {0, 1700000000, 1700000000},           // first: the clock
      {1700000000, 1700000000, 1700000001},  // same second
      {1700000005, 1700000000, 1700000006},  // clock set back
      {1700000005, 1700000100, 1700000100},  // clock ahead again
  };
  for (const auto& c : cases) EXPECT_EQ(NextSerial(c.last, c.now), c.next);
}

// Checks digit count and case before converting, since strtoul would also accept fewer digits or
// upper case.
std::uint32_t SerialOf(const char* msgid) {
  const char* blank = std::strrchr(msgid, ' ');
  EXPECT_NE(blank, nullptr);
  EXPECT_EQ(std::strlen(blank + 1), 8u) << msgid;
  for (const char* p = blank + 1; *p != '\0'; ++p)
    EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << msgid;
  return static_cast<std::uint32_t>(std::strtoul(blank + 1, nullptr, 16));
}

TEST(WriteMsgId, AddressBlankAndEightLowerCaseHexDigits) {
  struct Case {
    NetAddr origin;
    std::uint32_t serial;
    const char* want;
  };
  const Case cases[] = {
      {{2, 240, 10, 0}, 0x00000abcu, "2:240/10 00000abc"},
      {{2, 240, 10, 3}, 0u, "2:240/10.3 00000000"},
      {{65535, 65535, 65535, 65535},
       0xFFFFFFFFu,
       "65535:65535/65535.65535 ffffffff"},
      {{1, 2, 3, 0}, 0x1234ABCDu, "1:2/3 1234abcd"},
  };
  for (const Case& c : cases) {
    char slot[100];
    // Filled with a visible byte, so the comparison holds only if WriteMsgId ends the text itself.
    std::memset(slot, '#', sizeof slot);
    WriteMsgId(slot, c.origin, c.serial);
    EXPECT_STREQ(slot, c.want);
  }
}

TEST(MakeMsgId, AddressAndSerialWithinOneSecondAndAfterTheClockGoesBack) {
  testing_support::ScopedLibrary library;
  // Far ahead of any serial an earlier test in this process took.
  library.clock().seconds = 0xE0000000u;
  char a[100], b[100], c[100], d[100];
  MakeMsgId(a, NetAddr{2, 240, 10, 0});
  MakeMsgId(b, NetAddr{2, 240, 10, 3});
  library.clock().seconds -= 3600;
  MakeMsgId(c, NetAddr{2, 240, 10, 0});
  // The clock now stands at 0xE0000000 - 3600 + 7200, which is above the last serial, so d takes
  // the clock reading again instead of last + 1.
  library.clock().seconds += 7200;
  MakeMsgId(d, NetAddr{2, 240, 10, 0});
  // The blank right after "10" shows that a point of 0 is left out.
  EXPECT_EQ(std::string(a).substr(0, 9), "2:240/10 ");
  EXPECT_EQ(std::string(b).substr(0, 11), "2:240/10.3 ");
  const std::uint32_t first = SerialOf(a);
  // Only a lower bound, as a serial taken earlier could push this one above the clock; b and c are
  // then measured from it.
  EXPECT_GE(first, 0xE0000000u);
  EXPECT_EQ(SerialOf(b), first + 1);
  EXPECT_EQ(SerialOf(c), first + 2);
  EXPECT_EQ(SerialOf(d), 0xE0000000u + 3600);
}

TEST(MakeMsgId, ThreadsNeverShareASerial) {
  testing_support::ScopedLibrary library;
  library.clock().seconds = 0xE8000000u;  // one second for all of them
  constexpr int kThreads = 8, kEach = 2000;
  // Sized before the threads start, so each appends to its own inner vector and needs no lock.
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(TakeMsgIdSerial());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (const auto& g : got) {
    // Within one thread the serials must rise. Across threads the set drops duplicates, so its
    // size reaches 8 * 2000 = 16000 only if no value was given twice.
    for (std::size_t i = 1; i < g.size(); ++i) EXPECT_LT(g[i - 1], g[i]);
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(all.size(), std::size_t{kThreads} * kEach);
}

}  // namespace
}  // namespace writing
