/*
 * Builds four sample areas in a fresh directory and runs the commands on them as a guided tour.
 * CmdDemo writes a configuration, loads it back, has StoreSamples fill the areas under other
 * users' names, and then works through the steps in one Session. Step just prints a title and a
 * command line; the matching Cmd function is called directly with its own options, so the printed
 * text and the options must be changed together. The order of steps matters, since later ones use
 * message numbers that earlier ones returned or left behind.
 */
#include "cli/demo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/commands.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Quotes a path for the configuration file.
std::string Quoted(const std::string& s) {
  // Inside double quotes the configuration gives a meaning to just these two characters, so a
  // backslash goes before each: the path /a"b becomes "/a\"b".
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

// Prints the heading and nothing more; the caller runs the command itself right after, so its
// output appears below.
void Step(Output& out, const std::string& title, const std::string& command) {
  out.line();
  out.line(out.paint("== " + title, Color::kBold));
  out.line(out.paint("$ ftnmsg " + command, Color::kCyan));
}

// The message files of a *.MSG directory, in number order.
std::string MsgFiles(const std::string& dir) {
  std::vector<unsigned long> numbers;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The length test drops a file named just ".msg". The conversion below stops at the dot, so
    // "12.msg" gives 12.
    if (name.size() > 4 && (name.ends_with(".msg") || name.ends_with(".MSG")))
      numbers.push_back(std::strtoul(name.c_str(), nullptr, 10));
  }
  // A directory is iterated in no particular order, and sorting names as text would put 10.msg
  // before 2.msg; sorting the numbers avoids both.
  std::sort(numbers.begin(), numbers.end());
  std::string list;
  for (unsigned long n : numbers)
    list += (list.empty() ? "" : " ") + std::to_string(n) + ".msg";
  return list.empty() ? "(none)" : list;
}

// Sample messages, as other users' software would have stored them: each
// writer with its own name, address and charset.
struct Sample {
  // The samples below are initialised by position, so the order of these fields must match them.
  // toAddress is filled just for the netmail sample.
  std::string sysop, address, charset, tag, to, toAddress, subject, text;
};

// The order of the samples fixes the numbers the tour uses later: in MSG.DEMO the Russian message
// is read as 1 and the next one is killed as 2, and the tour replies to and copies message 1 of
// FIDO.DEMO.
void StoreSamples(const Config& demo, Output& out) {
  const std::vector<Sample> samples = {
      {"Anna Schmidt", "2:2401/17", "LATIN-1", "FIDO.DEMO", "All", "",
       "Grüße aus Berlin",
       "Hallo zusammen,\n\nthis echo lives in a Squish base; my editor writes "
       "LATIN-1.\n"},
      {"Иван Петров", "2:5030/1", "CP866", "MSG.DEMO", "All", "",
       "Привет из Москвы",
       "Всем привет!\n\nЭто эхо хранится в каталоге *.MSG, а текст записан в "
       "CP866.\n"},
      {"Bob Tanaka", "1:105/42", "CP437", "NETMAIL", "Demo Sysop", "2:5020/1",
       "Points in zone 1", "Hi,\n\nthis netmail came across the zones.\n"},
      {"Carol Ng", "2:5020/7", "UTF-8", "MSG.DEMO", "All", "",
       "A second echo message",
       "This one is UTF-8 — with a CHRS kludge that says so.\n"},
      {"Dmitri Volkov", "2:5020/8", "KOI8-R", "JAM.DEMO", "All", "", "Тоже JAM",
       "Эта эха в базе JAM, текст в KOI8-R.\n"},
  };
  for (const Sample& s : samples) {
    // A copy keeps the demo's areas and replaces just the identity, so all writers post into the
    // same bases while the caller's configuration stays untouched.
    Config writer = demo;
    writer.sysop = s.sysop;
    writer.addresses = {s.address};
    writer.writeCharset = s.charset;
    writer.origin = s.sysop + "'s point";
    // Each writer gets a Session of its own, which ends with the loop pass, before the tour opens
    // its own.
    Session session(writer);
    PostOptions post;
    post.tag = s.tag;
    post.to = s.to;
    post.toAddress = s.toAddress;
    post.subject = s.subject;
    post.input.text = s.text;
    post.input.bare = true;
    CmdPost(session, out, post);
  }
}

}  // namespace

int CmdDemo(Output& out, const std::string& dirOption) {
  std::error_code ec;
  // An empty directory that already exists is accepted. Anything else in it stops the demo before
  // a file is written.
  if (fs::exists(dirOption, ec) && !fs::is_empty(dirOption, ec))
    throw Failure(
        dirOption +
        " already exists and is not empty; give the demo a new directory");
  fs::create_directories(dirOption, ec);
  if (ec) throw Failure("cannot create " + dirOption + ": " + ec.message());
  // The path goes into the area lines and into the closing export hint, so it must stay valid when
  // the user later works from another directory.
  const std::string dir = fs::absolute(dirOption).lexically_normal().string();
  const std::string configPath = dir + "/ftnmsg.conf";
  // Kept in a string because the same text is written to the file here and shown to the user at
  // the end.
  const std::string configText =
      "# ftnmsg configuration written by `ftnmsg demo`. The area lines are\n"
      "# those a tosser's configuration uses; ftnmsg skips what it does not "
      "know.\n"
      "Sysop Demo Sysop\n"
      "Address 2:5020/1\n"
      "Address 1:105/42.5\n"
      "Origin The ftnmsg demo point\n"
      "ReadCharset CP437\n"
      "WriteCharset UTF-8\n"
      "NetmailArea NETMAIL " +
      Quoted(dir + "/netmail") +
      " -b Msg -d \"Netmail\"\n"
      "EchoArea FIDO.DEMO " +
      Quoted(dir + "/squish/fido.demo") +
      " -b Squish -d \"A Squish echo area\"\n"
      "EchoArea JAM.DEMO " +
      Quoted(dir + "/jam/jam.demo") +
      " -b Jam -d \"A JAM echo area\"\n"
      "EchoArea MSG.DEMO " +
      Quoted(dir + "/msgecho") + " -b Msg -d \"A *.MSG echo area\"\n";
  {
    std::ofstream file(configPath, std::ios::binary);
    file << configText;
    // Closing flushes the buffered text, so a full disk shows up in the check below, and
    // LoadConfig finds a complete file.
    file.close();
    if (!file) throw Failure("cannot write " + configPath);
  }
  // The Squish and JAM areas name a base inside these directories, whereas the path of a *.MSG
  // area is the message directory itself.
  for (const char* sub : {"/squish", "/jam"}) {
    fs::create_directories(dir + sub, ec);
    if (ec) throw Failure("cannot create " + dir + sub + ": " + ec.message());
  }

  // Loading the written file, rather than filling a Config by hand, makes the tour run on the same
  // settings the user will get from it afterwards.
  const Config config = LoadConfig(configPath);

  out.line(out.paint("ftnmsg demo in " + dir, Color::kBold));
  out.line(
      "Four areas: a *.MSG netmail area, and echo areas in a Squish base, a "
      "JAM base and a *.MSG directory.");
  Step(out, "Sample messages from other users, each in their own charset",
       "post ... (as Anna, Ivan, Bob, Carol and Dmitri)");
  StoreSamples(config, out);

  Session session(config);
  Step(out, "The configured areas", "areas");
  CmdAreas(session, out, false);

  Step(out, "The messages of the *.MSG echo area", "list MSG.DEMO");
  CmdList(session, out, "MSG.DEMO", false);

  // This one record serves all the read steps. Its fields keep their values from step to step, so
  // each step must reset whatever differs from the one before.
  ReadOptions read;
  read.tag = "MSG.DEMO";
  read.which = "1";
  read.kludges = true;
  Step(out,
       "Reading a CP866 message: the CHRS kludge selects the conversion to "
       "UTF-8",
       "read MSG.DEMO 1 --kludges");
  CmdRead(session, out, read);

  read.tag = "JAM.DEMO";
  Step(out, "The same in a JAM base, from KOI8-R", "read JAM.DEMO 1 --kludges");
  CmdRead(session, out, read);

  PostOptions post;
  post.tag = "FIDO.DEMO";
  post.subject = "Hello from the demo";
  post.input.text = "This message was posted by `ftnmsg post`.\n";
  Step(out,
       "Posting into the Squish echo area (text from a file, standard input or "
       "$EDITOR)",
       "post FIDO.DEMO -s \"Hello from the demo\" < text");
  // The number is kept for two later steps: reading the message back and moving it.
  const std::uint32_t posted = CmdPost(session, out, post);
  read.tag = "FIDO.DEMO";
  read.which = std::to_string(posted);
  Step(out, "Reading it back: stored with CHRS and TZUTC",
       "read FIDO.DEMO " + read.which + " --kludges");
  CmdRead(session, out, read);

  ReplyOptions reply;
  reply.tag = "FIDO.DEMO";
  reply.number = "1";
  reply.input.text = "Welcome, Anna! Greetings from the demo.\n";
  Step(out, "Replying with a quote", "reply FIDO.DEMO 1 < text");
  const std::uint32_t replied = CmdReply(session, out, reply);
  // The tag still says FIDO.DEMO from the read before, which is where the reply was stored.
  read.which = std::to_string(replied);
  read.kludges = false;
  Step(out, "The reply: quote, REPLY kludge and a reply link",
       "read FIDO.DEMO " + read.which);
  CmdRead(session, out, read);

  Step(out, "Copying a message into the JAM echo area",
       "copy FIDO.DEMO 1 --into JAM.DEMO");
  const std::uint32_t copied =
      CmdCopy(session, out, "FIDO.DEMO", "1", "JAM.DEMO", false);
  read.tag = "JAM.DEMO";
  read.which = std::to_string(copied);
  read.kludges = true;
  Step(out,
       "Reading it from the JAM base (its kludges live in subfields there)",
       "read JAM.DEMO " + read.which + " --kludges");
  CmdRead(session, out, read);
  // The forward is shown further down with a command line that has no --kludges, so the option is
  // switched off again.
  read.kludges = false;

  ReplyOptions privately;
  privately.tag = "MSG.DEMO";
  privately.number = "1";
  privately.into = "NETMAIL";
  privately.quote = false;
  privately.input.text = "Ivan, a private answer by netmail.\n";
  Step(out, "Answering an echo message by netmail, without the quote",
       "reply MSG.DEMO 1 --into NETMAIL --no-quote < text");
  CmdReply(session, out, privately);

  // Message 1 of NETMAIL is the sample from zone 1, stored before the private answer above.
  ForwardOptions forward;
  forward.tag = "NETMAIL";
  forward.number = "1";
  forward.into = "MSG.DEMO";
  forward.input.text = "Bob's netmail, for everyone.\n";
  Step(out, "Forwarding a netmail into an echo area",
       "forward NETMAIL 1 --into MSG.DEMO < text");
  const std::uint32_t forwarded = CmdForward(session, out, forward);
  read.tag = "MSG.DEMO";
  read.which = std::to_string(forwarded);
  Step(out, "The forward", "read MSG.DEMO " + read.which);
  CmdRead(session, out, read);

  Step(out, "Moving a message into another area",
       "move FIDO.DEMO " + std::to_string(posted) + " --into MSG.DEMO");
  // The same function as the copy step; the last argument true makes it a move.
  CmdCopy(session, out, "FIDO.DEMO", std::to_string(posted), "MSG.DEMO", true);

  Step(out, "Killing a message (its reply links are repaired)",
       "kill MSG.DEMO 2");
  CmdKill(session, out, "MSG.DEMO", "2");
  // Lists the directory itself, so the gap left by the kill is visible here and its closing after
  // the renumbering.
  out.line("Message files of MSG.DEMO now: " + MsgFiles(dir + "/msgecho"));

  Step(out, "Renumbering the *.MSG echo area to close the gap",
       "renumber MSG.DEMO");
  CmdRenumber(session, out, "MSG.DEMO");
  out.line("Message files of MSG.DEMO now: " + MsgFiles(dir + "/msgecho"));

  FreqOptions freq;
  freq.tag = "NETMAIL";
  freq.toAddress = "2:5020/9";
  freq.files = {"FILES", "NODELIST.Z*"};
  Step(out, "Requesting files by netmail",
       "freq NETMAIL -a 2:5020/9 FILES NODELIST.Z*");
  CmdFreq(session, out, freq);
  Step(out, "The netmail area now", "list NETMAIL");
  CmdList(session, out, "NETMAIL", false);

  LimitsOptions limits;
  limits.tag = "FIDO.DEMO";
  limits.maxMsgs = 500;
  limits.keepDays = 60;
  Step(out, "Purge limits of the Squish base",
       "limits FIDO.DEMO --max 500 --days 60");
  CmdLimits(session, out, limits);

  Step(out,
       "The areas at the end (unread counts follow the lastread positions)",
       "areas");
  CmdAreas(session, out, false);

  Step(out, "The configuration file the demo wrote", "--config " + configPath);
  out.write(configText);
  out.line();
  // The program as it runs here, so the hint works before an install too.
  std::error_code self;
  // The link exists on Linux. Where it cannot be read, the error code is set instead of an
  // exception thrown, and the plain program name is used.
  std::string program = fs::read_symlink("/proc/self/exe", self).string();
  if (self || program.empty()) program = "ftnmsg";
  out.line("Go on with: export FTNMSG_CONFIG=" + configPath + "; " + program +
           " areas");
  return 0;
}

}  // namespace cli
