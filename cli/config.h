// The ftnmsg configuration file: the user, the compose and quoting options,
// the templates, the charsets and the areas, read from lines in the style
// a husky tosser's shared configuration already uses (Sysop, Address,
// Origin, NetmailArea, EchoArea, LocalArea, BadArea, DupeArea, the area
// defaults, Include, set and [NAME], if/ifdef ... endif), so one file
// serves both.
// Pure data and parsing; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

enum class AreaKind { kNetmail, kEcho, kLocal };

struct AreaConfig {
  std::string tag;
  std::string path;  // *.MSG directory, or Squish or JAM base without
                     // extension
  std::string description;
  std::string address;  // the area's own address; empty: the main one
  AreaKind kind = AreaKind::kLocal;
  std::uint16_t storageType = 0;   // MSG_STORAGE_*
  std::uint16_t defaultFlags = 0;  // defPrivate, defCrash, defHold...
  std::string file;                // where the line stands, for messages
  int line = 0;
  // Purge limits the area line gives (-$m messages, -$d days, as husky
  // writes them); 0: none.
  std::uint32_t purgeMaxMsgs = 0;
  std::uint32_t purgeDays = 0;
};

// The eight templates, in the order of the library's template record.
enum TemplateIndex {
  kGreeting,
  kClosing,
  kQuoteHeader,
  kAreaNotice,
  kForwardHeader,
  kForwardFooter,
  kCrossPost,
  kCarbonCopy,
  kTemplateCount
};

struct Config {
  std::string path;  // the file read; empty when none was
  std::string sysop;
  std::vector<std::string> addresses;  // the first is the main address
  std::string origin;
  // Compose options.
  bool usePid = false;
  bool netmailTear = true;
  bool netmailOrigin = false;
  // Quoting options.
  int quoteWidth = 72;
  int joinLength = 40;
  bool quoteInitials = true;
  bool forwardFirst = false;
  std::array<std::string, kTemplateCount> templates;
  // Messages without a CHRS kludge are read in readCharset; text the user
  // writes is stored in writeCharset.
  std::string readCharset = "CP437";
  std::string writeCharset = "UTF-8";
  int lastreadUser = 0;  // the user's record in the lastread files
  // Other names mail to the user comes under (personal mail).
  std::vector<std::string> aliases;
  // The tear line text of what the user writes; empty: the program's name
  // and version.
  std::string tearLine;
  // The tosser's lock file (fidoconfig LockFile): while it exists a tosser
  // is at work on the bases; empty: none named.
  std::string lockFile;
  std::vector<AreaConfig> areas;
  // Lines read but left out, with their file and line ("file:3: a command
  // in back quotes is not run..."), for the user to see.
  std::vector<std::string> warnings;

  Config();
  // The area whose tag equals tag without regard to ASCII case, or null.
  const AreaConfig* findArea(const std::string& tag) const;
  std::string mainAddress() const {
    return addresses.empty() ? std::string() : addresses.front();
  }
};

// A line that is wrong, or a file that cannot be read: what() names the
// file and line ("ftnmsg.conf:12: ...").
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The built-in template texts.
const std::array<std::string, kTemplateCount>& DefaultTemplates();
// The configuration keyword of template i ("Greeting", ...).
const char* TemplateName(int i);

// The configuration file to read: option (from --config) when given, else
// $FTNMSG_CONFIG, else $XDG_CONFIG_HOME/ftnmsg/ftnmsg.conf (or
// ~/.config/ftnmsg/ftnmsg.conf) when it exists, else the husky tosser's
// file: $FIDOCONFIG, else systemConfig when it exists. With none of them,
// our own file's path (which then cannot be read).
std::string ConfigPath(const std::string& option,
                       const std::string& systemConfig);
// The same with systemConfig /etc/fido/config.
std::string ConfigPath(const std::string& option);

// Reads path and the files it includes. Throws ConfigError.
Config LoadConfig(const std::string& path);
// Reads configuration text as if it stood in a file named name (relative
// Include and area paths are taken from the directory of name).
Config ParseConfig(const std::string& text, const std::string& name);

// Splits a line into words the way the configuration does: blanks
// separate, double quotes group (a backslash escapes a quote or a
// backslash inside them). Throws std::invalid_argument on an open quote.
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace cli
