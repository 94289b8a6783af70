// post, change and freq: new messages, edited messages and file requests.
// Text and header fields are UTF-8 until the store, where they are
// converted to the write charset; every check comes before the store.
#include <unistd.h>

#include <cstring>
#include <vector>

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

NetAddr TypedAddress(const Session& session, const std::string& text) {
  const auto refuse = [&]() -> NetAddr {
    throw Failure("\"" + text +
                  "\" is not an FTN address (zone:net/node or net/node, "
                  "each at most 65535)");
  };
  // A number of one to five digits no greater than 65535 at at; moves at
  // past it.
  std::size_t at = 0;
  const auto number = [&](std::uint16_t* value) {
    std::size_t end = at;
    std::uint32_t v = 0;
    while (end < text.size() && end - at < 6 && text[end] >= '0' &&
           text[end] <= '9')
      v = v * 10 + static_cast<std::uint32_t>(text[end++] - '0');
    if (end == at || end - at > 5 || v > 65535) return false;
    *value = static_cast<std::uint16_t>(v);
    at = end;
    return true;
  };
  NetAddr addr{};
  std::uint16_t first = 0;
  if (!number(&first)) return refuse();
  if (at < text.size() && text[at] == ':') {
    ++at;
    addr.zone = first;
    if (!number(&first)) return refuse();
  } else {
    NetAddr main{};
    StringToNetAddr(session.config().mainAddress().c_str(), &main, nullptr);
    addr.zone = main.zone;
  }
  addr.net = first;
  if (at >= text.size() || text[at] != '/') return refuse();
  ++at;
  std::uint16_t node = 0, point = 0;
  if (!number(&node)) return refuse();
  addr.node = node;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!number(&point)) return refuse();
    addr.point = point;
  }
  if (at != text.size() || addr.zone == 0) return refuse();
  return addr;
}

std::string AddressText(const NetAddr& addr) {
  char buffer[32];
  NetAddrToString(buffer, addr);
  return buffer;
}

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
    dest = TypedAddress(session, options.toAddress);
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
  KeepingText(text, TypedText(options.input), [&] {
    msg.setText(StoredText(session, text));
    session.open(area.tag, true);
    SetField(msg.h.from, from);
    SetField(msg.h.to, toBytes);
    SetField(msg.h.subject, subject);
    msg.h.dest = dest;
    const UserSettings& settings = session.settings();
    const ComposeOptions compose = session.options();
    NameProgram(session, msg.m);
    session.waitForTosser(area.tag);
    CheckWrite(MSG_AddMessage(&msg.m, &msg.h, session.list(), entry.tag,
                              &settings, &compose),
               "cannot store the message in " + area.tag, area);
  });
  const std::uint32_t number = entry.msgCount;
  session.close(area.tag, false);
  out.line("Stored message #" + std::to_string(number) + " in " + area.tag +
           " (" + std::string(FieldView(msg.m.kludges.msgid)) + ")");
  return number;
}

bool WrittenHere(const Session& session, const MsgHeader& h) {
  if ((h.attr & MSG_ATTR_LOCAL) == 0) return false;
  const NetAddr orig = h.orig;
  for (const std::string& text : session.config().addresses) {
    NetAddr own{};
    StringToNetAddr(text.c_str(), &own, nullptr);
    if ((orig.zone == 0 || orig.zone == own.zone) && orig.net == own.net &&
        orig.node == own.node && orig.point == own.point)
      return true;
  }
  return false;
}

namespace {

bool ClosingLine(std::string_view line) {
  return line == "---" || line.rfind("--- ", 0) == 0 ||
         line.rfind(" * Origin: ", 0) == 0;
}

// Where the closing lines (tear and origin) of text start, with the empty
// lines before them: only such lines and empty ones follow. text.size()
// when it has none.
std::size_t ClosingStart(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::size_t start = text.size();
  bool found = false;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    std::size_t end = text.find('\n', *it);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + *it, end - *it);
    if (ClosingLine(line)) {
      found = true;
    } else if (line.find_first_not_of(" \r") != std::string_view::npos) {
      break;
    }
    start = *it;
  }
  return found ? start : text.size();
}

}  // namespace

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
  const MsgHeader before = msg.h;
  const bool here = WrittenHere(session, msg.h);
  if (!here && !options.force)
    throw Failure("message " + std::to_string(n) + " of " + area.tag +
                  " was not written on this system (from " +
                  AddressText(msg.h.orig) +
                  "); changing it could send it out again as new mail, "
                  "--force changes it all the same");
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
  // The user edits the body; the closing lines go back after it as they
  // were, so that what is added lands before them.
  const std::size_t closing = ClosingStart(shown.text);
  const std::string body = shown.text.substr(0, closing);
  const std::string closingLines = shown.text.substr(closing);
  std::string text = shown.text;
  TextInput whole = options.input;
  whole.bare = true;
  const bool fieldsOnly = options.to || options.subject;
  // Fields alone may change: an empty standard input then keeps the text.
  whole.allowEmpty = fieldsOnly && !whole.text && !whole.edit;
  std::string edited = ComposeText(whole, body, body.size());
  const bool typed = TypedText(whole);
  if (edited.find_first_not_of(" \t\r\n") != std::string::npos) {
    while (!edited.empty() && edited.back() == '\n') edited.pop_back();
    text = edited + "\n";
    if (!closingLines.empty()) {
      // One empty line between the body and the closing lines, as before.
      std::string_view rest = closingLines;
      while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
      text += "\n";
      text += rest;
    }
  }
  KeepingText(text, typed && text != shown.text, [&] {
    std::string stored = FromUtf8(text, session.writeCharset(), "the text");
    // The SEEN-BY and PATH lines stay as the tosser wrote them.
    if (msg.m.seenBy != nullptr && msg.m.seenByLen > 0) {
      const std::string seenBy = msg.m.seenBy;
      if (!stored.empty() && stored.back() != '\n') stored += '\n';
      stored += seenBy;
    }
    msg.setText(stored);
    msg.setCtrl(ChangedCtrl(msg.m.ctrl != nullptr ? msg.m.ctrl : "",
                            session.writeCharset()));
    SetField(msg.h.from, from);
    SetField(msg.h.to, to);
    SetField(msg.h.subject, subject);
    const UserSettings& settings = session.settings();
    const ComposeOptions compose = session.options();
    NameProgram(session, msg.m);
    session.waitForTosser(area.tag);
    CheckWrite(MSG_ChangeMessage(&msg.m, &msg.h, session.list(), entry.tag,
                                 &settings, &compose),
               "cannot change message " + std::to_string(n) + " of " + area.tag,
               area);
    if (!here) {
      // A received message keeps its marks: marked local (and unsent) it
      // would be scanned out again as new mail.
      MsgHeader h = msg.h;
      h.attr = before.attr;
      Check(MSG_WriteHeader(&h, session.list(), entry.tag, n),
            "changed message " + std::to_string(n) + " of " + area.tag +
                ", but its marks could not be put back");
    }
  });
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
  const std::string toAddress =
      AddressText(TypedAddress(session, options.toAddress));
  if (options.files.empty()) throw Failure("name at least one file to request");
  // A file may carry the password its node asks for, as "FILE !password"
  // in one argument or "!password" in the next: mailers read it from the
  // request that way. It is never printed back.
  std::string list, shown;
  bool passwordAllowed = false;
  for (const std::string& given : options.files) {
    const std::size_t blank = given.find(' ');
    const bool passwordOnly = !given.empty() && given[0] == '!';
    const std::string f = passwordOnly ? std::string() : given.substr(0, blank);
    const std::string password = passwordOnly ? given
                                 : blank == std::string::npos
                                     ? std::string()
                                     : given.substr(blank + 1);
    if (!password.empty() && password[0] != '!')
      throw Failure("file name \"" + given +
                    "\" holds a blank or a character outside ASCII");
    if (passwordOnly && !passwordAllowed)
      throw Failure("a password (!...) follows the file name it is for");
    const auto plain = [](const std::string& s) {
      for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 ||
            static_cast<unsigned char>(c) >= 0x7F)
          return false;
      return true;
    };
    if (!passwordOnly) {
      if (f.empty() || f.size() > kMaxFileList)
        throw Failure("file name \"" + f +
                      "\" is empty or longer than 71 characters");
      if (!plain(f))
        throw Failure("file name \"" + f +
                      "\" holds a blank or a character outside ASCII");
      list += (list.empty() ? "" : " ") + f;
      shown += (shown.empty() ? "" : " ") + f;
    }
    if (!password.empty()) {
      if (password.size() < 2 || !plain(password) ||
          f.size() + 1 + password.size() > kMaxFileList)
        throw Failure("the password for " +
                      (f.empty() ? std::string("a file") : "\"" + f + "\"") +
                      " is not \"!\" and a word of ASCII, or does not fit "
                      "with its name in 71 characters");
      list += " " + password;
      shown += " !********";
    }
    passwordAllowed = !passwordOnly && password.empty();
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
  Check(MSG_RequestFiles(session.list(), entry.tag, toAddress.c_str(),
                         to.c_str(), list.c_str(), from.c_str(),
                         session.ownAddress(area.tag).c_str(),
                         &session.settings(), &compose, session.user()),
        "cannot request files in " + area.tag);
  const std::uint32_t after = entry.msgCount;
  session.close(area.tag, false);
  // The library does not report a request it failed to store.
  if (after <= before)
    throw Failure("the file request could not be stored in " + area.tag);
  out.line("Requested " + shown + " from " + toAddress + " in " +
           std::to_string(after - before) +
           (after - before == 1 ? " message" : " messages") + " (#" +
           std::to_string(before + 1) +
           (after - before == 1 ? "" : "-#" + std::to_string(after)) + " in " +
           area.tag + ")");
}

}  // namespace cli
