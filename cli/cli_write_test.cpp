// The ftnmsg commands that write, run as a user runs them: posted messages
// read back by our reader and by crashmail with their CHRS and TZUTC, the
// editor, changes, file requests, and refused writes leaving bases alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cli/cli_test_support.h"
#include "testing/msg_crashmail.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::ReadAll;
using cli_test::Result;
using cli_test::Snapshot;
using cli_test::WriteAll;
using testing_support::TempDir;

// The user has a Cyrillic name, so each stored message needs the charset even in its header. The
// area lines go last and bring their own line ends; the charset is CP866 unless a test asks for
// another.
std::string Conf(const TempDir& dir, const std::string& areas,
                 const std::string& charset = "CP866") {
  const std::string path = dir.file("ftnmsg.conf");
  WriteAll(path,
           "Sysop Иван Петров\nAddress 2:5020/1\nOrigin Test point\n"
           "WriteCharset " +
               charset + "\n" + areas);
  return path;
}

// The part is only looked for somewhere in the message; the newline count is what holds the output
// to a single, finished line.
void ExpectOneLineError(const Result& r, const std::string& part) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Reads with --no-mark, so that looking at a message leaves its read mark and the lastread
// position alone. A failed run is reported here, and empty output becomes {} because parse would
// throw on it.
nlohmann::json ReadJson(const std::string& conf, const std::string& tag,
                        const std::string& n) {
  const Result r = Ftnmsg({"-c", conf, "read", tag, n, "--json", "--no-mark"});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
}

bool HasKludge(const nlohmann::json& message, const std::string& pattern) {
  // The pattern must match a kludge from end to end, not just part of it. So "CHRS: CP866 2" does
  // not accept a longer line, while kTzutc and the MSGID pattern leave the changing digits open.
  const std::regex re(pattern);
  for (const auto& k : message["kludges"])
    if (std::regex_match(k.get<std::string>(), re)) return true;
  return false;
}

// Four digits of hours and minutes with a minus sign where needed, such as 0300 or -0500. The test
// must pass in any time zone, so the value itself is left open; a plus sign would not match.
const char kTzutc[] = "TZUTC: -?[0-9]{4}";

// The same post goes into each kind of base, none of which exists beforehand, and is read back
// through the program. The raw bytes are then checked in the *.MSG area, since a read alone would
// not show which charset is on disk.
TEST(CliPost, StoredMessagesCarryChrsAndTzutcInSquishAndMsgAreas) {
  TempDir dir;
  const std::string conf = Conf(dir,
                                "EchoArea SQ sq -b Squish\n"
                                "EchoArea ME me -b Msg\n"
                                "EchoArea JE je -b JAM\n"
                                "NetmailArea NET net\n");
  struct Case {
    std::string tag;
    std::vector<std::string> extra;
  };
  // Only the netmail case gives an address, which a netmail cannot do without. The Cyrillic
  // recipient sends one more header field through the conversion.
  for (const Case& c :
       std::vector<Case>{{"SQ", {}},
                         {"JE", {}},
                         {"ME", {"--to", "Пётр"}},
                         {"NET", {"--to", "Bob", "--address", "2:5030/7"}}}) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> args = {"-c", conf, "post", c.tag, "-s", "Привет"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Ftnmsg(args, {}, "Нет, всё хорошо.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The number is 1 because the post itself creates the area. The comparison stops before the
    // serial of the MSGID, which differs from run to run.
    EXPECT_EQ(r.out.rfind("Stored message #1 in " + c.tag + " (2:5020/1 ", 0),
              0u)
        << r.out;
    const auto m = ReadJson(conf, c.tag, "1");
    EXPECT_TRUE(HasKludge(m, "CHRS: CP866 2")) << m.dump();
    EXPECT_TRUE(HasKludge(m, kTzutc)) << m.dump();
    EXPECT_TRUE(HasKludge(m, "MSGID: 2:5020/1 [0-9a-f]{8}")) << m.dump();
    EXPECT_EQ(m["charset"], "CP866");
    EXPECT_EQ(m["subject"], "Привет");
    EXPECT_EQ(m["from"], "Иван Петров");
    const std::string text = m["text"];
    // Only the start of the greeting is checked, as the word after it depends on the recipient of
    // the case.
    EXPECT_EQ(text.rfind("Hello ", 0), 0u)
        << text;  // greeting from the template
    EXPECT_NE(text.find("\nНет, всё хорошо.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRegards,\nИван Петров\n"), std::string::npos)
        << text;
  }
  // The bytes stored are CP866: "Нет" is 8D A5 E2.
  std::string stored;
  // Exactly one message was posted to this area, so the loop can find only one .msg file and the
  // order of the directory does not matter.
  for (const auto& e : std::filesystem::directory_iterator(dir.file("me")))
    if (e.path().extension() == ".msg") stored = ReadAll(e.path().string());
  // The bytes after the comma are "всё", whose last letter is F1 in CP866. They must stand in the
  // file in this form and not as UTF-8.
  EXPECT_NE(stored.find("\x8d\xa5\xe2, \xa2\xe1\xf1"), std::string::npos);
  EXPECT_NE(stored.find("\x01"
                        "CHRS: CP866 2\r"),
            std::string::npos);
  EXPECT_EQ(ReadJson(conf, "NET", "1")["toAddress"], "2:5030/7");
}

// Posts a netmail and an echo message, lets crashmail export both, looks into the packets, and
// tosses them into a second root. The order is fixed: scan needs the posts, the packets need the
// scan, and the toss needs the packets copied over.
TEST(CliPost, CrashmailCarriesChrsAndTzutcThroughExportAndToss) {
  // A missing crashmail fails the test and does not skip it, so the check cannot drop out
  // unnoticed.
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  TempDir tmp;
  testing_support::CrashmailRoot exporter(tmp.file("export"), true);
  testing_support::CrashmailRoot importer(tmp.file("import"), false);
  // One configuration names the areas of both roots, so the same program can post on the exporting
  // side and read on the importing side. The IN tags are the receiving areas.
  const std::string conf = Conf(
      tmp,
      "NetmailArea NETMAIL " + exporter.netmail() + "\nEchoArea PEER.TEST " +
          exporter.echo() + "\nNetmailArea IN " + importer.netmail() +
          "\nEchoArea IN.ECHO " + importer.echo() + "\n",
      "UTF-8");
  Result r = Ftnmsg({"-c", conf, "post", "NETMAIL", "-t", "Peer Sysop", "-a",
                     "2:5020/9999", "-s", "Über", "--bare"},
                    {}, "Grüße über Netmail\n");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ftnmsg({"-c", conf, "post", "PEER.TEST", "-s", "Echo", "--bare"}, {},
             "Grüße im Echo\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(exporter.scan(), 0) << exporter.logText();
  const auto packets = exporter.outboundPackets();
  ASSERT_FALSE(packets.empty()) << exporter.logText();
  // In the packets crashmail made, both stand among the kludge lines at
  // the head of each message, before its text.
  std::string packed;
  // Joining the packets saves knowing which of them carries the netmail and which the echo
  // message; each body is then searched for in the whole.
  for (const std::string& p : packets) packed += ReadAll(p);
  for (const std::string body : {"Grüße über Netmail", "Grüße im Echo"}) {
    SCOPED_TRACE(body);
    const std::size_t text = packed.find(body);
    ASSERT_NE(text, std::string::npos);
    // In a packet the header strings end in a zero byte. The last one before the body closes the
    // header, so from there to the body lie the kludge lines of this message and none of
    // another's.
    const std::size_t start = packed.rfind('\0', text);
    const std::string head = packed.substr(start, text - start);
    EXPECT_NE(head.find("\x01"
                        "CHRS: UTF-8 4\r"),
              std::string::npos)
        << head;
    EXPECT_TRUE(std::regex_search(head, std::regex("\x01TZUTC: -?[0-9]{4}\r")))
        << head;
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    // Numbers the copies from 1, so the first is 00000001.pkt. New names keep two packets from
    // different outbound directories from having the same one.
    std::snprintf(name, sizeof name, "%08zx.pkt", i + 1);
    std::filesystem::copy_file(packets[i], importer.newDir() + "/" + name);
  }
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();
  for (const std::string tag : {"IN", "IN.ECHO"}) {
    SCOPED_TRACE(tag);
    const Result list = Ftnmsg({"-c", conf, "list", tag, "--json"});
    const auto rows = nlohmann::json::parse(list.out);
    // Exactly one message per area: none would mean that it was lost on the way, two that it was
    // tossed twice.
    ASSERT_EQ(rows.size(), 1u) << importer.logText();
    // The number comes from the listing, so the test does not depend on where crashmail starts to
    // number messages.
    const auto m =
        ReadJson(conf, tag, std::to_string(rows[0]["number"].get<int>()));
    EXPECT_TRUE(HasKludge(m, "CHRS: UTF-8 4")) << m.dump();
    EXPECT_TRUE(HasKludge(m, kTzutc)) << m.dump();
    EXPECT_EQ(m["charset"], "UTF-8");
    EXPECT_NE(m["text"].get<std::string>().find("Grüße "), std::string::npos)
        << m.dump();
  }
}

// The first run has an editor that really changes the text; the later ones fail or change nothing.
// What is checked after those is that the existing area stays the same and that a new one is not
// created.
TEST(CliPost, EditorScriptWritesTheText) {
  TempDir dir;
  const std::string conf =
      Conf(dir, "EchoArea E e\nEchoArea NEW new\n", "UTF-8");
  // The script records the file it was given and its extra word, then
  // edits. TMPDIR holds shell syntax: it must reach the editor as a name.
  const std::string tmp = dir.file("t $(touch pwned);x");
  std::filesystem::create_directories(tmp);
  // The script expects the extra word as $1 and the file as $2. Its sed changes only a line that
  // is exactly "Hello All!", so the new greeting in the stored message proves that the editor was
  // given the filled template and not an empty file.
  WriteAll(dir.file("ed.sh"),
           "#!/bin/sh\n"
           "printf '%s|%s\\n' \"$1\" \"$2\" > \"" +
               dir.file("args") +
               "\"\n"
               "sed -i 's/^Hello All!$/Hello All, from the editor!/' \"$2\"\n"
               "echo 'Typed line' >> \"$2\"\n");
  // WriteAll creates an ordinary file; without the execute permission the script could not be
  // started as the editor.
  std::filesystem::permissions(dir.file("ed.sh"),
                               std::filesystem::perms::owner_all);
  // EDITOR holds a command and an option, so the program has to split the value into words and put
  // the name of the file behind them.
  const Result r =
      Ftnmsg({"-c", conf, "post", "E", "-s", "Edited", "--edit"},
             {"EDITOR=" + dir.file("ed.sh") + " --flag", "TMPDIR=" + tmp});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string args = ReadAll(dir.file("args"));
  // The script wrote its two arguments with "|" between them. The name after "ftnmsg-" varies, so
  // only the start is compared.
  EXPECT_EQ(args.rfind("--flag|" + tmp + "/ftnmsg-", 0), 0u) << args;
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the temporary file is gone
  const std::string text = ReadJson(conf, "E", "1")["text"];
  EXPECT_EQ(text.rfind("Hello All, from the editor!\n", 0), 0u) << text;
  EXPECT_NE(text.find("Typed line\n"), std::string::npos) << text;

  // An editor that fails, or leaves the text as it was, stores nothing.
  const auto before = Snapshot(dir.file("e"));
  WriteAll(dir.file("fail.sh"), "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(dir.file("fail.sh"),
                               std::filesystem::perms::owner_all);
  ExpectOneLineError(
      Ftnmsg({"-c", conf, "post", "E", "--edit"},
             {"EDITOR=" + dir.file("fail.sh"), "TMPDIR=" + tmp}),
      "the editor ($EDITOR) exited with status 3; nothing stored");
  // The command true exits with 0 and never touches the file, so only the unchanged text can stop
  // the post. VISUAL is removed so that a value from the surrounding environment plays no part.
  ExpectOneLineError(
      Ftnmsg({"-c", conf, "post", "E", "--edit"}, {"EDITOR=true", "VISUAL"}),
      "the text is empty or unchanged; nothing stored");
  EXPECT_EQ(Snapshot(dir.file("e")), before);
  // Nor is an area that did not exist made for it.
  ExpectOneLineError(Ftnmsg({"-c", conf, "post", "NEW", "--edit"},
                            {"EDITOR=" + dir.file("fail.sh")}),
                     "nothing stored");
  // The directory may only be made once there is a text to store; created before the editor ran,
  // it would be left here empty.
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
}

// The message is stored in CP866 and changed under a UTF-8 configuration, so the change has to
// convert the text and replace the CHRS line while the MSGID stays as it was.
TEST(CliChange, ChangeKeepsTheMsgidAndNamesTheNewCharset) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("e"));
  cli_test::RawMsg m;
  m.attr = 0x100;  // local: written here, so it may be changed
  // The body is "Старый" in CP866. There is no TZUTC line here, so the one found after the change
  // must have been added by it.
  m.text =
      "\x01MSGID: 2:5020/1 12345678\r\x01"
      "CHRS: CP866 2\r\x91\xe2\xa0\xe0\xeb\xa9\r";
  cli_test::WriteMsgFile(dir.file("e/1.msg"), m);
  const std::string conf = Conf(dir, "LocalArea E e\n", "UTF-8");
  WriteAll(dir.file("new.txt"), "Новый текст\n");
  const Result r = Ftnmsg({"-c", conf, "change", "E", "1", "-s", "Правка", "-f",
                           dir.file("new.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Changed message #1 in E\n");
  const auto j = ReadJson(conf, "E", "1");
  EXPECT_EQ(j["subject"], "Правка");
  EXPECT_EQ(j["text"].get<std::string>().rfind("Новый текст\n", 0), 0u)
      << j.dump();
  EXPECT_TRUE(HasKludge(j, "MSGID: 2:5020/1 12345678"));
  EXPECT_TRUE(HasKludge(j, "CHRS: UTF-8 4"));
  // The old line has to be gone, not just joined by a new one: with two CHRS lines a reader could
  // pick CP866 for a text now in UTF-8.
  EXPECT_FALSE(HasKludge(j, "CHRS: CP866 2"));
  EXPECT_TRUE(HasKludge(j, kTzutc));
  const std::vector<std::string> attrs = j["attributes"];
  EXPECT_NE(std::find(attrs.begin(), attrs.end(), "Loc"), attrs.end());
}

// The names of the files travel in the subject, separated by a blank. No recipient is given, so
// the name "Sysop" is filled in, and the attribute Frq marks the netmail as a request.
TEST(CliFreq, FileRequestIsANetmailWithTheFilesInItsSubject) {
  TempDir dir;
  const std::string conf = Conf(dir, "NetmailArea NET net\nEchoArea E e\n");
  Result r = Ftnmsg(
      {"-c", conf, "freq", "NET", "-a", "2:5020/9", "FILES", "NEWS.TXT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Requested FILES NEWS.TXT from 2:5020/9 in 1 message (#1 in NET)\n");
  const auto j = ReadJson(conf, "NET", "1");
  EXPECT_EQ(j["subject"], "FILES NEWS.TXT");
  EXPECT_EQ(j["to"], "Sysop");
  EXPECT_EQ(j["toAddress"], "2:5020/9");
  const std::vector<std::string> attrs = j["attributes"];
  EXPECT_NE(std::find(attrs.begin(), attrs.end(), "Frq"), attrs.end());
}

// Covers refusals at each stage: opening the area, converting text and subject, checking addresses
// and lengths, and reading the input. The tree is recorded once and compared after every case.
TEST(CliErrors, RefusedWritesGiveOneLineAndLeaveTheBaseAlone) {
  TempDir dir;
  WriteAll(dir.file("plain"), "a file, not a directory");
  const std::string conf = Conf(dir,
                                "NetmailArea NET net\nEchoArea E e\n"
                                "EchoArea UNDER plain/area\n"
                                "EchoArea SQUNDER plain/base -b Squish\n");
  // Gives E one message first. The range error below counts on it, and the snapshot then has a
  // real message to protect.
  ASSERT_EQ(Ftnmsg({"-c", conf, "post", "E", "--bare"}, {}, "first\n").status,
            0);
  struct Case {
    std::vector<std::string> args;
    std::string input, error;
  };
  const std::vector<Case> cases = {
      {{"post", "UNDER"},
       "text\n",
       "cannot open area UNDER at " + dir.file("plain/area") +
           ": the area cannot be opened"},
      {{"post", "SQUNDER"}, "text\n", "cannot open area SQUNDER"},
      {{"post", "NOPE"}, "text\n", "no area NOPE"},
      {{"post", "E"},
       "emoji 😀 here\n",
       "the text holds \"😀\" (line 3), which CP866 cannot hold"},
      {{"post", "E", "-s", "€"}, "text\n", "the subject holds \"€\""},
      {{"post", "E"},
       "bad \xff byte\n",
       "the text is not valid UTF-8 (line 3)"},
      {{"post", "E", "-s", std::string(72, 's')},
       "t\n",
       "the subject is longer than 71 characters"},
      {{"post", "NET", "-t", "Bob"},
       "t\n",
       "a netmail needs the destination address"},
      {{"post", "NET", "-t", "Bob", "-a", "2:5030"},
       "t\n",
       "\"2:5030\" is not an FTN address"},
      {{"post", "E", "-f", dir.file("none.txt")},
       "",
       "cannot read " + dir.file("none.txt")},
      {{"post", "E"}, " \n\n", "no text in the standard input; nothing stored"},
      {{"change", "E", "2", "-f", "-"},
       "t\n",
       "message 2 is out of range: E holds 1 message"},
      {{"freq", "E", "-a", "2:5020/9", "F"}, "", "file requests go by netmail"},
      {{"freq", "NET", "-a", "2:5020/9", "A B"}, "", "holds a blank"},
  };
  const auto before = Snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"-c", conf};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectOneLineError(Ftnmsg(args, {}, c.input), c.error);
    // NET has never been posted to, so its directory does not exist. Snapshots list directories
    // too, so a refused netmail that created the empty area would be noticed.
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace

// Runs within one second must give their messages MSGIDs of their own, or
// a tosser's duplicate check drops all but the first: the library keeps the
// last serial in the user's state file.
TEST(CliPost, RunsInTheSameSecondGetDistinctMsgids) {
  TempDir dir;
  const std::string conf = Conf(dir, "EchoArea SQ sq -b Squish\n");
  // By default the Ftnmsg helper gives every run a state directory of its own. The runs can only
  // see each other's last serial if the test names one directory for them all.
  const std::string state = "XDG_STATE_HOME=" + dir.file("state");
  std::set<std::string> ids;
  std::string last;
  for (int i = 0; i < 3; ++i) {
    const Result r =
        Ftnmsg({"-c", conf, "post", "SQ", "-s", "Hello"}, {state}, "Text.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t open = r.out.find("(2:5020/1 ");
    ASSERT_NE(open, std::string::npos) << r.out;
    // "(2:5020/1 " is 10 characters long, and the 8 hex digits after it are the serial.
    last = r.out.substr(open + 10, 8);
    // insert reports false in second when the serial is already in the set, so a repeat is caught
    // in the run that makes it.
    EXPECT_TRUE(ids.insert(last).second) << "MSGID repeated: " << last;
  }
  // The file holds the serial of the last run and a newline, nothing else; the next test writes
  // the file in this same form.
  EXPECT_EQ(ReadAll(dir.file("state") + "/ftnmsg/msgid"), last + "\n");
}

// Posting from a script never waits for the clock: with the state file a
// day ahead of it (the clock was set back), each run counts on from the
// file at once instead of waiting for the clock to pass it.
TEST(CliPost, RunsCountOnFromTheStateFileWithoutWaitingForTheClock) {
  TempDir dir;
  const std::string conf = Conf(dir, "EchoArea SQ sq -b Squish\n");
  const std::string state = "XDG_STATE_HOME=" + dir.file("state");
  std::filesystem::create_directories(dir.file("state/ftnmsg"));
  // 86400 seconds are one day. The sum is held in 32 bits because a serial is 8 hex digits.
  const auto ahead = static_cast<std::uint32_t>(std::time(nullptr)) + 86400u;
  char held[16];
  std::snprintf(held, sizeof held, "%08x\n", ahead);
  WriteAll(dir.file("state/ftnmsg/msgid"), held);
  // Starts at 1 because the file holds the last serial used: the three runs must give ahead + 1,
  // ahead + 2 and ahead + 3. A serial taken from the clock would be about a day lower, and waiting
  // for the clock would hold the test up for a day.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const Result r =
        Ftnmsg({"-c", conf, "post", "SQ", "-s", "Hello"}, {state}, "Text.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    char want[32];
    std::snprintf(want, sizeof want, "(2:5020/1 %08x)", ahead + i);
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  }
}
