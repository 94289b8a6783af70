// What the program says about itself and about the messages: its own name
// and version in tear lines and PID kludges (or the configured tear line),
// JSON fields true to the message and to each other, and the man pages'
// version as they are read from the source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::Holds;
using cli_test::RawMsg;
using cli_test::ReadAll;
using cli_test::ReadJson;
using cli_test::Result;
using cli_test::WriteAll;
using cli_test::WriteMsgFile;
using testing_support::TempDir;

const std::string kVersion = FTNMSG_TEST_VERSION;

// A received echo message written by another program, with its PID.
RawMsg Received() {
  RawMsg m;
  m.text =
      "\x01MSGID: 2:5030/7 1234abcd\r\x01PID: Other 1.0\rHello.\r\r"
      "--- Other 1.0\r * Origin: Far away (2:5030/7)\r"
      "SEEN-BY: 5020/1 5030/7\r\x01PATH: 5030/7\r";
  return m;
}

TEST(CliSelf, TearLinesAndPidNameThisProgramOrTheConfiguredText) {
  struct Case {
    std::string settings, tear, pid;  // pid empty: no PID kludge
  };
  for (const Case& c : std::vector<Case>{
           {"", "--- ftnmsg " + kVersion, ""},
           {"UsePid yes\n", "---", "PID: ftnmsg " + kVersion},
           {"TearLine Written by hand\n", "--- Written by hand", ""},
       }) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    std::filesystem::create_directories(dir.file("e"));
    WriteMsgFile(dir.file("e/1.msg"), Received());
    const std::string conf = dir.file("ftnmsg.conf");
    WriteAll(conf, "Sysop Ivan Petrov\nAddress 2:5020/1\nOrigin Test point\n" +
                       c.settings +
                       "EchoArea E e -b Msg\nEchoArea SQ sq -b Squish\n");
    ASSERT_EQ(Ftnmsg({"-c", conf, "post", "SQ"}, {}, "Text.\n").status, 0);
    ASSERT_EQ(Ftnmsg({"-c", conf, "reply", "E", "1"}, {}, "Answer.\n").status,
              0);
    for (const auto& [tag, n] :
         std::vector<std::pair<std::string, std::string>>{{"SQ", "1"},
                                                          {"E", "2"}}) {
      SCOPED_TRACE(tag);
      const auto j = ReadJson(conf, tag, n);
      const std::string text = j["text"];
      EXPECT_NE(text.find("\n" + c.tear + "\n * Origin: Test point"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("Tarnwhistle"), std::string::npos) << text;
      EXPECT_FALSE(Holds(j["kludges"], "PID: Other 1.0")) << j.dump();
      if (c.pid.empty()) {
        for (const auto& k : j["kludges"])
          EXPECT_NE(k.get<std::string>().rfind("PID:", 0), 0u) << k;
      } else {
        EXPECT_TRUE(Holds(j["kludges"], c.pid)) << j.dump();
      }
    }
  }
}

TEST(CliSelf, JsonFieldsAgreeWithTheMessageAndWithEachOther) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("e"));
  WriteMsgFile(dir.file("e/1.msg"), Received());
  const std::string conf = dir.file("ftnmsg.conf");
  WriteAll(conf,
           "Sysop Ivan Petrov\nAddress 2:5020/1\nOrigin Test point\n"
           "EchoArea E e -b Msg\n");
  // The PATH line is a control line, not a SEEN-BY line.
  const auto j = ReadJson(conf, "E", "1");
  EXPECT_EQ(j["seenBy"], "SEEN-BY: 5020/1 5030/7\n");
  EXPECT_TRUE(Holds(j["kludges"], "PATH: 5030/7")) << j.dump();
  // Our own message is stored read, past a lastread position of 0.
  ASSERT_EQ(Ftnmsg({"-c", conf, "post", "E"}, {}, "Mine.\n").status, 0);
  const Result r = Ftnmsg({"-c", conf, "list", "E", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& m : list) EXPECT_NE(m["read"], m["unread"]) << m.dump();
  EXPECT_EQ(list[0]["unread"], true);
  EXPECT_EQ(list[1]["read"], true);
}

// man reads the source pages too (man ./man/ftnmsg.1): their footers name
// the version, not a placeholder the build fills in.
TEST(CliSelf, ManPagesNameTheVersionAsTheSourceStands) {
  for (const char* page : {"ftnmsg.1", "ftnmsg.3"}) {
    SCOPED_TRACE(page);
    const std::string text = ReadAll(std::string(FTNMSG_MAN_DIR) + "/" + page);
    const std::string th = text.substr(0, text.find('\n'));
    EXPECT_NE(th.find("\"ftnmsg " + kVersion + "\""), std::string::npos) << th;
    EXPECT_EQ(text.find("@PROJECT_VERSION@"), std::string::npos);
  }
}

}  // namespace
