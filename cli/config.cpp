#include "cli/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cli/charset.h"
#include "ftnmsg.h"

namespace cli {
namespace {

// AreaEntry field widths, less the NUL.
constexpr std::size_t kMaxTag = 50;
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts a comment: the comment character at the start of the line, or with
// a blank before it and a blank (or the line's end) after it, outside
// double quotes. An origin may well hold "#1" inside a word, or "# 1"
// inside quotes.
std::string StripComment(const std::string& line, char mark) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c != mark || quoted) continue;
    if (i == 0 || (IsBlank(line[i - 1]) &&
                   (i + 1 == line.size() || IsBlank(line[i + 1]))))
      return line.substr(0, i);
  }
  return line;
}

// The first blank-separated word of a line.
std::string FirstWord(const std::string& line) {
  std::size_t e = 0;
  while (e < line.size() && !IsBlank(line[e])) ++e;
  return line.substr(0, e);
}

// The text after the keyword, with one pair of enclosing quotes removed.
std::string RestOfLine(const std::string& line, const std::string& keyword) {
  std::string rest = Trim(Trim(line).substr(keyword.size()));
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
    rest = rest.substr(1, rest.size() - 2);
  return rest;
}

std::string Unquoted(const std::string& text) {
  std::string s = Trim(text);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
    s = s.substr(1, s.size() - 2);
  return s;
}

// The keywords whose lines this program uses: a back-quoted command in one
// of them is reported, elsewhere the line is the tosser's and is skipped
// without a word.
bool UsedKeyword(const std::string& keyword) {
  static const std::set<std::string> kUsed = {
      "include",          "set",
      "commentchar",      "if",
      "elseif",           "sysop",
      "address",          "origin",
      "netmailarea",      "echoarea",
      "localarea",        "badarea",
      "dupearea",         "netmailareadefaults",
      "echoareadefaults", "localareadefaults",
      "usepid",           "netmailtearline",
      "netmailorigin",    "quotewidth",
      "quotejoin",        "quoteinitials",
      "forwardfirst",     "template",
      "readcharset",      "writecharset",
      "lastreaduser",     "alias",
      "tearline",         "lockfile"};
  return kUsed.count(keyword) != 0;
}

class Parser {
 public:
  explicit Parser(Config& config) : config_(config) {}

  void parseFile(const std::string& path, int depth) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
      throw ConfigError(path + ": is a directory, not a configuration file");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw ConfigError(path + ": cannot read the configuration file" +
                        (errno != 0 ? std::string(": ") + std::strerror(errno)
                                    : std::string()));
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
      throw ConfigError(path + ": cannot read the configuration file");
    parseText(buffer.str(), path, depth);
  }

  // Lines are joined where one ends in a blank and a backslash; the joined
  // line is reported under the number of its first line.
  void parseText(const std::string& text, const std::string& name, int depth) {
    const std::size_t outer = fileBase_;
    fileBase_ = conditions_.size();
    std::istringstream lines(text);
    std::string raw, logical;
    int number = 0, first = 0;
    bool continued = false;
    while (std::getline(lines, raw)) {
      ++number;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      std::string piece = StripComment(raw, commentChar_);
      while (!piece.empty() && IsBlank(piece.back())) piece.pop_back();
      if (!continued) first = number;
      continued = piece.size() >= 2 && piece.back() == '\\' &&
                  IsBlank(piece[piece.size() - 2]);
      if (continued) piece.pop_back();
      logical += piece;
      if (logical.size() > kMaxLine)
        throw ConfigError(name + ":" + std::to_string(first) +
                          ": the line is longer than " +
                          std::to_string(kMaxLine) + " characters");
      if (continued) continue;
      handleLine(logical, name, first, depth);
      logical.clear();
    }
    if (continued) handleLine(logical, name, first, depth);
    if (conditions_.size() > fileBase_)
      throw ConfigError(name + ":" + std::to_string(conditions_.back().line) +
                        ": " + conditions_.back().keyword +
                        " has no endif in this file");
    fileBase_ = outer;
  }

 private:
  // One if ... endif: whether the lines around it count, whether the
  // current branch counts, and whether a branch has been taken.
  struct Condition {
    bool outerActive = true;
    bool active = false;
    bool taken = false;
    bool sawElse = false;
    int line = 0;
    std::string keyword;
  };

  // A line longer than this, joined or after its [NAME]s are replaced, is
  // taken for a runaway (set A=[A][A] doubles A on every line).
  static constexpr std::size_t kMaxLine = 65536;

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

  bool active() const {
    return conditions_.empty() || conditions_.back().active;
  }

  // The value of [name]: a variable set in the file (set NAME alone hides
  // the environment's too), the two the reading program gives, else the
  // environment. Variable names are matched without regard to case, the
  // environment's exactly.
  std::optional<std::string> lookup(const std::string& name) const {
    const auto set = variables_.find(Lower(name));
    if (set != variables_.end()) return set->second;
    if (EqualNoCase(name, "OS")) return std::string("UNIX");
    if (EqualNoCase(name, "module")) return std::string("ftnmsg");
    const char* env = std::getenv(name.c_str());
    if (env != nullptr) return std::string(env);
    return std::nullopt;
  }

  // Replaces every [NAME] that has a value, in one pass: a value is not
  // searched again, so a variable cannot name itself into a loop. An
  // unknown [NAME] stays as written ("[RU] General" in a description).
  std::string substitute(const std::string& line) const {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '[') {
        const std::size_t close = line.find(']', i + 1);
        if (close != std::string::npos && close > i + 1) {
          const std::string name = line.substr(i + 1, close - i - 1);
          const auto value = name.find_first_of(" \t[") == std::string::npos
                                 ? lookup(name)
                                 : std::nullopt;
          if (value) {
            out += *value;
            if (out.size() > kMaxLine)
              Fail("the line is longer than " + std::to_string(kMaxLine) +
                   " characters once its [NAME]s are replaced");
            i = close;
            continue;
          }
        }
      }
      out += line[i];
    }
    return out;
  }

  void handleLine(const std::string& text, const std::string& name, int number,
                  int depth) {
    try {
      const std::string line = Trim(text);
      if (line.empty()) return;
      const std::string keyword = Lower(FirstWord(line));
      if (conditional(keyword, line, name, number)) return;
      if (!active()) return;
      if (line.find('`') != std::string::npos) {
        // The file would have a shell run the command: its output is not
        // ours to trust, so the line is left out.
        if (UsedKeyword(keyword))
          config_.warnings.push_back(
              name + ":" + std::to_string(number) +
              ": a command in back quotes is not run; the line is skipped");
        return;
      }
      parseLine(substitute(line), name, number, depth);
    } catch (const ConfigError&) {
      throw;
    } catch (const std::exception& e) {
      throw ConfigError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }

  // if, ifdef, ifndef, elseif, else and endif; false for any other line.
  bool conditional(const std::string& keyword, const std::string& line,
                   const std::string& name, int number) {
    const std::string rest = Trim(line.substr(keyword.size()));
    if (keyword == "if" || keyword == "ifdef" || keyword == "ifndef") {
      Condition c;
      c.outerActive = active();
      c.line = number;
      c.keyword = FirstWord(line);
      c.active = c.outerActive && holds(keyword, rest, name, number, c);
      c.taken = c.taken || c.active;
      conditions_.push_back(c);
      return true;
    }
    if (keyword != "elseif" && keyword != "else" && keyword != "endif")
      return false;
    if (conditions_.size() <= fileBase_)
      Fail(FirstWord(line) + " without an if before it in this file");
    Condition& c = conditions_.back();
    if (keyword == "endif") {
      conditions_.pop_back();
      return true;
    }
    if (c.sawElse) Fail(FirstWord(line) + " after the else of this if");
    if (keyword == "else") {
      c.sawElse = true;
      c.active = c.outerActive && !c.taken;
    } else {
      c.active =
          c.outerActive && !c.taken && holds("if", rest, name, number, c);
    }
    c.taken = c.taken || c.active;
    return true;
  }

  // Whether the condition of an if, ifdef, ifndef or elseif holds.
  bool holds(const std::string& keyword, const std::string& rest,
             const std::string& name, int number, Condition& c) {
    if (rest.empty()) Fail(keyword + " needs a condition");
    if (rest.find('`') != std::string::npos) {
      // Not run: no branch of this if counts.
      config_.warnings.push_back(name + ":" + std::to_string(number) +
                                 ": a command in back quotes is not run; "
                                 "no branch of this if is read");
      c.taken = true;
      return false;
    }
    if (keyword == "ifdef" || keyword == "ifndef") {
      const std::vector<std::string> words = SplitWords(rest);
      if (words.size() != 1) Fail(keyword + " takes one name");
      return lookup(words[0]).has_value() == (keyword == "ifdef");
    }
    const std::string expanded = substitute(rest);
    const std::size_t eq = expanded.find("==");
    const std::size_t ne = expanded.find("!=");
    const std::size_t at = std::min(eq, ne);
    if (at == std::string::npos) Fail("if takes A==B or A!=B");
    const bool same = EqualNoCase(Unquoted(expanded.substr(0, at)),
                                  Unquoted(expanded.substr(at + 2)));
    return at == eq ? same : !same;
  }

  void parseLine(const std::string& line, const std::string& name, int number,
                 int depth) {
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
    } else if (keyword == "set") {
      parseSet(line, words[0]);
    } else if (keyword == "commentchar") {
      const std::string& c = arg(1);
      if (c.size() != 1 || IsBlank(c[0]) || c[0] == '"')
        Fail("CommentChar takes one character, not \"" + c + "\"");
      commentChar_ = c[0];
    } else if (keyword == "sysop") {
      config_.sysop = RestOfLine(line, words[0]);
      if (config_.sysop.empty()) Fail("Sysop needs a name");
      if (Characters(config_.sysop) > kMaxName)
        Fail("the Sysop name is longer than 35 characters");
    } else if (keyword == "alias") {
      const std::string alias = RestOfLine(line, words[0]);
      if (alias.empty()) Fail("Alias needs a name");
      if (Characters(alias) > kMaxName)
        Fail("the Alias name is longer than 35 characters");
      config_.aliases.push_back(alias);
    } else if (keyword == "tearline") {
      config_.tearLine = RestOfLine(line, words[0]);
    } else if (keyword == "lockfile") {
      config_.lockFile = Resolve(arg(1), name);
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
               keyword == "localarea" || keyword == "badarea" ||
               keyword == "dupearea") {
      parseArea(words, keyword, name, number);
    } else if (keyword == "netmailareadefaults" ||
               keyword == "echoareadefaults" ||
               keyword == "localareadefaults") {
      parseDefaults(words, keyword);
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
    }
    // Every other keyword belongs to the tosser or another program.
  }

  // set NAME=value defines NAME; set NAME alone removes it.
  void parseSet(const std::string& line, const std::string& keyword) {
    const std::string rest = Trim(line.substr(keyword.size()));
    const std::size_t eq = rest.find('=');
    const std::string variable = Trim(rest.substr(0, eq));
    if (variable.empty() ||
        variable.find_first_of(" \t[]\"") != std::string::npos)
      Fail("set takes NAME=value or NAME, not \"" + rest + "\"");
    if (eq == std::string::npos) {
      variables_[Lower(variable)] = std::nullopt;
    } else {
      variables_[Lower(variable)] = Unquoted(rest.substr(eq + 1));
    }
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

  static AreaKind KindOf(const std::string& keyword) {
    if (keyword.rfind("netmailarea", 0) == 0) return AreaKind::kNetmail;
    if (keyword.rfind("localarea", 0) == 0) return AreaKind::kLocal;
    return AreaKind::kEcho;  // EchoArea, and the tosser's BadArea, DupeArea
  }

  // The options after an area's path, in order (a later one of a kind
  // wins); base is the -b value, lower case.
  static void ParseOptions(const std::vector<std::string>& options,
                           AreaConfig& area, std::string& base) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      const std::string option = Lower(options[i]);
      const auto value = [&]() -> const std::string& {
        if (i + 1 >= options.size()) Fail(options[i] + " needs a value");
        return options[++i];
      };
      if (option == "-b") {
        base = Lower(value());
      } else if (option == "-d") {
        // Kept whole for the screens; only the library's area record
        // holds a cut copy, so a long description in a tosser's file is
        // no reason to refuse the whole configuration.
        area.description = value();
      } else if (option == "-a") {
        area.address = WithoutDomain(value());
        CheckAddress("-a", area.address);
      } else if (option == "-$m") {
        area.purgeMaxMsgs =
            static_cast<std::uint32_t>(ParseNumber("-$m", value(), 0, kMaxInt));
      } else if (option == "-$d") {
        area.purgeDays =
            static_cast<std::uint32_t>(ParseNumber("-$d", value(), 0, kMaxInt));
      } else if (option == "-private") {
        area.defaultFlags |= defPrivate;
      } else if (option == "-crash") {
        area.defaultFlags |= defCrash;
      } else if (option == "-hold") {
        area.defaultFlags |= defHold;
      } else if (option == "-killsent") {
        area.defaultFlags |= defKillSent;
      } else if (option == "-g" || option == "-lr" || option == "-lw" ||
                 option == "-p" || option == "-$s" || option == "-dupecheck" ||
                 option == "-dupehistory" || option == "-sbadd" ||
                 option == "-sbign" || option == "-fperm" || option == "-uid" ||
                 option == "-gid" || option == "-ls") {
        value();  // the tosser's options that take a value
      }
      // Other options and the links (addresses) are the tosser's.
    }
  }

  static constexpr int kMaxInt = 2147483647;

  // NetmailAreaDefaults, EchoAreaDefaults, LocalAreaDefaults: options the
  // later area lines of the kind start from; "off" (or nothing) ends them.
  void parseDefaults(const std::vector<std::string>& words,
                     const std::string& keyword) {
    std::vector<std::string> options(words.begin() + 1, words.end());
    if (options.size() == 1 && EqualNoCase(options[0], "off")) options.clear();
    AreaConfig check;
    std::string base = "msg";
    ParseOptions(options, check, base);  // wrong options fail here, not later
    CheckBase(base);
    defaults_[static_cast<std::size_t>(KindOf(keyword))] = options;
  }

  static void CheckBase(const std::string& base) {
    if (base != "msg" && base != "squish" && base != "jam" &&
        base != "passthrough")
      Fail("-b takes Msg, Squish or Jam, not \"" + base + "\"");
  }

  void parseArea(const std::vector<std::string>& words,
                 const std::string& keyword, const std::string& name,
                 int number) {
    if (words.size() < 3) Fail(words[0] + " needs a tag and a path");
    AreaConfig area;
    area.tag = words[1];
    area.kind = KindOf(keyword);
    area.file = name;
    area.line = number;
    if (area.tag.size() > kMaxTag) Fail("the tag is longer than 50 characters");
    const std::string path = words[2];
    // A tosser's pass-through area keeps no messages to read.
    bool passThrough = EqualNoCase(path, "passthrough");
    std::string base = "msg";
    std::vector<std::string> options =
        defaults_[static_cast<std::size_t>(area.kind)];
    options.insert(options.end(), words.begin() + 3, words.end());
    ParseOptions(options, area, base);
    if (base == "passthrough") passThrough = true;
    if (passThrough) return;
    CheckBase(base);
    if (base == "msg") {
      area.storageType = MSG_STORAGE_MSG;
    } else if (base == "squish") {
      area.storageType = MSG_STORAGE_SQUISH;
    } else {
      area.storageType = MSG_STORAGE_JAM;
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
  char commentChar_ = '#';
  std::map<std::string, std::optional<std::string>> variables_;
  std::vector<Condition> conditions_;
  std::size_t fileBase_ = 0;  // conditions_ opened before this file
  std::array<std::vector<std::string>, 3> defaults_;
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

std::string ConfigPath(const std::string& option,
                       const std::string& systemConfig) {
  if (!option.empty()) return option;
  const char* env = std::getenv("FTNMSG_CONFIG");
  if (env != nullptr && *env != '\0') return env;
  std::string own;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') {
    own = std::string(xdg) + "/ftnmsg/ftnmsg.conf";
  } else {
    const char* home = std::getenv("HOME");
    own = std::string(home != nullptr ? home : "") +
          "/.config/ftnmsg/ftnmsg.conf";
  }
  std::error_code ec;
  if (std::filesystem::exists(own, ec)) return own;
  // No file of our own: the one a husky tosser reads, so its areas are
  // there with nothing to set up.
  const char* fido = std::getenv("FIDOCONFIG");
  if (fido != nullptr && *fido != '\0') return fido;
  if (std::filesystem::exists(systemConfig, ec)) return systemConfig;
  return own;  // missing: the error names the file the user would write
}

std::string ConfigPath(const std::string& option) {
  // The tests give the system file a place of their own, so that what is
  // installed on the machine running them plays no part.
  const char* test = std::getenv("FTNMSG_TEST_SYSTEM_FIDOCONFIG");
  return ConfigPath(option, test != nullptr && *test != '\0'
                                ? std::string(test)
                                : std::string("/etc/fido/config"));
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
