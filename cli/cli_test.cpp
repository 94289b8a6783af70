// The ftnmsg program run as a user runs it, on areas in temporary
// directories: configuration, areas, list, read, limits and the errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::RawMsg;
using cli_test::Result;
using cli_test::Snapshot;
using cli_test::WriteAll;
using testing_support::TempDir;

// Puts the file under a fixed name in the test's own directory, replacing an earlier one, and
// returns the path to pass with -c or --config. Area paths in the text are written relative to
// this directory. The include loop test relies on the name, since its file includes itself as
// ftnmsg.conf.
std::string Conf(const TempDir& dir, const std::string& text) {
  const std::string path = dir.file("ftnmsg.conf");
  WriteAll(path, text);
  return path;
}

// A failure is one line on stderr, nothing on stdout, exit status 1.
void ExpectOneLineError(const Result& r, const std::string& part) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // message begins with the program's name, without scanning the rest.
  EXPECT_EQ(r.err.rfind("ftnmsg: ", 0), 0u) << r.err;
  // Counting newlines checks the line ending as well: a message without its final newline counts 0
  // and fails, as does one that runs on to a second line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A *.MSG area with the given messages, 1.MSG on.
void MakeMsgArea(const std::string& dir, const std::vector<RawMsg>& msgs) {
  // WriteMsgFile opens its file for writing but makes no directories, so the area's directory has
  // to exist before the loop.
  std::filesystem::create_directories(dir);
  // The vector counts from 0 and the files from 1: msgs[0] becomes 1.msg and msgs[2] becomes
  // 3.msg, so the tests can ask the program for message i + 1.
  for (std::size_t i = 0; i < msgs.size(); ++i)
    cli_test::WriteMsgFile(dir + "/" + std::to_string(i + 1) + ".msg", msgs[i]);
}

// The areas are split between a main file and an included one, then looked at as a table, as JSON,
// and through a post that is read back. The post comes last because it adds a message to
// SMALL.ECHO, which the counts before it must not see.
TEST(CliConfig, HuskyStyleFileWithIncludeGivesItsAreas) {
  TempDir dir;
  testing_support::CopySquishFixture("squish/small", dir.file("small"));
  MakeMsgArea(dir.file("netmail"), {RawMsg{}});
  // SMALL.ECHO has a real base, LOCAL a quoted path where nothing exists, and PASS.ECHO keeps no
  // messages. In the table below the first has counts, the second has dashes and "(missing)", and
  // the third does not appear.
  WriteAll(dir.file("areas.inc"),
           "# areas shared with the tosser\n"
           "EchoArea  SMALL.ECHO  small  -b SQUISH -d \"Small echo\" -g A "
           "-$m 500 -p 30 2:5020/100 2:5020/200\n"
           "EchoArea PASS.ECHO Passthrough -b passthrough\n"
           "LocalArea LOCAL \"with space\" -b msg -private -killsent\n");
  // Inbound and LinkDefaults say nothing about areas; they are here to show that such lines do not
  // stop the reading. The include is given by bare name and is found beside the file that names
  // it.
  const std::string conf =
      Conf(dir,
           "Sysop Ivan Petrov\n"
           "Address 2:5020/1@fidonet\n"
           "Inbound /var/spool/inbound   # tosser only\n"
           "LinkDefaults begin\n"
           "NetmailArea NetMail netmail -b Msg -a 2:5020/1.1\n"
           "include areas.inc\n");
  const Result r = Ftnmsg({"--config", conf, "areas"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Tag         Kind     Base      Msgs  Current  Unread  Personal  "
      "Description\n"
      "NetMail     netmail  msg          1        0       1         0\n"
      "SMALL.ECHO  echo     squish       5        0       5         0  Small "
      "echo\n"
      "LOCAL       local    msg          -        -       -         -  "
      "(missing)\n");
  // The same through $FTNMSG_CONFIG, as JSON.
  const Result j = Ftnmsg({"areas", "--json"}, {"FTNMSG_CONFIG=" + conf});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto areas = nlohmann::json::parse(j.out);
  // Four areas are configured and three come back, as the passthrough one is left out. It has to
  // be an ASSERT because the lines below index into the list.
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[1]["tag"], "SMALL.ECHO");
  EXPECT_EQ(areas[1]["messages"], 5);
  // The configuration gives this path relative and in quotes; the program reports it in full, with
  // the blank kept.
  EXPECT_EQ(areas[2]["path"], dir.file("with space"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("with space")));  // not created
  // An address with its network name (husky writes @fidonet) works.
  ASSERT_EQ(
      Ftnmsg({"-c", conf, "post", "small.echo", "--bare"}, {}, "Hi\n").status,
      0);
  // The fixture held 5 messages, so the posted one is number 6. It was posted to small.echo and is
  // read from SMALL.ECHO, so a tag is found whatever its case. The address comes back without
  // @fidonet.
  const Result read = Ftnmsg({"-c", conf, "read", "SMALL.ECHO", "6", "--json"});
  EXPECT_EQ(nlohmann::json::parse(read.out)["fromAddress"], "2:5020/1")
      << read.out;
}

// Each case puts a wrong line after two good ones and asks for the areas. The run must fail with
// the reason and the exact place, and must not print a table of the areas read so far.
TEST(CliConfig, WrongLinesNameTheirFileAndLine) {
  struct Case {
    std::string line, error;
  };
  const std::vector<Case> cases = {
      {"EchoArea TAG path -b Hudson", "-b takes Msg, Squish or Jam"},
      {"EchoArea TAG", "EchoArea needs a tag and a path"},
      {"NetmailArea N n -d", "-d needs a value"},
      {"EchoArea T p -d \"open quote", "a quote is not closed"},
      {"Address 5020/1", "not a full FTN address"},
      {"Include missing.conf", "cannot read the included file "},
      {"Include .", "cannot read the included file "},  // a directory
      {"QuoteWidth wide", "QuoteWidth takes a number"},
      {"UsePid perhaps", "UsePid takes yes or no"},
      {"WriteCharset EBCDIC", "WriteCharset: no charset is called \"EBCDIC\""},
      {"Sysop " + std::string(36, 'x'),
       "the Sysop name is longer than 35 characters"},
      {"Template Salutation \"Hi\"", "no template is called \"Salutation\""},
      {"EchoArea A a\nEchoArea a b", "the tag a is already given at"},
      {"if [OS]=UNIX", "if takes A==B or A!=B"},
      {"else", "else without an if"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const std::string conf =
        Conf(dir, "Sysop Me\nAddress 2:5020/1\n" + c.line + "\n");
    const Result r = Ftnmsg({"--config", conf, "areas"});
    ExpectOneLineError(r, c.error);
    const std::string where =
        conf + ":" + (c.line.find('\n') != std::string::npos ? "4" : "3") + ":";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// A point's husky configuration, read with no configuration of our own:
// its variables, area defaults, conditionals and includes decide what
// areas there are and where they are.
TEST(CliConfig, HuskyConfigurationIsReadWithNoSetUp) {
  // The steps build on each other: first the system file alone, then $FIDOCONFIG against it, then
  // the user's own file against both, and last a line with a command in it. Each step changes
  // files or variables that the next one uses.
  TempDir dir;
  std::filesystem::create_directories(dir.file("fido/echo"));
  testing_support::CopySquishFixture("squish/small",
                                     dir.file("fido/echo/su.general"));
  testing_support::CopySquishFixture("squish/small", dir.file("fido/bad"));
  MakeMsgArea(dir.file("fido/netmail"), {RawMsg{}});
  // The backslash carries the defaults over two lines. SU.GENERAL has no -b of its own, so its
  // "squish" in the table can only come from EchoAreaDefaults. BadArea follows the "off" and
  // therefore names its base itself.
  WriteAll(dir.file("fido/areas"),
           "EchoAreaDefaults -b Squish -$m 500 \\\n"
           "   -dupeCheck move\n"
           "EchoArea SU.GENERAL [BASEDIR]/echo/su.general -d \"General\" "
           "2:5020/100\n"
           "EchoAreaDefaults off\n"
           "BadArea BadMail [BASEDIR]/bad -b Squish\n");
  const std::string config = dir.file("fido/config");
  // HPT.ONLY must stay out of the table and NETMAIL must be in it, which shows that the else
  // branch is taken. The keywords are in mixed case on purpose, and the Inbound line holds back
  // quotes that must cause neither a command nor a warning.
  WriteAll(config,
           "# husky's configuration\n"
           "set BASEDIR=[POINT_BASE]\n"  // from the environment
           "sysop Ivan Petrov\n"
           "ADDRESS 2:5020/1.7@fidonet\n"
           "if [module]==hpt\n"
           "  EchoArea HPT.ONLY [BASEDIR]/hpt -b Squish\n"
           "else\n"
           "  NetmailArea NETMAIL [BASEDIR]/netmail -b Msg\n"
           "endif\n"
           "Inbound `echo /tmp`/in  # the tosser's, skipped\n"
           "Include [BASEDIR]/areas\n");
  // Entries without "=" remove the variable, so settings of whoever runs the tests cannot choose
  // another configuration. The system file's entry has to stay last, because a later step replaces
  // it through back().
  const std::vector<std::string> env = {
      "HOME=" + dir.path(),
      "XDG_CONFIG_HOME=" + dir.file("xdg"),
      "FTNMSG_CONFIG",
      "FIDOCONFIG",
      "POINT_BASE=" + dir.file("fido"),
      "FTNMSG_TEST_SYSTEM_FIDOCONFIG=" + config};
  // BadArea is listed with the kind echo. The order is that of the configuration, with the
  // included areas where the Include line stands.
  const std::string table =
      "Tag         Kind     Base      Msgs  Current  Unread  Personal  "
      "Description\n"
      "NETMAIL     netmail  msg          1        0       1         0\n"
      "SU.GENERAL  echo     squish       5        0       5         0  "
      "General\n"
      "BadMail     echo     squish       5        0       5         0\n";
  Result r = Ftnmsg({"areas"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, table);
  // The Inbound line has back quotes too, but it is of no interest to this program, so skipping it
  // must not print a warning.
  EXPECT_EQ(r.err, "");
  // $FIDOCONFIG comes before the system file.
  WriteAll(dir.file("other"), "Address 2:5020/1\nEchoArea ONE one\n");
  std::vector<std::string> fido = env;
  // back() is the system file's entry, so this must come before the push_back. The system file now
  // gives only the area ONE; the old table can appear again only if $FIDOCONFIG is read instead.
  fido.back() = "FTNMSG_TEST_SYSTEM_FIDOCONFIG=" + dir.file("other");
  // The list already has an entry that removes FIDOCONFIG. Entries are applied in order, so
  // setting it further on wins.
  fido.push_back("FIDOCONFIG=" + config);
  r = Ftnmsg({"areas"}, fido);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, table);
  // The user's own file, once there, is the one read.
  std::filesystem::create_directories(dir.file("xdg/ftnmsg"));
  WriteAll(dir.file("xdg/ftnmsg/ftnmsg.conf"),
           "Address 2:5020/1\nInclude " + dir.file("other") + "\n");
  // Both husky settings are still in place for this run, so finding ONE first shows that the file
  // under XDG_CONFIG_HOME is read before either of them.
  r = Ftnmsg({"areas", "--json"}, fido);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["tag"], "ONE");
  // A back-quoted command in a line that counts is reported, not run.
  std::filesystem::remove(dir.file("xdg/ftnmsg/ftnmsg.conf"));
  WriteAll(dir.file("fido/areas"),
           "EchoArea RUN `touch " + dir.file("ran") + "` -b Squish\n");
  // The run uses env, not fido, and the user's own file has just been removed; with that file
  // still there the husky configuration would not be read at all.
  r = Ftnmsg({"areas"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // In a husky file this is a warning and the run still exits with 0, unlike the wrong lines in
  // the test above, which end it with status 1. Comparing the whole of stderr also rules out any
  // second message.
  EXPECT_EQ(r.err, "ftnmsg: " + dir.file("fido/areas") +
                       ":1: a command in back quotes is not run; the line is "
                       "skipped\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
  EXPECT_EQ(r.out.find("RUN"), std::string::npos) << r.out;
}

// The file includes itself, so reading ends only because the program limits how deep includes may
// nest. The message speaks of depth, not of a loop.
TEST(CliConfig, IncludeLoopIsAnError) {
  TempDir dir;
  const std::string conf = Conf(dir, "Include ftnmsg.conf\n");
  ExpectOneLineError(Ftnmsg({"--config", conf, "areas"}),
                     "Include nests too deep");
}

// Two messages show the two ways to a charset: the first names its own in a CHRS line, the second
// has none and falls back to ReadCharset. The byte 0x8D occurs in both and must be treated
// differently.
TEST(CliRead, Cp866MessageIsShownInUtf8) {
  TempDir dir;
  // The CHRS text below is split after \x01 because a hex escape takes in every hex digit that
  // follows it, and C is one; joined, the literal would no longer hold the byte 0x01.
  RawMsg m;
  m.from = "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2";  // Иван Петров
  m.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";                // Привет
  // "Нет" starts with 0x8D, a letter in CP866, not a soft return.
  m.text =
      "\x01"
      "CHRS: CP866 2\r\x8d\xa5\xe2, \xa2\xe1\xa5 \xe5\xae\xe0\xae\xe8\xae.\r";
  RawMsg latin;  // no CHRS: the configured default
  // FC and DF are ü and ß in Latin-1. Here 0x8D is a soft return, so it must come out as a blank:
  // "Gott", 8D, "wrapped" is read as "Gott wrapped".
  latin.text = "Gr\xfc\xdf Gott\x8dwrapped\r";
  MakeMsgArea(dir.file("net"), {m, latin});
  const std::string conf =
      Conf(dir, "Address 2:5020/1\nReadCharset latin-1\nNetmailArea NET net\n");
  Result r = Ftnmsg({"-c", conf, "read", "NET", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("From: Иван Петров  2:5020/1"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Subj: Привет"), std::string::npos) << r.out;
  // The newline in front matters: if the first byte were dropped as a soft return, the line would
  // begin with "ет" and the search would fail.
  EXPECT_NE(r.out.find("\nНет, все хорошо.\n"), std::string::npos) << r.out;
  r = Ftnmsg({"-c", conf, "read", "NET", "2", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["charset"], "LATIN-1");
  EXPECT_EQ(j["text"], "Grüß Gott wrapped\n");
}

// The reads share one area and each may move its lastread position, so their order is part of the
// test. Changing or adding a read alters what "next", "prev" and a plain read find after it.
TEST(CliRead, ReadMarksReadAndKeepsTheLastreadPosition) {
  TempDir dir;
  std::vector<RawMsg> msgs(3);
  for (int i = 0; i < 3; ++i) {
    msgs[static_cast<std::size_t>(i)].subject =
        "Subject " + std::to_string(i + 1);
    // Each message gets its own MSGID and body, so message 2 has 00000002 and "Body 2". The Via
    // line after the body is there for the --kludges check further down.
    msgs[static_cast<std::size_t>(i)].text =
        "\x01MSGID: 2:5020/1 0000000" + std::to_string(i + 1) + "\rBody " +
        std::to_string(i + 1) + "\r\x01Via 2:5020/1\r";
  }
  MakeMsgArea(dir.file("net"), msgs);
  const std::string conf =
      Conf(dir, "Address 2:5020/1\nNetmailArea NET net -b msg\n");
  // Runs read with the given arguments and returns the 9 characters after "Subj: ", the length of
  // "Subject 1". If there is no such line it returns the whole output, so that the failed
  // comparison shows what was printed.
  const auto subjectOf = [&](std::vector<std::string> args) {
    std::vector<std::string> full = {"-c", conf, "read"};
    full.insert(full.end(), args.begin(), args.end());
    const Result r = Ftnmsg(full, {}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("Subj: ");
    return at == std::string::npos ? r.out : r.out.substr(at + 6, 9);
  };
  EXPECT_EQ(subjectOf({"NET"}), "Subject 1");  // first unread
  EXPECT_EQ(subjectOf({"net", "next"}), "Subject 2");
  EXPECT_EQ(subjectOf({"NET", "prev"}), "Subject 1");
  EXPECT_EQ(subjectOf({"NET", "3"}), "Subject 3");
  // Messages 1, 2 and 3 have each been shown by now, so a read without a number has nothing left
  // and must say so as an error.
  const Result none = Ftnmsg({"-c", conf, "read", "NET"});
  ExpectOneLineError(none, "no unread messages in NET");
  // --no-mark leaves the position at 3.
  EXPECT_EQ(subjectOf({"NET", "1", "--no-mark"}), "Subject 1");
  Result a = Ftnmsg({"-c", conf, "areas", "--json"});
  // Message 1 was the last one shown, but with --no-mark, so the position must still be the 3 set
  // by the read before it.
  EXPECT_EQ(nlohmann::json::parse(a.out)[0]["current"], 3);

  // This read has no --no-mark, so it stays after the check of the position above.
  const Result k =
      Ftnmsg({"-c", conf, "read", "NET", "2", "--kludges", "--seen-by"});
  // The control byte 0x01 that starts a kludge line is shown as "@". The next check also shows
  // that Via keeps its stored place behind the body.
  EXPECT_NE(k.out.find("@MSGID: 2:5020/1 00000002\n"), std::string::npos)
      << k.out;
  EXPECT_NE(k.out.find("Body 2\n@Via 2:5020/1\n"), std::string::npos) << k.out;
  EXPECT_NE(k.out.find("Read"), std::string::npos) << k.out;  // attribute shown
  const Result l = Ftnmsg({"-c", conf, "list", "NET", "--json"});
  const auto rows = nlohmann::json::parse(l.out);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row["read"], true);
  EXPECT_EQ(rows[2]["subject"], "Subject 3");
}

// Compares the whole listing, so any change of width, order or date format shows. The dates come
// from the default stamp in RawMsg.
TEST(CliRead, ListPrintsAlignedRows) {
  TempDir dir;
  std::vector<RawMsg> msgs(2);
  // The From column is 18 characters wide, then two blanks: this name is cut after "A very long
  // sender", which is exactly 18.
  msgs[0].from = "A very long sender name indeed";
  // The first letter takes two bytes in UTF-8. The name is 4 bytes but 3 characters, and 17 blanks
  // must follow it to reach column 20; padding by bytes would leave the row one short.
  msgs[1].from = "Бob";
  MakeMsgArea(dir.file("e"), msgs);
  const std::string conf =
      Conf(dir, "Address 2:5020/1\nReadCharset UTF-8\nEchoArea E e\n");
  const Result r = Ftnmsg({"-c", conf, "list", "E"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  #     From                To                  Date              "
            "Subject\n"
            "  1  *  A very long sender  All                 2024-01-01 10:00  "
            "Hello\n"
            "  2  *  Бob                 All                 2024-01-01 10:00  "
            "Hello\n");
}

// The fixture brings its own lastread file, so the table shows a position that this program did
// not set.
TEST(CliRead, JamAreaIsListedAndRead) {
  TempDir dir;
  testing_support::CopyJamFixture("jam/small", dir.file("small"));
  const std::string conf = Conf(
      dir, "Address 2:5020/1\nEchoArea JAM.ECHO small -b Jam -d \"JAM\"\n");
  // Five messages with the position at 2 leave 3 unread, which is the 5, 2 and 3 looked for below.
  Result r = Ftnmsg({"-c", conf, "areas"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Five live messages; user 0's record in the .jlr is at message 2.
  EXPECT_NE(
      r.out.find(
          "JAM.ECHO  echo     jam          5        2       3         0  JAM"),
      std::string::npos)
      << r.out;
  // Position 4 is message 5 (message 3 was killed), the CP866 one.
  r = Ftnmsg({"-c", conf, "read", "JAM.ECHO", "4", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // The number given to read counts the messages still there, not the stored numbers: without
  // message 3 the order is 1, 2, 4, 5, so position 4 is "Topic 5".
  EXPECT_EQ(j["subject"], "Topic 5 about the inbound marker");
  EXPECT_EQ(j["charset"], "CP866");
}

// All the cases run against one tree, which is recorded once before the first. Reading commands
// are included, since a failed read must not move a position or create a missing area either.
TEST(CliErrors, BadInputGivesOneLineAndLeavesTheBaseAlone) {
  TempDir dir;
  MakeMsgArea(dir.file("net"), {RawMsg{}, RawMsg{}});
  testing_support::CopySquishFixture("squish/small", dir.file("sq"));
  // The area UNDER is configured below this regular file, so its directory cannot exist, nor can
  // it be made.
  WriteAll(dir.file("plain"), "a file, not a directory");
  const std::string conf = Conf(dir,
                                "Address 2:5020/1\nNetmailArea NET net\n"
                                "EchoArea SQ sq -b Squish\n"
                                "EchoArea GONE gone\n"
                                "EchoArea UNDER plain/area\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"read", "NOPE"}, "no area NOPE in " + conf},
      {{"list", "NOPE"}, "no area NOPE"},
      {{"read", "NET", "3"}, "message 3 is out of range: NET holds 2 messages"},
      {{"read", "NET", "0"}, "message 0 is out of range"},
      {{"read", "SQ", "x1"}, "\"x1\" is not a message number"},
      {{"read", "NET", "prev"}, "there is no message before"},
      {{"list", "GONE"}, "area GONE does not exist at " + dir.file("gone")},
      {{"read", "UNDER"}, "area UNDER does not exist"},
      {{"limits", "NET"}, "NET is not a Squish base"},
      {{"limits", "GONE"}, "GONE is not a Squish base"},
      {{"limits", "SQ", "--max", "many"}, "--max"},
  };
  // Taken after the fixtures and the configuration are written and before the first run, so the
  // comparison covers the bases, the configuration and any new file.
  const auto before = Snapshot(dir.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--config", conf};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = Ftnmsg(args);
    // The text "--max" doubles as a mark for the one case that is a usage error. Only its status
    // is checked, because such errors need not keep to the one-line form.
    if (c.error == "--max") {
      EXPECT_EQ(r.status, 2);  // a usage error
    } else {
      ExpectOneLineError(r, c.error);
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
  // A file named with --config must exist: the program reports it and does not go on to look for
  // another configuration.
  ExpectOneLineError(
      Ftnmsg({"--config", dir.file("none.conf"), "areas"}),
      dir.file("none.conf") +
          ": cannot read the configuration file: No such file or directory");
}

// One run sets the limits and separate runs read them, so the values must have been stored in the
// base. The tag is given once as SQ and once as sq.
TEST(CliLimits, ShowAndSetSquishLimits) {
  TempDir dir;
  testing_support::CopySquishFixture("squish/small", dir.file("sq"));
  const std::string conf =
      Conf(dir, "Address 2:5020/1\nEchoArea SQ sq -b Squish\n");
  Result r =
      Ftnmsg({"-c", conf, "limits", "SQ", "--max", "500", "--days", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ftnmsg({"-c", conf, "limits", "sq", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["maxMsgs"], 500);
  EXPECT_EQ(j["keepDays"], 30);
  // No skip option was given to the run that set the other two, so this one must still be 0.
  EXPECT_EQ(j["skipMsgs"], 0);
  r = Ftnmsg({"-c", conf, "limits", "SQ"});
  EXPECT_NE(r.out.find("max messages:  500"), std::string::npos) << r.out;
}

TEST(CliMain, VersionAndHelp) {
  Result r = Ftnmsg({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("ftnmsg ") + FTNMSG_TEST_VERSION + "\n");
  // The help has to work with no configuration: none is passed, and the Ftnmsg helper gives each
  // run a home directory that does not exist yet.
  for (const char* command :
       {"areas", "list", "read", "post", "reply", "forward", "change", "kill",
        "copy", "move", "renumber", "freq", "limits", "demo"}) {
    SCOPED_TRACE(command);
    r = Ftnmsg({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  }
  // An unknown command is a usage error with status 2, which tells it apart from a command that
  // failed, status 1.
  r = Ftnmsg({"frobnicate"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace

namespace {

// Runs ftnmsg on a terminal (script(1) gives it one) and returns what the
// terminal received.
std::string OnTerminal(const TempDir& dir, const std::string& args,
                       bool noColor) {
  const std::string log = dir.file(noColor ? "plain.log" : "colour.log");
  // In script(1), -c gives the command, -q drops its own start and end messages, and -e passes on
  // the command's exit status, which the check below needs. The arguments go through a shell
  // unquoted, so they must hold no quotes or special characters.
  const std::string command = std::string("/usr/bin/script -qec \"env ") +
                              (noColor ? "NO_COLOR=1 " : "-u NO_COLOR ") +
                              FTNMSG_CLI_PROGRAM + " " + args + "\" " + log +
                              " >/dev/null";
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return cli_test::ReadAll(log);
}

// Tells the two conditions apart with three runs: a terminal without NO_COLOR, a terminal with it,
// and a plain file without it. Only the first may contain escape sequences.
TEST(CliOutput, ColourOnlyOnATerminalAndNeverWithNoColor) {
  if (!testing_support::FileExists("/usr/bin/script"))
    GTEST_SKIP() << "no script(1)";
  TempDir dir;
  MakeMsgArea(dir.file("e"), {RawMsg{}});
  const std::string conf = Conf(dir, "Address 2:5020/1\nEchoArea E e\n");
  const std::string coloured = OnTerminal(dir, "-c " + conf + " areas", false);
  EXPECT_NE(coloured.find("\x1b[1mTag"), std::string::npos) << coloured;
  const std::string plain = OnTerminal(dir, "-c " + conf + " areas", true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find("Tag  Kind"), std::string::npos) << plain;
  // Not a terminal: no colour whatever NO_COLOR says.
  const Result piped = Ftnmsg({"-c", conf, "areas"}, {"NO_COLOR"});
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}

}  // namespace
