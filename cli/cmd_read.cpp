// list and read: an area's headers, one row per message as it is read, and
// one message with its header, text and, on request, kludges and SEEN-BY.
#include <cstring>

#include "cli/commands.h"

namespace cli {
namespace {

template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

std::string ShortDate(const Stamp& stamp) {
  const unsigned date = stamp.date, time = stamp.time;
  const unsigned day = date & 31, month = (date >> 5) & 15;
  if (day == 0 || month == 0 || month > 12) return "";
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u",
                1980 + (date >> 9), month, day, (time >> 11) & 31,
                (time >> 5) & 63);
  return buffer;
}

std::size_t Digits(std::uint32_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

void CmdList(Session& session, Output& out, const std::string& tag, bool json,
             const ListFilter& filter) {
  session.open(tag, false);
  AreaEntry& entry = session.entry(tag);
  const std::uint32_t count = entry.msgCount;
  const std::uint32_t lastread = entry.currentMsg;
  const Charset& charset = session.readCharset();
  // The header fields are in the charset the message's CHRS names, so each
  // message is read, not only its header: the cost stays one message per
  // row. Without CHRS a field that is valid UTF-8 is taken as such.
  const Charset utf8 = *FindCharset("UTF-8");
  Charset current = charset;
  bool named = false;
  const auto shown = [&](std::string_view bytes) {
    return Printable(
        ToUtf8(bytes, !named && LooksLikeUtf8(bytes) ? utf8 : current));
  };
  // Fixed widths: rows print as they are read, however long the area.
  const std::size_t width = TerminalWidth(stdout);
  const std::size_t numberWidth = Digits(count) < 3 ? 3 : Digits(count);
  const std::size_t used = numberWidth + 1 + 18 + 18 + 16 + 5 * 2;
  Table table(
      out, {{"#", numberWidth, true},
            {"", 1},
            {"From", 18},
            {"To", 18},
            {"Date", 16, false, Color::kDim},
            {"Subject", width > used + 10 && out.color() ? width - used : 0}});
  if (json) {
    out.write("[");
  } else {
    table.header();
  }
  Message msg;
  bool first = true;
  for (std::uint32_t n = filter.unread ? lastread + 1 : 1; n <= count; ++n) {
    const std::int32_t rc =
        MSG_ReadNum(&msg.m, &msg.h, session.list(), entry.tag, n);
    const MsgHeader& h = msg.h;
    const std::string id =
        CharsetOfKludges(msg.m.ctrl != nullptr ? msg.m.ctrl : "");
    const std::optional<Charset> c = FindCharset(id);
    named = c.has_value();
    current = named ? *c : charset;
    if (rc != MSG_OK) {
      // Another process may have killed it since the count was taken.
      if (json) continue;
      table.row({std::to_string(n), "!", "", "", "", "(cannot be read)"});
      continue;
    }
    const std::uint32_t attr = h.attr;
    // Read once it has the read mark or stands at or before the lastread
    // position: the one answer the list and its JSON give.
    const bool unread = n > lastread && (attr & MSG_ATTR_READ) == 0;
    if (filter.unread && !unread) continue;
    if (filter.personal &&
        !IsPersonal(session.config(), shown(FieldView(h.to))))
      continue;
    if (json) {
      nlohmann::json j;
      j["number"] = n;
      j["from"] = shown(FieldView(h.from));
      j["to"] = shown(FieldView(h.to));
      j["subject"] = shown(FieldView(h.subject));
      const Stamp written = h.dateWritten;
      const std::string date = ShortDate(written);
      j["date"] = date.empty() ? shown(FieldView(h.dateText)) : date;
      j["unread"] = unread;
      j["read"] = !unread;
      out.write(first ? "\n" : ",\n");
      first = false;
      out.write(
          j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      continue;
    }
    const Stamp written = h.dateWritten;
    std::string date = ShortDate(written);
    if (date.empty()) date = shown(FieldView(h.dateText));
    table.row({std::to_string(n), unread ? "*" : "", shown(FieldView(h.from)),
               shown(FieldView(h.to)), date, shown(FieldView(h.subject))});
  }
  if (json) out.line(first ? "]" : "\n]");
  session.close(tag, false);
}

void CmdRead(Session& session, Output& out, const ReadOptions& options) {
  const std::string& tag = options.tag;
  session.open(tag, false);
  AreaEntry& entry = session.entry(tag);
  const std::uint32_t count = entry.msgCount;
  const std::uint32_t current = entry.currentMsg;
  const std::string name = session.area(tag).tag;
  std::uint32_t n = 0;
  if (options.which == "next") {
    if (count == 0) throw Failure("area " + name + " holds no messages");
    if (current >= count)
      throw Failure("no unread messages in " + name + " (last read #" +
                    std::to_string(current) + " of " + std::to_string(count) +
                    ")");
    n = current + 1;
  } else if (options.which == "prev") {
    if (current <= 1)
      throw Failure("there is no message before #" + std::to_string(current) +
                    " in " + name);
    n = current - 1;
  } else {
    n = MessageNumber(options.which, name, count);
  }

  Message msg;
  // The read moves the area's position to n, which the close then keeps
  // when it is further on (or the user sets it).
  entry.currentMsg = n;
  Check(MSG_ReadAct(&msg.m, &msg.h, session.list(), entry.tag),
        "cannot read message " + std::to_string(n) + " of " + name);
  const ShownMessage shown = Show(session, tag, msg, n);
  // Shown first: a base the user may not write (a tosser's, read by a
  // point) can still be read, and what could not be saved is then said.
  if (options.json) {
    out.json(ToJson(shown));
  } else {
    PrintMessage(out, shown, options.kludges, options.seenBy);
  }
  out.flush();
  if (!options.mark) {
    entry.currentMsg = current;
    session.close(tag, false);
    return;
  }
  const bool markFailed = MSG_MarkRead(session.list(), entry.tag, n) != MSG_OK;
  const bool keep = n > current || options.setLastread;
  if (!keep) entry.currentMsg = current;
  session.close(tag, keep);
  bool lastreadFailed = false;
  if (keep) {
    // The library does not say whether the position was saved: the area
    // opened again tells.
    try {
      session.open(tag, false);
      lastreadFailed = session.entry(tag).currentMsg != n;
      session.close(tag, false);
    } catch (const Failure&) {
      lastreadFailed = true;
    }
  }
  if (markFailed || lastreadFailed) {
    const std::string why = Session::Reason(session.area(tag), true);
    const std::string what = markFailed && lastreadFailed
                                 ? "the read mark and the lastread position"
                             : markFailed ? "the read mark"
                                          : "the lastread position";
    std::fprintf(stderr,
                 "ftnmsg: %s of message %u in %s could not be saved%s\n",
                 what.c_str(), n, name.c_str(),
                 why.empty() ? "" : (" (" + why + ")").c_str());
  }
}

}  // namespace cli
