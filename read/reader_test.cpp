/*
 * Tests reading messages into a record and a header, run once for each of three storage kinds. A
 * typical test stores messages in a temporary directory, opens the area under a tag, reads through
 * the list, and compares texts, control lines, seen-by part, origin and result code. The record
 * and the header live across calls, so the tests also check what a failed or refused read leaves
 * in them. The area entry carries the position and the message count between reads, and several
 * tests change the base behind its back to see both caught up. The library must be set up and
 * OpenApi must have succeeded before an area is opened; the library's probe counts calls and
 * injects faults.
 */
#include "read/reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/areas.h"
#include "platform/fields.h"
#include "read/header_access.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace reading {
namespace {

using testing_support::Val;

using testing_support::FreeRecord;
using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StorageKind;
using testing_support::StoredMessage;

// Copies the subject out of the header, so the string stays valid when a later read overwrites h.
std::string Subject(const MsgHeader& h) {
  return std::string(platform::FieldView(h.subject));
}

// The record must be exactly what the read left: lengths match the texts.
void ExpectConsistent(const FtnMessage& m) {
  // The ASSERTs stop the strlen calls below from running on null. They leave only this helper: the
  // calling test goes on after a failure.
  ASSERT_NE(Val(m.text), nullptr);
  ASSERT_NE(Val(m.ctrl), nullptr);
  // Lengths count the terminating NUL: the text "Hi" has textLen 3, and an empty control buffer
  // has ctrlLen 1.
  EXPECT_EQ(Val(m.textLen), static_cast<std::int32_t>(std::strlen(m.text) + 1));
  EXPECT_EQ(Val(m.ctrlLen), static_cast<std::int32_t>(std::strlen(m.ctrl) + 1));
  // No seen-by part is a null pointer with length 0, not an empty string with length 1.
  if (m.seenBy == nullptr) {
    EXPECT_EQ(Val(m.seenByLen), 0);
  } else {
    EXPECT_EQ(Val(m.seenByLen),
              static_cast<std::int32_t>(std::strlen(m.seenBy) + 1));
  }
}

// The state a refused or failed read leaves: no buffer and no length, so nothing in the record
// points at released memory and the next read can start from it.
void ExpectEmpty(const FtnMessage& m) {
  EXPECT_EQ(Val(m.text), nullptr);
  EXPECT_EQ(Val(m.ctrl), nullptr);
  EXPECT_EQ(Val(m.seenBy), nullptr);
  EXPECT_EQ(Val(m.textLen), 0);
  EXPECT_EQ(Val(m.ctrlLen), 0);
  EXPECT_EQ(Val(m.seenByLen), 0);
}

// Frees the record's buffers at the end of a test, whatever happened.
struct Record {
  // Value-initialised, so the first read and the destructor find null pointers and not
  // indeterminate ones.
  FtnMessage m{};
  ~Record() { FreeRecord(m); }
};

// An echo body with a CR LF pair, a control line at a line start, another in mid-line, and the
// seen-by part after the origin line. The literal is split after \x01 where the next letter is a
// hex digit: "\x01DEF" would be read as one long escape.
const char kEchoText[] =
    "Hello\r\nWorld\r\x01"
    "FLAGS X\rmid\x01"
    "DEF\rend\r--- T\r"
    " * Origin: Somewhere (2:5021/7.1)\rSEEN-BY: 5020/1 5021/7\r"
    "\x01PATH: 5021/7\r";

class Reader : public testing::TestWithParam<StorageKind> {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test runs against a library
  // that did not open.
  void SetUp() override { ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK); }

  std::string Store(const std::string& name, bool echo,
                    const std::vector<StoredMessage>& messages) {
    // The storage kind decides both how the path is formed and which type code goes with it, so
    // the tests themselves name neither.
    const std::string path = GetParam().areaPath(dir_.path(), name);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a string.
    EXPECT_TRUE(testing_support::StoreMessages(path, GetParam().typeCode(echo),
                                               messages));
    return path;
  }

  // Messages "one", "two", "three".
  std::string Numbered(const std::string& name, int count = 3) {
    // Four names bound count: a value above 4 would index past the array.
    static const char* const kNames[] = {"one", "two", "three", "four"};
    std::vector<StoredMessage> messages;
    for (int i = 0; i < count; ++i)
      messages.push_back(MakeStored("X", kNames[i], "\x01PID: T",
                                    std::string(kNames[i]) + "\r"));
    return Store(name, false, messages);
  }

  // Kills position msgn of the open entry from outside the library.
  void KillFromOutside(AreaEntry& entry, std::uint32_t msgn) {
    // The path and the message number both come from the open entry, but the kill bypasses it: its
    // msgCount and currentMsg stay stale, which is what the callers want to test.
    const std::string path(platform::FieldView(entry.path));
    ASSERT_TRUE(testing_support::KillStoredMessage(
        path, GetParam().typeCode(false), BaseNumber(entry, msgn)));
  }

  // Declared before lib_ and therefore destroyed after it: the library is gone before the
  // directory that holds its areas.
  testing_support::TempDir dir_;
  testing_support::ScopedLibrary lib_;
};

TEST_P(Reader, ShapesAnEchoMessage) {
  const std::string path =
      Store("echo", true,
            {MakeStored("A", "echo", "\x01MSGID: 2:5020/1 00000001\x01PID: T",
                        kEchoText)});
  OpenedArea area("ECHO", path, GetParam().storageType, true);
  ASSERT_EQ(area.openResult(), MSG_OK);
  Record r;
  MsgHeader h{};
  // ReadAct is enough here: with no current message it reads the first.
  ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "ECHO"), MSG_OK);
  ExpectConsistent(r.m);
  // CR LF becomes one line feed. A control line takes its line end with it, so once "DEF" is moved
  // out of "mid\x01DEF\rend" the two halves join as "midend". The cut falls on the line feed
  // before SEEN-BY, so the text ends at the origin line without one.
  EXPECT_STREQ(r.m.text,
               "Hello\nWorld\nmidend\n--- T\n * Origin: Somewhere "
               "(2:5021/7.1)");
  // Control lines found in the text are appended in their order behind the stored ones, without
  // line ends: each starts at its own \x01.
  EXPECT_STREQ(r.m.ctrl,
               "\x01MSGID: 2:5020/1 00000001\x01PID: T\x01"
               "FLAGS X\x01"
               "DEF");
  ASSERT_NE(Val(r.m.seenBy), nullptr);
  EXPECT_STREQ(r.m.seenBy, "SEEN-BY: 5020/1 5021/7\n\x01PATH: 5021/7\n");
  // The seen-by part is no buffer of its own. It points into the text buffer, just behind the NUL
  // that replaced the line feed at the cut, and so it must never be freed separately.
  EXPECT_GT(Val(r.m.seenBy), Val(r.m.text));
  // The MSGID's address, which has a zone, is the origin.
  const NetAddr o = h.orig;
  EXPECT_EQ(Val(o.zone), 2);
  EXPECT_EQ(Val(o.net), 5020);
  EXPECT_EQ(Val(o.node), 1);
  EXPECT_EQ(Val(o.point), 0);
  EXPECT_EQ(Subject(h), "echo");
}

TEST_P(Reader, OriginFromTheOriginLineWhenTheMsgidHasNoZone) {
  const std::string path = Store(
      "echo", true,
      {MakeStored("A", "zoneless", "\x01MSGID: 5020/1 00000001", kEchoText),
       MakeStored("A", "none", "", "Hi\r * Origin: X (5021/7)\r")});
  OpenedArea area("ECHO", path, GetParam().storageType, true);
  Record r;
  MsgHeader h{};
  // "5020/1" parses with zone 0, so the search goes on at the last "(" of the text and its first
  // digit from 1 to 9: "2:5021/7.1" gives zone 2, net 5021, node 7, point 1.
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "ECHO", 1), MSG_OK);
  NetAddr o = h.orig;
  EXPECT_EQ(Val(o.zone), 2);
  EXPECT_EQ(Val(o.net), 5021);
  EXPECT_EQ(Val(o.node), 7);
  EXPECT_EQ(Val(o.point), 1);
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "ECHO", 2), MSG_OK);
  o = h.orig;
  // "(5021/7)" has no zone either. A partly parsed address is not handed out: all four parts go
  // back to 0, and the first message's origin does not linger in the header.
  EXPECT_EQ(o.zone + o.net + o.node + o.point, 0);
  // This message has no SEEN-BY line, so the pointer left by message 1 must be cleared; it
  // referred to the earlier text.
  EXPECT_EQ(Val(r.m.seenBy), nullptr);
}

TEST_P(Reader, NonEchoCutsViaLinesAndKeepsSeenByAndOrigin) {
  StoredMessage m = MakeStored("A", "net", "\x01MSGID: 3:1/1 00000001",
                               "Hi\rSEEN-BY: 1/1\r\x01Via 2:5020/1 "
                               "@20240101.000000 T\r\x01Via 2:5020/2\r");
  const std::string path = Store("net", false, {m});
  OpenedArea area("NET", path, GetParam().storageType, false);
  Record r;
  MsgHeader h{}, alone{};
  ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "NET"), MSG_OK);
  ExpectConsistent(r.m);
  // Outside echo areas the cut is made at the first line starting with \x01Via, so a SEEN-BY line
  // before it is ordinary text and stays.
  EXPECT_STREQ(r.m.text, "Hi\nSEEN-BY: 1/1");
  // The storage kind may put address control lines of its own in front of the stored ones;
  // addressCtrl supplies what to expect.
  EXPECT_EQ(std::string(r.m.ctrl),
            GetParam().addressCtrl(false) + "\x01MSGID: 3:1/1 00000001");
  ASSERT_NE(Val(r.m.seenBy), nullptr);
  // Both Via lines keep their \x01 and line feed, because the cut comes before control lines are
  // moved out and takes them away from that step.
  EXPECT_STREQ(r.m.seenBy,
               "\x01Via 2:5020/1 @20240101.000000 T\n\x01Via 2:5020/2\n");
  // The origin is the base's, not the MSGID's.
  ASSERT_EQ(ReadHeader(&alone, area.list(), "NET", 1), MSG_OK);
  // Compares whole headers: a full read of a non-echo message must fill in just what a header read
  // does, although the MSGID names 3:1/1.
  EXPECT_EQ(std::memcmp(&h, &alone, sizeof h), 0);
}

TEST_P(Reader, SoftReturnIsKeptUnlessTheCharsetHasNoCharacterThere) {
  const std::string path = Store("net", false,
                                 {MakeStored("A", "cp866",
                                             "\x01"
                                             "CHRS: CP866 2",
                                             "\x8D\xA5\xE2\r"),
                                  MakeStored("A", "none", "", "\xD0\x8D\r"),
                                  MakeStored("A", "latin",
                                             "\x01"
                                             "CHRS: LATIN-1 2",
                                             "wrap\x8Dhere\r")});
  OpenedArea area("NET", path, GetParam().storageType, false);
  Record r;
  MsgHeader h{};
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "NET", 1), MSG_OK);
  // In CP866 the byte 8D is a letter, so it must survive; only the closing CR changes.
  EXPECT_STREQ(r.m.text, "\x8D\xA5\xE2\n");
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "NET", 2), MSG_OK);
  // With no CHRS line nothing says that 8D is free to blank. Here it is the second byte of a UTF-8
  // character, which a blank would destroy.
  EXPECT_STREQ(r.m.text, "\xD0\x8D\n");
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "NET", 3), MSG_OK);
  // LATIN- followed by digits only is one of the charset forms in which 8D becomes a blank.
  EXPECT_STREQ(r.m.text, "wrap here\n");
}

TEST_P(Reader, StepsThroughTheAreaAndStopsAtItsEnds) {
  OpenedArea area("AREA", Numbered("area"), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  // Position 0 means that no message is current; messages count from 1.
  ASSERT_EQ(Val(e.msgCount), 3u);
  ASSERT_EQ(Val(e.currentMsg), 0u);
  Record r;
  MsgHeader h{};

  // Reading the current message with none reads the first and stays.
  ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "one");
  EXPECT_EQ(Val(e.currentMsg), 0u);
  EXPECT_EQ(ReadPrev(&r.m, &h, area.list(), "AREA"), MSG_E_NO_PREV);

  for (const char* want : {"one", "two", "three"}) {
    ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
    EXPECT_EQ(Subject(h), want);
    EXPECT_EQ(std::string(r.m.text), std::string(want) + "\n");
    ExpectConsistent(r.m);
  }
  EXPECT_EQ(Val(e.currentMsg), 3u);

  // At the end: result 9, record, header and entry as they were.
  const FtnMessage kept = r.m;
  const MsgHeader keptHeader = h;
  // An unchanged count after the refused step shows that no message was read from the base to find
  // out that nothing follows.
  const int reads = lib_.probe().calls.readMsg;
  EXPECT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_E_NO_NEXT);
  EXPECT_EQ(std::memcmp(&kept, &r.m, sizeof kept), 0);
  EXPECT_EQ(std::memcmp(&keptHeader, &h, sizeof h), 0);
  EXPECT_EQ(Val(e.currentMsg), 3u);
  EXPECT_EQ(lib_.probe().calls.readMsg, reads);

  ASSERT_EQ(ReadPrev(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "two");
  ASSERT_EQ(ReadPrev(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "one");
  EXPECT_EQ(Val(e.currentMsg), 1u);
  const FtnMessage atFirst = r.m;
  // At position 1 the step back is refused just as at 0, and the position does not drop to 0.
  EXPECT_EQ(ReadPrev(&r.m, &h, area.list(), "AREA"), MSG_E_NO_PREV);
  EXPECT_EQ(std::memcmp(&atFirst, &r.m, sizeof atFirst), 0);
  EXPECT_EQ(Val(e.currentMsg), 1u);

  // Tags not in the list: 1 for stepping, 4 for the other reads.
  EXPECT_EQ(ReadNext(&r.m, &h, area.list(), "NONE"), MSG_E_API);
  EXPECT_EQ(ReadPrev(&r.m, &h, area.list(), "NONE"), MSG_E_API);
  EXPECT_EQ(ReadAct(&r.m, &h, area.list(), "NONE"), MSG_E_TAG);
  EXPECT_EQ(ReadNum(&r.m, &h, area.list(), "NONE", 1), MSG_E_TAG);
  EXPECT_EQ(std::memcmp(&atFirst, &r.m, sizeof atFirst), 0);
}

// A read reuses the buffers the record holds from the read before: texts
// and control information that grow and shrink from one message to the
// next, a record emptied by the caller in between, and one holding a
// caller's own buffers all read whole and exactly.
TEST_P(Reader, RecordBuffersOfTheLastReadServeTheNextWhole) {
  // Text sizes jump up and down so that a buffer is at times far too small and at times far too
  // large for the next message. Size 0 gives a stored text of a lone CR.
  const std::vector<std::size_t> sizes = {0, 9000, 1, 300, 20000, 2, 40};
  std::vector<StoredMessage> messages;
  std::vector<std::string> texts, ctrls;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    texts.push_back(std::string(sizes[i], static_cast<char>('a' + i)));
    // Shifting the index by 3 sets control sizes apart from text sizes: message 0 has an empty
    // text and 300 / 100 + 1 = 4 letters P, message 1 has 9000 characters and 201.
    ctrls.push_back("\x01PID: " +
                    std::string(sizes[(i + 3) % sizes.size()] / 100 + 1, 'P'));
    messages.push_back(MakeStored("X", "s" + std::to_string(i), ctrls.back(),
                                  texts.back() + "\r"));
  }
  OpenedArea area("AREA", Store("area", false, messages),
                  GetParam().storageType, false);
  Record r;
  MsgHeader h{};
  // What a fresh record reads (an engine may add control lines of its
  // own).
  auto expect = [&](std::size_t i) {
    ExpectConsistent(r.m);
    EXPECT_EQ(std::string(r.m.text), texts[i] + "\n");
    // The reference record starts with no buffers, so a difference from r can only come from what
    // r carried over. ReadNum leaves the position alone, so calling this between ReadNext steps
    // does not disturb them.
    Record fresh;
    MsgHeader freshHeader{};
    ASSERT_EQ(ReadNum(&fresh.m, &freshHeader, area.list(), "AREA",
                      static_cast<std::uint32_t>(i + 1)),
              MSG_OK);
    EXPECT_EQ(std::string(r.m.ctrl), std::string(fresh.m.ctrl));
    // Searched for and not compared, since the fresh record only shows that both reads agree, not
    // that the stored line is there.
    EXPECT_NE(std::string(r.m.ctrl).find(ctrls[i]), std::string::npos);
  };
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
    expect(i);
  }
  // Indexes into sizes, giving texts of 20000, 0, 9000, 40 and 20000 characters: large jumps both
  // ways, now by number.
  for (std::size_t i : {4u, 0u, 1u, 6u, 4u}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "AREA",
                      static_cast<std::uint32_t>(i + 1)),
              MSG_OK);
    expect(i);
  }
  // The record goes back into use after its buffers are freed, so the read must allocate anew.
  FreeRecord(r.m);
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "AREA", 2), MSG_OK);
  expect(1);
  FreeRecord(r.m);
  // Allocated with malloc because record buffers are released with free. Five bytes are far too
  // few for the 20000 characters of message 5, while 70000 are far more than its control lines
  // need; the lengths are not set to match, so they tell the read nothing about these sizes.
  r.m.text = static_cast<char*>(std::malloc(5));
  r.m.ctrl = static_cast<char*>(std::malloc(70000));
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "AREA", 5), MSG_OK);
  expect(4);
}

TEST_P(Reader, ReadNumKeepsThePosition) {
  OpenedArea area("AREA", Numbered("area"), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  Record r;
  MsgHeader h{};
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);  // at 2
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "AREA", 3), MSG_OK);
  EXPECT_EQ(Subject(h), "three");
  EXPECT_EQ(Val(e.currentMsg), 2u);
  // Number 0 reads the first message, although the current one is 2: it does not stand for the
  // current position.
  ASSERT_EQ(ReadNum(&r.m, &h, area.list(), "AREA", 0), MSG_OK);
  EXPECT_EQ(Subject(h), "one");
  EXPECT_EQ(Val(e.currentMsg), 2u);

  const MsgHeader before = h;
  // One past the three messages: the read fails and empties the record, yet header and position
  // stay, so the ReadAct below still finds message 2.
  EXPECT_EQ(ReadNum(&r.m, &h, area.list(), "AREA", 4), MSG_E_READ);
  ExpectEmpty(r.m);
  EXPECT_EQ(std::memcmp(&before, &h, sizeof h), 0);
  EXPECT_EQ(Val(e.currentMsg), 2u);
  ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "two");
}

TEST_P(Reader, CountThatShrankUnderTheReader) {
  OpenedArea area("AREA", Numbered("area"), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  Record r;
  MsgHeader h{};
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);  // at 1
  // Killed from the top down: removing position 3 leaves position 2 where it was, so the second
  // kill hits the message meant.
  KillFromOutside(e, 3);
  KillFromOutside(e, 2);
  // Steps to 2, finds one message left, and reads that one.
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Val(e.msgCount), 1u);
  EXPECT_EQ(Val(e.currentMsg), 1u);
  EXPECT_EQ(Subject(h), "one");
  EXPECT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_E_NO_NEXT);
}

TEST_P(Reader, MessageKilledBeforeTheNextStep) {
  OpenedArea area("AREA", Numbered("area"), GetParam().storageType, false);
  AreaEntry& e = area.entry();
  Record r;
  MsgHeader h{};
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);  // at 1
  KillFromOutside(e, 2);
  // The step goes to position 2 by number, not to the message that stood there: "two" is gone,
  // "three" has moved down from 3, and the count falls to 2.
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Val(e.msgCount), 2u);
  EXPECT_EQ(Val(e.currentMsg), 2u);
  EXPECT_EQ(Subject(h), "three");  // position 2 now
}

TEST_P(Reader, CountThatGrewUnderTheReader) {
  const std::string path = Numbered("area", 2);
  OpenedArea area("AREA", path, GetParam().storageType, false);
  AreaEntry& e = area.entry();
  Record r;
  MsgHeader h{};
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);  // at 2 of 2
  // Written through the path and not through the entry, which still believes that it stands at 2
  // of 2.
  ASSERT_TRUE(testing_support::StoreMessages(
      path, GetParam().typeCode(false),
      {MakeStored("X", "three", "", "three\r")}));
  // At the end as it stood, the base is asked before the answer is that
  // nothing follows: the new message is read (and a *.MSG table rebuilt).
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "three");
  EXPECT_EQ(Val(e.msgCount), 3u);
  EXPECT_EQ(Val(e.currentMsg), 3u);
  if (e.storageType == MSG_STORAGE_MSG) {
    ASSERT_NE(Val(e.msgNumbers), nullptr);
    // Table slots count from 0, so these are positions 2 and 3; the added message must sort behind
    // the earlier one.
    EXPECT_LT(Val(e.msgNumbers[1]), Val(e.msgNumbers[2]));
  }
  EXPECT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_E_NO_NEXT);
  ASSERT_EQ(ReadPrev(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "two");
}

// Another writer adds to an area we opened while it was empty, then again
// while we are at its end: every call that takes a position or a number
// sees what it added, and answers for the messages that were there stay.
TEST_P(Reader, CallsTakingANumberFollowAnotherWritersAdds) {
  struct Call {
    const char* name;
    // Runs the call on position 2 of the area (the other writer's second
    // message) and says whether it reached that message.
    std::function<bool(AreaEntry*, FtnMessage&, MsgHeader&)> reaches;
  };
  // These go through the exported MSG_ functions, so the checks cover the calls as a client makes
  // them. Each must notice the new messages by itself, as nothing refreshes the entry beforehand.
  const std::vector<Call> calls = {
      {"ReadNum",
       [](AreaEntry* l, FtnMessage& m, MsgHeader& h) {
         return MSG_ReadNum(&m, &h, l, "AREA", 2) == MSG_OK &&
                Subject(h) == "two";
       }},
      {"ReadHeader",
       [](AreaEntry* l, FtnMessage&, MsgHeader& h) {
         return MSG_ReadHeader(&h, l, "AREA", 2) == MSG_OK &&
                Subject(h) == "two";
       }},
      {"MarkRead",
       [](AreaEntry* l, FtnMessage&, MsgHeader& h) {
         return MSG_MarkRead(l, "AREA", 2) == MSG_OK &&
                MSG_ReadHeader(&h, l, "AREA", 2) == MSG_OK &&
                (h.attr & MSG_ATTR_READ) != 0;
       }},
      {"MsgnToUid then UidToMsgn",
       [](AreaEntry* l, FtnMessage&, MsgHeader&) {
         // Going there and back must end at position 2; the test for 0 keeps a failed lookup from
         // being passed on as a UID.
         const std::uint32_t uid = MSG_MsgnToUid(l, "AREA", 2);
         return uid != 0 && MSG_UidToMsgn(l, "AREA", uid, 1) == 2;
       }},
      {"UidToMsgn",
       [](AreaEntry* l, FtnMessage&, MsgHeader&) {
         // The nearest message at or below a UID far above them all.
         return MSG_UidToMsgn(l, "AREA", 0x7FFFFFFF, 0) == 2;
       }},
      {"KillMessage",
       [](AreaEntry* l, FtnMessage& m, MsgHeader& h) {
         // A count of 1 afterwards shows both steps: the stale 0 was brought up to 2, then the
         // kill took one away.
         return MSG_KillMessage(&m, &h, l, "AREA", 2) == MSG_OK &&
                Val(l->msgCount) == 1;
       }},
      {"ReadNext",
       [](AreaEntry* l, FtnMessage& m, MsgHeader& h) {
         return MSG_ReadNext(&m, &h, l, "AREA") == MSG_OK &&
                Subject(h) == "one" &&
                MSG_ReadNext(&m, &h, l, "AREA") == MSG_OK &&
                Subject(h) == "two";
       }},
  };
  int round = 0;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    // A fresh area for each call, since a shared one would already hold the messages of the call
    // before and would not open empty.
    const std::string areaPath =
        GetParam().areaPath(dir_.path(), "area" + std::to_string(++round));
    OpenedArea area("AREA", areaPath, GetParam().storageType, false);
    ASSERT_EQ(area.openResult(), MSG_OK);
    ASSERT_EQ(Val(area.entry().msgCount), 0u);
    ASSERT_TRUE(
        testing_support::StoreMessages(areaPath, GetParam().typeCode(false),
                                       {MakeStored("X", "one", "", "one\r"),
                                        MakeStored("X", "two", "", "two\r")}));
    Record r;
    MsgHeader h{};
    EXPECT_TRUE(call.reaches(area.list(), r.m, h));
    // A third message while we may be at the end: the step finds it.
    ASSERT_TRUE(testing_support::StoreMessages(
        areaPath, GetParam().typeCode(false),
        {MakeStored("X", "three", "", "three\r")}));
    // Taken from the entry and not fixed at 2, because KillMessage leaves 1. Setting currentMsg to
    // it puts every case at the end, wherever its call left the position.
    const std::uint32_t count = Val(area.entry().msgCount);
    area.entry().currentMsg = count;  // the end as we know it
    ASSERT_EQ(MSG_ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
    EXPECT_EQ(Subject(h), "three");
    EXPECT_EQ(Val(area.entry().msgCount), count + 1);
  }
}

TEST_P(Reader, EmptyAreaAndClosedArea) {
  Record r;
  MsgHeader h{};
  {
    OpenedArea empty("EMPTY", GetParam().areaPath(dir_.path(), "empty"),
                     GetParam().storageType, false);
    ASSERT_EQ(empty.openResult(), MSG_OK);
    // Marks left in the header show which fields the empty-area answer resets: subject and origin
    // are cleared, the attributes stay.
    platform::CopyField(h.subject, "kept?");
    h.attr = 0x55;
    h.orig = NetAddr{1, 1, 1, 1};
    EXPECT_EQ(ReadAct(&r.m, &h, empty.list(), "EMPTY"), MSG_E_EMPTY);
    ExpectEmpty(r.m);
    EXPECT_EQ(Val(h.subject[0]), '\0');
    EXPECT_EQ(Val(h.attr), 0x55u);
    const NetAddr o = h.orig;
    EXPECT_EQ(Val(o.zone), 0);
    EXPECT_EQ(ReadNext(&r.m, &h, empty.list(), "EMPTY"), MSG_E_NO_NEXT);
    EXPECT_EQ(ReadPrev(&r.m, &h, empty.list(), "EMPTY"), MSG_E_NO_PREV);
  }
  OpenedArea area("AREA", Numbered("area"), GetParam().storageType, false);
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  // Closes the area but leaves its entry in the list, so the tag is still found and the answer is
  // MSG_E_READ, not MSG_E_TAG.
  ASSERT_EQ(core::CloseEntry(area.entry(), false, 0), MSG_OK);
  EXPECT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_E_READ);
  ExpectEmpty(r.m);
  // Stepping still moves the position, then the read fails.
  EXPECT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_E_READ);
  EXPECT_EQ(Val(area.entry().currentMsg), 2u);
}

TEST_P(Reader, FailedReadReleasesTheRecordAndKeepsTheHeader) {
  OpenedArea area("AREA", Numbered("area"), GetParam().storageType, false);
  Record r;
  MsgHeader h{};
  ASSERT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_OK);
  ASSERT_NE(Val(r.m.text), nullptr);
  const MsgHeader before = h;
  // The fault is set by call number: the next openMsg call fails and later ones work, which lets
  // the ReadAct at the end succeed.
  lib_.probe().faults.openMsg = lib_.probe().calls.openMsg + 1;
  // The step is kept though the read fails; the old buffers are freed
  // (the sanitizer build reports them otherwise).
  EXPECT_EQ(ReadNext(&r.m, &h, area.list(), "AREA"), MSG_E_READ);
  ExpectEmpty(r.m);
  EXPECT_EQ(std::memcmp(&before, &h, sizeof h), 0);
  EXPECT_EQ(Val(area.entry().currentMsg), 2u);
  // Since the position already moved to 2, reading the current message retries the one that failed
  // instead of skipping it.
  ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_OK);
  EXPECT_EQ(Subject(h), "two");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Reader,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

// Lengths a base reports are not trusted beyond what it holds.
class ReaderReportedLengths : public testing::TestWithParam<StorageKind> {
 protected:
  // Each call adds the same message to the same path, so a later case may find several. Reading
  // the first gives equal content every time.
  std::string Area() {
    const std::string path = GetParam().areaPath(dir_.path(), "area");
    EXPECT_TRUE(testing_support::StoreMessages(
        path, GetParam().typeCode(false),
        {MakeStored("X", "one", "\x01PID: T", "Hello, world\r")}));
    return path;
  }
  testing_support::TempDir dir_;
};

TEST_P(ReaderReportedLengths, AbsurdLengthsAreRefusedWithoutAllocating) {
  // Each pair is the text length, then the control length, to report. Adding 1 for a NUL to
  // 0xFFFFFFFF in 32 bits would wrap to 0, while kMaxStoredLength + 1 is the first value beyond
  // the limit and so tests the bound itself.
  for (const auto& lengths :
       {std::pair<std::uint32_t, std::uint32_t>{0xFFFFFFFFu, 0},
        {0, 0xFFFFFFF0u},
        {kMaxStoredLength + 1, 0}}) {
    SCOPED_TRACE(lengths.first);
    // A library for each case, made here and not in the fixture, so the faults are in place before
    // OpenApi and do not carry over into the next case.
    testing_support::ScopedLibrary lib;
    lib.probe().faults.reportTextLen = lengths.first;
    lib.probe().faults.reportCtrlLen = lengths.second;
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
    OpenedArea area("AREA", Area(), GetParam().storageType, false);
    Record r;
    MsgHeader h{};
    EXPECT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_E_READ);
    ExpectEmpty(r.m);
    EXPECT_EQ(Val(h.subject[0]), '\0');  // the header is not touched either
  }
}

TEST_P(ReaderReportedLengths, WrongLengthsNeverCopyPastTheBuffers) {
  {
    // Longer than held: the base copies what it has.
    testing_support::ScopedLibrary lib;
    // Far above the 13 bytes of "Hello, world\r": the surplus must not show up in the text or in
    // its length.
    lib.probe().faults.reportTextLen = 100000;
    lib.probe().faults.reportCtrlLen = 5000;
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
    OpenedArea area("AREA", Area(), GetParam().storageType, false);
    Record r;
    MsgHeader h{};
    ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_OK);
    EXPECT_STREQ(r.m.text, "Hello, world\n");
    EXPECT_EQ(std::string(r.m.ctrl),
              GetParam().addressCtrl(false) + "\x01PID: T");
  }
  {
    // Shorter than held: a prefix, still NUL-terminated in its buffer.
    testing_support::ScopedLibrary lib;
    lib.probe().faults.reportTextLen = 4;
    lib.probe().faults.reportCtrlLen = 3;
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
    OpenedArea area("AREA", Area(), GetParam().storageType, false);
    Record r;
    MsgHeader h{};
    ASSERT_EQ(ReadAct(&r.m, &h, area.list(), "AREA"), MSG_OK);
    ExpectConsistent(r.m);
    EXPECT_LE(std::strlen(r.m.text), 4u);
    // rfind with position 0 can match only at the start, so this asks whether the text is a prefix
    // of "Hello"; how much of the 4 bytes each storage kind delivers is left open.
    EXPECT_EQ(std::string("Hello").rfind(r.m.text, 0), 0u);
    EXPECT_LE(std::strlen(r.m.ctrl), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReaderReportedLengths,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace
}  // namespace reading
