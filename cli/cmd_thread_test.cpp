// ftnmsg thread on an area whose stored reply links and MSGID/REPLY
// kludges disagree, and the thread builder's rules on records alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "cli/thread.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::RawMsg;
using cli_test::Result;
using testing_support::TempDir;

struct Stored {
  std::string subject;
  std::string msgid, reply;                  // serial numbers of 2:5020/1
  std::uint16_t replyTo = 0, nextReply = 0;  // file numbers
};

// n.msg for each entry (from 1.msg), with the links patched into the
// header where the format keeps them.
void MakeArea(const std::string& dir, const std::vector<Stored>& messages) {
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Stored& s = messages[i];
    RawMsg m;
    m.subject = s.subject;
    if (!s.msgid.empty()) m.text += "\x01MSGID: 2:5020/1 " + s.msgid + "\r";
    if (!s.reply.empty()) m.text += "\x01REPLY: 2:5020/1 " + s.reply + "\r";
    m.text += "Text of " + s.subject + "\r";
    const std::string path = dir + "/" + std::to_string(i + 1) + ".msg";
    cli_test::WriteMsgFile(path, m);
    std::string bytes = cli_test::ReadAll(path);
    bytes[184] = static_cast<char>(s.replyTo & 0xFF);
    bytes[185] = static_cast<char>(s.replyTo >> 8);
    bytes[188] = static_cast<char>(s.nextReply & 0xFF);
    bytes[189] = static_cast<char>(s.nextReply >> 8);
    cli_test::WriteAll(path, bytes);
  }
}

TEST(CliThread, KludgesWinOverStoredLinksWhichWinOverSubjects) {
  TempDir dir;
  MakeArea(dir.file("echo"),
           {
               {"Start", "00000001", "", 0, 0},
               // Its kludge answers #1, its stored link says #3.
               {"Re: Start", "00000002", "00000001", 3, 0},
               // Stored link only; it also lists #8 as its answer.
               {"Other", "00000003", "", 1, 8},
               // Nothing but the subject.
               {"Re: Start", "", "", 0, 0},
               // Answers a message that is not here.
               {"Re: Lost", "00000005", "deadbeef", 0, 0},
               // Two messages answering each other.
               {"Loop A", "00000006", "00000007", 0, 0},
               {"Loop B", "00000007", "00000006", 0, 0},
               // Named only by #3's stored replies list.
               {"Listed", "", "", 0, 0},
               // Two messages with one MSGID: the stored link decides.
               {"Twin A", "0000000a", "", 0, 0},
               {"Twin B", "0000000a", "", 0, 0},
               {"Re: Twin", "0000000b", "0000000a", 10, 0},
               // Without a stored link, the last one before it.
               {"Re: Twin again", "", "0000000a", 0, 0},
           });
  const std::string conf = dir.file("ftnmsg.conf");
  cli_test::WriteAll(conf, "Sysop Me\nAddress 2:5020/1\nEchoArea ECHO " +
                               dir.file("echo") + " -b Msg\n");

  const Result r = Ftnmsg({"-c", conf, "thread", "ECHO", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Row {
    unsigned number;
    int depth;
    unsigned parent;
    std::string link;
  };
  const std::vector<Row> expected = {
      {1, 0, 0, "none"},    {2, 1, 1, "msgid"},     {3, 1, 1, "replyTo"},
      {8, 2, 3, "replies"}, {4, 1, 1, "subject"},   {5, 0, 0, "gone"},
      {7, 0, 0, "gone"},    {6, 1, 7, "msgid"},     {9, 0, 0, "none"},
      {10, 0, 0, "none"},   {11, 1, 10, "replyTo"}, {12, 1, 10, "msgid"},
  };
  const auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), expected.size()) << r.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["number"], expected[i].number) << r.out;
    EXPECT_EQ(rows[i]["depth"], expected[i].depth);
    EXPECT_EQ(rows[i]["parent"], expected[i].parent);
    EXPECT_EQ(rows[i]["link"], expected[i].link);
  }

  const Result tree = Ftnmsg({"-c", conf, "thread", "ECHO"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  for (const char* line : {"  1  Ivan Petrov           Start\n",
                           "  2  Ivan Petrov           `- Re: Start\n",
                           "  8  Ivan Petrov             `- Listed\n",
                           "  5  Ivan Petrov           Re: Lost  (answers a "
                           "message not here)\n"})
    EXPECT_NE(tree.out.find(line), std::string::npos) << line << tree.out;

  const Result unknown = Ftnmsg({"-c", conf, "thread", "NOPE"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no area NOPE"), std::string::npos) << unknown.err;
}

TEST(ThreadBuilder, ReplyPrefixesAreStripped) {
  const std::pair<const char*, const char*> cases[] = {
      {"Re: Hello", "Hello"},
      {"RE:Hello", "Hello"},
      {"Re^2: Hello", "Hello"},
      {"Re[3]: Re: Hello", "Hello"},
      {"  re: Hello  ", "Hello"},
      {"Rebus", "Rebus"},
      {"Re", "Re"},
      {"Re[x]: Hello", "Re[x]: Hello"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(cli::StripReplyPrefix(in), out) << in;
}

TEST(ThreadBuilder, LongChainAndSelfLinks) {
  // A chain of answers deeper than any call stack would hold, each by its
  // stored link, and a message naming itself.
  std::vector<cli::ThreadItem> items(200000);
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    items[i].number = i + 1;
    items[i].uid = i + 1;
    items[i].replyTo = i;  // the first names UID 0: none
  }
  items.push_back({});
  items.back().number = items.back().uid = 200001;
  items.back().replyTo = 200001;
  const auto rows = cli::BuildThreads(items);
  ASSERT_EQ(rows.size(), items.size());
  EXPECT_EQ(rows[199999].depth, 199999);
  EXPECT_EQ(rows.back().index, 200000u);
  EXPECT_EQ(rows.back().depth, 0);
  EXPECT_EQ(rows.back().link, cli::ThreadLink::kGone);
}

}  // namespace
