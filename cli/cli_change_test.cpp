// change, copy and move, and the addresses the user types, run as a user
// runs them: change takes its text from standard input like post, gives
// the editor the body alone and leaves a received message (its closing,
// SEEN-BY and PATH lines, its marks) alone unless forced; what arrives in
// netmail as a copy is never sendable; one base under two tags is left as
// it is.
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
using cli_test::Snapshot;
using cli_test::WriteAll;
using cli_test::WriteMsgFile;
using testing_support::TempDir;

void ExpectOneLineError(const Result& r, const std::string& part) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A message this system wrote: local, from the user's own address.
RawMsg Own(const std::string& text) {
  RawMsg m;
  m.from = "Ivan Petrov";
  m.attr = 0x100;  // local
  m.text = "\x01MSGID: 2:5020/1 0000abcd\r" + text;
  return m;
}

// An echo message as a tosser stores it: from elsewhere, not local, with
// its closing lines, SEEN-BY and PATH.
RawMsg Received() {
  RawMsg m;
  m.from = "Pyotr Sidorov";
  m.origNet = 5030;
  m.origNode = 7;
  m.text =
      "\x01MSGID: 2:5030/7 1234abcd\rHello from afar.\r\r--- Other 1.0\r"
      " * Origin: Far away (2:5030/7)\rSEEN-BY: 5020/1 5030/7\r"
      "\x01PATH: 5030/7\r";
  return m;
}

TEST(CliChange, TakesTheBodyFromStandardInputAndKeepsTheClosingLines) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("e"));
  WriteMsgFile(dir.file("e/1.msg"),
               Own("Old text.\r\r--- ftnmsg 0.1.0\r * Origin: Test point "
                   "(2:5020/1)\r"));
  const std::string conf = cli_test::UserConf(dir, "EchoArea E e -b Msg\n");
  const Result r = Ftnmsg({"-c", conf, "change", "E", "1"}, {}, "New text.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Changed message #1 in E\n");
  EXPECT_EQ(ReadJson(conf, "E", "1")["text"],
            "New text.\n\n--- ftnmsg 0.1.0\n * Origin: Test point "
            "(2:5020/1)\n");
  // Only the fields: an empty standard input keeps the text.
  ASSERT_EQ(Ftnmsg({"-c", conf, "change", "E", "1", "-s", "Fixed"}).status, 0);
  const auto j = ReadJson(conf, "E", "1");
  EXPECT_EQ(j["subject"], "Fixed");
  EXPECT_EQ(j["text"].get<std::string>().rfind("New text.\n", 0), 0u);
  // Nothing at all to change: refused, as post refuses.
  ExpectOneLineError(Ftnmsg({"-c", conf, "change", "E", "1"}),
                     "no text in the standard input; nothing stored");
}

TEST(CliChange, TheEditorGetsTheBodyAndTheClosingLinesFollowWhatIsAdded) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("e"));
  WriteMsgFile(dir.file("e/1.msg"),
               Own("First line.\r\r--- ftnmsg 0.1.0\r * Origin: Test point "
                   "(2:5020/1)\r"));
  const std::string conf = cli_test::UserConf(dir, "EchoArea E e -b Msg\n");
  const std::string editor = dir.file("editor.sh");
  WriteAll(editor, "#!/bin/sh\ncp \"$1\" '" + dir.file("given.txt") +
                       "'\necho 'Added line.' >> \"$1\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  const Result r =
      Ftnmsg({"-c", conf, "change", "E", "1", "-e"}, {"EDITOR=" + editor});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(dir.file("given.txt")), "First line.\n");
  EXPECT_EQ(ReadJson(conf, "E", "1")["text"],
            "First line.\nAdded line.\n\n--- ftnmsg 0.1.0\n * Origin: Test "
            "point (2:5020/1)\n");
}

TEST(CliChange, AReceivedMessageIsChangedOnlyWhenForcedAndKeepsItsLines) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("e"));
  WriteMsgFile(dir.file("e/1.msg"), Received());
  const std::string conf = cli_test::UserConf(dir, "EchoArea E e -b Msg\n");
  const auto before = Snapshot(dir.file("e"));
  const std::string was = ReadJson(conf, "E", "1")["text"];
  ExpectOneLineError(Ftnmsg({"-c", conf, "change", "E", "1"}, {}, "Mine.\n"),
                     "message 1 of E was not written on this system");
  EXPECT_EQ(Snapshot(dir.file("e")), before);

  const Result r =
      Ftnmsg({"-c", conf, "change", "E", "1", "--force"}, {}, "Mine now.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = ReadJson(conf, "E", "1");
  ASSERT_NE(was.find("\n--- Other 1.0"), std::string::npos) << was;
  EXPECT_EQ(j["text"], "Mine now.\n\n" + was.substr(was.find("--- Other")));
  EXPECT_EQ(j["seenBy"], "SEEN-BY: 5020/1 5030/7\n");
  EXPECT_TRUE(Holds(j["kludges"], "PATH: 5030/7")) << j.dump();
  // Not marked local: a scanner would send it out again as new mail.
  EXPECT_FALSE(Holds(j["attributes"], "Loc")) << j.dump();
}

TEST(CliCopy, WhatArrivesInNetmailAsACopyIsNeverSendable) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    TempDir dir;
    std::filesystem::create_directories(dir.file("e"));
    WriteMsgFile(dir.file("e/1.msg"), Received());
    const std::string conf = cli_test::UserConf(
        dir, "EchoArea E e -b Msg\nNetmailArea NET net -b Squish\n");
    const Result r =
        Ftnmsg({"-c", conf, move ? "move" : "copy", "E", "1", "--into", "NET"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = ReadJson(conf, "NET", "1");
    EXPECT_TRUE(Holds(j["attributes"], "Snt")) << j.dump();
  }
}

TEST(CliCopy, WithinOneBaseUnderTwoTagsNothingChanges) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("e"));
  WriteMsgFile(dir.file("e/1.msg"), Received());
  std::filesystem::create_directory_symlink(dir.file("e"), dir.file("link"));
  const std::string conf = cli_test::UserConf(
      dir,
      "EchoArea ONE e -b Msg\nEchoArea TWO " + dir.file("link") +
          " -b Msg\nEchoArea THREE " + dir.file("e/../e") +
          " -b Msg\nEchoArea SQ1 sq -b Squish\nEchoArea SQ2 ./sq -b Squish\n");
  ASSERT_EQ(Ftnmsg({"-c", conf, "copy", "ONE", "1", "--into", "SQ1"}).status,
            0);
  struct Case {
    std::string from, into;
  };
  const auto before = Snapshot(dir.path());
  for (const Case& c : std::vector<Case>{
           {"ONE", "TWO"}, {"TWO", "THREE"}, {"ONE", "ONE"}, {"SQ1", "SQ2"}}) {
    for (const char* command : {"copy", "move"}) {
      SCOPED_TRACE(c.from + " " + command + " " + c.into);
      ExpectOneLineError(
          Ftnmsg({"-c", conf, command, c.from, "1", "--into", c.into}),
          "changes nothing");
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
  }
}

TEST(CliAddress, TypedAddressesAreCheckedStrictly) {
  TempDir dir;
  const std::string conf = cli_test::UserConf(dir, "NetmailArea NET net\n");
  const auto before = Snapshot(dir.path());
  for (const std::string bad :
       {"2:5020", "2:5020/", "2:/1", "2:5020/70000", "99999:1/1", "0:5020/1",
        "2:5020/1.", "2:5020/1x", "5020"}) {
    SCOPED_TRACE(bad);
    for (const char* command : {"post", "freq"}) {
      std::vector<std::string> args = {"-c", conf, command, "NET", "-a", bad};
      if (std::string(command) == "post") {
        args.insert(args.end(), {"-t", "Bob"});
      } else {
        args.push_back("FILE");
      }
      ExpectOneLineError(Ftnmsg(args, {}, "Text.\n"),
                         "\"" + bad + "\" is not an FTN address");
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
  }
  // Without a zone, the main address's, as FTN users type it.
  const Result r = Ftnmsg(
      {"-c", conf, "post", "NET", "-t", "Bob", "-a", "5030/7.2"}, {}, "Hi.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadJson(conf, "NET", "1")["toAddress"], "2:5030/7.2");
}

}  // namespace
