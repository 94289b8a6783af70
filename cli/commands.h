// The ftnmsg commands, one function each, over a Session (the library and
// the configured areas) and an Output. app/main.cpp parses the command line
// into these option records; the demo and the full-screen reader call the
// same functions. Each throws Failure with one line of words when a step
// fails, after which it has written nothing more to any base.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/compose.h"
#include "cli/output.h"
#include "cli/session.h"

namespace cli {

// ---- Areas and Squish limits (cmd_areas.cpp) ------------------------------

// The unread messages to the user in an area (empty when unknown); the
// search index gives it.
using PersonalCounter =
    std::function<std::optional<std::uint32_t>(const AreaConfig&)>;
void CmdAreas(Session& session, Output& out, bool json,
              const PersonalCounter& personal = {});

struct LimitsOptions {
  std::string tag;
  std::optional<std::uint32_t> skipMsgs, maxMsgs;
  std::optional<std::uint16_t> keepDays;
  bool json = false;
};
void CmdLimits(Session& session, Output& out, const LimitsOptions& options);

// ---- Listing and reading (cmd_read.cpp) -----------------------------------

struct ListFilter {
  bool unread = false;    // after the lastread position only
  bool personal = false;  // to the user's name or an alias only
};
void CmdList(Session& session, Output& out, const std::string& tag, bool json,
             const ListFilter& filter = {});

struct ReadOptions {
  std::string tag;
  std::string which = "next";  // a number, "next" or "prev"
  bool kludges = false;
  bool seenBy = false;
  bool json = false;
  bool mark = true;  // mark read and keep the lastread position
  // The lastread position moves forward only; set here it moves to the
  // message read, also back.
  bool setLastread = false;
};
// Where the read mark or the lastread position cannot be saved (a base
// the user may read but not write), the message is still shown and one
// line on standard error says what was not saved.
void CmdRead(Session& session, Output& out, const ReadOptions& options);

// ---- Writing (cmd_write.cpp) ----------------------------------------------

struct PostOptions {
  std::string tag;
  std::string to;         // empty: "All" outside netmail
  std::string toAddress;  // the destination; needed in netmail
  std::string subject;
  TextInput input;
};
// Stores a new message; returns its number.
std::uint32_t CmdPost(Session& session, Output& out,
                      const PostOptions& options);

struct ChangeOptions {
  std::string tag;
  std::string number;
  std::optional<std::string> to, subject;
  TextInput input;
  // A message not written on this system is changed only when forced.
  bool force = false;
};
// The text (standard input, a file, or the editor on a terminal) replaces
// the body; the tear and origin lines and the SEEN-BY and PATH lines are
// put back after it.
void CmdChange(Session& session, Output& out, const ChangeOptions& options);
// Whether the message of header h was written on this system: marked
// local, from one of the user's addresses. change refuses others unless
// forced.
bool WrittenHere(const Session& session, const MsgHeader& h);

struct FreqOptions {
  std::string tag;
  std::string toAddress;
  std::string to = "Sysop";
  std::vector<std::string> files;
};
void CmdFreq(Session& session, Output& out, const FreqOptions& options);

struct ReplyOptions {
  std::string tag;
  std::string number;
  std::string into;  // empty: the same area
  bool quote = true;
  bool keepBreaks = false;
  bool toAddressee = false;  // answer the addressee rather than the sender
  std::string subject;       // empty: as the quoting made it
  TextInput input;
};
// Stores the reply; returns its number in its area.
std::uint32_t CmdReply(Session& session, Output& out,
                       const ReplyOptions& options);

struct ForwardOptions {
  std::string tag;
  std::string number;
  std::string into;
  std::string to;  // empty: "All" outside netmail
  std::string toAddress;
  std::string subject;
  TextInput input;
};
std::uint32_t CmdForward(Session& session, Output& out,
                         const ForwardOptions& options);

// ---- Operations (cmd_ops.cpp) ---------------------------------------------

void CmdKill(Session& session, Output& out, const std::string& tag,
             const std::string& number);
// Copies (or, with move set, moves) message number of tag into into;
// returns the number of the copy there.
std::uint32_t CmdCopy(Session& session, Output& out, const std::string& tag,
                      const std::string& number, const std::string& into,
                      bool move);
// Renumbers a *.MSG area; progress is a bar on a terminal (progressFd),
// one line per phase elsewhere.
void CmdRenumber(Session& session, Output& out, const std::string& tag);

// ---- Check, repair and pack (cmd_maint.cpp) -------------------------------

// Checks the areas of tags (every configured area when empty): one line per
// finding, or one JSON value. Returns 0 when all are clean, 1 otherwise.
int CmdCheck(Session& session, Output& out,
             const std::vector<std::string>& tags, bool json);
void CmdRepair(Session& session, Output& out, const std::string& tag);
// Packs the areas of tags (every configured area when empty).
void CmdPack(Session& session, Output& out,
             const std::vector<std::string>& tags);

// ---- Personal mail (cmd_catchup.cpp) -------------------------------------

// Whether a name (UTF-8) is the user's or one of the aliases: case and
// blanks ignored.
bool IsPersonal(const Config& config, std::string_view name);
// Marks each area read up to its end (the lastread position).
void CmdCatchup(Session& session, Output& out,
                const std::vector<std::string>& tags);

// ---- Shown messages (view.cpp) --------------------------------------------

// A message as the user sees it: every text in UTF-8.
struct ShownMessage {
  std::string tag;
  std::uint32_t number = 0, count = 0;
  std::string from, to, subject;
  std::string fromAddress, toAddress;  // empty in echo areas for the addressee
  std::string date;  // "2026-12-21 01:02:03", or the date text
  std::vector<std::string> attributes;
  std::uint32_t replyTo = 0;  // message numbers; 0 when absent or gone
  std::vector<std::uint32_t> replies;
  std::string charset;  // as the message names it, or the configured one
  std::string text;
  std::vector<std::string> kludges;  // without the ^A
  std::string seenBy;
};

// Converts a message just read into number n of tag.
ShownMessage Show(Session& session, const std::string& tag, const Message& msg,
                  std::uint32_t n);
void PrintMessage(Output& out, const ShownMessage& shown, bool kludges,
                  bool seenBy);
nlohmann::json ToJson(const ShownMessage& shown);

// An address the user typed: zone:net/node or net/node (in the zone of
// the main address), with an optional .point; each number at most 65535,
// the zone not 0. Throws Failure naming the address otherwise.
NetAddr TypedAddress(const Session& session, const std::string& text);
// The address as the library prints it ("2:5020/1", "2:5020/1.5").
std::string AddressText(const NetAddr& addr);

// Parses a message number argument of tag (1 to count). Throws Failure
// naming the range.
std::uint32_t MessageNumber(const std::string& text, const std::string& tag,
                            std::uint32_t count);

}  // namespace cli
