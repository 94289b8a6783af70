// ftnmsg: read and write FTN message areas from the command line. The
// program's entry point, above both front ends: it parses the arguments and
// hands them to a command of cli/ or to the full-screen reader of tui/.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/cmd_search.h"
#include "cli/commands.h"
#include "cli/demo.h"
#include "cli/thread.h"
#include "tui/tui.h"

namespace {

// Returns the exit status so that a caller can write return Fail(...). Status 1 stands for a
// failure while running; main uses 2 for a command line it cannot accept.
int Fail(const std::string& what) {
  // Output already buffered goes out first, so that when stdout and stderr end in the same place
  // the error follows the text printed before it.
  std::fflush(stdout);
  std::fprintf(stderr, "ftnmsg: %s\n", what.c_str());
  return 1;
}

}  // namespace

// Works in three steps: declare every command with its options, parse, then run the one command
// that was named. The parser keeps references to the local variables below and writes into them
// during parse, so each must be declared in this scope and stay alive until then. An option that
// is not given leaves its variable as it was initialised.
int main(int argc, char** argv) {
  // Only for the display width of wide characters; text is always UTF-8.
  std::setlocale(LC_CTYPE, "C.UTF-8");

  CLI::App app{"Read and write FTN message areas (*.MSG, Squish and JAM)",
               "ftnmsg"};
  app.set_version_flag("--version", std::string("ftnmsg ") + FTNMSG_VERSION);
  // No command: the full-screen reader on a terminal, else an error.
  app.require_subcommand(0, 1);
  // Lets a command pass on options it does not know to the main program, so -c also works after
  // the command name, as in "list TAG -c FILE". Commands take this setting over when they are
  // created, so it has to come before the first add_subcommand.
  app.fallthrough();
  std::string configOption;
  app.add_option("-c,--config", configOption,
                 "configuration file (default: $FTNMSG_CONFIG, else "
                 "~/.config/ftnmsg/ftnmsg.conf, else $FIDOCONFIG or "
                 "/etc/fido/config)");

  // Shared by areas, list, check and thread. One variable is enough because at most one command is
  // accepted per run.
  bool json = false;
  auto* areas = app.add_subcommand(
      "areas", "list the configured areas with their message counts");
  areas->add_flag("--json", json, "print JSON");

  // Shared by list, kill, copy, move, renumber, repair and thread; the other commands bind their
  // tags to variables of their own.
  std::string tag;
  auto* list = app.add_subcommand("list", "list the messages of an area");
  list->add_option("TAG", tag, "area tag")->required();
  list->add_flag("--json", json, "print JSON");
  cli::ListFilter listFilter;
  list->add_flag("--unread", listFilter.unread,
                 "only the messages after the lastread position");
  list->add_flag("--personal", listFilter.personal,
                 "only the messages to you (your name or an alias)");

  cli::ReadOptions read;
  auto* readCmd = app.add_subcommand(
      "read", "show a message, mark it read and keep the lastread position");
  readCmd->add_option("TAG", read.tag, "area tag")->required();
  readCmd->add_option("WHICH", read.which,
                      "message number, next (default) or prev");
  readCmd->add_flag("-k,--kludges", read.kludges, "show the control lines");
  // Short names belong to their command: -s is a plain flag here, but takes a subject in post,
  // change, reply and forward.
  readCmd->add_flag("-s,--seen-by", read.seenBy,
                    "show the SEEN-BY or Via block");
  readCmd->add_flag("--json", read.json, "print JSON");
  // The flag can only turn something on, while ReadOptions holds the positive form, so the value
  // is inverted into read.mark just before CmdRead.
  bool noMark = false;
  readCmd->add_flag(
      "--no-mark", noMark,
      "neither mark the message read nor move the lastread position");
  readCmd->add_flag("--set-lastread", read.setLastread,
                    "move the lastread position to this message, also back");

  cli::LimitsOptions limits;
  auto* limitsCmd = app.add_subcommand(
      "limits", "show or set the purge limits of a Squish area");
  limitsCmd->add_option("TAG", limits.tag, "area tag")->required();
  // Kept apart from limits so that "not given" differs from 0, which is a real setting. With
  // "--max 0" alone, limits.maxMsgs is set to 0 while the fields for --skip and --days are not
  // touched. The option pointers below are kept to ask for that count after parsing.
  std::uint32_t maxMsgs = 0, skipMsgs = 0;
  // Sixteen bits wide, so the parser refuses a number of days above 65535 instead of cutting it
  // down.
  std::uint16_t keepDays = 0;
  auto* maxOpt = limitsCmd->add_option("--max", maxMsgs,
                                       "most messages kept (0: no limit)");
  auto* skipOpt = limitsCmd->add_option(
      "--skip", skipMsgs, "messages at the start that purging leaves alone");
  auto* daysOpt = limitsCmd->add_option(
      "--days", keepDays, "most days a message is kept (0: no limit)");
  limitsCmd->add_flag("--json", limits.json, "print JSON");

  // Gives post, change, reply and forward the same two ways of supplying text. The input must be a
  // reference to the command's own options object, since the parser writes to it only later, in
  // parse.
  const auto addInput = [](CLI::App* cmd, cli::TextInput& input) {
    cmd->add_option("-f,--file", input.file,
                    "take the text from FILE (- for standard input)");
    cmd->add_flag(
        "-e,--edit", input.edit,
        "write the text in $EDITOR even when standard input is no terminal");
  };

  cli::PostOptions post;
  auto* postCmd = app.add_subcommand("post", "write a new message");
  postCmd->add_option("TAG", post.tag, "area tag")->required();
  postCmd->add_option("-t,--to", post.to,
                      "addressee (default: All; needed in netmail)");
  postCmd->add_option("-a,--address", post.toAddress,
                      "destination address (needed in netmail)");
  postCmd->add_option("-s,--subject", post.subject, "subject");
  addInput(postCmd, post.input);
  // Added here and not in addInput, so that only post accepts it although the field is part of the
  // shared input options.
  postCmd->add_flag("--bare", post.input.bare,
                    "store the text alone, without greeting and closing");

  cli::ChangeOptions change;
  auto* changeCmd =
      app.add_subcommand("change", "edit a stored message in place");
  changeCmd->add_option("TAG", change.tag, "area tag")->required();
  changeCmd->add_option("N", change.number, "message number")->required();
  // Held outside change for the same reason as the limits: only an option that was really given
  // may replace a stored value. With -s alone, change.to is left as it was.
  std::string changeTo, changeSubject;
  auto* changeToOpt =
      changeCmd->add_option("-t,--to", changeTo, "new addressee");
  auto* changeSubjectOpt =
      changeCmd->add_option("-s,--subject", changeSubject, "new subject");
  addInput(changeCmd, change.input);
  changeCmd->add_flag("--force", change.force,
                      "change a message not written on this system");

  cli::FreqOptions freq;
  auto* freqCmd =
      app.add_subcommand("freq", "request files from a node by netmail");
  freqCmd->add_option("TAG", freq.tag, "netmail area tag")->required();
  freqCmd->add_option("FILES", freq.files, "file names")->required();
  freqCmd->add_option("-a,--address", freq.toAddress, "the node to ask")
      ->required();
  freqCmd->add_option("-t,--to", freq.to, "addressee (default: Sysop)");

  cli::ReplyOptions reply;
  auto* replyCmd = app.add_subcommand("reply", "answer a message, quoting it");
  replyCmd->add_option("TAG", reply.tag, "area tag")->required();
  replyCmd->add_option("N", reply.number, "message number")->required();
  replyCmd->add_option(
      "-i,--into", reply.into,
      "write the reply into another area (a netmail reply to an echo message)");
  // Inverted into reply.quote before CmdReply runs, like --no-mark of the read command.
  bool noQuote = false;
  replyCmd->add_flag("--no-quote", noQuote,
                     "start the reply without the quote");
  replyCmd->add_flag("--keep-breaks", reply.keepBreaks,
                     "keep every line break of the quoted text");
  replyCmd->add_flag("--to-addressee", reply.toAddressee,
                     "answer the addressee instead of the sender");
  replyCmd->add_option("-s,--subject", reply.subject,
                       "subject (default: as quoted)");
  addInput(replyCmd, reply.input);

  cli::ForwardOptions forward;
  auto* forwardCmd =
      app.add_subcommand("forward", "forward a message into another area");
  forwardCmd->add_option("TAG", forward.tag, "area tag")->required();
  forwardCmd->add_option("N", forward.number, "message number")->required();
  // Required here, whereas reply can do without --into.
  forwardCmd->add_option("-i,--into", forward.into, "the area to forward into")
      ->required();
  forwardCmd->add_option("-t,--to", forward.to,
                         "addressee (default: All; needed in netmail)");
  forwardCmd->add_option("-a,--address", forward.toAddress,
                         "destination address (needed in netmail)");
  forwardCmd->add_option("-s,--subject", forward.subject,
                         "subject (default: the forwarded one)");
  addInput(forwardCmd, forward.input);

  // Shared by kill, copy and move. The number is kept as text, so the parser accepts any word for
  // N and the command receives it exactly as typed.
  std::string opNumber, opInto;
  auto* killCmd =
      app.add_subcommand("kill", "delete a message, repairing the reply links");
  killCmd->add_option("TAG", tag, "area tag")->required();
  killCmd->add_option("N", opNumber, "message number")->required();
  auto* copyCmd =
      app.add_subcommand("copy", "copy a message into another area");
  auto* moveCmd =
      app.add_subcommand("move", "move a message into another area");
  // Both commands take the same arguments because both end in CmdCopy, whose last argument tells a
  // move (true) from a copy (false).
  for (CLI::App* cmd : {copyCmd, moveCmd}) {
    cmd->add_option("TAG", tag, "area tag")->required();
    cmd->add_option("N", opNumber, "message number")->required();
    cmd->add_option("-i,--into", opInto, "destination area")->required();
  }
  auto* renumberCmd = app.add_subcommand(
      "renumber", "number the files of a *.MSG area without gaps");
  renumberCmd->add_option("TAG", tag, "area tag")->required();

  // Shared by check and pack. The argument is optional in both, so an empty list has a meaning:
  // check accepts it as it is, pack only together with --all.
  std::vector<std::string> maintTags;
  auto* checkCmd = app.add_subcommand(
      "check", "look for damage in areas (all without a tag); exit 1 if any");
  checkCmd->add_option("TAG", maintTags, "area tags");
  checkCmd->add_flag("--json", json, "print JSON");
  auto* repairCmd = app.add_subcommand(
      "repair", "rebuild a damaged area from what is still there");
  repairCmd->add_option("TAG", tag, "area tag")->required();
  // Used only to check the command line. CmdPack is not given this flag; for it, --all shows as an
  // empty list of tags.
  bool packAll = false;
  auto* packCmd = app.add_subcommand(
      "pack",
      "apply the purge limits and reclaim the space of killed messages");
  packCmd->add_option("TAG", maintTags, "area tags");
  packCmd->add_flag("--all", packAll, "pack every configured area");

  auto* threadCmd =
      app.add_subcommand("thread", "show the threads of an area as a tree");
  threadCmd->add_option("TAG", tag, "area tag")->required();
  threadCmd->add_flag("--json", json, "print JSON");
  cli::SearchOptions searchOptions;
  auto* searchCmd = app.add_subcommand(
      "search", "find messages in every area (the query language: man ftnmsg)");
  searchCmd
      ->add_option("QUERY", searchOptions.query,
                   "words, \"phrases\", from: to: subject: area: date: "
                   "msgid: reply: is:unread|personal|local, AND OR NOT ( )")
      ->required();
  searchCmd->add_option("-n,--limit", searchOptions.limit,
                        "show at most this many, the newest");
  searchCmd->add_flag("--json", searchOptions.json, "print JSON");
  searchCmd->add_flag("--count", searchOptions.count,
                      "print only how many messages match");
  searchCmd->add_flag("--read", searchOptions.read,
                      "show the messages themselves");
  bool rebuildIndex = false;
  auto* indexCmd = app.add_subcommand(
      "index", "bring the search index up to date with every area");
  indexCmd->add_flag("--rebuild", rebuildIndex,
                     "throw the index away and build it anew");
  // Required, so unlike check and pack this command cannot run with an empty list.
  std::vector<std::string> catchupTags;
  auto* catchupCmd =
      app.add_subcommand("catchup", "mark areas read up to their last message");
  catchupCmd->add_option("TAG", catchupTags, "area tags")->required();
  // Has no options: naming it is enough to start the full-screen reader, even where the terminal
  // test below would fail.
  auto* tuiCmd = app.add_subcommand(
      "tui", "the full-screen reader and editor (ftnmsg alone on a terminal)");

  std::string demoDir = "ftnmsg-demo";
  auto* demo = app.add_subcommand(
      "demo",
      "create sample areas in a new directory and walk through every command");
  demo->add_option("DIR", demoDir, "the new directory (default: ftnmsg-demo)");

  // The help and version requests are exceptions derived from ParseError, so they must be caught
  // before it; otherwise asking for help would be reported as an error with status 2. For them
  // app.exit prints the text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Printed here instead of through app.exit, which returns a different code for each kind of
    // error; callers see 2 for all of them.
    std::fprintf(stderr, "ftnmsg: %s (see ftnmsg --help)\n", e.what());
    return 2;
  }

  // Without a filter get_subcommands lists the commands that were parsed, not those declared. With
  // none, both standard input and output must be terminals: a bare "ftnmsg | less" fails the test
  // on descriptor 1 and gets the message below.
  const bool fullScreen =
      tuiCmd->parsed() ||
      (app.get_subcommands().empty() && ::isatty(0) == 1 && ::isatty(1) == 1);
  if (app.get_subcommands().empty() && !fullScreen) {
    std::fprintf(stderr, "ftnmsg: name a command (see ftnmsg --help)\n");
    return 2;
  }

  // Exactly one of the two forms must be used. With neither, the test is true != false, and with
  // tags plus --all it is false != true, so both are refused. Tags alone give false != false and
  // --all alone true != true, so both pass. This keeps a forgotten tag from packing every area.
  if (packCmd->parsed() && maintTags.empty() != packAll) {
    std::fprintf(stderr, "ftnmsg: pack takes area tags or --all\n");
    return 2;
  }

  cli::Output out(stdout, cli::ColorWanted(1));
  // Only check changes this; the other commands leave it at 0 and report failure by throwing.
  int status = 0;
  try {
    // Runs before any configuration is looked for, so the demo also works where none exists or the
    // present one cannot be read.
    if (demo->parsed()) return cli::CmdDemo(out, demoDir);
    const std::string path = cli::ConfigPath(configOption);
    // Declared outside the inner try because the session is built from it afterwards.
    cli::Config config;
    try {
      config = cli::LoadConfig(path);
    } catch (const cli::ConfigError& e) {
      return Fail(e.what());
    }
    // Warnings do not stop the command. They go to stderr, so that JSON on stdout can still be
    // parsed.
    for (const std::string& warning : config.warnings)
      std::fprintf(stderr, "ftnmsg: %s\n", warning.c_str());
    cli::Session session(config);
    if (fullScreen) return tui::Run(session);
    // From here on each test stands alone without else, which is sound because at most one command
    // was parsed. A new command needs its own test here, or naming it would do nothing and still
    // return 0.
    if (threadCmd->parsed()) cli::CmdThread(session, out, tag, json);
    if (areas->parsed())
      cli::CmdAreas(session, out, json, cli::PersonalCounts(session));
    if (list->parsed()) cli::CmdList(session, out, tag, json, listFilter);
    if (searchCmd->parsed()) cli::CmdSearch(session, out, searchOptions);
    if (indexCmd->parsed()) cli::CmdIndex(session, out, rebuildIndex);
    if (catchupCmd->parsed()) cli::CmdCatchup(session, out, catchupTags);
    if (readCmd->parsed()) {
      read.mark = !noMark;
      cli::CmdRead(session, out, read);
    }
    if (limitsCmd->parsed()) {
      if (maxOpt->count() > 0) limits.maxMsgs = maxMsgs;
      if (skipOpt->count() > 0) limits.skipMsgs = skipMsgs;
      if (daysOpt->count() > 0) limits.keepDays = keepDays;
      cli::CmdLimits(session, out, limits);
    }
    if (postCmd->parsed()) cli::CmdPost(session, out, post);
    if (changeCmd->parsed()) {
      if (changeToOpt->count() > 0) change.to = changeTo;
      if (changeSubjectOpt->count() > 0) change.subject = changeSubject;
      cli::CmdChange(session, out, change);
    }
    if (freqCmd->parsed()) cli::CmdFreq(session, out, freq);
    if (replyCmd->parsed()) {
      reply.quote = !noQuote;
      cli::CmdReply(session, out, reply);
    }
    if (forwardCmd->parsed()) cli::CmdForward(session, out, forward);
    if (killCmd->parsed()) cli::CmdKill(session, out, tag, opNumber);
    if (copyCmd->parsed())
      cli::CmdCopy(session, out, tag, opNumber, opInto, false);
    if (moveCmd->parsed())
      cli::CmdCopy(session, out, tag, opNumber, opInto, true);
    if (renumberCmd->parsed()) cli::CmdRenumber(session, out, tag);
    if (checkCmd->parsed())
      status = cli::CmdCheck(session, out, maintTags, json);
    if (repairCmd->parsed()) cli::CmdRepair(session, out, tag);
    if (packCmd->parsed()) cli::CmdPack(session, out, maintTags);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // Output is buffered, so an error such as a full disk may show up only when the rest is written.
  // Flushing before the ferror test catches it, and the error flag also keeps failures of earlier
  // writes; without this a cut-off listing would end with status 0.
  std::fflush(stdout);
  if (std::ferror(stdout)) return Fail("cannot write the output");
  return status;
}
