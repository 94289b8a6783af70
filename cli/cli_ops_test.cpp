// The ftnmsg commands that answer and rearrange messages, run as a user
// runs them: reply and forward, kill, copy, move and renumber (with its
// progress), and the demo from start to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::ReadAll;
using cli_test::Result;
using cli_test::Snapshot;
using cli_test::WriteAll;
using testing_support::TempDir;

// The newline count makes an extra usage text or a second complaint fail the test, even when the
// expected part is there.
void ExpectOneLineError(const Result& r, const std::string& part) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Three areas and a few posted messages.
class Areas {
 public:
  // Writes only the configuration. The program creates each area itself when the first message is
  // stored, in the directory of the configuration file, since the area paths are relative.
  Areas() {
    conf_ = dir_.file("ftnmsg.conf");
    WriteAll(conf_,
             "Sysop Anne Smith\nAddress 2:5020/1\nOrigin Test point\n"
             "NetmailArea NET net\nEchoArea SQ sq -b Squish\nEchoArea ME me\n");
  }
  const std::string& conf() const { return conf_; }
  const TempDir& dir() const { return dir_; }
  // Runs as Anne Smith at 2:5020/1; input is what she types on standard input.
  Result run(std::vector<std::string> args,
             const std::string& input = "") const {
    args.insert(args.begin(), {"-c", conf_});
    return Ftnmsg(args, {}, input);
  }
  // Returns void because ASSERT_EQ needs it; a failure here leaves this function but not the
  // calling test. The other configuration lies beside the first, so its relative paths reach the
  // same bases. Its address 2:5030/7 is what replies and forwards must show later.
  void post(const std::string& tag, const std::string& from,
            const std::string& subject, const std::string& text) const {
    // Another writer: its own configuration, the same areas.
    const std::string other = dir_.file("other.conf");
    WriteAll(other, "Sysop " + from +
                        "\nAddress 2:5030/7\nNetmailArea NET net\n"
                        "EchoArea SQ sq -b Squish\nEchoArea ME me\n");
    const Result r =
        Ftnmsg({"-c", other, "post", tag, "-s", subject, "--bare"}, {}, text);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Asks with --no-mark, as looking at a message for a check should not mark it read. Empty output
  // is parsed as an empty object, so a failed run is reported by the status check and not by a
  // parse exception.
  nlohmann::json read(const std::string& tag, const std::string& n) const {
    const Result r = run({"read", tag, n, "--json", "--no-mark"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
  }
  // Subjects in list order: comparing the whole vector checks the count and which message has
  // which number at once.
  std::vector<std::string> subjects(const std::string& tag) const {
    std::vector<std::string> s;
    const Result r = run({"list", tag, "--json"});
    for (const auto& row : nlohmann::json::parse(r.out))
      s.push_back(row["subject"]);
    return s;
  }

 private:
  TempDir dir_;
  std::string conf_;
};

TEST(CliReply, QuotedReplyIsLinkedAndCarriesReply) {
  Areas a;
  a.post("SQ", "John Doe", "Question", "What is the answer?\n");
  const Result r = a.run({"reply", "SQ", "1"}, "It is 42.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 tests for a prefix; the rest of the line varies from run to run and is
  // not compared.
  EXPECT_EQ(
      r.out.rfind("Stored reply #2 in SQ to message #1 of SQ (2:5020/1 ", 0),
      0u)
      << r.out;
  const auto reply = a.read("SQ", "2");
  const auto source = a.read("SQ", "1");
  EXPECT_EQ(reply["to"], "John Doe");
  EXPECT_EQ(reply["subject"], "Question");  // kept, as FTN replies do
  // The link has to stand on both sides: #2 names its parent 1, and #1 lists 2 among its replies.
  EXPECT_EQ(reply["replyTo"], 1);
  EXPECT_EQ(source["replies"], nlohmann::json::array({2}));
  std::string msgid;
  // The 7 characters cut off are the "MSGID: " label. What is left must come back unchanged behind
  // "REPLY: " in the answer.
  for (const auto& k : source["kludges"])
    if (k.get<std::string>().rfind("MSGID: ", 0) == 0)
      msgid = k.get<std::string>().substr(7);
  bool replyKludge = false;
  for (const auto& k : reply["kludges"]) replyKludge |= k == "REPLY: " + msgid;
  EXPECT_TRUE(replyKludge) << reply.dump();
  const std::string text = reply["text"];
  // Greeting, quote header, quote, the typed text after it, closing.
  const std::size_t greeting = text.find("Hello John!");
  // JD are the initials of John Doe, the author of the quoted text.
  const std::size_t quote = text.find(" JD> What is the answer?");
  const std::size_t typed = text.find("\nIt is 42.\n");
  const std::size_t closing = text.find("Regards,\nAnne Smith");
  // A part not found has position npos, the largest value, so it fails as the left side of a
  // comparison. The closing stands only on the right, where npos would pass, and so needs the last
  // check of its own.
  EXPECT_LT(greeting, quote) << text;
  EXPECT_LT(quote, typed) << text;
  EXPECT_LT(typed, closing) << text;
  EXPECT_NE(closing, std::string::npos) << text;
}

TEST(CliReply, ReplyIntoNetmailWithoutQuoteAndForward) {
  Areas a;
  a.post("ME", "John Doe", "Echo topic", "Line one\nLine two\n");
  // No addressee is given: name and address must both come from the echo message, here John Doe at
  // 2:5030/7.
  Result r = a.run({"reply", "ME", "1", "--into", "NET", "--no-quote"},
                   "Privately: yes.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto net = a.read("NET", "1");
  EXPECT_EQ(net["to"], "John Doe");
  EXPECT_EQ(net["toAddress"], "2:5030/7");
  const std::string text = net["text"];
  EXPECT_NE(text.find("a message in ME"), std::string::npos)
      << text;  // area notice
  EXPECT_EQ(text.find("Line one"), std::string::npos) << text;
  EXPECT_NE(text.find("Privately: yes."), std::string::npos) << text;
  EXPECT_EQ(a.read("ME", "1")["replies"],
            nlohmann::json::array());  // no link across areas

  r = a.run({"forward", "ME", "1", "--into", "SQ", "-t", "Jane"},
            "See below.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Stored forward #1 in SQ of message #1 of ME\n");
  const auto fwd = a.read("SQ", "1");
  EXPECT_EQ(fwd["to"], "Jane");
  // The forwarder becomes the sender; the original author survives only in the text, in the "*
  // From:" line checked below.
  EXPECT_EQ(fwd["from"], "Anne Smith");
  const std::string ft = fwd["text"];
  EXPECT_NE(ft.find("Hello Jane!"), std::string::npos) << ft;
  EXPECT_NE(ft.find("See below."), std::string::npos) << ft;
  EXPECT_NE(ft.find("* From: John Doe, 2:5030/7"), std::string::npos) << ft;
  EXPECT_NE(ft.find("Line one\nLine two\n"), std::string::npos) << ft;
  // A forward takes no addressee from its source, so without -t it cannot go into a netmail area.
  ExpectOneLineError(a.run({"forward", "ME", "1", "--into", "NET"}, ""),
                     "a netmail needs the addressee");
}

TEST(CliOps, KillCopyMoveKeepNumbersAndLinksRight) {
  Areas a;
  for (const char* s : {"One", "Two", "Three"})
    a.post("ME", "John Doe", s, std::string(s) + "\n");
  ASSERT_EQ(a.run({"reply", "ME", "1"}, "Reply to one\n").status,
            0);  // #4 answers #1
  Result r = a.run({"copy", "ME", "2", "--into", "SQ"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Copied message #2 of ME to SQ as #1\n");
  // The tag is typed in lower case on purpose: it still finds the area, and the answer names it SQ
  // as configured.
  r = a.run({"move", "ME", "3", "--into", "sq"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Moved message #3 of ME to SQ as #2\n");
  EXPECT_EQ(a.subjects("SQ"), (std::vector<std::string>{"Two", "Three"}));
  // Once "Three" is gone the reply moves up from #4 to #3. It bears its parent's subject, hence
  // the second "One".
  EXPECT_EQ(a.subjects("ME"), (std::vector<std::string>{"One", "Two", "One"}));
  r = a.run({"kill", "ME", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Killed message #1 of ME (2 messages left)\n");
  EXPECT_EQ(a.subjects("ME"), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(a.read("ME", "2")["replyTo"], 0);  // its parent is gone
  r = a.run({"kill", "SQ", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Leaves SQ empty, which the "holds no messages" case below relies on.
  r = a.run({"kill", "SQ", "1"});
  EXPECT_EQ(r.out, "Killed message #1 of SQ (0 messages left)\n");

  // Taken after the last successful command, so every refused one can be held against it: an error
  // must leave the whole directory as it was. ME now holds 2 messages, SQ none.
  const auto before = Snapshot(a.dir().path());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"kill", "ME", "3"},
            "message 3 is out of range: ME holds 2 messages"},
           {{"kill", "SQ", "1"}, "area SQ holds no messages"},
           {{"move", "ME", "1", "--into", "me"},
            "a message of ME into ME itself changes nothing"},
           {{"copy", "ME", "1", "--into", "NOPE"}, "no area NOPE"},
           {{"copy", "ME", "9", "--into", "SQ"}, "message 9 is out of range"},
           {{"renumber", "SQ"}, "SQ is not a *.MSG area"},
           {{"kill", "NOPE", "1"}, "no area NOPE"},
       }) {
    SCOPED_TRACE(c.error);
    ExpectOneLineError(a.run(c.args), c.error);
    // Compared after each case, so the trace names the command that changed something.
    EXPECT_EQ(Snapshot(a.dir().path()), before);
  }
}

// Message numbers are places in the list, file names are not: the three messages left are numbers
// 1 to 3 but end up in 2.msg to 4.msg.
TEST(CliOps, RenumberShowsItsProgress) {
  Areas a;
  for (const char* s : {"One", "Two", "Three", "Four"})
    a.post("ME", "John Doe", s, "x\n");
  ASSERT_EQ(a.run({"reply", "ME", "4"}, "Reply to four\n").status, 0);
  ASSERT_EQ(a.run({"kill", "ME", "1"}).status, 0);
  // Number 2 is "Three" because the first kill moved everything up by one.
  ASSERT_EQ(a.run({"kill", "ME", "2"}).status, 0);  // "Three"
  Result r = a.run({"renumber", "ME"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Away from a terminal each stage prints one plain line. The whole output is compared, so a
  // stray bar or carriage return would fail.
  EXPECT_EQ(r.out,
            "renumbering ME: reply links\n"
            "renumbering ME: message files\n"
            "Renumbered ME: 3 messages, files 2 to 4\n");
  EXPECT_EQ(a.subjects("ME"),
            (std::vector<std::string>{"Two", "Four", "Four"}));
  // Both ends of the link must follow the move: the reply was stored as #5 to #4 and is now #3 to
  // #2.
  EXPECT_EQ(a.read("ME", "3")["replyTo"], 2);
  EXPECT_EQ(a.read("ME", "2")["replies"], nlohmann::json::array({3}));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(a.dir().file("me")))
    files.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order. The exact list also shows that no other file is
  // left in the area.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));

  // On a terminal the progress is a bar redrawn in place: run under
  // script(1), which gives the program a terminal.
  if (!testing_support::FileExists("/usr/bin/script"))
    GTEST_SKIP() << "no script(1)";
  const std::string command =
      std::string(FTNMSG_CLI_PROGRAM) + " -c '" + a.conf() + "' renumber ME";
  const std::string log = a.dir().file("typescript");
  // With -e script returns the exit status of the command, so the check on std::system covers
  // renumber as well. -q leaves out script's own messages.
  const std::string shell =
      "/usr/bin/script -qec \"" + command + "\" " + log + " >/dev/null";
  ASSERT_EQ(std::system(shell.c_str()), 0);
  const std::string seen = ReadAll(log);
  // Each redraw starts with a carriage return. The bar has 30 cells: 1 of 3 is 33%, and 33% of 30
  // is 9.9, cut to 9 cells.
  EXPECT_NE(
      seen.find("\rreply links   [#########                     ]  33% 1/3"),
      std::string::npos)
      << seen;
  // The area is already in order from the first run, yet the bar still counts through all 3
  // messages.
  EXPECT_NE(
      seen.find("\rmessage files [##############################] 100% 3/3"),
      std::string::npos)
      << seen;
}

TEST(CliDemo, DemoRunsToTheEndAndLeavesAWorkingConfiguration) {
  TempDir dir;
  const std::string where = dir.file("demo");
  const Result r = Ftnmsg({"demo", where});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The demo echoes each command after a "$"; the other strings are pieces of results, so a step
  // that prints its command but fails to deliver is noticed too.
  for (const char* step :
       {"$ ftnmsg areas", "$ ftnmsg read MSG.DEMO 1 --kludges", "Всем привет!",
        "$ ftnmsg reply FIDO.DEMO 1", " AS> Hallo zusammen,",
        "$ ftnmsg read JAM.DEMO 1 --kludges",
        "$ ftnmsg forward NETMAIL 1 --into MSG.DEMO", "Moved message #2",
        "Killed message #2", "Renumbered MSG.DEMO", "Requested FILES",
        "keep days:     60", "NetmailArea NETMAIL"}) {
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  }
  // Finds the configuration through FTNMSG_CONFIG instead of -c, and in a new process, so the
  // files the demo left must work by themselves.
  const Result areas =
      Ftnmsg({"areas", "--json"}, {"FTNMSG_CONFIG=" + where + "/ftnmsg.conf"});
  ASSERT_EQ(areas.status, 0) << areas.err;
  EXPECT_EQ(nlohmann::json::parse(areas.out).size(), 4u);
  // Depends on the first run having filled the directory: a second demo must refuse it.
  ExpectOneLineError(Ftnmsg({"demo", where}),
                     "already exists and is not empty");
}

}  // namespace
