// Mail written by the ftnmsg commands as other FTN software reads it:
// replies to Cyrillic authors and to gated mail, split texts whose every
// part carries its charset, local areas, file requests with passwords,
// forwards from another address, and the time a message was written,
// read back by our reader and through crashmail.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/cli_test_support.h"
#include "testing/msg_crashmail.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::ReadAll;
using cli_test::Result;
using cli_test::WriteAll;
using testing_support::TempDir;

// A user with a configuration and a home of their own.
class User {
 public:
  // Home directory and configuration are both named after the user inside dir, so two users in one
  // test stay apart unless extra points them at the same message base. The home must exist before
  // the first command runs, hence it is created here.
  User(const TempDir& dir, const std::string& name, const std::string& sysop,
       const std::string& extra)
      : home_(dir.file(name + "-home")) {
    std::filesystem::create_directories(home_);
    conf_ = dir.file(name + ".conf");
    WriteAll(conf_, "Sysop " + sysop + "\n" + extra);
  }
  Result run(std::vector<std::string> args,
             const std::string& input = "") const {
    // args is taken by value, so putting the configuration in front of the command name leaves the
    // caller's list as it was.
    args.insert(args.begin(), {"-c", conf_});
    return Ftnmsg(args,
                  {"HOME=" + home_, "XDG_STATE_HOME=" + home_ + "/state",
                   "XDG_CONFIG_HOME=" + home_ + "/config",
                   "XDG_CACHE_HOME=" + home_ + "/cache"},
                  input);
  }
  nlohmann::json read(const std::string& tag, const std::string& n) const {
    // A failed read is recorded but does not stop the test here; empty output is parsed as "{}"
    // because parsing an empty string would throw.
    const Result r = run({"read", tag, n, "--json", "--no-mark"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
  }
  // Gives 0 when the listing fails as well as when the area is empty, so a count above zero also
  // shows that list succeeded.
  std::size_t count(const std::string& tag) const {
    const Result r = run({"list", tag, "--json"});
    return r.status == 0 ? nlohmann::json::parse(r.out).size() : 0;
  }

 private:
  std::string home_, conf_;
};

// regex_match needs the pattern to cover the whole kludge line, so a pattern meant as a prefix
// ends in ".*", as "INTL.*" does.
bool HasKludge(const nlohmann::json& message, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& k : message["kludges"])
    if (std::regex_match(k.get<std::string>(), re)) return true;
  return false;
}

// What follows key on the first kludge that starts with it, empty when there is none. The key
// carries its own colon and space: "REPLY: " does not match a REPLYTO or REPLYADDR line.
std::string Kludge(const nlohmann::json& message, const std::string& key) {
  for (const auto& k : message["kludges"]) {
    const std::string line = k.get<std::string>();
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

// Seconds since midnight of a "YYYY-MM-DD HH:MM:SS" date.
int SecondOfDay(const std::string& date) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // All six numbers must be read; otherwise -1, which no time of day can equal. The date part is
  // parsed and then ignored: "2024-01-02 01:02:04" gives 3600 + 120 + 4 = 3724.
  if (std::sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi,
                  &s) != 6)
    return -1;
  return h * 3600 + mi * 60 + s;
}

// On the same scale as SecondOfDay, in this process's local time zone; it falls back to 0 at
// midnight, which callers comparing two readings must allow for.
int LocalSecondOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Both users' configurations name the same Squish base, so what ivan posts as message 1 is what me
// answers, and the reply becomes message 2.
TEST(CliMail, ReplyToACyrillicAuthorStoresWithHisInitials) {
  TempDir dir;
  const std::string area = "EchoArea SQ " + dir.file("sq") + " -b Squish\n";
  const User ivan(dir, "ivan", "Иван Петров",
                  "Address 2:5030/7\nWriteCharset CP866\n" + area);
  const User me(dir, "me", "Anne Smith",
                "Address 2:5020/9999.1\nWriteCharset CP866\n" + area);
  ASSERT_EQ(ivan.run({"post", "SQ", "-s", "Вопрос", "--bare"},
                     "Сколько будет дважды два?\n")
                .status,
            0);
  const Result r = me.run({"reply", "SQ", "1"}, "Четыре.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto reply = me.read("SQ", "2");
  EXPECT_EQ(reply["to"], "Иван Петров");
  EXPECT_EQ(reply["charset"], "CP866");
  const std::string text = reply["text"];
  EXPECT_NE(text.find("Hello Иван!"), std::string::npos) << text;
  // His initials, each a whole character; then a blank line before the
  // text the user gave.
  EXPECT_NE(text.find(" ИП> Сколько будет дважды два?\n"), std::string::npos)
      << text;
  // The match begins at the newline that ends the line before the blank one, not at the blank line
  // itself.
  const std::size_t typed = text.find("\n\nЧетыре.\n");
  ASSERT_NE(typed, std::string::npos) << text;
  // Searching back from typed - 1 skips that newline and finds the one before it, so the left side
  // is the start of the last line above the blank one. It must equal the position of the last "
  // ИП>", which proves that a quoted line stands directly above the blank line.
  EXPECT_EQ(text.rfind('\n', typed - 1) + 1, text.rfind(" ИП>", typed)) << text;
}

// REPLYTO names the gate and the name to write to there, REPLYADDR the author behind it. A netmail
// reply therefore goes to UUCP at 2:5020/400 and carries the author's address in its first line,
// while the greeting still uses the author's name.
TEST(CliMail, GatedMailIsAnsweredThroughTheGateByNetmailOnly) {
  TempDir dir;
  const User me(dir, "me", "Anne Smith",
                "Address 2:5020/9999.1\nNetmailArea NET " + dir.file("net") +
                    "\nEchoArea ME " + dir.file("me") + "\n");
  // The message file is written straight into the area before any command has run, so the
  // directory has to be made here.
  std::filesystem::create_directories(dir.file("me"));
  cli_test::RawMsg gated;
  gated.from = "Jane Roe";
  gated.subject = "From the net";
  gated.text =
      "\x01MSGID: 2:5020/400 1a2b3c4d\r\x01REPLYTO: 2:5020/400 UUCP\r"
      "\x01REPLYADDR: \"Jane Roe\" <user@example.org>\rHello from the net\r";
  cli_test::WriteMsgFile(dir.file("me") + "/1.msg", gated);

  Result r = me.run({"reply", "ME", "1", "--into", "NET"}, "Answered.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto net = me.read("NET", "1");
  EXPECT_EQ(net["to"], "UUCP");
  EXPECT_EQ(net["toAddress"], "2:5020/400");
  // The sender and the gate are both in zone 2, and the reply is expected to go without INTL.
  EXPECT_FALSE(HasKludge(net, "INTL.*")) << net.dump();
  const std::string text = net["text"];
  // rfind with position 0 can match at the start alone, so this tests a prefix: nothing, not even
  // the greeting, may come before the gateway line.
  EXPECT_EQ(text.rfind("To: user@example.org\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("Hello Jane!"), std::string::npos) << text;

  // In the echo the answer goes back to the echo: no gateway line.
  r = me.run({"reply", "ME", "1"}, "In public.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto echo = me.read("ME", "2");
  EXPECT_EQ(echo["to"], "Jane Roe");
  const std::string echoText = echo["text"];
  EXPECT_EQ(echoText.find("To:"), std::string::npos) << echoText;
}

TEST(CliMail, GatedNameInTheMessageCharsetGreetsInTheReply) {
  TempDir dir;
  const User me(dir, "me", "Anne Smith",
                "Address 2:5020/9999.1\nNetmailArea NET " + dir.file("net") +
                    "\nEchoArea ME " + dir.file("me") + "\n");
  std::filesystem::create_directories(dir.file("me"));
  cli_test::RawMsg gated;
  gated.from = "\x91\xa5\xe0\xa3\xa5\xa9";  // "Сергей" in CP866
  gated.subject = "From the net";
  // The literal is broken after \x01 because C is a hexadecimal digit: written together, \x01C
  // would be read as one longer escape and spoil the kludge.
  gated.text =
      "\x01MSGID: 2:5020/400 1a2b3c4d\r\x01"
      "CHRS: CP866 2\r"
      "\x01REPLYTO: 2:5020/400 UUCP\r"
      "\x01REPLYADDR: \"\x91\xa5\xe0\xa3\xa5\xa9\" <user@example.org>\r"
      "Hello from the net\r";
  cli_test::WriteMsgFile(dir.file("me") + "/1.msg", gated);

  const Result r = me.run({"reply", "ME", "1", "--into", "NET"}, "Answered.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto net = me.read("NET", "1");
  const std::string text = net["text"];
  EXPECT_EQ(text.rfind("To: user@example.org\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("Hello Сергей!"), std::string::npos) << text;
}

TEST(CliMail, SplitReplyCarriesChrsInEveryPartAndLinksItsFirst) {
  TempDir dir;
  for (const std::string tag : {"SQ", "ME", "JE"}) {
    SCOPED_TRACE(tag);
    // One configuration per base type: SQ is Squish, JE is JAM, and ME gives no -b and so takes
    // the default type.
    const User me(dir, "me" + tag, "Anne Smith",
                  "Address 2:5020/9999.1\nWriteCharset UTF-8\nEchoArea " + tag +
                      " " + dir.file(tag) +
                      (tag == "SQ"   ? " -b Squish"
                       : tag == "JE" ? " -b JAM"
                                     : "") +
                      "\n");
    ASSERT_EQ(me.run({"post", tag, "-s", "Start", "--bare"}, "Begin.\n").status,
              0);
    std::string longText;
    // The size is counted in bytes, and each Cyrillic letter takes two in UTF-8. The text must be
    // long enough to be split in each of the three bases, since the test demands at least two
    // parts.
    while (longText.size() < 30000)
      longText += "Длинная строка ответа, чтобы текст разделился на части.\n";
    const Result r = me.run({"reply", tag, "1"}, longText);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Stored reply #2-#", 0), 0u) << r.out;
    // Everything except the opening post is a part of the reply. With 3 messages stored there are
    // 2 parts, numbered 2 and 3, hence the loop from 2 to parts + 1.
    const std::size_t parts = me.count(tag) - 1;
    ASSERT_GE(parts, 2u);
    for (std::size_t p = 2; p <= parts + 1; ++p) {
      SCOPED_TRACE(p);
      const auto part = me.read(tag, std::to_string(p));
      EXPECT_TRUE(HasKludge(part, "CHRS: UTF-8 4")) << part["kludges"].dump();
      EXPECT_TRUE(HasKludge(part, "TZUTC: -?[0-9]{4}"));
      EXPECT_TRUE(HasKludge(part, "SPLIT: .*")) << part["kludges"].dump();
      EXPECT_EQ(part["charset"], "UTF-8");
      EXPECT_EQ(part["to"], "Anne Smith");
      EXPECT_NE(part["text"].get<std::string>().find("Длинная строка"),
                std::string::npos);
    }
    // The original links to the first part alone; the later parts must not show up as further
    // replies.
    EXPECT_EQ(me.read(tag, "1")["replies"], nlohmann::json::array({2}));
  }
}

TEST(CliMail, LocalAreaMessageGetsNoNetmailKludges) {
  TempDir dir;
  for (const std::string backend : {"Squish", "Msg", "JAM"}) {
    SCOPED_TRACE(backend);
    const User me(dir, "me" + backend, "Anne Smith",
                  "Address 2:5020/9999.1\nLocalArea LOC " +
                      dir.file("loc" + backend) + " -b " + backend + "\n");
    const Result r = me.run({"post", "LOC", "-s", "Note", "--bare"}, "Mine.\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto m = me.read("LOC", "1");
    EXPECT_FALSE(HasKludge(m, "INTL.*")) << m.dump();
    EXPECT_FALSE(HasKludge(m, "TOPT.*")) << m.dump();
    // The sender is a point, which in netmail would call for FMPT; the check that it is absent is
    // made for Squish and Msg but not for JAM.
    if (backend != "JAM") {
      EXPECT_FALSE(HasKludge(m, "FMPT.*")) << m.dump();
    }
    EXPECT_FALSE(m.contains("toAddress")) << m.dump();
  }
}

// A password belongs to the file named before it, whether both come in one argument or in two. The
// subject must hold the passwords, but the command's output must not repeat them.
TEST(CliMail, FileRequestPassesThePasswordOnWithItsFile) {
  TempDir dir;
  const User me(
      dir, "me", "Anne Smith",
      "Address 2:5020/9999.1\nNetmailArea NET " + dir.file("net") + "\n");
  Result r = me.run({"freq", "NET", "-a", "2:5020/9", "FILE !secret", "NEWS",
                     "OTHER", "!pw2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pw2"), std::string::npos) << r.out;
  EXPECT_EQ(me.read("NET", "1")["subject"], "FILE !secret NEWS OTHER !pw2");
  // A password with no file before it is refused, and so is one followed by another word in the
  // same argument. Neither attempt may store a message, so the count stays at 1.
  r = me.run({"freq", "NET", "-a", "2:5020/9", "!alone"});
  EXPECT_EQ(r.status, 1);
  r = me.run({"freq", "NET", "-a", "2:5020/9", "FILE !two words"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(me.count("NET"), 1u);
}

// The destination 1:234/1 must select the second address, 1:234/5.6, over the main one, both in
// the header and in the forwarding line.
TEST(CliMail, ForwardNamesTheAkaItGoesOutFromAndKeepsItsLinesApart) {
  TempDir dir;
  const User me(dir, "me", "Anne Smith",
                "Address 2:5020/9999.1\nAddress 1:234/5.6\nNetmailArea NET " +
                    dir.file("net") + "\nEchoArea SQ " + dir.file("sq") +
                    " -b Squish\n");
  ASSERT_EQ(
      me.run({"post", "SQ", "-s", "News", "--bare"}, "Fresh news.\n").status,
      0);
  const Result r = me.run({"forward", "SQ", "1", "--into", "NET", "-t",
                           "Bob Jones", "-a", "1:234/1"},
                          "FYI.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto fwd = me.read("NET", "1");
  EXPECT_EQ(fwd["fromAddress"], "1:234/5.6");
  const std::string text = fwd["text"];
  EXPECT_NE(text.find("* Forwarded by Anne Smith (1:234/5.6)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("* To:   All\n"), std::string::npos) << text;
  // The quoted message's own last line ends with the address it was posted from, the main one; the
  // closing line must start on a new line after it.
  EXPECT_NE(text.find("(2:5020/9999.1)\n* End of the forwarded message"),
            std::string::npos)
      << text;
}

TEST(CliMail, PostedRepliedAndSplitNetmailReadsBackThroughCrashmail) {
  ASSERT_TRUE(testing_support::FileExists(testing_support::kCrashmailPath))
      << "crashmail is not installed (scripts/install-deps installs it)";
  TempDir tmp;
  testing_support::CrashmailRoot exporter(tmp.file("export"), true);
  testing_support::CrashmailRoot importer(tmp.file("import"), false);
  const User me(tmp, "me", "Anne Smith",
                "Address 2:5020/1\nWriteCharset UTF-8\nNetmailArea NETMAIL " +
                    exporter.netmail() + "\nNetmailArea IN " +
                    importer.netmail() + "\n");
  // We are crashmail's own address, its link the peer. A gated message to
  // answer, as crashmail's netmail area holds it.
  cli_test::RawMsg gated;
  gated.from = "Jane Roe";
  gated.to = "Anne Smith";
  gated.subject = "Question";
  gated.origNet = 5020;
  gated.origNode = 400;
  gated.destNode = 1;
  gated.attr = 0x0004;  // received: not exported again
  gated.text =
      "\x01MSGID: 2:5020/400 1a2b3c4d\r\x01REPLYTO: 2:5020/400 UUCP\r"
      "\x01REPLYADDR: \"Jane Roe\" <user@example.org>\rWhat time is it?\r";
  // The file is 2.msg, yet the commands below call this message 1 and the next post 2: numbers
  // given to the commands count positions in the area, not file names.
  cli_test::WriteMsgFile(exporter.netmail() + "/2.msg", gated);

  const int before = LocalSecondOfDay();
  Result r = me.run({"post", "NETMAIL", "-t", "Peer Sysop", "-a", "2:5020/9999",
                     "-s", "Time", "--bare"},
                    "Written now.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string longText;
  while (longText.size() < 30000) longText += "Ответ через шлюз, строка.\n";
  r = me.run({"reply", "NETMAIL", "1"}, longText);
  ASSERT_EQ(r.status, 0) << r.err;
  const int after = LocalSecondOfDay();
  const std::size_t stored = me.count("NETMAIL");
  ASSERT_GE(stored, 4u);  // the gated one, the post, two parts or more

  // Our reader: the time it was written, to the format's two seconds.
  const auto posted = me.read("NETMAIL", "2");
  const int written = SecondOfDay(posted["date"]);
  // A smaller second reading means midnight passed in between, say 86399 and then 3, and the
  // bounds would mean nothing. The lower bound is one second looser because the stamp keeps even
  // seconds: 3725 is stored as 3724.
  if (after >= before) {  // not across midnight
    EXPECT_GE(written, before - 1) << posted["date"];
    EXPECT_LE(written, after) << posted["date"];
  }
  // The *.MSG date text says the same second as the binary stamp.
  std::string file;
  // The post is found by its text, so the test does not depend on the file name it was stored
  // under. If nothing matches, file stays empty and the size check below stops the test before any
  // offset is used.
  for (const auto& e :
       std::filesystem::directory_iterator(exporter.netmail())) {
    const std::string bytes = ReadAll(e.path().string());
    if (bytes.find("Written now.") != std::string::npos) file = bytes;
  }
  ASSERT_GE(file.size(), 190u);
  // The time half of the binary stamp, low byte first. Its lowest five bits count two-second
  // steps, so 22 there means "44".
  const unsigned time =
      static_cast<unsigned char>(file[178]) |
      static_cast<unsigned>(static_cast<unsigned char>(file[179]) << 8);
  char seconds[3];
  std::snprintf(seconds, sizeof seconds, "%02u", (time & 31u) * 2);
  // The date text starts at offset 144 and has the form "01 Jan 86  02:34:56", where the seconds
  // are the two characters from index 17.
  EXPECT_EQ(file.substr(144 + 17, 2), seconds) << file.substr(144, 19);

  ASSERT_EQ(exporter.scan(), 0) << exporter.logText();
  const auto packets = exporter.outboundPackets();
  ASSERT_FALSE(packets.empty()) << exporter.logText();
  std::string packed;
  for (const std::string& p : packets) packed += ReadAll(p);
  // Every part of the reply stands among the kludges with its CHRS.
  std::size_t parts = 0;
  // The line repeats many times within a part, so after each hit the search jumps to the zero byte
  // that ends that message and goes on from there, counting each part once. The last zero byte
  // before the hit ends the preceding header field, so head holds the kludges and whatever else
  // stands before the long text.
  for (std::size_t at = packed.find("Ответ через шлюз");
       at != std::string::npos;) {
    ++parts;
    const std::size_t start = packed.rfind('\0', at);
    const std::string head = packed.substr(start, at - start);
    EXPECT_NE(head.find("\x01"
                        "CHRS: UTF-8 4\r"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("To: user@example.org\r"), std::string::npos) << head;
    at = packed.find('\0', at);
    if (at != std::string::npos) at = packed.find("Ответ через шлюз", at);
  }
  // Everything stored except the gated message and the post is a part of the reply, and each must
  // have been packed.
  EXPECT_EQ(parts, stored - 2) << packed.size() << " " << stored;

  for (std::size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    // Numbered names keep the packets distinct in the importer's directory; copy_file throws if
    // the target already exists.
    std::snprintf(name, sizeof name, "%08zx.pkt", i + 1);
    std::filesystem::copy_file(packets[i], importer.newDir() + "/" + name);
  }
  ASSERT_EQ(importer.toss(importer.newDir()), 0) << importer.logText();
  const Result list = me.run({"list", "IN", "--json"});
  const auto rows = nlohmann::json::parse(list.out);
  // One fewer than stored: the gated message was marked as received, so it is not exported and
  // must not arrive here.
  ASSERT_EQ(rows.size(), stored - 1) << importer.logText();
  bool sawPost = false;
  std::size_t replyParts = 0;
  // No order of arrival is assumed; the text tells the post from the parts of the reply.
  for (const auto& row : rows) {
    const auto m = me.read("IN", std::to_string(row["number"].get<int>()));
    EXPECT_TRUE(HasKludge(m, "CHRS: UTF-8 4")) << m["kludges"].dump();
    const std::string text = m["text"];
    if (text.find("Written now.") != std::string::npos) {
      sawPost = true;
      EXPECT_EQ(m["to"], "Peer Sysop");
      EXPECT_EQ(m["toAddress"], "2:5020/9999");
      // The date must come through packing and tossing unchanged, to the second.
      EXPECT_EQ(m["date"], posted["date"]);
    } else {
      ++replyParts;
      EXPECT_EQ(m["to"], "UUCP");
      EXPECT_EQ(m["toAddress"], "2:5020/400");
      EXPECT_EQ(text.rfind("To: user@example.org\n", 0), 0u) << text;
      EXPECT_FALSE(Kludge(m, "REPLY: ").empty()) << m["kludges"].dump();
    }
  }
  EXPECT_TRUE(sawPost);
  // Together with sawPost this accounts for each row: one post, and the remaining stored - 2
  // messages are parts of the reply.
  EXPECT_EQ(replyParts, stored - 2);
}

}  // namespace
