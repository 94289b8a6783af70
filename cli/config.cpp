#include "cli/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/charset.h"
#include "ftnmsg.h"

namespace cli {
namespace {

// AreaEntry field widths, less the NUL.
constexpr std::size_t kMaxTag = 50;
constexpr std::size_t kMaxDescription = 40;
constexpr std::size_t kMaxAddress = 40;
constexpr std::size_t kMaxPath = 259;
constexpr std::size_t kMaxOrigin = 61;
constexpr std::size_t kMaxName = 35;
constexpr std::size_t kMaxAddresses = 50;
// Include depth that only a loop reaches.
constexpr int kMaxIncludeDepth = 16;

const char* const kTemplateNames[kTemplateCount] = {
    "Greeting",      "Closing",       "QuoteHeader", "AreaNotice",
    "ForwardHeader", "ForwardFooter", "CrossPost",   "CarbonCopy"};

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

// Characters, not bytes: names are checked again in the charset they are
// stored in.
std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// "2:5020/1@fidonet" names the network after the address; the messages
// carry the address alone.
std::string WithoutDomain(const std::string& address) {
  return address.substr(0, address.find('@'));
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Cuts a comment: '#' at the start of the line or after a blank, outside
// double quotes (an origin may well hold "#1" inside a word).
std::string StripComment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c == '#' && !quoted &&
        (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

// The text after the keyword, with one pair of enclosing quotes removed.
std::string RestOfLine(const std::string& line, const std::string& keyword) {
  std::string rest = Trim(Trim(line).substr(keyword.size()));
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
    rest = rest.substr(1, rest.size() - 2);
  return rest;
}

class Parser {
 public:
  explicit Parser(Config& config) : config_(config) {}

  void parseFile(const std::string& path, int depth) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
      throw ConfigError(path + ": is a directory, not a configuration file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path + ": cannot read the configuration file");
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
      throw ConfigError(path + ": cannot read the configuration file");
    parseText(buffer.str(), path, depth);
  }

  void parseText(const std::string& text, const std::string& name, int depth) {
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
      ++number;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      try {
        parseLine(raw, name, number, depth);
      } catch (const ConfigError&) {
        throw;
      } catch (const std::exception& e) {
        throw ConfigError(name + ":" + std::to_string(number) + ": " +
                          e.what());
      }
    }
  }

 private:
  [[noreturn]] static void Fail(const std::string& what) {
    throw std::invalid_argument(what);
  }

  static bool ParseBool(const std::string& keyword, const std::string& v) {
    const std::string l = Lower(v);
    if (l == "yes" || l == "on" || l == "true" || l == "1") return true;
    if (l == "no" || l == "off" || l == "false" || l == "0") return false;
    Fail(keyword + " takes yes or no, not \"" + v + "\"");
  }

  static int ParseNumber(const std::string& keyword, const std::string& v,
                         int low, int high) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < low || n > high)
      Fail(keyword + " takes a number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not \"" + v + "\"");
    return static_cast<int>(n);
  }

  // Paths in a file are taken from that file's directory when relative.
  static std::string Resolve(const std::string& path, const std::string& from) {
    std::filesystem::path p(path);
    if (p.is_absolute() || from.empty()) return path;
    return (std::filesystem::path(from).parent_path() / p)
        .lexically_normal()
        .string();
  }

  static void CheckAddress(const std::string& keyword, const std::string& a) {
    NetAddr addr{};
    StringToNetAddr(a.c_str(), &addr, nullptr);
    const std::uint16_t zone = addr.zone, net = addr.net;
    if (a.size() > kMaxAddress || zone == 0 || (net == 0 && addr.node == 0))
      Fail(keyword + ": \"" + a +
           "\" is not a full FTN address (zone:net/node)");
  }

  void parseLine(const std::string& raw, const std::string& name, int number,
                 int depth) {
    const std::string line = Trim(StripComment(raw));
    if (line.empty()) return;
    std::vector<std::string> words = SplitWords(line);
    if (words.empty()) return;
    const std::string keyword = Lower(words[0]);
    const auto arg = [&](std::size_t i) -> const std::string& {
      if (words.size() <= i) Fail(words[0] + " needs a value");
      return words[i];
    };

    if (keyword == "include") {
      if (depth >= kMaxIncludeDepth)
        Fail("Include nests too deep (does a file include itself?)");
      const std::string included = Resolve(arg(1), name);
      std::error_code ec;
      if (std::filesystem::is_directory(included, ec) ||
          !std::ifstream(included, std::ios::binary))
        Fail("cannot read the included file " + included);
      parseFile(included, depth + 1);
    } else if (keyword == "sysop") {
      config_.sysop = RestOfLine(line, words[0]);
      if (config_.sysop.empty()) Fail("Sysop needs a name");
      if (Characters(config_.sysop) > kMaxName)
        Fail("the Sysop name is longer than 35 characters");
    } else if (keyword == "address") {
      const std::string address = WithoutDomain(arg(1));
      CheckAddress("Address", address);
      if (config_.addresses.size() >= kMaxAddresses)
        Fail("more than 50 Address lines");
      config_.addresses.push_back(address);
    } else if (keyword == "origin") {
      config_.origin = RestOfLine(line, words[0]);
      if (Characters(config_.origin) > kMaxOrigin)
        Fail("the Origin is longer than 61 characters");
    } else if (keyword == "netmailarea" || keyword == "echoarea" ||
               keyword == "localarea") {
      parseArea(words, keyword, name, number);
    } else if (keyword == "usepid") {
      config_.usePid = ParseBool(words[0], arg(1));
    } else if (keyword == "netmailtearline") {
      config_.netmailTear = ParseBool(words[0], arg(1));
    } else if (keyword == "netmailorigin") {
      config_.netmailOrigin = ParseBool(words[0], arg(1));
    } else if (keyword == "quotewidth") {
      config_.quoteWidth = ParseNumber(words[0], arg(1), 20, 200);
    } else if (keyword == "quotejoin") {
      config_.joinLength = ParseNumber(words[0], arg(1), 0, 200);
    } else if (keyword == "quoteinitials") {
      config_.quoteInitials = ParseBool(words[0], arg(1));
    } else if (keyword == "forwardfirst") {
      config_.forwardFirst = ParseBool(words[0], arg(1));
    } else if (keyword == "template") {
      parseTemplate(words);
    } else if (keyword == "readcharset" || keyword == "writecharset") {
      if (!FindCharset(arg(1)))
        Fail(words[0] + ": no charset is called \"" + arg(1) + "\"");
      (keyword == "readcharset" ? config_.readCharset : config_.writeCharset) =
          arg(1);
    } else if (keyword == "lastreaduser") {
      config_.lastreadUser = ParseNumber(words[0], arg(1), 0, 65535);
    } else if (keyword == "lockfile") {
      config_.lockFile = arg(1);
    }
    // Every other keyword belongs to the tosser or another program.
  }

  void parseTemplate(const std::vector<std::string>& words) {
    if (words.size() < 3) Fail("Template needs a name and a text");
    for (int i = 0; i < kTemplateCount; ++i) {
      if (!EqualNoCase(words[1], kTemplateNames[i])) continue;
      std::string text;
      const std::string& v = words[2];
      // "\n" in the quoted text is a line break.
      for (std::size_t k = 0; k < v.size(); ++k) {
        if (v[k] == '\\' && k + 1 < v.size() && v[k + 1] == 'n') {
          text += '\n';
          ++k;
        } else {
          text += v[k];
        }
      }
      config_.templates[static_cast<std::size_t>(i)] = text;
      return;
    }
    Fail("no template is called \"" + words[1] + "\"");
  }

  void parseArea(const std::vector<std::string>& words,
                 const std::string& keyword, const std::string& name,
                 int number) {
    if (words.size() < 3) Fail(words[0] + " needs a tag and a path");
    AreaConfig area;
    area.tag = words[1];
    area.kind = keyword == "netmailarea" ? AreaKind::kNetmail
                : keyword == "echoarea"  ? AreaKind::kEcho
                                         : AreaKind::kLocal;
    area.file = name;
    area.line = number;
    if (area.tag.size() > kMaxTag) Fail("the tag is longer than 50 characters");
    const std::string path = words[2];
    // A tosser's pass-through area keeps no messages to read.
    bool passThrough = EqualNoCase(path, "passthrough");
    std::string base = "msg";
    for (std::size_t i = 3; i < words.size(); ++i) {
      const std::string option = Lower(words[i]);
      const auto value = [&]() -> const std::string& {
        if (i + 1 >= words.size()) Fail(words[i] + " needs a value");
        return words[++i];
      };
      if (option == "-b") {
        base = Lower(value());
      } else if (option == "-d") {
        area.description = value();
        if (Characters(area.description) > kMaxDescription)
          Fail("the description is longer than 40 characters");
      } else if (option == "-a") {
        area.address = WithoutDomain(value());
        CheckAddress("-a", area.address);
      } else if (option == "-private") {
        area.defaultFlags |= defPrivate;
      } else if (option == "-crash") {
        area.defaultFlags |= defCrash;
      } else if (option == "-hold") {
        area.defaultFlags |= defHold;
      } else if (option == "-killsent") {
        area.defaultFlags |= defKillSent;
      } else if (option == "-g" || option == "-lr" || option == "-lw" ||
                 option == "-p" || option == "-$m" || option == "-$s" ||
                 option == "-dupecheck" || option == "-dupehistory" ||
                 option == "-sbadd" || option == "-sbign" ||
                 option == "-fperm" || option == "-uid" || option == "-gid" ||
                 option == "-ls") {
        value();  // the tosser's options that take a value
      }
      // Other options and the links (addresses) are the tosser's.
    }
    if (base == "passthrough") passThrough = true;
    if (passThrough) return;
    if (base == "msg") {
      area.storageType = MSG_STORAGE_MSG;
    } else if (base == "squish") {
      area.storageType = MSG_STORAGE_SQUISH;
    } else if (base == "jam") {
      area.storageType = MSG_STORAGE_JAM;
    } else {
      Fail("-b takes Msg, Squish or Jam, not \"" + base + "\"");
    }
    area.path = Resolve(path, name);
    if (area.path.size() > kMaxPath)
      Fail("the path is longer than 259 characters");
    if (area.kind == AreaKind::kEcho) area.defaultFlags |= echoArea;
    for (const AreaConfig& other : config_.areas)
      if (EqualNoCase(other.tag, area.tag))
        Fail("the tag " + area.tag + " is already given at " + other.file +
             ":" + std::to_string(other.line));
    config_.areas.push_back(area);
  }

  Config& config_;
};

}  // namespace

Config::Config() : templates(DefaultTemplates()) {}

const AreaConfig* Config::findArea(const std::string& tag) const {
  for (const AreaConfig& a : areas)
    if (EqualNoCase(a.tag, tag)) return &a;
  return nullptr;
}

const std::array<std::string, kTemplateCount>& DefaultTemplates() {
  static const std::array<std::string, kTemplateCount> kDefaults = {
      "Hello %Z!\n",
      "\nRegards,\n%U",
      "On %D %M, %F (%J) wrote to %T:",
      "[This is a reply to a message in %A: %E]",
      "* Forwarded by %U (%W)\n* Area: %A (%E)\n* From: %F, %J\n* To:   %T "
      "%R\n* Subj: %S\n* Date: %D %M",
      "* End of the forwarded message",
      "* Crossposted in %A",
      "* Copies to: %C"};
  return kDefaults;
}

const char* TemplateName(int i) { return kTemplateNames[i]; }

std::string ConfigPath(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("FTNMSG_CONFIG");
  if (env != nullptr && *env != '\0') return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/ftnmsg/ftnmsg.conf";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") +
         "/.config/ftnmsg/ftnmsg.conf";
}

Config LoadConfig(const std::string& path) {
  Config config;
  config.path = path;
  Parser(config).parseFile(path, 0);
  return config;
}

Config ParseConfig(const std::string& text, const std::string& name) {
  Config config;
  config.path = name;
  Parser(config).parseText(text, name, 0);
  return config;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted) {
        if (c == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\')) {
          word += line[++i];
        } else if (c == '"') {
          quoted = false;
        } else {
          word += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ' ' || c == '\t') {
        break;
      } else {
        word += c;
      }
    }
    if (quoted) throw std::invalid_argument("a quote is not closed");
    words.push_back(word);
  }
  return words;
}

}  // namespace cli
