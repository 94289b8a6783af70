// post, change and freq: new messages, edited messages and file requests.
// Text and header fields are UTF-8 until the store, where they are
// converted to the write charset; every check comes before the store.
#include <unistd.h>

#include <cstring>

#include "cli/commands.h"

namespace cli {
namespace {

constexpr std::size_t kMaxName = 35;
constexpr std::size_t kMaxSubject = 71;
constexpr std::size_t kMaxFileList = 71;

template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// A full address (zone:net/node[.point]); throws Failure otherwise.
NetAddr ParseAddress(const std::string& text, const std::string& what) {
  NetAddr addr{};
  StringToNetAddr(text.c_str(), &addr, nullptr);
  const std::uint16_t zone = addr.zone, net = addr.net, node = addr.node;
  if (zone == 0 || (net == 0 && node == 0))
    throw Failure(what + " \"" + text +
                  "\" is not a full FTN address (zone:net/node)");
  return addr;
}

// Everything a store needs from the configuration, checked before any
// area is opened or made.
void CheckOwnIdentity(const Session& session) {
  session.settings();
  if (session.config().sysop.empty())
    throw Failure("the configuration names no Sysop to write as");
  if (session.config().mainAddress().empty())
    throw Failure("the configuration gives no Address to write from");
}

// The ctrl of a message with its charset lines replaced by one naming the
// charset of the changed text; a TZUTC line is kept, or added when absent.
std::string ChangedCtrl(std::string_view ctrl, const Charset& charset) {
  std::string out;
  bool tzutc = false;
  std::size_t at = 0;
  while ((at = ctrl.find('\x01', at)) != std::string_view::npos) {
    std::size_t end = ctrl.find('\x01', at + 1);
    if (end == std::string_view::npos) end = ctrl.size();
    const std::string_view line = ctrl.substr(at, end - at);
    const auto is = [&](std::string_view key) {
      return line.substr(1, key.size()) == key;
    };
    if (is("TZUTC:")) tzutc = true;
    if (!is("CHRS:") && !is("CHARSET:")) out.append(line);
    at = end;
  }
  out += "\x01" + ChrsKludge(charset);
  if (!tzutc) out += "\x01TZUTC: " + LocalTzutc();
  return out;
}

}  // namespace

std::uint32_t CmdPost(Session& session, Output& out,
                      const PostOptions& options) {
  const AreaConfig& area = session.area(options.tag);
  CheckOwnIdentity(session);
  NetAddr dest{};
  if (area.kind == AreaKind::kNetmail) {
    if (options.toAddress.empty())
      throw Failure("a netmail needs the destination address (--address)");
    if (options.to.empty())
      throw Failure("a netmail needs the addressee (--to)");
  }
  if (!options.toAddress.empty())
    dest = ParseAddress(options.toAddress, "the address");
  const std::string to = options.to.empty() ? "All" : options.to;
  const std::string toBytes = StoredField(session, to, kMaxName, "addressee");
  const std::string subject =
      StoredField(session, options.subject, kMaxSubject, "subject");
  const std::string from =
      StoredField(session, session.config().sysop, kMaxName, "Sysop name");

  // The area is opened (and made when new) only once the text is there:
  // an editor that fails leaves no trace.
  AreaEntry& entry = session.entry(area.tag);
  Message msg;
  std::int32_t cursor = 0;
  Check(MSG_NewMessage(&msg.m, &msg.h, session.list(), entry.tag,
                       session.config().sysop.c_str(),
                       session.ownAddress(area.tag).c_str(), &cursor),
        "cannot prepare a message in " + area.tag);
  // The templates are UTF-8, so their names are too until the store.
  SetField(msg.h.to, CutUtf8(to, kMaxName));
  const TemplateSet templates = session.templates();
  MSG_NewMessageStep2(&templates, &msg.m, &msg.h, &cursor);
  const std::string text =
      ComposeText(options.input, msg.m.text, static_cast<std::size_t>(cursor));
  msg.setText(StoredText(session, text));
  session.open(area.tag, true);
  SetField(msg.h.from, from);
  SetField(msg.h.to, toBytes);
  SetField(msg.h.subject, subject);
  msg.h.dest = dest;
  const UserSettings& settings = session.settings();
  const ComposeOptions compose = session.options();
  session.waitForTosser(area.tag);
  Check(MSG_AddMessage(&msg.m, &msg.h, session.list(), entry.tag, &settings,
                       &compose),
        "cannot store the message in " + area.tag);
  const std::uint32_t number = entry.msgCount;
  session.close(area.tag, false);
  out.line("Stored message #" + std::to_string(number) + " in " + area.tag +
           " (" + std::string(FieldView(msg.m.kludges.msgid)) + ")");
  return number;
}

void CmdChange(Session& session, Output& out, const ChangeOptions& options) {
  const AreaConfig& area = session.area(options.tag);
  session.open(area.tag, false);
  AreaEntry& entry = session.entry(area.tag);
  const std::uint32_t n =
      MessageNumber(options.number, area.tag, entry.msgCount);
  const std::uint32_t current = entry.currentMsg;
  Message msg;
  entry.currentMsg = n;
  Check(MSG_ReadAct(&msg.m, &msg.h, session.list(), entry.tag),
        "cannot read message " + std::to_string(n) + " of " + area.tag);
  const ShownMessage shown = Show(session, area.tag, msg, n);
  const bool sameCharset = shown.charset == session.writeCharset().id;
  // Fields in another charset are stored anew in the write charset.
  const auto field = [&](const std::string* given, const std::string& was,
                         std::string_view raw, std::size_t max,
                         const char* what) {
    if (given == nullptr && sameCharset) return std::string(raw);
    return StoredField(session, given != nullptr ? *given : was, max, what);
  };
  const std::string from =
      field(nullptr, shown.from, FieldView(msg.h.from), kMaxName, "sender");
  const std::string to = field(options.to ? &*options.to : nullptr, shown.to,
                               FieldView(msg.h.to), kMaxName, "addressee");
  const std::string subject =
      field(options.subject ? &*options.subject : nullptr, shown.subject,
            FieldView(msg.h.subject), kMaxSubject, "subject");
  std::string text = shown.text;
  if (options.input.text || !options.input.file.empty() || options.input.edit ||
      ::isatty(0) == 1) {
    TextInput whole = options.input;
    whole.bare = true;
    text = ComposeText(whole, shown.text, shown.text.size());
  }
  msg.setText(FromUtf8(text, session.writeCharset(), "the text"));
  msg.setCtrl(ChangedCtrl(msg.m.ctrl != nullptr ? msg.m.ctrl : "",
                          session.writeCharset()));
  SetField(msg.h.from, from);
  SetField(msg.h.to, to);
  SetField(msg.h.subject, subject);
  const UserSettings& settings = session.settings();
  const ComposeOptions compose = session.options();
  session.waitForTosser(area.tag);
  Check(MSG_ChangeMessage(&msg.m, &msg.h, session.list(), entry.tag, &settings,
                          &compose),
        "cannot change message " + std::to_string(n) + " of " + area.tag);
  entry.currentMsg = current;
  session.close(area.tag, false);
  out.line("Changed message #" + std::to_string(n) + " in " + area.tag);
}

void CmdFreq(Session& session, Output& out, const FreqOptions& options) {
  const AreaConfig& area = session.area(options.tag);
  CheckOwnIdentity(session);
  if (area.kind != AreaKind::kNetmail)
    throw Failure("file requests go by netmail, and " + area.tag +
                  " is no netmail area");
  ParseAddress(options.toAddress, "the address");
  if (options.files.empty()) throw Failure("name at least one file to request");
  std::string list;
  for (const std::string& f : options.files) {
    if (f.empty() || f.size() > kMaxFileList)
      throw Failure("file name \"" + f +
                    "\" is empty or longer than 71 characters");
    for (char c : f)
      if (static_cast<unsigned char>(c) <= 0x20 ||
          static_cast<unsigned char>(c) >= 0x7F)
        throw Failure("file name \"" + f +
                      "\" holds a blank or a character outside ASCII");
    list += (list.empty() ? "" : " ") + f;
  }
  const std::string to =
      StoredField(session, options.to, kMaxName, "addressee");
  const std::string from =
      StoredField(session, session.config().sysop, kMaxName, "Sysop name");
  session.open(area.tag, true);
  AreaEntry& entry = session.entry(area.tag);
  const std::uint32_t before = entry.msgCount;
  const ComposeOptions compose = session.options();
  session.waitForTosser(area.tag);
  Check(MSG_RequestFiles(session.list(), entry.tag, options.toAddress.c_str(),
                         to.c_str(), list.c_str(), from.c_str(),
                         session.ownAddress(area.tag).c_str(),
                         &session.settings(), &compose, session.user()),
        "cannot request files in " + area.tag);
  const std::uint32_t after = entry.msgCount;
  session.close(area.tag, false);
  // The library does not report a request it failed to store.
  if (after <= before)
    throw Failure("the file request could not be stored in " + area.tag);
  out.line("Requested " + list + " from " + options.toAddress + " in " +
           std::to_string(after - before) +
           (after - before == 1 ? " message" : " messages") + " (#" +
           std::to_string(before + 1) +
           (after - before == 1 ? "" : "-#" + std::to_string(after)) + " in " +
           area.tag + ")");
}

}  // namespace cli
