/*
 * Runs the header operations on small areas of three storage kinds and checks result codes, the
 * bytes of the caller's header and the calls that reached the message base. The fixture opens the
 * API and can store a three-message area, which each test opens through OpenedArea. The library
 * probe counts calls and can make a chosen one fail, which tells a refusal before the base from a
 * failure inside it. The case of an unknown storage type stands apart, as it needs no stored base.
 */
#include "read/header_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/api.h"
#include "core/areas.h"
#include "platform/fields.h"
#include "read/reader.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace reading {
namespace {

using testing_support::Val;

using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StorageKind;

std::string Subject(const MsgHeader& h) {
  return std::string(platform::FieldView(h.subject));
}

// A header whose every field holds something, to see what an operation
// leaves alone.
MsgHeader FilledHeader() {
  // The values differ from field to field, so a cleared or swapped field shows up. The replies run
  // from 100 to 109, which is why replies[9] is later expected to be 109.
  MsgHeader h{};
  h.attr = 0x00001234;
  platform::CopyField(h.from, "From Name");
  platform::CopyField(h.to, "To Name");
  platform::CopyField(h.subject, "A subject");
  h.orig = NetAddr{1, 2, 3, 4};
  h.dest = NetAddr{5, 6, 7, 8};
  h.dateWritten = Stamp{0x1111, 0x2222};
  h.dateArrived = Stamp{0x3333, 0x4444};
  h.utcOffset = 60;
  h.replyTo = 77;
  for (std::uint32_t i = 0; i < 10; ++i) h.replies[i] = 100 + i;
  platform::CopyField(h.dateText, "01 Jan 24  00:00:00");
  return h;
}

class HeaderAccess : public testing::TestWithParam<StorageKind> {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without an open API.
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  // An area holding messages one, two (read already), three.
  std::string FilledArea() {
    const std::string path = GetParam().areaPath(dir_.path(), "area");
    auto one = MakeStored("A", "one", "\x01PID: T", "first\r");
    auto two = MakeStored("B", "two", "\x01PID: T", "second text\r");
    // Two carries the read bit, so marking it must write nothing. Three lacks it but has another
    // bit set, which shows whether marking keeps what was there.
    two.header.attr = MSG_ATTR_LOCAL | MSG_ATTR_READ;
    auto three = MakeStored("C", "three", "\x01PID: T", "third\r");
    three.header.attr = MSG_ATTR_LOCAL | MSG_ATTR_PRIVATE;
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(false),
                                               {one, two, three}));
    return path;
  }

  // Members are destroyed in reverse order, so lib_ goes first, while the directory with the bases
  // still exists.
  testing_support::TempDir dir_;
  testing_support::ScopedLibrary lib_;
};

TEST_P(HeaderAccess, ReadsTheHeaderAloneWithoutMovingText) {
  OpenedArea area("AREA", FilledArea(), GetParam().storageType, false);
  ASSERT_EQ(area.openResult(), MSG_OK);
  ASSERT_EQ(Val(area.entry().msgCount), 3u);
  ASSERT_EQ(Val(area.entry().currentMsg), 0u);

  MsgHeader h = FilledHeader();
  // The lower-case tag in the next call gives MSG_E_READ, not MSG_E_TAG: the entry was found, and
  // only the number was refused.
  const MsgHeader before = h;
  // Number 0 means the current message, and there is none.
  EXPECT_EQ(ReadHeader(&h, area.list(), "area", 0), MSG_E_READ);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  // One past msgCount, the first number out of range.
  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 4), MSG_E_READ);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  EXPECT_EQ(ReadHeader(&h, area.list(), "NONE", 1), MSG_E_TAG);

  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(Subject(h), "three");
  EXPECT_EQ(std::string(platform::FieldView(h.from)), "C");
  EXPECT_EQ(Val(h.attr), MSG_ATTR_LOCAL | MSG_ATTR_PRIVATE);
  // A reference, so the checks further down see the counters as they move. Of the calls so far
  // only the read of message 3 got as far as readMsg, hence the count of 1.
  const auto& calls = lib_.probe().calls;
  EXPECT_EQ(calls.readMsg, 1);
  EXPECT_EQ(calls.lastReadTextBytes, 0u);
  EXPECT_EQ(calls.lastReadCtrlBytes, 0u);

  FtnMessage m{};
  // Moves currentMsg from 0 to 1, so number 0 now means message one. This read also fetches text
  // and control information, so the zero byte counts below must come from the ReadHeader that
  // follows it.
  ASSERT_EQ(ReadNext(&m, &h, area.list(), "AREA"), MSG_OK);  // now at 1
  testing_support::FreeRecord(m);
  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 0), MSG_OK);
  EXPECT_EQ(Subject(h), "one");
  EXPECT_EQ(calls.lastReadTextBytes, 0u);
  EXPECT_EQ(calls.lastReadCtrlBytes, 0u);
}

TEST_P(HeaderAccess, RefusedOpenGivesReadAndWriteErrors) {
  OpenedArea area("AREA", FilledArea(), GetParam().storageType, false);
  MsgHeader h = FilledHeader();
  const MsgHeader before = h;
  // The fault names a call by its running number, so count + 1 hits the next open. It has to be
  // set again for each failure, since the count moves on.
  lib_.probe().faults.openMsg = lib_.probe().calls.openMsg + 1;
  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 1), MSG_E_READ);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  lib_.probe().faults.openMsg = lib_.probe().calls.openMsg + 1;
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 1), MSG_E_CREATE);
  // The faulted open is already past, so this time the message opens and only the write is
  // refused: MSG_E_WRITE instead of MSG_E_CREATE.
  lib_.probe().faults.writeMsg = lib_.probe().calls.writeMsg + 1;
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 1), MSG_E_WRITE);
  // Nothing reached the base.
  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 1), MSG_OK);
  // Both failed writes offered "A subject"; the stored subject is still the old one.
  EXPECT_EQ(Subject(h), "one");
}

TEST_P(HeaderAccess, EmptyAreaEmptiesNamesOnlyAndWritesNothing) {
  OpenedArea area("AREA", GetParam().areaPath(dir_.path(), "empty"),
                  GetParam().storageType, false);
  ASSERT_EQ(area.openResult(), MSG_OK);
  ASSERT_EQ(Val(area.entry().msgCount), 0u);

  MsgHeader h = FilledHeader();
  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 1), MSG_E_EMPTY);
  EXPECT_EQ(Val(h.from[0]), '\0');
  EXPECT_EQ(Val(h.to[0]), '\0');
  EXPECT_EQ(Val(h.subject[0]), '\0');
  // From here on, the fields that say nothing about who or what must hold the values FilledHeader
  // gave them.
  EXPECT_EQ(Val(h.attr), 0x00001234u);
  EXPECT_EQ(Val(h.replyTo), 77u);
  EXPECT_EQ(Val(h.replies[9]), 109u);
  EXPECT_EQ(Val(h.dateWritten.date), 0x1111);
  EXPECT_EQ(Val(h.dateArrived.time), 0x4444);
  EXPECT_EQ(Val(h.utcOffset), 60);
  EXPECT_EQ(std::string(platform::FieldView(h.dateText)),
            "01 Jan 24  00:00:00");
  const NetAddr o = h.orig, d = h.dest;
  EXPECT_EQ(o.zone + o.net + o.node + o.point, 0);
  EXPECT_EQ(d.zone + d.net + d.node + d.point, 0);

  // Taken before the refused calls, so an unchanged count proves that none of them tried to open a
  // message. The write reports MSG_E_CREATE because its range check fails; MarkRead looks at the
  // count first and reports MSG_E_EMPTY.
  const int opens = lib_.probe().calls.openMsg;
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 0), MSG_E_CREATE);
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 1), MSG_E_CREATE);
  EXPECT_EQ(MarkRead(area.list(), "AREA", 1), MSG_E_EMPTY);
  EXPECT_EQ(lib_.probe().calls.openMsg, opens);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 0);
}

TEST_P(HeaderAccess, RewritesTheHeaderAndKeepsTheText) {
  OpenedArea area("AREA", FilledArea(), GetParam().storageType, false);
  MsgHeader h{};
  // The header is read before it is changed, so the fields not touched here go back as they were
  // stored.
  ASSERT_EQ(ReadHeader(&h, area.list(), "AREA", 2), MSG_OK);
  platform::CopyField(h.subject, "two, rewritten");
  h.replyTo = 1;
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 2), MSG_OK);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 1);
  // A number out of range and an unknown tag are both turned away before writeMsg, so its count
  // stays at 1.
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 4), MSG_E_CREATE);
  EXPECT_EQ(WriteHeader(&h, area.list(), "NONE", 2), MSG_E_TAG);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 1);

  FtnMessage m{};
  MsgHeader back{};
  // A full read, to see the text as well as the header. The stored "second text\r" comes back with
  // a line feed because ReadNum shapes text for display.
  ASSERT_EQ(ReadNum(&m, &back, area.list(), "AREA", 2), MSG_OK);
  EXPECT_EQ(Subject(back), "two, rewritten");
  EXPECT_EQ(Val(back.replyTo), 1u);
  EXPECT_STREQ(m.text, "second text\n");
  EXPECT_EQ(std::string(m.ctrl), GetParam().addressCtrl(false) + "\x01PID: T");
  testing_support::FreeRecord(m);
}

TEST_P(HeaderAccess, MarkReadAddsOnlyTheReadBitAndOnlyOnce) {
  OpenedArea area("AREA", FilledArea(), GetParam().storageType, false);
  // Message two is read already: nothing is written.
  EXPECT_EQ(MarkRead(area.list(), "AREA", 2), MSG_OK);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 0);

  MsgHeader before{}, after{};
  ASSERT_EQ(ReadHeader(&before, area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(MarkRead(area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 1);
  ASSERT_EQ(ReadHeader(&after, area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(Val(after.attr), Val(before.attr) | MSG_ATTR_READ);
  MsgHeader expected = before;
  expected.attr = before.attr | MSG_ATTR_READ;
  // Compares the whole header, so a change to any field besides the read bit fails the test.
  EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
  // The bit is set now, so the second call returns after its read and the write count stays at 1.
  EXPECT_EQ(MarkRead(area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(lib_.probe().calls.writeMsg, 1);

  EXPECT_EQ(MarkRead(area.list(), "NONE", 1), MSG_E_TAG);
  // The area is not empty, so number 0 stays 0 with no current message and fails the range check
  // of the read.
  EXPECT_EQ(MarkRead(area.list(), "AREA", 0), MSG_E_READ);  // no current
  EXPECT_EQ(MarkRead(area.list(), "AREA", 9), MSG_E_READ);
  // MarkRead opens the message first to read it, so a failed open shows as MSG_E_READ. The write
  // fault set next lets that read pass and fails the rewrite.
  lib_.probe().faults.openMsg = lib_.probe().calls.openMsg + 1;
  EXPECT_EQ(MarkRead(area.list(), "AREA", 1), MSG_E_READ);
  lib_.probe().faults.writeMsg = lib_.probe().calls.writeMsg + 1;
  EXPECT_EQ(MarkRead(area.list(), "AREA", 1), MSG_E_WRITE);
  // Message one must still be unread after both failures.
  ASSERT_EQ(ReadHeader(&after, area.list(), "AREA", 1), MSG_OK);
  EXPECT_EQ(after.attr & MSG_ATTR_READ, 0u);
}

TEST_P(HeaderAccess, ClosedAreaCannotBeAddressed) {
  OpenedArea area("AREA", FilledArea(), GetParam().storageType, false);
  ASSERT_EQ(core::CloseEntry(area.entry(), false, 0), MSG_OK);
  // With the count still 3, number 1 is in range and the area does not pass for empty; what
  // refuses the calls is that no area is open behind the entry.
  ASSERT_EQ(Val(area.entry().msgCount), 3u);  // kept after the close
  MsgHeader h = FilledHeader();
  EXPECT_EQ(ReadHeader(&h, area.list(), "AREA", 1), MSG_E_READ);
  EXPECT_EQ(WriteHeader(&h, area.list(), "AREA", 1), MSG_E_CREATE);
  EXPECT_EQ(MarkRead(area.list(), "AREA", 1), MSG_E_READ);
}

// Runs each of the six TEST_P bodies once per kind, 18 tests in all. The *.MSG kind is the one
// that goes through the file number table.
INSTANTIATE_TEST_SUITE_P(Kinds, HeaderAccess,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

TEST(HeaderAccessUnknownStorage, DoesNothingAndSucceeds) {
  AreaEntry entry{};
  platform::CopyField(entry.tag, "ODD");
  // A type that KnownStorage does not accept. The count below must not be 0, or ReadHeader would
  // return MSG_E_EMPTY and empty the names before it looked at the type.
  entry.storageType = 7;
  entry.msgCount = 2;  // as if open, with messages
  MsgHeader h = FilledHeader();
  const MsgHeader before = h;
  EXPECT_EQ(ReadHeader(&h, &entry, "ODD", 1), MSG_OK);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  EXPECT_EQ(WriteHeader(&h, &entry, "ODD", 1), MSG_OK);
}

}  // namespace
}  // namespace reading
