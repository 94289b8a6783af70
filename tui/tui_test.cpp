// The full-screen reader driven in a real terminal: tmux runs it in a
// detached session of a known size, the tests type keys (send-keys) and
// read the screen (capture-pane) until what they wait for shows up.
// Areas are made in temporary directories by the ftnmsg program itself,
// or byte by byte where a test needs a stored charset.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cli_test_support.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::ReadAll;
using cli_test::Result;
using cli_test::WriteAll;
using testing_support::TempDir;

// Runs argv (no shell) and returns its exit status and standard output.
// The output goes through a file: a tmux server started by the command
// keeps what it inherited open, so a pipe would never end.
Result Run(const std::vector<std::string>& args) {
  TempDir io;
  const std::string outPath = io.file("out");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Result r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  r.out = ReadAll(outPath);
  return r;
}

bool HaveTmux() { return Run({"tmux", "-V"}).status == 0; }

// Single-quoted for the shell.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One tmux server of its own (its own socket, no user configuration) with
// one window running the program through a small script that records the
// terminal settings before and after, the exit status, and the program's
// process id.
class Screen {
 public:
  Screen(const TempDir& dir, const std::string& conf,
         const std::vector<std::string>& env = {},
         const std::string& command = "tui", int width = 80, int height = 24)
      : dir_(dir),
        socket_(dir.file("tmux" + std::to_string(++screens_) + ".sock")) {
    std::string script = "stty -g > " + Quoted(dir.file("stty.before")) + "\n";
    script += "export FTNMSG_CONFIG=" + Quoted(conf) + " NO_COLOR=1\n";
    // The search index is a cache: the test's own.
    script += "export XDG_CACHE_HOME=" + Quoted(dir.file("cache")) + "\n";
    for (const std::string& e : env) {
      const std::size_t eq = e.find('=');
      script +=
          "export " + e.substr(0, eq) + "=" + Quoted(e.substr(eq + 1)) + "\n";
    }
    script += "sh -c 'echo $$ > \"$0\"; exec \"$1\" " + command + "' " +
              Quoted(dir.file("pid")) + " " + Quoted(FTNMSG_CLI_PROGRAM) + "\n";
    script += "echo \"EXIT=$?\"\n";
    script += "stty -g > " + Quoted(dir.file("stty.after")) + "\n";
    script += "cmp -s " + Quoted(dir.file("stty.before")) + " " +
              Quoted(dir.file("stty.after")) +
              " && echo TERMINAL-RESTORED || echo TERMINAL-CHANGED\n";
    script += "exec sleep 600\n";
    WriteAll(dir.file("run.sh"), script);
    started_ =
        tmux({"new-session", "-d", "-x", std::to_string(width), "-y",
              std::to_string(height), "sh " + Quoted(dir.file("run.sh"))})
            .status == 0;
  }
  ~Screen() { tmux({"kill-server"}); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool started() const { return started_; }
  std::string capture() { return tmux({"capture-pane", "-p"}).out; }
  // The screen with its attributes and colours as escape sequences.
  std::string captureStyled() { return tmux({"capture-pane", "-p", "-e"}).out; }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Literal text, typed as it stands.
  void type(const std::string& text) { tmux({"send-keys", "-l", text}); }
  void resize(int width, int height) {
    tmux({"resize-window", "-x", std::to_string(width), "-y",
          std::to_string(height)});
  }
  // Polls the screen until text shows (a generous timeout: a loaded
  // machine is slow, never wrong); the last screen for the failure.
  ::testing::AssertionResult waitFor(const std::string& text) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string screen;
    while (std::chrono::steady_clock::now() < until) {
      screen = capture();
      if (screen.find(text) != std::string::npos)
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure()
           << "\"" << text << "\" did not show up on the screen:\n"
           << screen;
  }
  pid_t pid() const {
    return static_cast<pid_t>(std::atol(ReadAll(dir_.file("pid")).c_str()));
  }

 private:
  Result tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return Run(args);
  }
  // Each screen has a server of its own: one being shut down may still
  // hold its socket while the next starts.
  static inline int screens_ = 0;
  const TempDir& dir_;
  std::string socket_;
  bool started_ = false;
};

#define SKIP_WITHOUT_TMUX()                                               \
  do {                                                                    \
    if (!HaveTmux())                                                      \
      GTEST_SKIP() << "tmux is not installed (scripts/install-deps adds " \
                      "it); the full-screen tests need a real terminal";  \
  } while (0)

std::string Conf(const TempDir& dir) {
  const std::string path = dir.file("ftnmsg.conf");
  WriteAll(path,
           "Sysop Sam Reader\nAddress 2:5020/1\nOrigin Test point\n"
           "ReadCharset CP437\nWriteCharset UTF-8\n"
           "NetmailArea NETMAIL " +
               dir.file("netmail") +
               " -b Msg -d \"Netmail\"\n"
               "EchoArea ECHO " +
               dir.file("echo") +
               " -b Squish -d \"Talk\"\n"
               "EchoArea OTHER " +
               dir.file("other") + " -b Msg -d \"Elsewhere\"\n");
  return path;
}

void Post(const std::string& conf, const std::string& tag,
          const std::string& subject, const std::string& text,
          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-c", conf, "post", tag, "-s", subject};
  args.insert(args.end(), extra.begin(), extra.end());
  const Result r = Ftnmsg(args, {}, text);
  ASSERT_EQ(r.status, 0) << r.err;
}

nlohmann::json Json(const std::vector<std::string>& args) {
  const Result r = Ftnmsg(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out.empty() ? "null" : r.out);
}

// Three messages in ECHO: a question, its answer, and another topic; a
// CP866 message in OTHER, stored byte by byte.
std::string Areas(const TempDir& dir) {
  const std::string conf = Conf(dir);
  Post(conf, "ECHO", "Question", "What is FTN?\n");
  Post(conf, "ECHO", "Elsewhere", "Another topic\n");
  const Result r = Ftnmsg(
      {"-c", conf, "reply", "ECHO", "1", "--no-quote", "-s", "Re: Question"},
      {}, "Mail.\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::filesystem::create_directories(dir.file("other"));
  cli_test::RawMsg m;
  m.from = "\x88\xa2\xa0\xad";             // Иван in CP866
  m.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";  // Привет
  m.text =
      "\x01"
      "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!\r";
  cli_test::WriteMsgFile(dir.file("other/1.msg"), m);
  return conf;
}

TEST(Tui, MovesThroughAreasMessagesAndThreadsAndQuitsOnQ) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));
  ASSERT_TRUE(s.waitFor("*ECHO"));
  EXPECT_TRUE(s.waitFor(" *ECHO     echo         3      3  Talk"));
  EXPECT_TRUE(s.waitFor("> NETMAIL  netmail       missing  Netmail"));

  // The next area with unread mail is one key away.
  s.keys({"n"});
  ASSERT_TRUE(s.waitFor(" ECHO  Talk  (3 msgs, 3 unread)"));
  EXPECT_TRUE(s.waitFor(">*     1 Sam Reader       All            Question"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Question"));
  EXPECT_TRUE(s.waitFor("What is FTN?"));
  EXPECT_TRUE(s.waitFor("Link: replies #3"));
  // Next by number is "Elsewhere"; next in thread order is the answer.
  s.keys({"Right"});
  ASSERT_TRUE(s.waitFor("Subj: Elsewhere"));
  s.keys({"Left"});
  ASSERT_TRUE(s.waitFor("Subj: Question"));
  s.keys({"]"});
  ASSERT_TRUE(s.waitFor("Link: reply to #1"));
  EXPECT_TRUE(s.waitFor("Mail."));
  // Kludges shown and hidden by a key.
  s.keys({"h"});
  ASSERT_TRUE(s.waitFor("@REPLY: 2:5020/1 "));
  s.keys({"h"});
  s.keys({"q"});
  // Moving in thread order turned the list's thread view on: the answer
  // stands under its question; t turns it off and on.
  ASSERT_TRUE(s.waitFor("(3 msgs, 0 unread, threads)"));
  EXPECT_TRUE(
      s.waitFor("> @    3 Sam Reader       Sam Reader     └─Re: Question"));
  const std::string screen = s.capture();
  EXPECT_LT(screen.find("└─Re: Question"), screen.find("Elsewhere")) << screen;
  s.keys({"t"});
  ASSERT_TRUE(s.waitFor("(3 msgs, 0 unread)"));
  s.keys({"t"});
  ASSERT_TRUE(s.waitFor("(3 msgs, 0 unread, threads)"));

  // Leaving the area keeps the lastread position of the last message read.
  s.keys({"q"});
  ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));
  EXPECT_TRUE(s.waitFor("ECHO     echo         3      0  Talk"));
  s.keys({"q"});
  ASSERT_TRUE(s.waitFor("EXIT=0"));
  EXPECT_TRUE(s.waitFor("TERMINAL-RESTORED"));
  const auto areas = Json({"-c", conf, "areas", "--json"});
  EXPECT_EQ(areas[1]["current"], 3) << areas.dump();
}

TEST(Tui, SearchesOpensHitsAndComesBackCatchesUpAndFindsPersonalMail) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  cli_test::RawMsg mine;
  mine.to = "Sam Reader";
  mine.subject = "For you";
  mine.text = "Read this, Sam.\r";
  cli_test::WriteMsgFile(dir.file("other/2.msg"), mine);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));
  // A search from the areas screen covers every area, in any charset.
  s.keys({"/"});
  ASSERT_TRUE(s.waitFor("Search all areas:"));
  s.type("привет");
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor(" ftnmsg  search привет"));
  EXPECT_TRUE(s.waitFor("1 message in all areas"));
  EXPECT_TRUE(s.waitFor(">OTHER         1  Иван"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Привет"));
  EXPECT_TRUE(s.waitFor("Привет, мир!"));
  s.keys({"q"});
  ASSERT_TRUE(s.waitFor(" ftnmsg  search привет"));
  s.keys({"q"});
  ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));

  // In an area the search starts there; A widens it to every area.
  s.keys({"n"});
  ASSERT_TRUE(s.waitFor(" ECHO  Talk  (3 msgs, 3 unread)"));
  s.keys({"/"});
  ASSERT_TRUE(s.waitFor("Search ECHO:"));
  s.type("question");
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("2 messages in ECHO (A: all areas)"));
  s.keys({"A"});
  ASSERT_TRUE(s.waitFor("2 messages in all areas"));
  // The question is one of the two rows (both written within seconds).
  if (s.capture().find(">ECHO          1") == std::string::npos)
    s.keys({"Down"});
  ASSERT_TRUE(s.waitFor(">ECHO          1"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Question"));
  s.keys({"q", "q"});
  // g goes to a number; z marks the area read to its end.
  ASSERT_TRUE(s.waitFor(" ECHO  Talk"));
  s.keys({"Enter", "g"});
  ASSERT_TRUE(s.waitFor("Go to message number:"));
  s.type("3");
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Re: Question"));
  s.keys({"q", "z"});
  ASSERT_TRUE(s.waitFor("ECHO marked read up to #3"));
  s.keys({"q"});
  ASSERT_TRUE(s.waitFor("ECHO     echo         3      0  Talk"));
  // p: the next area with unread mail to the user.
  s.keys({"p"});
  ASSERT_TRUE(s.waitFor("1 unread to you in OTHER"));
  s.keys({"q", "q"});
  EXPECT_TRUE(s.waitFor("EXIT=0"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("cache/ftnmsg/index")));
}

TEST(Tui, ShowsACp866MessageInUtf8AndRenumbers) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  // A second message after a gap in the file numbers.
  cli_test::RawMsg later;
  later.subject = "Later";
  cli_test::WriteMsgFile(dir.file("other/7.msg"), later);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("OTHER"));
  s.keys({"End", "Enter"});
  ASSERT_TRUE(s.waitFor("Иван"));
  EXPECT_TRUE(s.waitFor("Привет"));
  s.keys({"Home", "Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Привет"));
  EXPECT_TRUE(s.waitFor("From: Иван"));
  EXPECT_TRUE(s.waitFor("Привет, мир!"));
  s.keys({"q", "N"});
  ASSERT_TRUE(s.waitFor("Renumber the files of OTHER? (y/n)"));
  s.keys({"y"});
  ASSERT_TRUE(s.waitFor("Renumbered OTHER: 2 messages"));
  EXPECT_TRUE(s.waitFor("Later"));
  s.keys({"q", "q"});
  EXPECT_TRUE(s.waitFor("EXIT=0"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("other/2.msg")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other/7.msg")));
}

TEST(Tui, ReplyInEditorIsStoredWithTheReplyKludge) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  // The editor appends a line to the file it is given.
  const std::string editor = dir.file("editor.sh");
  WriteAll(editor,
           "#!/bin/sh\nprintf 'An answer from the editor.\\n' >> \"$1\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  Screen s(dir, conf, {"EDITOR=" + editor});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("*ECHO"));
  s.keys({"Down", "Enter"});
  ASSERT_TRUE(s.waitFor(" ECHO  Talk"));
  s.keys({"Home", "r"});
  ASSERT_TRUE(s.waitFor("Stored reply #4 in ECHO to message #1 of ECHO"));
  ASSERT_TRUE(s.waitFor("(4 msgs"));
  // A reply into another area: netmail back to the sender.
  s.keys({"a"});
  ASSERT_TRUE(s.waitFor("Reply into area: NETMAIL"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Stored reply #1 in NETMAIL to message #1 of ECHO"));
  s.keys({"q", "q"});
  ASSERT_TRUE(s.waitFor("EXIT=0"));

  const auto parent =
      Json({"-c", conf, "read", "ECHO", "1", "--json", "--no-mark"});
  std::string msgid;
  for (const auto& k : parent["kludges"])
    if (k.get<std::string>().rfind("MSGID: ", 0) == 0)
      msgid = k.get<std::string>().substr(7);
  ASSERT_FALSE(msgid.empty()) << parent.dump();
  for (const auto& [tag, n] :
       {std::pair<std::string, std::string>{"ECHO", "4"}, {"NETMAIL", "1"}}) {
    SCOPED_TRACE(tag);
    const auto reply =
        Json({"-c", conf, "read", tag, n, "--json", "--no-mark"});
    bool found = false;
    for (const auto& k : reply["kludges"]) found |= k == "REPLY: " + msgid;
    EXPECT_TRUE(found) << reply.dump();
    EXPECT_NE(
        reply["text"].get<std::string>().find("An answer from the editor."),
        std::string::npos)
        << reply.dump();
  }
}

TEST(Tui, KillAndMoveAskFirst) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("*ECHO"));
  s.keys({"Down", "Enter"});
  ASSERT_TRUE(s.waitFor("(3 msgs"));
  s.keys({"Home", "Down", "d"});
  ASSERT_TRUE(s.waitFor("Kill message #2 of ECHO? (y/n)"));
  s.keys({"n"});
  ASSERT_TRUE(s.waitFor("nothing killed"));
  EXPECT_TRUE(s.waitFor("(3 msgs"));
  s.keys({"d"});
  ASSERT_TRUE(s.waitFor("Kill message #2 of ECHO? (y/n)"));
  s.keys({"y"});
  ASSERT_TRUE(s.waitFor("Killed message #2 of ECHO (2 messages left)"));
  EXPECT_TRUE(s.waitFor("(2 msgs"));
  EXPECT_EQ(s.capture().find("Elsewhere"), std::string::npos) << s.capture();

  // Move the answer (now #2) into OTHER.
  s.keys({"m"});
  ASSERT_TRUE(s.waitFor("Move message #2 into area:"));
  s.type("OTHER");
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("Move message #2 of ECHO into OTHER? (y/n)"));
  s.keys({"y"});
  ASSERT_TRUE(s.waitFor("Moved message #2 of ECHO to OTHER as #2"));
  EXPECT_TRUE(s.waitFor("(1 msgs"));
  // A wrong area name is one line, and nothing moves.
  s.keys({"m"});
  ASSERT_TRUE(s.waitFor("Move message #1 into area:"));
  s.type("NOWHERE");
  s.keys({"Enter"});
  ASSERT_TRUE(s.waitFor("no area NOWHERE in "));
  s.keys({"q", "q"});
  ASSERT_TRUE(s.waitFor("EXIT=0"));

  const auto echo = Json({"-c", conf, "list", "ECHO", "--json"});
  ASSERT_EQ(echo.size(), 1u) << echo.dump();
  EXPECT_EQ(echo[0]["subject"], "Question");
  const auto other = Json({"-c", conf, "list", "OTHER", "--json"});
  ASSERT_EQ(other.size(), 2u) << other.dump();
  EXPECT_EQ(other[1]["subject"], "Re: Question");
}

TEST(Tui, SeesMailAnotherProcessAddsAndFollowsResizes) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("*ECHO"));
  s.keys({"Down", "Enter"});
  ASSERT_TRUE(s.waitFor("(3 msgs, 3 unread)"));
  Post(conf, "ECHO", "Tossed in while you read", "New mail.\n");
  ASSERT_TRUE(s.waitFor("(4 msgs, 4 unread)"));
  EXPECT_TRUE(s.waitFor("Tossed in while you read"));
  // The selection stays where it was.
  EXPECT_TRUE(s.waitFor(">*     1 Sam Reader"));

  // A long subject is cut at 80 columns and shown whole at 132.
  Post(conf, "ECHO", "A subject long enough to be cut in an eighty column list",
       "Long.\n");
  ASSERT_TRUE(s.waitFor("(5 msgs"));
  EXPECT_EQ(s.capture().find("eighty column list"), std::string::npos);
  s.resize(132, 40);
  ASSERT_TRUE(
      s.waitFor("A subject long enough to be cut in an eighty column list"));
  s.resize(80, 24);
  ASSERT_TRUE(s.waitFor("(5 msgs"));
  const std::string screen = s.capture();
  EXPECT_EQ(screen.find("eighty column list"), std::string::npos) << screen;
  s.keys({"q", "q"});
  EXPECT_TRUE(s.waitFor("EXIT=0"));
}

TEST(Tui, SigtermRestoresTheTerminalAndKeepsTheLastreadPosition) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("*ECHO"));
  s.keys({"Down", "Enter"});
  ASSERT_TRUE(s.waitFor("(3 msgs"));
  s.keys({"Home", "Down", "Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Elsewhere"));
  const pid_t pid = s.pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(s.waitFor("EXIT=143"));
  EXPECT_TRUE(s.waitFor("TERMINAL-RESTORED"));
  const auto areas = Json({"-c", conf, "areas", "--json"});
  EXPECT_EQ(areas[1]["current"], 2) << areas.dump();
}

TEST(Tui, ColourOnlyWithoutNoColor) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  struct Case {
    std::string noColor;
    bool colour;
  };
  for (const Case& c : {Case{"", true}, Case{"1", false}}) {
    SCOPED_TRACE("NO_COLOR=" + c.noColor);
    Screen s(dir, conf, {"NO_COLOR=" + c.noColor});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));
    const std::string styled = s.captureStyled();
    // The title bar: white on blue, or reverse video without colour.
    EXPECT_EQ(styled.find("\x1b[44m") != std::string::npos, c.colour) << styled;
    EXPECT_EQ(styled.find("\x1b[7m") != std::string::npos, !c.colour) << styled;
    s.keys({"q"});
    EXPECT_TRUE(s.waitFor("EXIT=0"));
  }
}

TEST(Tui, WithoutACommandOnATerminalItStartsAndOtherwiseAsksForOne) {
  const Result r = Ftnmsg({});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("name a command"), std::string::npos) << r.err;
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  {
    Screen s(dir, conf, {}, "");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));
    s.keys({"q"});
    EXPECT_TRUE(s.waitFor("EXIT=0"));
  }
  // An unusable terminal is one line, not a crash.
  Screen s(dir, conf, {"TERM=no-such-terminal"});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(
      s.waitFor("ftnmsg: cannot use the terminal (TERM=no-such-terminal)"));
  EXPECT_TRUE(s.waitFor("EXIT=1"));
  EXPECT_TRUE(s.waitFor("TERMINAL-RESTORED"));
}

TEST(Tui, HomeAndEndGoToTheTopAndBottomOfAMessage) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  std::string text = "The first line.\n";
  for (int i = 2; i < 400; ++i) text += "Line " + std::to_string(i) + ".\n";
  text += "The very last line.\n";
  Post(conf, "ECHO", "Long", text);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("*ECHO"));
  s.keys({"Down", "Enter"});
  ASSERT_TRUE(s.waitFor("(4 msgs"));
  s.keys({"End", "Enter"});
  ASSERT_TRUE(s.waitFor("Subj: Long"));
  ASSERT_TRUE(s.waitFor("The first line."));
  s.keys({"End"});
  ASSERT_TRUE(s.waitFor("The very last line."));
  EXPECT_EQ(s.capture().find("The first line."), std::string::npos);
  s.keys({"Home"});
  ASSERT_TRUE(s.waitFor("The first line."));
  EXPECT_EQ(s.capture().find("The very last line."), std::string::npos);
  s.keys({"q", "q", "q"});
  EXPECT_TRUE(s.waitFor("EXIT=0"));
}

// A root with two answers, the second answered in a chain twelve deep, in
// *.MSG files linked by MSGID and REPLY.
void DeepThread(const TempDir& dir) {
  std::filesystem::create_directories(dir.file("other"));
  std::filesystem::remove(dir.file("other/1.msg"));
  const auto id = [](int n) {
    return "2:5030/7 " + std::to_string(10000000 + n);
  };
  for (int n = 1; n <= 14; ++n) {
    cli_test::RawMsg m;
    m.subject = n == 1   ? "Root"
                : n == 2 ? "Side answer"
                         : "Deep answer no " + std::to_string(n);
    m.text = "\x01MSGID: " + id(n) + "\r";
    const int parent = n == 1 ? 0 : n <= 3 ? 1 : n - 1;
    if (parent != 0) m.text += "\x01REPLY: " + id(parent) + "\r";
    m.text += "Text.\r";
    cli_test::WriteMsgFile(dir.file("other/" + std::to_string(n) + ".msg"), m);
  }
}

TEST(Tui, ThreadViewDrawsTheTreeAndKeepsDeepSubjectsInTheirColumn) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  DeepThread(dir);
  Screen s(dir, conf);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("OTHER"));
  s.keys({"End", "Enter"});
  ASSERT_TRUE(s.waitFor("(14 msgs"));
  s.keys({"t"});
  ASSERT_TRUE(s.waitFor("threads)"));
  EXPECT_TRUE(s.waitFor("├─Side answer"));
  EXPECT_TRUE(s.waitFor("└─Deep answer no 3"));
  EXPECT_TRUE(s.waitFor("  └─Deep answer no 4"));
  // Twelve levels down the subject still stands whole before the date.
  EXPECT_TRUE(s.waitFor("└─Deep answer no 14"));
  const std::string screen = s.capture();
  const std::size_t deep = screen.find("Deep answer no 14");
  ASSERT_NE(deep, std::string::npos) << screen;
  const std::string line = screen.substr(deep, screen.find('\n', deep) - deep);
  EXPECT_NE(line.find("2024-01-01"), std::string::npos) << screen;
  s.keys({"q", "q"});
  EXPECT_TRUE(s.waitFor("EXIT=0"));
}

TEST(Tui, LastreadMovesForwardOnlyAndIsSetByAKey) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  {
    Screen s(dir, conf);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("*ECHO"));
    s.keys({"Down", "Enter"});
    ASSERT_TRUE(s.waitFor("(3 msgs"));
    // The first message, then its answer (#3) in thread order: #2 was
    // skipped, so the position stays on #1.
    s.keys({"Home", "Enter"});
    ASSERT_TRUE(s.waitFor("Subj: Question"));
    s.keys({"]"});
    ASSERT_TRUE(s.waitFor("Link: reply to #1"));
    s.keys({"q", "q"});
    ASSERT_TRUE(s.waitFor(" ftnmsg  areas"));
    s.keys({"q"});
    ASSERT_TRUE(s.waitFor("EXIT=0"));
  }
  EXPECT_EQ(Json({"-c", conf, "areas", "--json"})[1]["current"], 1);
  {
    Screen s(dir, conf);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("*ECHO"));
    s.keys({"Down", "Enter"});
    ASSERT_TRUE(s.waitFor("(3 msgs"));
    // Chosen by number it moves up to #3; reading #1 again leaves it there.
    s.keys({"End", "Enter"});
    ASSERT_TRUE(s.waitFor("Subj: Re: Question"));
    s.keys({"q", "Home", "Enter"});
    ASSERT_TRUE(s.waitFor("Subj: Question"));
    s.keys({"q"});
    ASSERT_TRUE(s.waitFor("(3 msgs, 0 unread)"));
    // Set by the user, it moves back.
    s.keys({"Down", "l"});
    ASSERT_TRUE(s.waitFor("lastread position set to #2"));
    ASSERT_TRUE(s.waitFor("(3 msgs, 1 unread)"));
    s.keys({"q", "q"});
    ASSERT_TRUE(s.waitFor("EXIT=0"));
  }
  EXPECT_EQ(Json({"-c", conf, "areas", "--json"})[1]["current"], 2);
}

TEST(Tui, ReadsABaseItMayNotWriteAndKeepsATextItCannotStore) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const std::string conf = Areas(dir);
  const std::string editor = dir.file("editor.sh");
  WriteAll(editor, "#!/bin/sh\nprintf 'Typed in the reader.\\n' >> \"$1\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  const std::vector<std::string> env = [&] {
    std::vector<std::string> e = cli_test::ReadOnlyEnv(dir.file("echo") + "*");
    e.push_back("EDITOR=" + editor);
    e.push_back("XDG_STATE_HOME=" + dir.file("state"));
    return e;
  }();
  const std::string before =
      ReadAll(dir.file("echo.sqd")) + ReadAll(dir.file("echo.sqi"));
  Screen s(dir, conf, env, "tui", 200, 24);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("*ECHO"));
  s.keys({"Down", "Enter"});
  ASSERT_TRUE(s.waitFor("(3 msgs"));
  EXPECT_TRUE(s.waitFor(
      "the read marks and the lastread position of ECHO cannot be saved (" +
      dir.file("echo.sqd") + ": Permission denied)"));
  s.keys({"Home", "Enter"});
  ASSERT_TRUE(s.waitFor("What is FTN?"));
  // Reading on works; a reply typed in the editor cannot be stored here,
  // and the reader says where the text is.
  s.keys({"Right"});
  ASSERT_TRUE(s.waitFor("Subj: Elsewhere"));
  s.keys({"r"});
  ASSERT_TRUE(s.waitFor("not stored, the text is kept in " +
                        dir.file("state/ftnmsg/unsent-")));
  std::string kept;
  for (const auto& e :
       std::filesystem::directory_iterator(dir.file("state/ftnmsg")))
    kept += ReadAll(e.path().string());
  EXPECT_NE(kept.find("Typed in the reader."), std::string::npos) << kept;
  s.keys({"q", "q", "q"});
  EXPECT_TRUE(s.waitFor("EXIT=0"));
  EXPECT_EQ(ReadAll(dir.file("echo.sqd")) + ReadAll(dir.file("echo.sqi")),
            before);
}

}  // namespace
