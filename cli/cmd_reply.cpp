// reply and forward: the library quotes or wraps a message read from one
// area for another; the source is turned into UTF-8 first, so that it and
// the templates are one charset until the store converts them.
#include <unistd.h>

#include <cstring>

#include "cli/commands.h"

namespace cli {
namespace {

constexpr std::size_t kMaxName = 35;
constexpr std::size_t kMaxSubject = 71;

template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Reads message number of tag and turns record and header into UTF-8.
std::uint32_t ReadAsUtf8(Session& session, const std::string& tag,
                         const std::string& number, Message& msg) {
  AreaEntry& entry = session.entry(tag);
  const std::uint32_t n =
      MessageNumber(number, session.area(tag).tag, entry.msgCount);
  Check(MSG_ReadNum(&msg.m, &msg.h, session.list(), entry.tag, n),
        "cannot read message " + std::to_string(n) + " of " +
            session.area(tag).tag);
  const ShownMessage shown = Show(session, tag, msg, n);
  msg.setText(shown.text);
  // The library takes names from the kludges too (a gate's REPLYADDR), so
  // they are turned into UTF-8 with the rest.
  std::string ctrl;
  for (const std::string& k : shown.kludges) ctrl += "\x01" + k;
  msg.setCtrl(ctrl);
  SetField(msg.h.from, CutUtf8(shown.from, kMaxName));
  SetField(msg.h.to, CutUtf8(shown.to, kMaxName));
  SetField(msg.h.subject, CutUtf8(shown.subject, kMaxSubject));
  return n;
}

// Where text from a file goes in a reply: after the last quoted line, or
// at the cursor when nothing is quoted.
std::size_t AfterQuote(const std::string& text, std::size_t cursor) {
  std::size_t at = 0, after = std::string::npos;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::size_t gt = text.find('>', at);
    if (gt < end && gt - at < 6) after = end + 1;
    at = end + 1;
  }
  return after == std::string::npos || after > text.size() ? cursor : after;
}

// The numbers a store gave its parts: one for a message that fits in one.
struct Stored {
  std::uint32_t first = 0, last = 0;
  std::string numbers() const {
    return "#" + std::to_string(first) +
           (last > first ? "-#" + std::to_string(last) : "");
  }
};

// Converts the composed header and text and stores them in tag.
Stored Store(Session& session, const std::string& tag, Message& msg,
             const std::string& text) {
  const std::string from = StoredField(
      session, std::string(FieldView(msg.h.from)), kMaxName, "sender");
  const std::string to = StoredField(session, std::string(FieldView(msg.h.to)),
                                     kMaxName, "addressee");
  const std::string subject = StoredField(
      session, std::string(FieldView(msg.h.subject)), kMaxSubject, "subject");
  msg.setText(StoredText(session, text));
  // The target is opened (and made when new) only once the text is there.
  if (session.entry(tag).openCount == 0) session.open(tag, true);
  SetField(msg.h.from, from);
  SetField(msg.h.to, to);
  SetField(msg.h.subject, subject);
  AreaEntry& entry = session.entry(tag);
  const UserSettings& settings = session.settings();
  const ComposeOptions compose = session.options();
  // A long text is stored as several parts, appended in order: the first
  // is the one a reader reaches first.
  const std::uint32_t before = entry.msgCount;
  NameProgram(session, msg.m);
  session.waitForTosser(tag);
  CheckWrite(MSG_AddMessage(&msg.m, &msg.h, session.list(), entry.tag,
                            &settings, &compose),
             "cannot store the message in " + session.area(tag).tag,
             session.area(tag));
  Stored stored;
  stored.last = entry.msgCount;
  stored.first = before < stored.last ? before + 1 : stored.last;
  return stored;
}

// The address a message to dest goes out from, as the store chooses it:
// the area's own, unless another own address is in the destination's
// zone.
std::string OutgoingAddress(const Session& session, const std::string& tag,
                            const NetAddr& dest) {
  const std::string own = session.ownAddress(tag);
  NetAddr addr{};
  StringToNetAddr(own.c_str(), &addr, nullptr);
  const std::uint16_t zone = dest.zone;
  if (zone == 0 || addr.zone == zone) return own;
  for (const std::string& aka : session.config().addresses) {
    NetAddr a{};
    StringToNetAddr(aka.c_str(), &a, nullptr);
    if (a.zone == zone) return aka;
  }
  return own;
}

}  // namespace

std::uint32_t CmdReply(Session& session, Output& out,
                       const ReplyOptions& options) {
  const AreaConfig& source = session.area(options.tag);
  const AreaConfig& target =
      session.area(options.into.empty() ? options.tag : options.into);
  if (session.config().sysop.empty() || session.config().mainAddress().empty())
    throw Failure("the configuration needs a Sysop and an Address to write");
  session.settings();
  session.open(source.tag, false);
  Message msg;
  const std::uint32_t n = ReadAsUtf8(session, source.tag, options.number, msg);
  const std::uint32_t parentUid =
      MSG_MsgnToUid(session.list(), session.entry(source.tag).tag, n);
  const TemplateSet templates = session.templates();
  const std::string& user = session.config().sysop;
  std::int32_t cursor = 0;
  Check(MSG_QuoteMessage(&templates, &msg.m, &msg.h, session.list(),
                         source.tag.c_str(), target.tag.c_str(),
                         options.toAddressee ? 1 : 0, options.quote ? 1 : 0,
                         options.keepBreaks ? 1 : 0, user.c_str(),
                         session.ownAddress(target.tag).c_str(), &cursor),
        "cannot quote message " + std::to_string(n) + " of " + source.tag);
  // The subject stays as it was, as FTN replies keep it; -s gives another.
  if (!options.subject.empty())
    SetField(msg.h.subject, CutUtf8(options.subject, kMaxSubject));
  // The area notice names the area the answered message stands in.
  Check(MSG_QuoteMessageStep2(
            &templates, &msg.m, &msg.h, session.list(), source.tag.c_str(),
            target.tag != source.tag ? 1 : 0, user.c_str(), &cursor),
        "cannot compose the reply");
  const std::string composed = msg.m.text != nullptr ? msg.m.text : "";
  const std::size_t at = static_cast<std::size_t>(cursor);
  std::string text;
  if (options.input.text || !options.input.file.empty() ||
      (!options.input.edit && ::isatty(0) != 1)) {
    TextInput input = options.input;
    input.bare = false;
    const std::size_t after = AfterQuote(composed, at);
    if (after != at) {
      // A blank line parts the quote from the text added below it.
      std::string spaced = composed;
      spaced.insert(after, "\n");
      text = ComposeText(input, spaced, after + 1);
    } else {
      text = ComposeText(input, composed, after);
    }
  } else {
    text = ComposeText(options.input, composed, at);
  }
  // A reply in the same area is linked to its parent both ways.
  const bool link = target.tag == source.tag && parentUid != 0;
  if (link) msg.h.replyTo = parentUid;
  const Stored stored = KeepingText(text, TypedText(options.input), [&] {
    return Store(session, target.tag, msg, text);
  });
  const std::uint32_t number = stored.first;
  std::string linked;
  if (link) {
    AreaEntry& entry = session.entry(source.tag);
    const std::uint32_t uid = MSG_MsgnToUid(session.list(), entry.tag, number);
    const std::uint32_t parent =
        MSG_UidToMsgn(session.list(), entry.tag, parentUid, 1);
    MsgHeader h{};
    if (uid != 0 && parent != 0 &&
        MSG_ReadHeader(&h, session.list(), entry.tag, parent) == MSG_OK) {
      for (int i = 0; i < 10; ++i) {
        const std::uint32_t r = h.replies[i];
        if (r == uid) break;
        if (r != 0) continue;
        h.replies[i] = uid;
        Check(MSG_WriteHeader(&h, session.list(), entry.tag, parent),
              "stored the reply as #" + std::to_string(number) +
                  ", but cannot link #" + std::to_string(parent) + " to it");
        break;
      }
    }
  }
  session.close(target.tag, false);
  if (target.tag != source.tag) session.close(source.tag, false);
  out.line("Stored reply " + stored.numbers() + " in " + target.tag +
           " to message #" + std::to_string(n) + " of " + source.tag + " (" +
           std::string(FieldView(msg.m.kludges.msgid)) + ")");
  return number;
}

std::uint32_t CmdForward(Session& session, Output& out,
                         const ForwardOptions& options) {
  const AreaConfig& source = session.area(options.tag);
  if (options.into.empty())
    throw Failure("name the area to forward into (--into)");
  const AreaConfig& target = session.area(options.into);
  if (session.config().sysop.empty() || session.config().mainAddress().empty())
    throw Failure("the configuration needs a Sysop and an Address to write");
  session.settings();
  NetAddr dest{};
  if (target.kind == AreaKind::kNetmail &&
      (options.toAddress.empty() || options.to.empty()))
    throw Failure(
        "a netmail needs the addressee (--to) and the destination address "
        "(--address)");
  if (!options.toAddress.empty())
    dest = TypedAddress(session, options.toAddress);
  const std::string to = options.to.empty() ? "All" : options.to;
  StoredField(session, to, kMaxName, "addressee");  // checked before any work
  session.open(source.tag, false);
  Message msg;
  const std::uint32_t n = ReadAsUtf8(session, source.tag, options.number, msg);
  const TemplateSet templates = session.templates();
  const std::string& user = session.config().sysop;
  {
    // "Forwarded by" names the address the forward goes out from, which
    // the library takes from the target area's entry.
    AreaEntry& targetEntry = session.entry(target.tag);
    const std::string areaAddress(FieldView(targetEntry.address));
    SetField(targetEntry.address, OutgoingAddress(session, target.tag, dest));
    const std::int32_t rc = MSG_ForwardMessage(
        &templates, &msg.m, &msg.h, session.list(), source.tag.c_str(),
        target.tag.c_str(), user.c_str());
    SetField(targetEntry.address, areaAddress);
    Check(rc,
          "cannot forward message " + std::to_string(n) + " of " + source.tag);
  }
  SetField(msg.h.to, CutUtf8(to, kMaxName));
  msg.h.dest = dest;
  if (!options.subject.empty())
    SetField(msg.h.subject, CutUtf8(options.subject, kMaxSubject));
  std::int32_t cursor = 0;
  Check(MSG_ForwardMessageStep2(&templates, &msg.m, &msg.h, session.list(),
                                target.tag.c_str(), user.c_str(), &cursor),
        "cannot compose the forward");
  const std::string composed = msg.m.text != nullptr ? msg.m.text : "";
  TextInput input = options.input;
  input.allowEmpty = true;
  const std::string text =
      ComposeText(input, composed, static_cast<std::size_t>(cursor));
  const Stored stored = KeepingText(text, TypedText(input), [&] {
    return Store(session, target.tag, msg, text);
  });
  session.close(target.tag, false);
  if (target.tag != source.tag) session.close(source.tag, false);
  out.line("Stored forward " + stored.numbers() + " in " + target.tag +
           " of message #" + std::to_string(n) + " of " + source.tag);
  return stored.first;
}

}  // namespace cli
