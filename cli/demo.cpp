#include "cli/demo.h"

#include <filesystem>
#include <fstream>

#include "cli/commands.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Quotes a path for the configuration file.
std::string Quoted(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

void Step(Output& out, const std::string& title, const std::string& command) {
  out.line();
  out.line(out.paint("== " + title, Color::kBold));
  out.line(out.paint("$ " + command, Color::kCyan));
}

}  // namespace

int CmdDemo(Output& out, const std::string& dirOption) {
  std::error_code ec;
  if (fs::exists(dirOption, ec) && !fs::is_empty(dirOption, ec))
    throw Failure(
        dirOption +
        " already exists and is not empty; give the demo a new directory");
  fs::create_directories(dirOption, ec);
  if (ec) throw Failure("cannot create " + dirOption + ": " + ec.message());
  const std::string dir = fs::absolute(dirOption).lexically_normal().string();
  const std::string configPath = dir + "/ftnmsg.conf";
  const std::string configText =
      "# ftnmsg configuration written by `ftnmsg demo`; the area lines are\n"
      "# those a tosser's configuration uses.\n"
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
    file.close();
    if (!file) throw Failure("cannot write " + configPath);
  }
  for (const char* sub : {"/squish", "/jam"}) {
    fs::create_directories(dir + sub, ec);
    if (ec) throw Failure("cannot create " + dir + sub + ": " + ec.message());
  }

  const Config config = LoadConfig(configPath);
  Session session(config);
  for (const AreaConfig& a : config.areas) {
    session.open(a.tag, true);
    session.close(a.tag, false);
  }
  out.line(out.paint("ftnmsg demo in " + dir, Color::kBold));

  Step(out, "The configured areas", "ftnmsg areas");
  CmdAreas(session, out, false);

  Step(out, "The configuration file the demo wrote (" + configPath + ")",
       "cat " + configPath);
  out.write(configText);
  out.line();
  out.line("Go on with: FTNMSG_CONFIG=" + configPath + " ftnmsg areas");
  return 0;
}

}  // namespace cli
