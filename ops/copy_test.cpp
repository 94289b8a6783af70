/*
 * Copies and moves messages between real bases of different storage kinds in a temporary directory
 * and reads the results back. The fixture's Make stores a source of three messages and a
 * destination of one, chains their entries into one list and reads the middle source message into
 * read_, which most tests then hand to the calls; it has to run before the accessors are used. A
 * second suite fails the destination's file operations one after the other and opens the base
 * again to see what it kept.
 */
#include "ops/copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/numbers.h"
#include "platform/fields.h"
#include "read/header_access.h"
#include "read/reader.h"
#include "testing/faulty_file_system.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace ops {
namespace {

using testing_support::FreeRecord;
using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StorageKind;
using testing_support::StoredMessage;
using testing_support::Val;

std::string Subject(const MsgHeader& h) {
  return std::string(platform::FieldView(h.subject));
}

// Owns what a read allocates for m and releases it at the end of the scope, also when an ASSERT
// returns early. Don't copy it: both destructors would then release the same buffers.
struct Record {
  FtnMessage m{};
  MsgHeader h{};
  ~Record() { FreeRecord(m); }
};

// A source kind and a destination kind.
struct Pair {
  StorageKind from, to;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Pair;
// without it a failing parameter prints as raw bytes.
void PrintTo(const Pair& p, std::ostream* os) {
  *os << p.from.name << " to " << p.to.name;
}
// googletest accepts only letters, digits and underscores in a name and wants it unique, so the
// same pair can't be listed twice.
std::string PairName(const testing::TestParamInfo<Pair>& info) {
  return std::string(info.param.from.name) + "To" + info.param.to.name;
}

// A hex escape takes in all hex digits that follow it. \x01 can stand right before PATH or Via,
// but a control line starting with A to F would need its literal split.
const char kEchoText[] =
    "Line one\rLine two\rLine three\r--- T\r"
    " * Origin: Somewhere (2:5021/7)\rSEEN-BY: 5020/1 5021/7\r"
    "\x01PATH: 5021/7\r";
const char kNetmailText[] =
    "Line one\rLine two\r\x01Via 2:5020/1 @20240305.130000 T 1\r";

// The subjects of an open area's messages, read back in order.
std::vector<std::string> Subjects(AreaEntry& e) {
  std::vector<std::string> out;
  for (std::uint32_t i = 1; i <= e.msgCount; ++i) {
    MsgHeader h{};
    EXPECT_EQ(reading::ReadEntryHeader(h, e, i), MSG_OK);
    out.push_back(Subject(h));
  }
  return out;
}

class CopyMove : public testing::TestWithParam<Pair> {
 protected:
  // A failure here keeps the test body from running, so the tests can rely on the api being open.
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  // The source: "first", "linked" (answers first, answered by third) and
  // "third", in an echo area or a netmail area; the destination: "old".
  void Make(bool echo) {
    const Pair& p = GetParam();
    const std::string text = echo ? kEchoText : kNetmailText;
    std::vector<StoredMessage> messages = {
        MakeStored("A", "first", "", "one\r"),
        MakeStored("B", "linked", "\x01MSGID: 2:5021/7 1a2b3c4d", text),
        MakeStored("C", "third", "", "three\r")};
    // Two of these bits need a decision from the copy: scanned has to go, and sent depends on the
    // destination, which is opened as a non-echo area even when the source holds echomail.
    messages[1].header.attr = MSG_ATTR_PRIVATE | MSG_ATTR_SENT |
                              MSG_ATTR_LOCAL | MSG_ATTR_SCANNED |
                              MSG_ATTR_CRASH | MSG_ATTR_FILE_ATTACHED;
    // The kind is part of both file names, so a test that calls Make(true) and then Make(false)
    // gets new bases in the same directory.
    const std::string kind = echo ? "echo" : "netmail";
    sourcePath_ = p.from.areaPath(dir_.path(), "source-" + kind);
    destPath_ = p.to.areaPath(dir_.path(), "dest-" + kind);
    ASSERT_TRUE(testing_support::StoreMessages(
        sourcePath_, p.from.typeCode(echo), messages));
    ASSERT_TRUE(testing_support::StoreMessages(
        destPath_, p.to.typeCode(false), {MakeStored("D", "old", "", "x\r")}));
    source_ = std::make_unique<OpenedArea>("SOURCE", sourcePath_,
                                           p.from.storageType, echo);
    dest_ = std::make_unique<OpenedArea>("DEST", destPath_, p.to.storageType,
                                         false);
    // The calls find an area by walking this chain from the source entry, so both OpenedArea
    // objects must be alive while list() is in use.
    source_->entry().next = &dest_->entry();
    AreaEntry& s = source_->entry();
    // Links hold UIDs, not positions. For *.MSG the UID is the file number: with numbering from 2,
    // positions 1, 2 and 3 have the UIDs 2, 3 and 4.
    const std::uint32_t u1 = core::EntryMsgnToUid(s, 1),
                        u2 = core::EntryMsgnToUid(s, 2),
                        u3 = core::EntryMsgnToUid(s, 3);
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryHeader(h, s, 2), MSG_OK);
    // The link is one-sided: "first" doesn't list this message, so a kill finds no slot to clear
    // in the parent.
    h.replyTo = u1;
    h.replies[0] = u3;
    ASSERT_EQ(reading::WriteEntryHeader(h, s, 2), MSG_OK);
    ASSERT_EQ(reading::ReadEntryHeader(h, s, 3), MSG_OK);
    h.replyTo = u2;
    ASSERT_EQ(reading::WriteEntryHeader(h, s, 3), MSG_OK);
    // Taken after the links are written, as the baseline for the byte comparison that shows a copy
    // leaves its source alone.
    ASSERT_EQ(reading::ReadEntryHeader(linkedHeader_, s, 2), MSG_OK);
    s.currentMsg = 2;
    // Read last, so that the record handed to the calls carries the links the copy has to strip.
    ASSERT_EQ(reading::ReadEntryMessage(read_.m, read_.h, s, 2), MSG_OK);
  }

  AreaEntry* list() { return source_->list(); }
  AreaEntry& source() { return source_->entry(); }
  AreaEntry& dest() { return dest_->entry(); }

  // The destination holds "old" and, when stored, the copy as its last
  // message: a new local message with the source's text and control lines.
  void ExpectCopyStored(bool echo) {
    AreaEntry& d = dest();
    // ASSERT, since the checks below read position 2 and two entries of the number table.
    ASSERT_EQ(Val(d.msgCount), 2u);
    if (d.storageType == MSG_STORAGE_MSG) {
      // Our engine numbers new messages from 2: "old" is 2, the copy 3.
      EXPECT_EQ(std::vector<std::uint32_t>(d.msgNumbers, d.msgNumbers + 2),
                (std::vector<std::uint32_t>{2, 3}));
    }
    Record got;
    ASSERT_EQ(reading::ReadEntryMessage(got.m, got.h, d, 2), MSG_OK);
    EXPECT_EQ(Subject(got.h), "linked");
    // Private, crash and file attached stay; scanned goes; local. Outside
    // echo areas the sent mark stays: a copy of sent mail is not new mail.
    EXPECT_EQ(Val(got.h.attr), MSG_ATTR_PRIVATE | MSG_ATTR_LOCAL |
                                   MSG_ATTR_SENT | MSG_ATTR_CRASH |
                                   MSG_ATTR_FILE_ATTACHED);
    // The header passed in named a parent and an answer, so zeros here show that the links were
    // removed and not merely absent.
    EXPECT_EQ(Val(got.h.replyTo), 0u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Val(got.h.replies[i]), 0u);
    // Lines stored with carriage returns (a line feed would read as a
    // blank), without the SEEN-BY and PATH or Via lines: the text ends
    // where the read cut them off.
    EXPECT_STREQ(got.m.text, echo ? "Line one\nLine two\nLine three\n--- T\n"
                                    " * Origin: Somewhere (2:5021/7)"
                                  : "Line one\nLine two");
    EXPECT_EQ(Val(got.m.seenBy), nullptr);
    // strstr must not be given a null pointer, so the test stops here when there are no control
    // lines.
    ASSERT_NE(Val(got.m.ctrl), nullptr);
    EXPECT_NE(std::strstr(got.m.ctrl, "\x01MSGID: 2:5021/7 1a2b3c4d"), nullptr);
  }

  // Members are destroyed in reverse order: the record is freed and the areas closed while the
  // library still stands, and the directory goes last. Keep dir_ and lib_ in front.
  testing_support::TempDir dir_;
  testing_support::ScopedLibrary lib_;
  std::string sourcePath_, destPath_;
  std::unique_ptr<OpenedArea> source_, dest_;
  Record read_;
  MsgHeader linkedHeader_{};
};

TEST_P(CopyMove, CopyIsANewLocalMessageWithoutLinksOrSeenBy) {
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echomail" : "netmail");
    Make(echo);
    // The entry's tag is "DEST"; the lower case shows that the lookup ignores case.
    EXPECT_EQ(CopyMessage(&read_.m, &read_.h, list(), "dest"), MSG_OK);
    ExpectCopyStored(echo);
    // The source and its links are as they were.
    MsgHeader h{};
    ASSERT_EQ(reading::ReadEntryHeader(h, source(), 2), MSG_OK);
    EXPECT_EQ(std::memcmp(&h, &linkedHeader_, sizeof h), 0);
    EXPECT_EQ(Subjects(source()),
              (std::vector<std::string>{"first", "linked", "third"}));
    // Assigning new areas in Make would construct them before the old ones are destroyed, so the
    // old ones are closed here first.
    source_.reset();
    dest_.reset();
  }
}

TEST_P(CopyMove, MoveStoresThenKillsAndReadsTheNextSourceMessage) {
  Make(true);
  // Number 0 means the current message, 2. After the kill "third" moves from position 3 to 2, so
  // currentMsg stays 2 and the record is refilled from there.
  EXPECT_EQ(MoveMessage(&read_.m, &read_.h, list(), "SOURCE", "DEST", 0),
            MSG_OK);
  ExpectCopyStored(true);
  EXPECT_EQ(Subjects(source()), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(Val(source().msgCount), 2u);
  EXPECT_EQ(Val(source().currentMsg), 2u);
  EXPECT_EQ(Subject(read_.h), "third");
  // The killed message's links were repaired in the source.
  MsgHeader h{};
  ASSERT_EQ(reading::ReadEntryHeader(h, source(), 2), MSG_OK);
  EXPECT_EQ(Val(h.replyTo), 0u);
}

TEST_P(CopyMove, MovingWithinOneAreaOrToAnUnknownTagChangesNothing) {
  Make(false);
  // Both spellings name one area, so the call succeeds without storing or killing; a copy followed
  // by a kill would have put "linked" at the end.
  EXPECT_EQ(MoveMessage(&read_.m, &read_.h, list(), "source", "SoUrCe", 2),
            MSG_OK);
  EXPECT_EQ(MoveMessage(&read_.m, &read_.h, list(), "SOURCE", "NONE", 2),
            MSG_E_TAG);
  EXPECT_EQ(MoveMessage(&read_.m, &read_.h, list(), "NONE", "DEST", 2),
            MSG_E_TAG);
  EXPECT_EQ(CopyMessage(&read_.m, &read_.h, list(), "NONE"), MSG_E_TAG);
  EXPECT_EQ(Subjects(source()),
            (std::vector<std::string>{"first", "linked", "third"}));
  EXPECT_EQ(Subjects(dest()), (std::vector<std::string>{"old"}));
  EXPECT_EQ(Subject(read_.h), "linked");
  // The base wasn't even asked to kill, which the unchanged subjects alone could not show.
  EXPECT_EQ(lib_.probe().calls.killMsg, 0);
}

TEST_P(CopyMove, MovingTheOnlyMessageEmptiesTheRecord) {
  Make(false);
  Record r;
  ASSERT_EQ(reading::ReadEntryMessage(r.m, r.h, dest(), 1), MSG_OK);
  dest().currentMsg = 1;
  // Here the move runs the other way, from the second entry to the first. The kill reports an
  // empty area when its only message goes, and the move has to turn that into success.
  EXPECT_EQ(MoveMessage(&r.m, &r.h, list(), "DEST", "SOURCE", 0), MSG_OK);
  EXPECT_EQ(Val(dest().msgCount), 0u);
  EXPECT_EQ(Val(dest().currentMsg), 0u);
  EXPECT_EQ(Val(r.m.text), nullptr);
  EXPECT_EQ(Subjects(source()),
            (std::vector<std::string>{"first", "linked", "third", "old"}));
}

TEST_P(CopyMove, RefusedCreateOrWriteStoresNothingAndKeepsTheSource) {
  Make(false);
  auto& faults = lib_.probe().faults;
  auto& calls = lib_.probe().calls;
  // A fault is set by the number of the call it hits. Setup may have made such calls already, so
  // the count so far plus one picks the next.
  faults.openMsg = calls.openMsg + 1;
  EXPECT_EQ(MoveMessage(&read_.m, &read_.h, list(), "SOURCE", "DEST", 2),
            MSG_E_CREATE);
  faults.writeMsg = calls.writeMsg + 1;
  EXPECT_EQ(MoveMessage(&read_.m, &read_.h, list(), "SOURCE", "DEST", 2),
            MSG_E_WRITE);
  // The earlier fault number has been passed and can't hit again, so it is set anew for the plain
  // copy.
  faults.writeMsg = calls.writeMsg + 1;
  EXPECT_EQ(CopyMessage(&read_.m, &read_.h, list(), "DEST"), MSG_E_WRITE);
  EXPECT_EQ(calls.killMsg, 0);
  EXPECT_EQ(Subject(read_.h), "linked");
  EXPECT_EQ(Subjects(source()),
            (std::vector<std::string>{"first", "linked", "third"}));
  EXPECT_EQ(Val(dest().msgCount), 1u);
  EXPECT_EQ(Subjects(dest()), (std::vector<std::string>{"old"}));
  // A closed destination gets nothing.
  dest_.reset();
  // Has a tag, a path and a storage type like a real entry but was not opened, so the lookup finds
  // it and creating the message has to fail.
  AreaEntry closed{};
  platform::CopyField(closed.tag, "DEST");
  platform::CopyField(closed.path, destPath_);
  closed.storageType = GetParam().to.storageType;
  source().next = &closed;
  EXPECT_EQ(CopyMessage(&read_.m, &read_.h, list(), "DEST"), MSG_E_CREATE);
}

// The six mixed pairs, and *.MSG to itself.
INSTANTIATE_TEST_SUITE_P(
    BetweenKinds, CopyMove,
    testing::Values(
        Pair{testing_support::kMsgKind, testing_support::kSquishKind},
        Pair{testing_support::kSquishKind, testing_support::kMsgKind},
        Pair{testing_support::kMsgKind, testing_support::kMsgKind},
        Pair{testing_support::kJamKind, testing_support::kMsgKind},
        Pair{testing_support::kMsgKind, testing_support::kJamKind},
        Pair{testing_support::kJamKind, testing_support::kSquishKind},
        Pair{testing_support::kSquishKind, testing_support::kJamKind}),
    PairName);

// A destination whose file operations fail, one after the other: the move
// either happened whole, or the destination is as it was and the source
// keeps the message.
class MoveIntoFailingDestination : public testing::TestWithParam<StorageKind> {
};

TEST_P(MoveIntoFailingDestination, LeavesNoPartAndKeepsTheSource) {
  // There is no upper bound: the loop ends at the first n that the move doesn't reach. Each round
  // starts from fresh bases, so one failure can't affect the next.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    testing_support::TempDir dir;
    const std::string sourcePath = dir.file("source");
    const std::string destPath = GetParam().areaPath(dir.path(), "dest");
    ASSERT_TRUE(testing_support::StoreMessages(
        sourcePath, msgbase::kTypeMsg,
        {MakeStored("A", "moved", "", std::string(3000, 'm') + "\r")}));
    ASSERT_TRUE(
        testing_support::StoreMessages(destPath, GetParam().typeCode(false),
                                       {MakeStored("D", "old", "", "x\r")}));
    testing_support::FaultPlan plan =
        testing_support::FailAt(testing_support::Op::kMutating, n);
    // Only calls on the destination's files count and fail, so the kill in the source is not
    // disturbed.
    plan.pathContains = destPath;
    // Starts with an empty plan so that opening the areas and reading the message succeed. It is
    // declared outside the inner block because the library there keeps using it until it closes.
    testing_support::FaultyFileSystem fs(platform::RealFileSystem(),
                                         testing_support::FaultPlan{});
    bool fired = false;
    {
      testing_support::ScopedLibrary lib(&fs);
      ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
      OpenedArea source("SOURCE", sourcePath, MSG_STORAGE_MSG, false);
      OpenedArea dest("DEST", destPath, GetParam().storageType, false);
      source.entry().next = &dest.entry();
      Record r;
      ASSERT_EQ(reading::ReadEntryMessage(r.m, r.h, source.entry(), 1), MSG_OK);
      fs.setPlan(plan);
      const std::int32_t rc =
          MoveMessage(&r.m, &r.h, source.list(), "SOURCE", "DEST", 1);
      // Read before the plan is replaced; the empty plan then lets the checks below read without
      // failures.
      fired = fs.fired();
      fs.setPlan(testing_support::FaultPlan{});
      // The result decides which outcome is checked, not whether the fault fired, so a move that
      // succeeds despite a failed call passes if it is complete.
      if (rc == MSG_OK) {
        EXPECT_EQ(Subjects(dest.entry()),
                  (std::vector<std::string>{"old", "moved"}));
        EXPECT_EQ(Val(source.entry().msgCount), 0u);
      } else {
        EXPECT_TRUE(rc == MSG_E_WRITE || rc == MSG_E_CREATE) << rc;
        EXPECT_EQ(Val(dest.entry().msgCount), 1u);
        EXPECT_EQ(Subjects(source.entry()), std::vector<std::string>{"moved"});
        EXPECT_EQ(Subject(r.h), "moved");
      }
    }
    // What the base holds, opened afresh.
    testing_support::ScopedLibrary lib;
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
    OpenedArea dest("DEST", destPath, GetParam().storageType, false);
    const std::vector<std::string> held = Subjects(dest.entry());
    EXPECT_TRUE(held == (std::vector<std::string>{"old"}) ||
                held == (std::vector<std::string>{"old", "moved"}));
    // No call failed, so the move must have succeeded. Had n been 1 here, the path filter would
    // have matched nothing and the test would have proved nothing.
    if (!fired) {
      EXPECT_EQ(held, (std::vector<std::string>{"old", "moved"}));
      EXPECT_GT(n, 1);
      break;
    }
  }
}

// This is the destination's kind; the source is *.MSG in each case.
INSTANTIATE_TEST_SUITE_P(BothKinds, MoveIntoFailingDestination,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace
}  // namespace ops
