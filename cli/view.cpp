// Turning a message record into what the user sees: header fields and
// text converted from the message's charset to UTF-8, control characters
// made harmless, dates, attributes and reply links in words.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"

namespace cli {
namespace {

// Header fields are fixed arrays that may be filled to the last byte with no NUL, so the length is
// bounded by N. The view points into the record and must not outlive it.
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

struct AttributeName {
  std::uint32_t bit;
  const char* name;
};
// Show walks this table from top to bottom, so its order is the order in which the flags are
// printed and listed.
const AttributeName kAttributes[] = {
    {MSG_ATTR_PRIVATE, "Pvt"},
    {MSG_ATTR_CRASH, "Cra"},
    {MSG_ATTR_RECEIVED, "Rcv"},
    {MSG_ATTR_SENT, "Snt"},
    {MSG_ATTR_FILE_ATTACHED, "Att"},
    {MSG_ATTR_IN_TRANSIT, "Trs"},
    {MSG_ATTR_ORPHAN, "Orp"},
    {MSG_ATTR_KILL_SENT, "K/s"},
    {MSG_ATTR_LOCAL, "Loc"},
    {MSG_ATTR_HOLD, "Hld"},
    {MSG_ATTR_READ, "Read"},
    {MSG_ATTR_FILE_REQUEST, "Frq"},
    {MSG_ATTR_RETURN_RECEIPT_REQ, "Rrq"},
    {MSG_ATTR_IS_RETURN_RECEIPT, "Rrc"},
    {MSG_ATTR_AUDIT_REQUEST, "Arq"},
    {MSG_ATTR_FILE_UPDATE_REQ, "Urq"},
    {MSG_ATTR_SCANNED, "Scn"},
};

// Unpacks the two 16-bit words of a DOS stamp: date 0x5865 holds 44, 3 and 5, time 0x68F6 holds
// 13, 7 and 22, which gives "2024-03-05 13:07:44". The seconds are stored halved, hence the
// doubling.
std::string StampText(const Stamp& stamp, std::string_view dateText) {
  const unsigned date = stamp.date, time = stamp.time;
  const unsigned day = date & 31, month = (date >> 5) & 15;
  if (day == 0 || month == 0 || month > 12) {
    // Tossers may leave the binary stamp empty; the date text is then all
    // there is.
    return std::string(dateText);
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u",
                1980 + (date >> 9), month, day, (time >> 11) & 31,
                (time >> 5) & 63, (time & 31) * 2);
  return buffer;
}

// The control lines of ctrl, each without its ^A.
std::vector<std::string> SplitKludges(std::string_view ctrl) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // At the top of each round the search starts on the next ^A itself, or at the end of ctrl, where
  // it finds nothing and the loop ends. Bytes before the first ^A belong to no line and are passed
  // over.
  while ((at = ctrl.find('\x01', at)) != std::string_view::npos) {
    const std::size_t end = ctrl.find('\x01', at + 1);
    std::string_view line = ctrl.substr(at + 1, end == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : end - at - 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    lines.emplace_back(line);
    at = end == std::string_view::npos ? ctrl.size() : end;
  }
  return lines;
}

}  // namespace

// Turns what the user typed into a number from 1 to count, or throws a Failure worded for the
// user. The sign is tested by hand because strtoul accepts "-1" and wraps it to a huge value,
// which would then be reported as out of range instead of as no number.
std::uint32_t MessageNumber(const std::string& text, const std::string& tag,
                            std::uint32_t count) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text[0] == '-' || text[0] == '+')
    throw Failure("\"" + text + "\" is not a message number");
  if (count == 0) throw Failure("area " + tag + " holds no messages");
  if (n < 1 || n > count)
    throw Failure("message " + text + " is out of range: " + tag + " holds " +
                  std::to_string(count) +
                  (count == 1 ? " message" : " messages"));
  // The range check above keeps n at or below a 32-bit count, so the cast loses nothing.
  return static_cast<std::uint32_t>(n);
}

ShownMessage Show(Session& session, const std::string& tag, const Message& msg,
                  std::uint32_t n) {
  const AreaConfig& area = session.area(tag);
  AreaEntry& entry = session.entry(tag);
  ShownMessage s;
  s.tag = area.tag;
  s.number = n;
  s.count = entry.msgCount;

  const std::string_view ctrl =
      msg.m.ctrl != nullptr ? std::string_view(msg.m.ctrl) : std::string_view();
  const std::string named = CharsetOfKludges(ctrl);
  Charset charset = session.readCharset();
  // A charset the message names wins over the session's. If the name is unknown, the text is
  // converted with the session's set while s.charset still reports the message's own name.
  if (!named.empty()) {
    if (std::optional<Charset> c = FindCharset(named)) charset = *c;
  }
  s.charset = named.empty() ? charset.id : named;
  // Conversion comes first, so Printable works on the UTF-8 result and not on raw bytes of the
  // message's charset.
  const auto shown = [&](std::string_view bytes) {
    return Printable(ToUtf8(bytes, charset));
  };

  s.from = shown(FieldView(msg.h.from));
  s.to = shown(FieldView(msg.h.to));
  s.subject = shown(FieldView(msg.h.subject));
  s.fromAddress = AddressText(msg.h.orig);
  // Outside netmail toAddress stays empty, which PrintMessage and ToJson take as a sign to leave
  // it out.
  if (area.kind == AreaKind::kNetmail) s.toAddress = AddressText(msg.h.dest);
  const Stamp written = msg.h.dateWritten;
  // StampText may hand back the raw date text of the header, so its result is converted like the
  // other fields.
  s.date = shown(StampText(written, FieldView(msg.h.dateText)));
  const std::uint32_t attr = msg.h.attr;
  for (const AttributeName& a : kAttributes)
    if ((attr & a.bit) != 0) s.attributes.push_back(a.name);

  AreaEntry* list = session.list();
  const std::uint32_t replyTo = msg.h.replyTo;
  if (replyTo != 0) s.replyTo = MSG_UidToMsgn(list, entry.tag, replyTo, 1);
  for (int i = 0; i < 10; ++i) {
    const std::uint32_t uid = msg.h.replies[i];
    // The first empty slot ends the list. A uid that maps to number 0 is only skipped, and the
    // slots after it still count.
    if (uid == 0) break;
    const std::uint32_t r = MSG_UidToMsgn(list, entry.tag, uid, 1);
    if (r != 0) s.replies.push_back(r);
  }

  std::string text = msg.m.text != nullptr ? msg.m.text : "";
  // The library keeps 0x8D for messages without CHRS; where the configured
  // set has no character there, it is an old editor's soft return.
  if (named.empty() && charset.softReturn)
    for (char& c : text)
      if (c == '\x8D') c = ' ';
  // The 0x8D replacement has to be done before this conversion, since it looks for the raw byte.
  s.text = shown(text);
  for (const std::string& k : SplitKludges(ctrl)) s.kludges.push_back(shown(k));
  if (msg.m.seenBy != nullptr) {
    std::string block = msg.m.seenBy;
    // Done before Printable sees the ^A. ToJson relies on the leading '@' to tell PATH lines from
    // SEEN-BY lines.
    for (char& c : block)
      if (c == '\x01') c = '@';
    s.seenBy = shown(block);
  }
  return s;
}

void PrintMessage(Output& out, const ShownMessage& s, bool kludges,
                  bool seenBy) {
  std::string flags;
  for (const std::string& a : s.attributes)
    flags += (flags.empty() ? "" : " ") + a;
  out.line(out.paint(s.tag, Color::kBold) + "  #" + std::to_string(s.number) +
           " of " + std::to_string(s.count) + "  " + s.date +
           (flags.empty() ? "" : "  " + out.paint(flags, Color::kDim)));
  const auto field = [&](const char* name, const std::string& value) {
    out.line(out.paint(name, Color::kCyan) + value);
  };
  field("From: ", s.from + "  " + s.fromAddress);
  field("To:   ", s.to + (s.toAddress.empty() ? "" : "  " + s.toAddress));
  field("Subj: ", s.subject);
  // With both kinds of link the line reads, for example, "reply to #3; replies #7 #9"; with
  // neither it is left out.
  if (s.replyTo != 0 || !s.replies.empty()) {
    std::string links;
    if (s.replyTo != 0) links = "reply to #" + std::to_string(s.replyTo);
    if (!s.replies.empty()) {
      links += links.empty() ? "replies" : "; replies";
      for (std::uint32_t r : s.replies) links += " #" + std::to_string(r);
    }
    field("Link: ", links);
  }
  if (kludges)
    for (const std::string& k : s.kludges)
      out.line(out.paint("@" + k, Color::kDim));
  out.line(out.paint(std::string(40, '-'), Color::kDim));
  std::string text = s.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Quoted lines stand out on a terminal.
  std::size_t at = 0;
  // The bound is inclusive so that an empty text still prints one blank line. For "a\nb" at goes
  // 0, 2, 4 and the loop ends, as 4 is past the size 3.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t gt = line.find('>');
    // A '>' in the first six columns marks a quote, which takes in initials before it: in " ABC>
    // hi" it stands at column 4. Quoting is tested before the origin and tear lines when the
    // colour is picked.
    const bool quoted = gt != std::string::npos && gt < 6;
    const bool origin = line.rfind(" * Origin: ", 0) == 0 ||
                        line.rfind("--- ", 0) == 0 || line == "---";
    out.line(quoted   ? out.paint(line, Color::kYellow)
             : origin ? out.paint(line, Color::kGreen)
                      : line);
    at = end + 1;
  }
  if (seenBy && !s.seenBy.empty()) {
    std::string block = s.seenBy;
    while (!block.empty() && block.back() == '\n') block.pop_back();
    std::size_t p = 0;
    while (p <= block.size()) {
      std::size_t e = block.find('\n', p);
      if (e == std::string::npos) e = block.size();
      out.line(out.paint(block.substr(p, e - p), Color::kDim));
      p = e + 1;
    }
  }
}

// The text fields are taken as Show converted them. The key toAddress is absent when empty, while
// replyTo is present even when it is 0.
nlohmann::json ToJson(const ShownMessage& s) {
  nlohmann::json j;
  j["area"] = s.tag;
  j["number"] = s.number;
  j["count"] = s.count;
  j["from"] = s.from;
  j["fromAddress"] = s.fromAddress;
  j["to"] = s.to;
  if (!s.toAddress.empty()) j["toAddress"] = s.toAddress;
  j["subject"] = s.subject;
  j["date"] = s.date;
  j["attributes"] = s.attributes;
  j["replyTo"] = s.replyTo;
  j["replies"] = s.replies;
  j["charset"] = s.charset;
  // The block after the text holds SEEN-BY lines and PATH control lines;
  // the PATH lines are control lines, as in the text they are shown as.
  std::vector<std::string> kludges = s.kludges;
  std::string seenBy;
  std::size_t at = 0;
  // The bound is exclusive here, unlike in PrintMessage, so a final newline adds no empty line to
  // seenBy.
  while (at < s.seenBy.size()) {
    std::size_t end = s.seenBy.find('\n', at);
    if (end == std::string::npos) end = s.seenBy.size();
    const std::string line = s.seenBy.substr(at, end - at);
    if (line.rfind("@", 0) == 0) {
      kludges.push_back(line.substr(1));
    } else {
      seenBy += line + "\n";
    }
    at = end + 1;
  }
  // Each kept line was given a newline; the last one is taken off again if the block did not end
  // in one.
  if (!seenBy.empty() && !s.seenBy.empty() && s.seenBy.back() != '\n')
    seenBy.pop_back();
  j["kludges"] = kludges;
  j["text"] = s.text;
  j["seenBy"] = seenBy;
  return j;
}

}  // namespace cli
