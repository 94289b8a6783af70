// The configuration parser on the language of a husky tosser's files:
// comments, joined lines, variables, conditionals, area defaults, the
// areas a sysop reads, and the lines it reports or leaves out.
#include "cli/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "ftnmsg.h"
#include "testing/temp_dir.h"

namespace {

using cli::AreaConfig;
using cli::Config;
using cli::ConfigError;
using cli::ParseConfig;
using testing_support::TempDir;

// The final branch also covers lines without a -b option, so those cases expect "msg".
const char* BaseName(std::uint16_t type) {
  return type == MSG_STORAGE_SQUISH ? "squish"
         : type == MSG_STORAGE_JAM  ? "jam"
                                    : "msg";
}

const char* KindName(cli::AreaKind kind) {
  return kind == cli::AreaKind::kNetmail ? "netmail"
         : kind == cli::AreaKind::kEcho  ? "echo"
                                         : "local";
}

// One line per area: "TAG kind base path [description] [m=N] [d=N]".
std::string Areas(const Config& c) {
  // The parsed areas become one text, so each case below is compared by a single string and a
  // failure prints both lists in full. Order counts: the areas must come out in the order of their
  // lines.
  std::string out;
  for (const AreaConfig& a : c.areas) {
    out += a.tag + " " + KindName(a.kind) + " " + BaseName(a.storageType) +
           " " + a.path;
    // Optional parts appear just when they are set. A row without them therefore checks that
    // nothing leaked in: "N netmail msg /n" shows that neither the echo nor the local defaults
    // reached the netmail area.
    if (!a.description.empty()) out += " \"" + a.description + "\"";
    if (a.purgeMaxMsgs != 0) out += " m=" + std::to_string(a.purgeMaxMsgs);
    if (a.purgeDays != 0) out += " d=" + std::to_string(a.purgeDays);
    // Of defaultFlags just this bit is printed; other flags would not show up in a comparison.
    if ((a.defaultFlags & defPrivate) != 0) out += " private";
    out += "\n";
  }
  return out;
}

// Runs a table of small configurations and compares the areas each one yields. The two environment
// calls come first because the cases rely on them: one name must resolve to /from/env, and the
// other must be absent so that its brackets stay in the text.
TEST(ConfigLanguage, LinesReadAsATosserReadsThem) {
  ::setenv("FTNMSG_TEST_VARIABLE", "/from/env", 1);
  ::unsetenv("FTNMSG_TEST_UNSET");
  struct Case {
    std::string name, text, areas;
  };
  // Some rows check two rules at once. With "-d Node#1 -d #1" the later option wins, and #1 is no
  // comment because no blank follows the #. "/f\" at a line's end keeps its backslash because no
  // blank stands before it. With A=[B] set while B is unknown, [A] yields the literal [B], and
  // only the [B] written in the area line becomes x, giving /[B]/x. Under the echo defaults, B
  // replaces the base and the -$m limit but keeps the description "Echo".
  const std::vector<Case> cases = {
      {"keywords in any case", "echoAREA E /e -B SQUISH\n",
       "E echo squish /e\n"},
      {"a # with blanks on both sides starts a comment",
       "EchoArea E /e -d \"x\" # -b squish\n#EchoArea F /f\n",
       "E echo msg /e \"x\"\n"},
      {"a # inside a word does not",
       "EchoArea E /e -d Node#1 -d #1\nEchoArea F /f #\n",
       "E echo msg /e \"#1\"\nF echo msg /f\n"},
      {"CommentChar changes the character",
       "CommentChar ;\nEchoArea E /e # -b squish ; -b jam\n; EchoArea F /f\n",
       "E echo squish /e\n"},
      {"a blank and a backslash continue the line",
       "EchoArea E /e \\\n   -b Squish \\\n -d \"Joined\"\nEchoArea F /f\\\n",
       "E echo squish /e \"Joined\"\nF echo msg /f\\\n"},
      {"set and [NAME], from variables, then the environment",
       "set BASE=/var/fido\nset desc=\"Two words\"\n"
       "EchoArea E [BASE]/echo/e -d \"[DESC]\"\n"
       "EchoArea F [FTNMSG_TEST_VARIABLE]/f\n",
       "E echo msg /var/fido/echo/e \"Two words\"\nF echo msg /from/env/f\n"},
      {"set NAME alone removes it, and hides the environment's",
       "set BASE=/a\nset BASE\nset FTNMSG_TEST_VARIABLE\n"
       "EchoArea E [BASE]/e\nEchoArea F [FTNMSG_TEST_VARIABLE]/f\n",
       "E echo msg [BASE]/e\nF echo msg [FTNMSG_TEST_VARIABLE]/f\n"},
      {"an unknown [NAME] stays as written",
       "EchoArea E /e -d \"[RU] talk [FTNMSG_TEST_UNSET]\"\n",
       "E echo msg /e \"[RU] talk [FTNMSG_TEST_UNSET]\"\n"},
      {"a description of any length is kept whole",
       "EchoArea E /e -d \"Discussions of the area's software, its "
       "bugs and its releases\"\n",
       "E echo msg /e \"Discussions of the area's software, its bugs and "
       "its releases\"\n"},
      {"[OS] and [module]", "EchoArea E /[OS]/[module]\n",
       "E echo msg /UNIX/ftnmsg\n"},
      {"a value is not searched again",
       "set A=[B]\nset B=x\nEchoArea E /[A]/[B]\n", "E echo msg /[B]/x\n"},
      {"if, elseif, else and endif",
       "if [module]==hpt\nEchoArea A /a\nelseif [MODULE] == FTNMSG\n"
       "EchoArea B /b\nelse\nEchoArea C /c\nendif\n"
       "IF \"[OS]\"!=\"UNIX\"\nEchoArea D /d\nELSE\nEchoArea E /e\nENDIF\n",
       "B echo msg /b\nE echo msg /e\n"},
      {"ifdef and ifndef, nested",
       "set HERE=1\nifdef HERE\n ifndef GONE_NAME\n  EchoArea A /a\n else\n"
       "  EchoArea B /b\n endif\n ifdef FTNMSG_TEST_VARIABLE\n"
       "  EchoArea C /c\n endif\nelse\n EchoArea D /d\nendif\n",
       "A echo msg /a\nC echo msg /c\n"},
      {"a branch not taken is not read, its if lines included",
       "if a==b\nset X=1\nif `false`\nEchoArea A /a\nendif\nelse\n"
       "EchoArea B /b[X]\nendif\n",
       "B echo msg /b[X]\n"},
      {"area defaults, given up by the area's own options",
       "EchoAreaDefaults -b Squish -$m 500 -d \"Echo\"\n"
       "LocalAreaDefaults -private\n"
       "EchoArea A /a\nEchoArea B /b -b Jam -$m 100 -$d 30\n"
       "LocalArea L /l\nNetmailArea N /n\n"
       "EchoAreaDefaults OFF\nEchoArea C /c\n",
       "A echo squish /a \"Echo\" m=500\nB echo jam /b \"Echo\" m=100 d=30\n"
       "L local msg /l private\nN netmail msg /n\nC echo msg /c\n"},
      {"a later set of defaults replaces the earlier",
       "EchoAreaDefaults -b Jam -d One\nEchoAreaDefaults -$d 7\n"
       "EchoArea A /a\n",
       "A echo msg /a d=7\n"},
      {"BadArea and DupeArea are areas with the echo defaults",
       "EchoAreaDefaults -b Squish\nBadArea BAD /bad\n"
       "dupeArea DUPES /dupes -b Msg\n",
       "BAD echo squish /bad\nDUPES echo msg /dupes\n"},
      {"a back-quoted command is not run: the line is left out",
       "EchoArea A `echo /a`\nset P=`pwd`\nEchoArea B /b[P]\n",
       "B echo msg /b[P]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A ConfigError is caught per case, so one bad row is reported under its name while the
    // remaining rows still run and the variable is still unset at the end.
    try {
      EXPECT_EQ(Areas(ParseConfig(c.text, "")), c.areas);
    } catch (const ConfigError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  ::unsetenv("FTNMSG_TEST_VARIABLE");
}

// Checks the message and the line number of each error. An unclosed if is reported at the line of
// the if and not at the end of the text; an error in a joined line is reported where that line
// starts, so the bad -$d on the second physical line gives f.conf:1.
TEST(ConfigLanguage, WrongLinesNameTheirFileAndLine) {
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"Sysop Me\n\nelse\n", "f.conf:3: else without an if"},
      {"endif\n", "f.conf:1: endif without an if"},
      {"if a==a\nelse\nelseif b==b\nendif\n",
       "f.conf:3: elseif after the else of this if"},
      {"if a==a\nEchoArea A /a\n", "f.conf:1: if has no endif in this file"},
      {"ifdef\nendif\n", "f.conf:1: ifdef needs a condition"},
      {"if a\nendif\n", "f.conf:1: if takes A==B or A!=B"},
      {"set\n", "f.conf:1: set takes NAME=value"},
      {"CommentChar ##\n", "f.conf:1: CommentChar takes one character"},
      {"EchoAreaDefaults -b Hudson\n", "f.conf:1: -b takes Msg, Squish or Jam"},
      {"EchoArea A /a -$m many\n", "f.conf:1: -$m takes a number"},
      {"EchoArea A /a \\\n -$d -1\n", "f.conf:1: -$d takes a number"},
      {"Alias\n", "f.conf:1: Alias needs a name"},
      // Each line doubles A: the runaway stops at a bound, with its line.
      {"set A=xxxxxxxxxxxxxxxx\n" +
           [] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "set A=[A][A]\n";
             return s;
           }(),
       "f.conf:13: the line is longer than 65536 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseConfig(c.text, "/d/f.conf");
      // Reached only when the wrong text was accepted.
      ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
      // A substring is enough here: the name passed in has a directory, and this test leaves open
      // how much of it stands before "f.conf".
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << e.what();
    }
  }
}

TEST(ConfigLanguage, FieldsForTheUserAndTheTosser) {
  const Config c = ParseConfig(
      "Alias Vanya\nALIAS \"Ivan P.\"\nTearLine My own words\n"
      "LockFile [OS].lock\n",
      "/etc/fido/config");
  // Repeated Alias lines add up in file order, and quotes keep a name with a blank as one entry.
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"Vanya", "Ivan P."}));
  // TearLine takes several unquoted words as one value.
  EXPECT_EQ(c.tearLine, "My own words");
  // The variable is replaced and the relative result is then placed in the directory of the name
  // given to ParseConfig, here /etc/fido.
  EXPECT_EQ(c.lockFile, "/etc/fido/UNIX.lock");
  EXPECT_TRUE(c.warnings.empty());
}

TEST(ConfigLanguage, BackQuotesAreReportedOnlyWhereTheLineMatters) {
  // Three lines hold back quotes but two warnings are expected: the Inbound line yields no
  // warning, while the set and the if do. As the condition cannot be known, the else branch is
  // dropped along with the first one, and reading resumes after endif with area C.
  const Config c = ParseConfig(
      "Inbound `pwd`/in\nset HOST=`hostname`\nif `true`==1\nEchoArea A /a\n"
      "else\nEchoArea B /b\nendif\nEchoArea C /c\n",
      "f.conf");
  EXPECT_EQ(Areas(c), "C echo msg /c\n");  // neither branch of the if
  EXPECT_EQ(c.warnings,
            (std::vector<std::string>{
                "f.conf:2: a command in back quotes is not run; the line is "
                "skipped",
                "f.conf:3: a command in back quotes is not run; no branch of "
                "this if is read"}));
}

// Conditionals do not reach across files; variables and defaults do.
TEST(ConfigLanguage, IncludedFilesShareVariablesButNotTheirIfs) {
  // The main file is written once and the included file three times: with an open if, with one
  // endif too many, and finally with a plain area line.
  TempDir dir;
  cli_test::WriteAll(dir.file("areas"),
                     "EchoArea A [BASE]/a\nif 1==1\nEchoArea B /b\n");
  // BASE and the echo defaults stand before the Include, so they are in force when the included
  // line is read. "Include areas" is a relative name and is found beside the main file.
  cli_test::WriteAll(
      dir.file("main"),
      "set BASE=/base\nEchoAreaDefaults -b Squish\nInclude areas\n");
  try {
    cli::LoadConfig(dir.file("main"));
    ADD_FAILURE() << "no error";
  } catch (const ConfigError& e) {
    // The whole message is compared, which pins that the error carries the path and line of the
    // included file rather than those of the Include line.
    EXPECT_EQ(std::string(e.what()),
              dir.file("areas") + ":2: if has no endif in this file");
  }
  cli_test::WriteAll(dir.file("areas"),
                     "EchoArea A [BASE]/a\nif 1==1\nEchoArea B /b\nendif\n"
                     "endif\n");
  try {
    cli::LoadConfig(dir.file("main"));
    ADD_FAILURE() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              dir.file("areas") +
                  ":5: endif without an if before it in this "
                  "file");
  }
  cli_test::WriteAll(dir.file("areas"), "EchoArea A [BASE]/a\n");
  // Both the [BASE] value and the Squish default come from the main file.
  EXPECT_EQ(Areas(cli::LoadConfig(dir.file("main"))),
            "A echo squish /base/a\n");
}

TEST(ConfigPath, OwnFileThenFidoconfigThenTheSystemFile) {
  // Climbs from the weakest source to the strongest: each step adds one candidate that must win
  // over those already present. The variables are cleared or set first so that the environment of
  // whoever runs the test cannot decide the result.
  TempDir dir;
  const std::string own = dir.file("xdg/ftnmsg/ftnmsg.conf");
  const std::string system = dir.file("etc-fido-config");
  ::unsetenv("FTNMSG_CONFIG");
  ::unsetenv("FIDOCONFIG");
  ::setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
  EXPECT_EQ(cli::ConfigPath("", system), own);  // nothing there: our own
  cli_test::WriteAll(system, "");
  EXPECT_EQ(cli::ConfigPath("", system), system);
  ::setenv("FIDOCONFIG", dir.file("fido").c_str(), 1);
  // The file "fido" is not created in this test: the variable's value is returned whether or not
  // the file exists, unlike the system file, which counts just when present.
  EXPECT_EQ(cli::ConfigPath("", system), dir.file("fido"));
  std::filesystem::create_directories(dir.file("xdg/ftnmsg"));
  cli_test::WriteAll(own, "");
  // The own file now exists and wins although FIDOCONFIG is still set.
  EXPECT_EQ(cli::ConfigPath("", system), own);
  // The option comes back unchanged, ahead of the existing own file and without a check that
  // "given" exists.
  EXPECT_EQ(cli::ConfigPath("given", system), "given");
  ::unsetenv("FIDOCONFIG");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
