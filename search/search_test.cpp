// ftnmsg search, index, catchup and the personal and unread listings, run
// as a user runs them on areas of the three kinds in temporary directories,
// with messages in several charsets written the way a tosser writes them:
// every query form with its hits checked exactly, the index following
// changes other processes make, and a damaged base or index.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/charset.h"
#include "cli/cli_test_support.h"
#include "cli/session.h"
#include "search/query.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::Result;
using cli_test::WriteAll;
using testing_support::TempDir;

// One message as a tosser would store it; texts in UTF-8, stored in
// charset and named by a CHRS line (an empty charset: stored as given,
// without CHRS).
struct Draft {
  // The defaults make a message from a stranger at 2:5020/9 to All, so it is neither personal nor
  // local for the configured user Sergey Ivanov at 2:5020/1. A test sets just the fields it is
  // about.
  std::string from = "Ivan Petrov", to = "All", subject = "Hello", text;
  std::string charset = "CP866";
  // Hits are listed newest first, so tests give messages different months or days to fix the order
  // they expect.
  int year = 2024, month = 3, day = 10, hour = 12, minute = 0;
  NetAddr orig{2, 5020, 9, 0}, dest{2, 5020, 1, 0};
  std::uint32_t attr = 0;
  std::string kludges;  // more control lines, "\x01NAME: value\r" each
  std::string seenBy;   // lines after the text, "SEEN-BY: ...\r" each
};

// The charset has to be one that cli::FindCharset knows, as its result is dereferenced without a
// check. An empty name passes the UTF-8 through untouched, which suits plain ASCII drafts.
std::string Bytes(const std::string& utf8, const std::string& charset) {
  if (charset.empty()) return utf8;
  return cli::FromUtf8(utf8, *cli::FindCharset(charset), "test text");
}

Stamp StampOf(const Draft& s) {
  Stamp st{};
  // Packed DOS date: years since 1980 from bit 9 up, month in bits 5 to 8, day in bits 0 to 4. For
  // 2024-03-10 that is 44 * 512 + 3 * 32 + 10 = 22634. Years before 1980 cannot be stored.
  st.date = static_cast<std::uint16_t>(((s.year - 1980) << 9) | (s.month << 5) |
                                       s.day);
  // Hours start at bit 11 and minutes at bit 5. The low five bits, the seconds, stay zero, so
  // 12:00 is 12 * 2048 = 24576.
  st.time = static_cast<std::uint16_t>((s.hour << 11) | (s.minute << 5));
  return st;
}

// Builds the message body in stored order: the CHRS line, further control lines, the text, then
// the SEEN-BY and PATH lines. Headers are converted separately by the callers, with the same
// charset.
std::string StoredText(const Draft& s) {
  std::string out;
  if (!s.charset.empty()) {
    const cli::Charset c = *cli::FindCharset(s.charset);
    out += "\x01" + cli::ChrsKludge(c) + "\r";
  }
  // Added without conversion, so control lines in drafts have to be ASCII and bring their own \x01
  // and closing \r.
  out += s.kludges;
  std::string text = Bytes(s.text, s.charset);
  // Stored lines end in \r, while drafts are written with \n. Replacing single bytes after the
  // conversion is fine, because in the charsets used here the byte of \n stands for nothing else.
  for (char& c : text)
    if (c == '\n') c = '\r';
  out += text;
  // Ends the last text line, so that SEEN-BY starts a line of its own instead of running on from
  // the Origin line. An empty text gets no blank line.
  if (!text.empty() && text.back() != '\r') out += '\r';
  out += s.seenBy;
  return out;
}

// A *.MSG message file written byte by byte.
void WriteMsg(const std::string& dir, std::uint32_t number, const Draft& s) {
  // The area's directory first comes into being here; later calls find it there and change
  // nothing.
  std::filesystem::create_directories(dir);
  cli_test::RawMsg m;
  m.from = Bytes(s.from, s.charset);
  m.to = Bytes(s.to, s.charset);
  m.subject = Bytes(s.subject, s.charset);
  char dateText[24];
  // Ten March 2024 at noon gives "10 Mar 24  12:00:00", 19 characters and the closing NUL, which
  // fits the buffer of 24.
  std::snprintf(dateText, sizeof dateText, "%02d %s %02d  %02d:%02d:00", s.day,
                "Mar", s.year % 100, s.hour, s.minute);
  m.dateText = dateText;
  m.origNet = s.orig.net;
  m.origNode = s.orig.node;
  m.destNet = s.dest.net;
  m.destNode = s.dest.node;
  m.attr = static_cast<std::uint16_t>(s.attr);
  const Stamp st = StampOf(s);
  // The binary stamps carry the draft's own month. The listing test relies on them: it expects
  // 2024-06-10 for RU.LINUX #3, whose draft sets month 6.
  m.date = st.date;
  m.time = st.time;
  m.text = StoredText(s);
  // The number becomes the file name, so writing the same number again replaces that message under
  // an unchanged name. The test of outdated hits depends on this.
  cli_test::WriteMsgFile(dir + "/" + std::to_string(number) + ".msg", m);
}

// N is deduced from the array, so this takes real char arrays and no pointers. At most N - 1 bytes
// are copied into the zeroed field, which therefore stays NUL-terminated; longer text is cut at a
// byte, not at a character.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& bytes) {
  std::memset(field, 0, N);
  std::memcpy(field, bytes.data(), std::min(bytes.size(), N - 1));
}

// Squish and JAM messages stored through the library by this process: for
// the program under test, another process at work on the bases.
class Tosser {
 public:
  // The library has to be open before add() is called, so a test keeps one Tosser alive for as
  // long as it stores messages.
  Tosser() { EXPECT_EQ(MSG_OpenApi("2:5020/1"), 0); }
  ~Tosser() { MSG_CloseApi(nullptr); }
  // The destructor closes the library for the whole process; a copy would close it a second time.
  Tosser(const Tosser&) = delete;
  Tosser& operator=(const Tosser&) = delete;

  // Stores one draft in the base at path, where kind selects Squish or JAM. A failed ASSERT here
  // leaves add() alone: the calling test is marked failed but runs on.
  void add(const std::string& path, std::uint16_t kind, const Draft& s) {
    AreaEntry e{};
    SetField(e.tag, "T");
    SetField(e.path, path);
    SetField(e.address, "2:5020/1");
    e.storageType = kind;
    e.areaFlags = echoArea;
    ASSERT_EQ(MSG_OpenArea(&e, "T", 0), 0);
    cli::Message msg;
    std::int32_t cursor = 0;
    ASSERT_EQ(MSG_NewMessage(&msg.m, &msg.h, &e, "T", "x", "2:5020/9", &cursor),
              0);
    // The draft's values go in after MSG_NewMessage, so they stand whatever that call has put into
    // the header.
    SetField(msg.h.from, Bytes(s.from, s.charset));
    SetField(msg.h.to, Bytes(s.to, s.charset));
    SetField(msg.h.subject, Bytes(s.subject, s.charset));
    msg.h.orig = s.orig;
    msg.h.dest = s.dest;
    msg.h.dateWritten = StampOf(s);
    msg.h.attr = s.attr;
    msg.setText(StoredText(s));
    UserSettings settings{};
    ComposeOptions options{};
    ASSERT_EQ(MSG_AddMessage(&msg.m, &msg.h, &e, "T", &settings, &options), 0);
    // The area is opened and closed for one message, so this process holds no base open while the
    // program under test works on it.
    ASSERT_EQ(MSG_CloseArea(&e, "T", 0, 0), 0);
  }
};

// The test's areas: a netmail and an echo area in *.MSG, a Squish and a
// JAM echo, in CP866, KOI8-R, UTF-8 and Latin-1.
struct Areas {
  TempDir dir;
  std::string conf;
  std::vector<std::string> env;

  // Writes the configuration but no messages. extraConf goes in before the area lines and has to
  // end with a line break, or it would run into NetmailArea.
  explicit Areas(const std::string& extraConf = "") {
    conf = dir.file("ftnmsg.conf");
    WriteAll(conf,
             "Sysop Sergey Ivanov\n"
             "Address 2:5020/1\n"
             "ReadCharset CP866\n" +
                 extraConf + "NetmailArea NETMAIL " + dir.file("netmail") +
                 " -b Msg\n"
                 "EchoArea RU.LINUX " +
                 dir.file("linux") +
                 " -b Msg\n"
                 "EchoArea RU.HARDWARE " +
                 dir.file("hardware") +
                 " -b Squish\n"
                 "EchoArea FIDO.ENG " +
                 dir.file("eng") + " -b Jam\n");
    // Home, cache and configuration directories all lie in the temporary directory, so a test
    // neither sees nor changes the real user's index. The index ends up in cache/ftnmsg/index.
    env = {"HOME=" + dir.file("home"), "XDG_CACHE_HOME=" + dir.file("cache"),
           "XDG_CONFIG_HOME=" + dir.file("config"), "FTNMSG_CONFIG"};
  }
  std::string path(const std::string& name) const { return dir.file(name); }
  Result run(std::vector<std::string> args) const {
    // The -c option has to come before the command name, hence the insertion at the front.
    args.insert(args.begin(), {"-c", conf});
    return Ftnmsg(args, env);
  }
  // The hits of a query as "TAG#n", newest first.
  std::vector<std::string> hits(const std::string& query) const {
    // The result keeps the program's order, so comparing it checks the sorting too. The run must
    // also leave stderr empty; tests that expect a warning call run() instead.
    const Result r = run({"search", "--json", query});
    EXPECT_EQ(r.status, 0) << query << "\n" << r.err;
    EXPECT_EQ(r.err, "") << query;
    std::vector<std::string> out;
    // Output of a failed run may not be JSON, and parsing it would throw. The empty result
    // returned here cannot pass for "no hits", since the status check above has already failed the
    // test.
    if (r.status != 0) return out;
    for (const auto& h : nlohmann::json::parse(r.out))
      out.push_back(h["area"].get<std::string>() + "#" +
                    std::to_string(h["number"].get<int>()));
    return out;
  }
};

using Hits = std::vector<std::string>;

// Today in the local time zone, for date:today and date:7d.
Draft Today(Draft s, int daysAgo) {
  // Just the day comes from the clock. Hour and minute stay as in the draft, 12:00 by default, so
  // in the morning today's message is dated ahead of the present time.
  const std::time_t t = std::time(nullptr) - daysAgo * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  s.year = tm.tm_year + 1900;
  s.month = tm.tm_mon + 1;
  s.day = tm.tm_mday;
  return s;
}

// Stores 12 messages: 3 in NETMAIL, 3 in RU.LINUX, 2 in RU.HARDWARE and 4 in FIDO.ENG. Other tests
// count on these totals and on the words and dates below, so a message added or reworded here
// changes their expected hits.
void Fill(Areas& setup, Tosser& tosser) {
  const std::string netmail = setup.path("netmail");
  const std::string linux = setup.path("linux");
  Draft s;
  // NETMAIL: 1 to the user, 2 from the user (local), 3 to someone else.
  s.to = "Sergey Ivanov";
  s.subject = "Встреча";
  s.text = "Приходи на встречу в субботу.";
  // The REPLY line of message 2 repeats this value. The queries msgid: and reply: with the same id
  // must therefore find different messages, #1 and #2.
  s.kludges = "\x01MSGID: 2:5020/9 1a2b3c4d\r";
  s.month = 1;
  WriteMsg(netmail, 1, s);
  // A fresh draft drops the kludges, addresses and attributes of the message before, which would
  // otherwise be carried over.
  s = Draft{};
  s.from = "Sergey Ivanov";
  s.to = "Ivan Petrov";
  s.orig = {2, 5020, 1, 0};
  s.dest = {2, 5020, 9, 0};
  s.subject = "Re: Встреча";
  s.text = "Приду обязательно.";
  s.kludges = "\x01MSGID: 2:5020/1 00000001\r\x01REPLY: 2:5020/9 1a2b3c4d\r";
  // Makes this the one hit of is:local.
  s.attr = MSG_ATTR_LOCAL;
  s.month = 1;
  s.day = 11;
  WriteMsg(netmail, 2, s);
  s = Draft{};
  s.to = "Anna Smirnova";
  s.subject = "Files";
  s.text = "The nodelist is on the usual place.";
  // Stored without a CHRS line, so the program has to read it without being told the charset. The
  // text is ASCII.
  s.charset = "";
  s.month = 2;
  WriteMsg(netmail, 3, s);

  // RU.LINUX (*.MSG, CP866): kernel talk.
  s = Draft{};
  s.subject = "Ядро 6.1";
  // Has "kernel panic" where the next message has "panic kernel", so the two phrase queries tell
  // them apart. "running" is there to be found by the query "run" through its stem.
  s.text =
      "Собрал новое ядро вчера.\nkernel panic on boot, running fine now.\n"
      " * Origin: Ivan's point (2:5020/9)";
  // The number 777 and the word in the PID line occur nowhere else, so a hit on either would mean
  // that control lines had been indexed as text.
  s.seenBy = "SEEN-BY: 5020/777 5020/888\r\x01PATH: 5020/777\r";
  s.kludges = "\x01PID: secretkludgeword 1.0\r";
  s.month = 3;
  WriteMsg(linux, 1, s);
  s = Draft{};
  s.from = "Petr Sidorov";
  s.orig = {2, 5020, 42, 0};
  s.subject = "Re: Ядро 6.1";
  s.text =
      "Проблема с ядром и ext4, panic kernel.\n * Origin: Petr (2:5020/42)";
  s.month = 4;
  WriteMsg(linux, 2, s);
  s = Draft{};
  s.from = "Petr Sidorov";
  s.orig = {2, 5020, 42, 0};
  // Addressed to the configured user: an echo message that is:personal has to find.
  s.to = "Sergey Ivanov";
  s.subject = "Драйверы";
  s.text = "Драйвера ядра лежат в каталоге.\n * Origin: Petr (2:5020/42)";
  s.month = 6;
  WriteMsg(linux, 3, s);

  // RU.HARDWARE (Squish, KOI8-R).
  s = Draft{};
  s.charset = "KOI8-R";
  s.subject = "Новая плата";
  s.text = "Купил плату, ядра процессора греются.";
  s.month = 5;
  tosser.add(setup.path("hardware"), MSG_STORAGE_SQUISH, s);
  // The draft is reused on purpose: KOI8-R and the sender's address 2:5020/9 carry over, and the
  // JSON test expects that address.
  s.from = "Олег Кузнецов";
  s.to = "Sergey Ivanov";
  s.subject = "Блок питания";
  s.text = "Блок питания шумит.";
  s.month = 5;
  s.day = 20;
  tosser.add(setup.path("hardware"), MSG_STORAGE_SQUISH, s);

  // FIDO.ENG (JAM): UTF-8, Latin-1, and two of this week.
  s = Draft{};
  s.charset = "UTF-8";
  s.from = "John Smith";
  s.subject = "Kernels";
  s.text = "He runs three kernels at once. Ядро is Russian for kernel.";
  s.month = 3;
  s.day = 15;
  tosser.add(setup.path("eng"), MSG_STORAGE_JAM, s);
  s = Draft{};
  s.charset = "LATIN-1";
  s.from = "José Müller";
  s.subject = "Grüße";
  s.text = "Schöne Grüße aus München.";
  // The one message from 2023, which makes it the single hit of date:..2023.
  s.year = 2023;
  tosser.add(setup.path("eng"), MSG_STORAGE_JAM, s);
  s = Today(Draft{}, 0);
  s.charset = "UTF-8";
  s.from = "John Smith";
  s.subject = "Today";
  s.text = "Written today.";
  tosser.add(setup.path("eng"), MSG_STORAGE_JAM, s);
  // Stored after today's message but dated before it. The expected order #3, #4 for date:7d.. thus
  // shows that hits are sorted by date and not by number.
  s = Today(Draft{}, 5);
  s.charset = "UTF-8";
  s.from = "John Smith";
  s.subject = "This week";
  s.text = "Written five days ago.";
  tosser.add(setup.path("eng"), MSG_STORAGE_JAM, s);
}

// The first query builds the index from nothing; the ones after it run on the same index, with the
// bases unchanged.
TEST(Search, EveryQueryFormFindsExactlyItsMessages) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  struct Case {
    std::string query;
    Hits hits;
  };
  // Hits are ordered by date across areas: "ядро" gives June, May, April, 15 March, 10 March.
  // Words side by side must all match, so "kernel panic" leaves out FIDO.ENG#1, which has no
  // "panic". A range's last month counts whole: ..2024-05 takes in 20 May.
  const std::vector<Case> cases = {
      // Free words, any case, in text, subject and names; decoded from
      // CP866, KOI8-R, UTF-8 and Latin-1; stems find inflected forms.
      {"ядро",
       {"RU.LINUX#3", "RU.HARDWARE#1", "RU.LINUX#2", "FIDO.ENG#1",
        "RU.LINUX#1"}},
      {"ЯДРОМ",
       {"RU.LINUX#3", "RU.HARDWARE#1", "RU.LINUX#2", "FIDO.ENG#1",
        "RU.LINUX#1"}},
      {"run", {"FIDO.ENG#1", "RU.LINUX#1"}},
      {"grüße", {"FIDO.ENG#2"}},
      {"münchen", {"FIDO.ENG#2"}},
      {"шумит", {"RU.HARDWARE#2"}},
      {"smirnova", {"NETMAIL#3"}},
      // Kludges, SEEN-BY and PATH are not text.
      {"secretkludgeword", {}},
      {"777", {}},
      // Phrases keep the order.
      {"\"kernel panic\"", {"RU.LINUX#1"}},
      {"\"panic kernel\"", {"RU.LINUX#2"}},
      {"kernel panic", {"RU.LINUX#2", "RU.LINUX#1"}},
      // Fields.
      {"from:petr", {"RU.LINUX#3", "RU.LINUX#2"}},
      {"from:\"Petr Sidorov\"", {"RU.LINUX#3", "RU.LINUX#2"}},
      {"from:олег", {"RU.HARDWARE#2"}},
      {"from:2:5020/42", {"RU.LINUX#3", "RU.LINUX#2"}},
      {"to:2:5020/9", {"NETMAIL#2"}},
      {"to:ivan", {"NETMAIL#2"}},
      {"subject:ядро", {"RU.LINUX#2", "RU.LINUX#1"}},
      {"subject:\"Re: Ядро\"", {"RU.LINUX#2"}},
      {"area:RU.*",
       {"RU.LINUX#3", "RU.HARDWARE#2", "RU.HARDWARE#1", "RU.LINUX#2",
        "RU.LINUX#1"}},
      {"area:*ware ядро", {"RU.HARDWARE#1"}},
      {"area:netmail", {"NETMAIL#3", "NETMAIL#2", "NETMAIL#1"}},
      {"date:2024-03..2024-05 area:RU.*",
       {"RU.HARDWARE#2", "RU.HARDWARE#1", "RU.LINUX#2", "RU.LINUX#1"}},
      {"date:2024-05", {"RU.HARDWARE#2", "RU.HARDWARE#1"}},
      {"date:2024-05-20", {"RU.HARDWARE#2"}},
      {"date:..2023", {"FIDO.ENG#2"}},
      {"date:today", {"FIDO.ENG#3"}},
      {"date:7d..", {"FIDO.ENG#3", "FIDO.ENG#4"}},
      {"from:john date:2024-03..2024-03", {"FIDO.ENG#1"}},
      {"msgid:\"2:5020/9 1A2B3C4D\"", {"NETMAIL#1"}},
      {"reply:\"2:5020/9 1a2b3c4d\"", {"NETMAIL#2"}},
      {"is:local", {"NETMAIL#2"}},
      {"is:personal", {"RU.LINUX#3", "RU.HARDWARE#2", "NETMAIL#1"}},
      // Operators.
      {"ядро AND ext4", {"RU.LINUX#2"}},
      {"ext4 OR шумит", {"RU.HARDWARE#2", "RU.LINUX#2"}},
      {"ядро NOT area:RU.LINUX", {"RU.HARDWARE#1", "FIDO.ENG#1"}},
      {"ядро -kernel", {"RU.LINUX#3", "RU.HARDWARE#1"}},
      {"(шумит OR ext4) AND from:petr", {"RU.LINUX#2"}},
      {"NOT area:RU.* NOT area:FIDO.ENG",
       {"NETMAIL#3", "NETMAIL#2", "NETMAIL#1"}},
      {"kern*", {"RU.LINUX#2", "FIDO.ENG#1", "RU.LINUX#1"}},
  };
  // EXPECT rather than ASSERT, so one failing query does not hide the results of the rest.
  for (const Case& c : cases) EXPECT_EQ(setup.hits(c.query), c.hits) << c.query;
}

TEST(Search, RowsJsonCountLimitAndTheMessagesThemselves) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  Result r = setup.run({"search", "from:petr"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Area        #  From                To                  Date       "
            "       Subject\n"
            "RU.LINUX    3  Petr Sidorov        Sergey Ivanov       2024-06-10 "
            "12:00  Драйверы\n"
            "RU.LINUX    2  Petr Sidorov        All                 2024-04-10 "
            "12:00  Re: Ядро 6.1\n");
  r = setup.run({"search", "--count", "ядро"});
  EXPECT_EQ(r.out, "5\n");
  r = setup.run({"search", "--limit", "2", "ядро"});
  // Three lines are the heading and two rows. The newest two matches are RU.LINUX#3 and
  // RU.HARDWARE#1, which is why the next check looks for the latter.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_NE(r.out.find("RU.HARDWARE    1"), std::string::npos) << r.out;
  r = setup.run({"search", "--json", "--limit", "1", "шумит"});
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["from"], "Олег Кузнецов");
  EXPECT_EQ(j[0]["fromAddress"], "2:5020/9");
  EXPECT_EQ(j[0]["date"], "2024-05-20 12:00");
  r = setup.run({"search", "--read", "шумит"});
  EXPECT_NE(r.out.find("RU.HARDWARE  #2 of 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Блок питания шумит."), std::string::npos) << r.out;
  r = setup.run({"search", "nosuchwordanywhere"});
  // Finding nothing is not an error: status 0 and a sentence on stdout.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no messages match\n");
  // Reading never marks: the areas are as they were.
  EXPECT_EQ(setup.hits("is:unread").size(), 12u);
}

TEST(Search, QueryErrorsAreOneLine) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  // Covers an unbalanced parenthesis on either side, operators without an operand, a month out of
  // range, an unknown date word, an unknown is: name, an area mask that fits no configured tag,
  // and an empty phrase.
  for (const char* q : {"(ядро", "ядро)", "NOT", "ядро OR", "date:2024-13",
                        "date:soon", "is:starred", "area:NO.SUCH.*", "\"\""}) {
    const Result r = setup.run({"search", q});
    EXPECT_EQ(r.status, 1) << q << r.out;
    // rfind with position 0 tries a match at the start alone, so this reads "stderr begins with
    // the prefix".
    EXPECT_EQ(r.err.rfind("ftnmsg: query: ", 0), 0u) << q << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Search, UnreadPersonalListingsAndCatchup) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  // Reading RU.LINUX #1 and #2 leaves #3 (to the user) unread.
  ASSERT_EQ(setup.run({"read", "RU.LINUX", "2"}).status, 0);
  EXPECT_EQ(setup.hits("is:unread area:RU.LINUX"), Hits{"RU.LINUX#3"});
  EXPECT_EQ(setup.hits("is:unread is:personal"),
            (Hits{"RU.LINUX#3", "RU.HARDWARE#2", "NETMAIL#1"}));
  Result r = setup.run({"list", "RU.LINUX", "--unread"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("  1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  3  *  Petr Sidorov"), std::string::npos) << r.out;
  r = setup.run({"list", "NETMAIL", "--personal", "--json"});
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 1u) << r.out;
  EXPECT_EQ(j[0]["number"], 1);
  r = setup.run({"areas"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Unread counts what lies past the lastread position: RU.LINUX has 3 messages and Current 2,
  // leaving 1. Personal counts the unread personal ones, not all addressed to the user.
  EXPECT_EQ(
      r.out,
      "Tag          Kind     Base      Msgs  Current  Unread  Personal  "
      "Description\n"
      "NETMAIL      netmail  msg          3        0       3         1\n"
      "RU.LINUX     echo     msg          3        2       1         1\n"
      "RU.HARDWARE  echo     squish       2        0       2         1\n"
      "FIDO.ENG     echo     jam          4        0       4         0\n");
  // The second tag is given in lower case and still found. The report uses the configured spelling
  // and follows the order of the arguments.
  r = setup.run({"catchup", "RU.HARDWARE", "netmail"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "RU.HARDWARE: 2 messages marked read, up to #2\n"
            "NETMAIL: 3 messages marked read, up to #3\n");
  EXPECT_EQ(setup.hits("is:unread is:personal"), Hits{"RU.LINUX#3"});
  r = setup.run({"areas", "--json"});
  j = nlohmann::json::parse(r.out);
  // The array follows the order of the configuration: 0 is NETMAIL, 1 is RU.LINUX.
  EXPECT_EQ(j[0]["personal"], 0);
  EXPECT_EQ(j[1]["personal"], 1);
  EXPECT_EQ(setup.run({"catchup", "RU.HARDWARE"}).out,
            "RU.HARDWARE: nothing unread\n");
  // An unknown tag changes nothing, not even the areas named before it.
  r = setup.run({"catchup", "RU.LINUX", "NO.SUCH"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(setup.hits("is:unread area:RU.LINUX"), Hits{"RU.LINUX#3"});
}

TEST(Search, AliasesArePersonalToo) {
  Areas setup("Alias Serge\nAlias \"Сергей Иванов\"\n");
  Tosser tosser;
  Draft s;
  s.to = "serge";
  WriteMsg(setup.path("netmail"), 1, s);
  s.to = "СЕРГЕЙ ИВАНОВ";
  WriteMsg(setup.path("netmail"), 2, s);
  // Close to the alias "Serge" but a different name; a prefix or stem match would wrongly take it
  // in.
  s.to = "Sergei";
  WriteMsg(setup.path("netmail"), 3, s);
  // All three messages have the same date, so this also fixes the order of ties within an area:
  // the higher number first.
  EXPECT_EQ(setup.hits("is:personal"), (Hits{"NETMAIL#2", "NETMAIL#1"}));
  const Result r = setup.run({"list", "NETMAIL", "--personal", "--json"});
  // The list command has to agree with the search about who the user is.
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 2u) << r.out;
}

TEST(Search, TheNextSearchSeesWhatOtherProcessesChanged) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  // Builds the index before the changes start, so what follows tests bringing an existing index up
  // to date, not a first build.
  EXPECT_EQ(setup.hits("шумит"), Hits{"RU.HARDWARE#2"});
  // A tosser adds to Squish, JAM and *.MSG.
  Draft s;
  s.charset = "KOI8-R";
  s.subject = "Вентилятор";
  s.text = "Вентилятор тоже шумит.";
  s.month = 7;
  tosser.add(setup.path("hardware"), MSG_STORAGE_SQUISH, s);
  s.charset = "UTF-8";
  s.text = "Fans are noisy, шумит.";
  s.month = 8;
  tosser.add(setup.path("eng"), MSG_STORAGE_JAM, s);
  s.charset = "CP866";
  s.text = "Кулер шумит.";
  s.month = 9;
  WriteMsg(setup.path("linux"), 4, s);
  EXPECT_EQ(setup.hits("шумит"), (Hits{"RU.LINUX#4", "FIDO.ENG#5",
                                       "RU.HARDWARE#3", "RU.HARDWARE#2"}));
  // Kills (the numbers after them move down), a changed subject.
  ASSERT_EQ(setup.run({"kill", "RU.HARDWARE", "2"}).status, 0);
  ASSERT_EQ(setup.run({"kill", "FIDO.ENG", "1"}).status, 0);
  // Numbers in hits are positions, not file names: with 1.msg gone, 2.msg, 3.msg and 4.msg are #1,
  // #2 and #3. Likewise the kills turn RU.HARDWARE#3 into #2 and FIDO.ENG#5 into #4.
  std::filesystem::remove(setup.path("linux") + "/1.msg");
  EXPECT_EQ(setup.hits("шумит"),
            (Hits{"RU.LINUX#3", "FIDO.ENG#4", "RU.HARDWARE#2"}));
  EXPECT_EQ(setup.hits("subject:ядро"), Hits{"RU.LINUX#1"});
  WriteAll(setup.path("new.txt"), "Новый текст про кулеры.\n");
  ASSERT_EQ(setup
                .run({"change", "RU.HARDWARE", "2", "-s", "Кулеры", "-f",
                      setup.path("new.txt")})
                .status,
            0);
  EXPECT_EQ(setup.hits("subject:кулеры"), Hits{"RU.HARDWARE#2"});
  // The changed RU.HARDWARE#2 had this word in its subject and text and must no longer be found by
  // it. The other two still have it in the subject, which the reused draft kept.
  EXPECT_EQ(setup.hits("вентилятор"), (Hits{"RU.LINUX#3", "FIDO.ENG#4"}));
  // After the kill, #1 is the message of 2023 that was stored in Latin-1. It now gets a Cyrillic
  // text and has to be found by it.
  ASSERT_EQ(setup
                .run({"change", "FIDO.ENG", "1", "-s", "Changed", "-f",
                      setup.path("new.txt")})
                .status,
            0);
  EXPECT_EQ(setup.hits("кулеры area:FIDO.ENG"), Hits{"FIDO.ENG#1"});
  // A renumbered *.MSG area: the same messages under new numbers.
  ASSERT_EQ(setup.run({"renumber", "RU.LINUX"}).status, 0);
  EXPECT_EQ(setup.hits("area:RU.LINUX"),
            (Hits{"RU.LINUX#3", "RU.LINUX#2", "RU.LINUX#1"}));
  // The order also shows that a change keeps the date written: FIDO.ENG#1 still sorts last, with
  // its date of 2023.
  EXPECT_EQ(setup.hits("кулер"),
            (Hits{"RU.LINUX#3", "RU.HARDWARE#2", "FIDO.ENG#1"}));
  // An area taken out of the configuration leaves the results.
  std::string conf = cli_test::ReadAll(setup.conf);
  const std::size_t line = conf.find("EchoArea RU.HARDWARE");
  // Removes the line together with its line break. The base's files stay on disk, so the hits can
  // vanish only because the area is no longer configured.
  conf.erase(line, conf.find('\n', line) + 1 - line);
  WriteAll(setup.conf, conf);
  EXPECT_EQ(setup.hits("кулеры"), (Hits{"RU.LINUX#3", "FIDO.ENG#1"}));
}

TEST(Search, AHitTheBaseNoLongerHoldsIsDroppedAndTheIndexMended) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  EXPECT_EQ(setup.hits("smirnova"), Hits{"NETMAIL#3"});
  // Rewritten in place: the directory does not change, so the look at
  // the area sees nothing; the hit's header tells.
  Draft s;
  s.to = "Olga Orlova";
  s.subject = "Other";
  s.text = "Another message under the same number.";
  s.charset = "";
  s.month = 2;
  WriteMsg(setup.path("netmail"), 3, s);
  // The outdated hit has to go without a message, since hits() also requires an empty stderr.
  EXPECT_EQ(setup.hits("smirnova"), Hits{});
  // The new addressee is found, so the message has been indexed afresh and not merely hidden from
  // the results.
  EXPECT_EQ(setup.hits("orlova"), Hits{"NETMAIL#3"});
  EXPECT_EQ(setup.run({"search", "--count", "smirnova"}).out, "0\n");
}

TEST(Search, ADamagedBaseIsSkippedWithAMessage) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  // Indexes the area while its base is still sound, so the index knows a match there when the base
  // is then damaged.
  EXPECT_EQ(setup.hits("шумит"), Hits{"RU.HARDWARE#2"});
  // The Squish base's files are garbage now.
  WriteAll(setup.path("hardware") + ".sqd", std::string(300, '\xEE'));
  WriteAll(setup.path("hardware") + ".sqi", std::string(7, '\x01'));
  // One half of the query matches in the damaged area, the other in RU.LINUX. The search has to
  // succeed with the second and report the first area on stderr.
  const Result r = setup.run({"search", "--json", "шумит OR ext4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ftnmsg: cannot read area RU.HARDWARE at "),
            std::string::npos)
      << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 1u) << r.out;
  EXPECT_EQ(j[0]["area"], "RU.LINUX");
}

TEST(Search, ACorruptOrForeignIndexIsRebuilt) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  const std::string index = setup.path("cache") + "/ftnmsg/index";
  ASSERT_EQ(setup.hits("шумит"), Hits{"RU.HARDWARE#2"});
  // Every file of the database overwritten with garbage.
  for (const auto& e : std::filesystem::directory_iterator(index))
    WriteAll(e.path().string(), std::string(1000, '\x5A'));
  Result r = setup.run({"search", "--json", "шумит"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the search index at " + index + " cannot be used"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("rebuilding it"), std::string::npos) << r.err;
  // The run that meets the damage must itself give the right answer, not just the one after it.
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u) << r.out;
  EXPECT_EQ(setup.run({"search", "шумит"}).err, "");  // healthy again
  // A plain file where the database should be.
  std::filesystem::remove_all(index);
  WriteAll(index, "not a database");
  r = setup.run({"search", "--count", "шумит"});
  EXPECT_EQ(r.out, "1\n") << r.err;
  EXPECT_NE(r.err.find("rebuilding it"), std::string::npos) << r.err;
  // Another program's Xapian database: not ours to trust.
  std::filesystem::remove_all(index);
  {
    // The block closes this database, and with it the write lock, before the program opens the
    // same path.
    Xapian::WritableDatabase other(index, Xapian::DB_CREATE);
    Xapian::Document doc;
    // A term in the form this index uses itself, prefix XA and an area tag, so the terms alone do
    // not show that the database is foreign.
    doc.add_term("XARU.HARDWARE");
    other.add_document(doc);
    other.commit();
  }
  r = setup.run({"search", "--count", "шумит"});
  EXPECT_EQ(r.out, "1\n") << r.err;
  EXPECT_NE(r.err.find("not made by ftnmsg"), std::string::npos) << r.err;
  // The index is only a cache.
  std::filesystem::remove_all(index);
  // A deleted index is built again silently, unlike a damaged one: hits() accepts no message on
  // stderr.
  EXPECT_EQ(setup.hits("шумит"), Hits{"RU.HARDWARE#2"});
}

TEST(Search, TwoProcessesSearchingAtOnceBothWork) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  // Adds 59 messages as files 4 to 62, after the three from Fill. Each contains "ядро", so with
  // Fill's 5 matches the expected count is 64.
  for (int i = 2; i <= 60; ++i) {
    Draft s;
    s.text = "Сообщение номер " + std::to_string(i) + " про ядро.";
    WriteMsg(setup.path("linux"), static_cast<std::uint32_t>(i + 2), s);
  }
  // Both start on a fresh index: one catches up while the other waits.
  std::vector<int> pids;
  for (int i = 0; i < 2; ++i)
    pids.push_back(testing_support::StartInChild([&] {
      const Result r = setup.run({"search", "--count", "ядро"});
      return r.status == 0 && r.out == "64\n" && r.err.empty() ? 0 : 1;
    }));
  for (int pid : pids) EXPECT_EQ(testing_support::WaitForChild(pid), 0);
}

TEST(Search, IndexRebuildAndHelp) {
  Areas setup;
  Tosser tosser;
  Fill(setup, tosser);
  Result r = setup.run({"index", "--rebuild"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("indexing RU.HARDWARE: 2 messages"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Rebuilt the search index at " + setup.path("cache") +
                       "/ftnmsg/index: 12 messages indexed"),
            std::string::npos)
      << r.out;
  r = setup.run({"index"});
  // Nothing has changed since the rebuild, so bringing the index up to date takes in no message.
  EXPECT_EQ(r.out, "Search index at " + setup.path("cache") +
                       "/ftnmsg/index: 0 messages indexed\n");
  for (const char* cmd : {"search", "index", "catchup", "list"}) {
    // Called without -c, unlike run(): help has to work when no configuration is named.
    r = Ftnmsg({cmd, "--help"}, setup.env);
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << r.out;
  }
  EXPECT_NE(Ftnmsg({"list", "--help"}).out.find("--personal"),
            std::string::npos);
  EXPECT_NE(Ftnmsg({"list", "--help"}).out.find("--unread"), std::string::npos);
  EXPECT_NE(Ftnmsg({"index", "--help"}).out.find("--rebuild"),
            std::string::npos);
}

TEST(SearchQuery, WordsStemsAndKeys) {
  std::vector<std::string> words;
  // Covers lower-casing of Cyrillic as well as Latin, and the hyphen as a separator:
  // "kernel-Panic" is two words. Both forms of the Russian word stay as written, since stemming is
  // a separate step.
  search::ForEachWord("Ядро, ЯДРА; kernel-Panic!",
                      [&](const std::string& w) { words.push_back(w); });
  EXPECT_EQ(words,
            (std::vector<std::string>{"ядро", "ядра", "kernel", "panic"}));
  // Compares two stems with each other rather than with a literal, so the test does not depend on
  // how the stemmer spells them.
  EXPECT_EQ(search::Stem("ядром"), search::Stem("ядро"));
  EXPECT_EQ(search::Stem("running"), search::Stem("runs"));
  // Point 0 is the node itself, so both spellings must give one key. An address without a zone, as
  // in 5020/1 below, gives no key at all.
  EXPECT_EQ(search::AddressKey("2:5020/1.0"), "2:5020/1");
  EXPECT_EQ(search::AddressKey("2:5020/1.7"), "2:5020/1.7");
  EXPECT_EQ(search::AddressKey("Ivan"), "");
  EXPECT_EQ(search::AddressKey("5020/1"), "");
  EXPECT_EQ(search::IdKey("  2:5020/1   ABCD "), "2:5020/1 abcd");
  EXPECT_EQ(search::NameKey("Ivan  PETROV"), "ivan petrov");
}

}  // namespace
