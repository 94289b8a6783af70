// Killing, moving and changing by position while another process kills
// messages in the same base: the library acts on the message the caller
// read at that position, wherever it stands now, and on nothing when it is
// gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api.h"
#include "platform/fields.h"
#include "testing/library_environment.h"
#include "testing/read_support.h"
#include "testing/temp_dir.h"

namespace ops {
namespace {

using testing_support::FreeRecord;
using testing_support::MakeStored;
using testing_support::OpenedArea;
using testing_support::StorageKind;
using testing_support::TempDir;

struct Record {
  FtnMessage m{};
  MsgHeader h{};
  Record() = default;
  ~Record() { FreeRecord(m); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  std::string subject() const {
    return std::string(platform::FieldView(h.subject));
  }
  std::string text() const { return m.text != nullptr ? m.text : ""; }
};

// Five messages, subjects 1 to 5, each with the text "Text <subject>".
std::vector<testing_support::StoredMessage> FiveMessages() {
  std::vector<testing_support::StoredMessage> five;
  for (const char* s : {"1", "2", "3", "4", "5"})
    five.push_back(MakeStored("Anne", s, "", std::string("Text ") + s + "\r"));
  return five;
}

class MeantMessage : public testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    path_ = GetParam().areaPath(dir_.path(), "a");
    ASSERT_TRUE(testing_support::StoreMessages(path_, type(), FiveMessages()));
    ASSERT_EQ(core::OpenApi("2:5020/1"), MSG_OK);
  }

  std::uint16_t type() const { return GetParam().typeCode(false); }

  // Another process kills the message now at position p of the area's
  // base.
  void OtherProcessKills(OpenedArea& area, std::uint32_t p) {
    // A *.MSG base names it by file number: the library's table still has
    // every file as the open found them.
    const std::uint32_t number = GetParam().storageType == MSG_STORAGE_MSG
                                     ? MSG_MsgnToUid(area.list(), area.tag(), p)
                                     : p;
    ASSERT_NE(number, 0u);
    const std::string path(platform::FieldView(area.entry().path));
    const std::uint16_t t = type();
    EXPECT_EQ(testing_support::RunInChild([&] {
                return testing_support::KillStoredMessage(path, t, number) ? 0
                                                                           : 1;
              }),
              0);
  }

  // The subjects the base at path holds, read afresh.
  std::vector<std::string> Subjects(const std::string& path) {
    OpenedArea again("CHECK", path, GetParam().storageType, false);
    std::vector<std::string> subjects;
    for (std::uint32_t n = 1; n <= again.entry().msgCount; ++n) {
      Record r;
      EXPECT_EQ(MSG_ReadNum(&r.m, &r.h, again.list(), again.tag(), n), MSG_OK);
      subjects.push_back(r.subject() + ":" + r.text());
    }
    return subjects;
  }

  static std::vector<std::string> Texts(
      std::initializer_list<const char*> subjects) {
    std::vector<std::string> out;
    for (const char* s : subjects)
      out.push_back(std::string(s) + ":Text " + s + "\n");
    return out;
  }

  testing_support::ScopedLibrary library_;
  TempDir dir_;
  std::string path_;
};

// Reads up to the third message, the one the caller then acts on.
void ReadToThird(OpenedArea& area, Record& r) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(MSG_ReadNext(&r.m, &r.h, area.list(), area.tag()), MSG_OK);
  ASSERT_EQ(r.subject(), "3");
}

TEST_P(MeantMessage, KillAfterAnotherProcessKilledOneInFront) {
  {
    OpenedArea area("A", path_, GetParam().storageType, false);
    Record r;
    ReadToThird(area, r);
    OtherProcessKills(area, 1);
    ASSERT_EQ(MSG_KillMessage(&r.m, &r.h, area.list(), area.tag(), 0), MSG_OK);
    // The message that followed the killed one is current and read.
    EXPECT_EQ(r.subject(), "4");
  }
  EXPECT_EQ(Subjects(path_), Texts({"2", "4", "5"}));
}

TEST_P(MeantMessage, KillByNumberOfAMessageReadBeforeTheBaseMoved) {
  {
    OpenedArea area("A", path_, GetParam().storageType, false);
    Record r, fourth;
    ReadToThird(area, r);
    ASSERT_EQ(MSG_ReadNum(&fourth.m, &fourth.h, area.list(), area.tag(), 4),
              MSG_OK);
    OtherProcessKills(area, 1);
    // Stepping back finds the base changed and takes its new count.
    ASSERT_EQ(MSG_ReadPrev(&r.m, &r.h, area.list(), area.tag()), MSG_OK);
    ASSERT_EQ(MSG_KillMessage(&r.m, &r.h, area.list(), area.tag(), 4), MSG_OK);
  }
  EXPECT_EQ(Subjects(path_), Texts({"2", "3", "5"}));
}

// The base shrinking under the last message lowers the current position;
// the message read as current is still the one killed, not the one read at
// the lower position before.
TEST_P(MeantMessage, KillOfTheLastMessageAfterTheBaseShrankUnderIt) {
  {
    OpenedArea area("A", path_, GetParam().storageType, false);
    Record r, fourth;
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(MSG_ReadNext(&r.m, &r.h, area.list(), area.tag()), MSG_OK);
    ASSERT_EQ(MSG_ReadNum(&fourth.m, &fourth.h, area.list(), area.tag(), 4),
              MSG_OK);
    OtherProcessKills(area, 1);
    ASSERT_EQ(MSG_KillMessage(&r.m, &r.h, area.list(), area.tag(), 0), MSG_OK);
    EXPECT_EQ(r.subject(), "4");
  }
  EXPECT_EQ(Subjects(path_), Texts({"2", "3", "4"}));
}

TEST_P(MeantMessage, KillOfAMessageAnotherProcessKilledChangesNothing) {
  {
    OpenedArea area("A", path_, GetParam().storageType, false);
    Record r;
    ReadToThird(area, r);
    OtherProcessKills(area, 3);
    EXPECT_EQ(MSG_KillMessage(&r.m, &r.h, area.list(), area.tag(), 0),
              MSG_E_KILL);
    // The caller still holds the message it read.
    EXPECT_EQ(r.subject(), "3");
  }
  EXPECT_EQ(Subjects(path_), Texts({"1", "2", "4", "5"}));
}

TEST_P(MeantMessage, ChangeAfterAnotherProcessKilledOneInFront) {
  {
    OpenedArea area("A", path_, GetParam().storageType, false);
    Record r;
    ReadToThird(area, r);
    OtherProcessKills(area, 1);
    std::free(r.m.text);
    r.m.text = static_cast<char*>(std::malloc(8));
    std::memcpy(r.m.text, "Edited\n", 8);
    r.m.textLen = 8;
    EXPECT_EQ(MSG_ChangeMessage(&r.m, &r.h, area.list(), area.tag(), nullptr,
                                nullptr),
              MSG_OK);
  }
  const std::vector<std::string> want = {"2:Text 2\n", "3:Edited\n\n",
                                         "4:Text 4\n", "5:Text 5\n"};
  EXPECT_EQ(Subjects(path_), want);
}

TEST_P(MeantMessage, ChangeOfAMessageAnotherProcessKilledChangesNothing) {
  {
    OpenedArea area("A", path_, GetParam().storageType, false);
    Record r;
    ReadToThird(area, r);
    OtherProcessKills(area, 3);
    EXPECT_EQ(MSG_ChangeMessage(&r.m, &r.h, area.list(), area.tag(), nullptr,
                                nullptr),
              MSG_E_CREATE);
  }
  EXPECT_EQ(Subjects(path_), Texts({"1", "2", "4", "5"}));
}

TEST_P(MeantMessage, MoveAfterAnotherProcessKilledOneInFrontAndWhenItIsGone) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "moved forward");
    TempDir dir;
    const std::string source = GetParam().areaPath(dir.path(), "s");
    const std::string dest = GetParam().areaPath(dir.path(), "d");
    ASSERT_TRUE(testing_support::StoreMessages(source, type(), FiveMessages()));
    {
      OpenedArea from("S", source, GetParam().storageType, false);
      OpenedArea to("D", dest, GetParam().storageType, false);
      ASSERT_EQ(to.openResult(), MSG_OK);
      from.entry().next = &to.entry();
      Record r;
      ReadToThird(from, r);
      OtherProcessKills(from, gone ? 3 : 1);
      EXPECT_EQ(MSG_MoveMessage(&r.m, &r.h, from.list(), "S", "D", 0),
                gone ? MSG_E_KILL : MSG_OK);
      from.entry().next = nullptr;
    }
    if (gone) {
      EXPECT_EQ(Subjects(source), Texts({"1", "2", "4", "5"}));
      EXPECT_EQ(Subjects(dest), Texts({}));
    } else {
      EXPECT_EQ(Subjects(source), Texts({"2", "4", "5"}));
      EXPECT_EQ(Subjects(dest), Texts({"3"}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MeantMessage,
                         testing::Values(testing_support::kMsgKind,
                                         testing_support::kSquishKind,
                                         testing_support::kJamKind),
                         testing_support::KindName);

}  // namespace
}  // namespace ops
