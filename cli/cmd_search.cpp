// search and index: the matches of a query as rows, as JSON or as the
// messages themselves; the index caught up or rebuilt with a progress bar.
#include "cli/cmd_search.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace cli {

using search::Hit;
using search::Index;
using search::Progress;
using search::QueryError;

namespace {

// Conversion to UTF-8 by a table per one-byte charset (iconv once per
// byte value, not once per message).
class Decoder {
 public:
  // Text marked as UTF-8 and charsets above level 2 go straight to ToUtf8. For the rest, the first
  // call with a charset builds its table and later calls look each byte up there.
  std::string decode(std::string_view bytes, const Charset& charset) {
    if (charset.isUtf8() || charset.level > 2) return ToUtf8(bytes, charset);
    auto it = tables_.find(charset.id);
    if (it == tables_.end()) {
      // Each entry is the conversion of one byte on its own, so this holds only where a character
      // never spans several bytes; the level test above keeps the others out.
      std::array<std::string, 256> t;
      for (int b = 0; b < 256; ++b)
        t[static_cast<std::size_t>(b)] =
            ToUtf8(std::string(1, static_cast<char>(b)), charset);
      it = tables_.emplace(charset.id, std::move(t)).first;
    }
    std::string out;
    // Half as much again is only a first guess, since a byte may turn into two or three in UTF-8;
    // the string still grows when needed.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
      const unsigned char u = static_cast<unsigned char>(c);
      // At level 2 the lower half is copied as ASCII. At other levels even bytes below 0x80 go
      // through the table, because the charset may give them other characters.
      if (u < 0x80 && charset.level == 2) {
        out += c;
      } else {
        out += it->second[u];
      }
    }
    return out;
  }

 private:
  std::unordered_map<std::string, std::array<std::string, 256>> tables_;
};

// Flushing stdout first keeps a warning behind the rows already printed when both streams end on
// one terminal.
void WarnLine(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "ftnmsg: %s\n", line.c_str());
}

// A bar redrawn in place on a terminal's stderr, one line per area
// elsewhere.
class Bar {
 public:
  explicit Bar(Output& out) : out_(out), tty_(::isatty(2) == 1) {}
  // Ends a bar left open on its line, so that whatever is printed next starts on a new one.
  ~Bar() {
    if (drawn_) std::fputc('\n', stderr);
  }
  // A copy made after drawing would end the same line a second time when destroyed.
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  void operator()(const std::string& tag, std::uint32_t done,
                  std::uint32_t total) {
    // A new area ends the previous bar's line and resets the percentage, so that its first call
    // draws even at 0%.
    if (tag != tag_) {
      if (drawn_) std::fputc('\n', stderr);
      drawn_ = false;
      tag_ = tag;
      lastPercent_ = -1;
      if (!tty_)
        out_.line("indexing " + tag + ": " + std::to_string(total) +
                  (total == 1 ? " message" : " messages"));
    }
    // Each call counts as one message, whatever done says, so the sum runs on over all areas and
    // also where no bar is drawn.
    messages_ += 1;
    if (!tty_ || total == 0) return;
    // The unsigned long long factor widens the product: in 32 bits, 100 * done would wrap once
    // done passes 42949672.
    const int percent = static_cast<int>(100ull * done / total);
    // Redraws only when the percentage changes, and on the last call. With a total of 1000, done =
    // 1 draws 0%, 2 to 9 are skipped and 10 draws 1%.
    if (percent == lastPercent_ && done != total) return;
    lastPercent_ = percent;
    constexpr int kWidth = 30;
    // Rounded down, so 50% fills 15 cells and 99% fills 29; the bar is full only at 100%.
    const int filled = percent * kWidth / 100;
    // The carriage return goes back over the old bar, and the tag is padded or cut to 20 bytes so
    // that the bar starts in the same place for every area.
    std::fprintf(
        stderr, "\r%-20.20s [%s%s] %3d%% %u/%u", tag.c_str(),
        std::string(static_cast<std::size_t>(filled), '#').c_str(),
        std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(),
        percent, done, total);
    std::fflush(stderr);
    drawn_ = true;
  }
  std::uint64_t messages() const { return messages_; }

 private:
  Output& out_;
  bool tty_;
  bool drawn_ = false;
  std::string tag_;
  int lastPercent_ = -1;
  std::uint64_t messages_ = 0;
};

std::string Joined(const std::vector<std::string>& words) {
  std::string q;
  for (const std::string& w : words) q += (q.empty() ? "" : " ") + w;
  return q;
}

}  // namespace

// The options are tried in order: count wins over read, and read over the plain list, while json
// only changes the form of each. A query error from the index leaves as a Failure.
void CmdSearch(Session& session, Output& out, const SearchOptions& options) {
  Index index(SearchHost(session), "", WarnLine);
  const std::string query = Joined(options.query);
  try {
    if (options.count) {
      const std::uint32_t n = index.count(query);
      if (options.json) {
        out.json({{"count", n}});
      } else {
        out.line(std::to_string(n));
      }
      return;
    }
    const std::vector<Hit> hits = index.search(query, options.limit);
    if (options.read) {
      nlohmann::json all = nlohmann::json::array();
      bool first = true;
      for (const Hit& h : hits) {
        session.open(h.tag, false);
        AreaEntry& entry = session.entry(h.tag);
        Message msg;
        const std::int32_t rc =
            MSG_ReadNum(&msg.m, &msg.h, session.list(), entry.tag, h.number);
        // A hit whose message cannot be read is left out and the loop goes on; its area is closed
        // either way.
        if (rc == MSG_OK) {
          const ShownMessage shown = Show(session, h.tag, msg, h.number);
          if (options.json) {
            all.push_back(ToJson(shown));
          } else {
            // The blank line goes between messages. Since first changes only on printing, a
            // skipped hit leaves no stray line at the top.
            if (!first) out.line();
            first = false;
            PrintMessage(out, shown, false, false);
          }
        }
        session.close(h.tag, false);
      }
      if (options.json) out.json(all);
      return;
    }
    if (options.json) {
      nlohmann::json all = nlohmann::json::array();
      for (const Hit& h : hits)
        all.push_back({{"area", h.tag},
                       {"number", h.number},
                       {"uid", h.uid},
                       {"from", h.from},
                       {"fromAddress", h.fromAddress},
                       {"to", h.to},
                       {"toAddress", h.toAddress},
                       {"date", h.date},
                       {"subject", h.subject}});
      out.json(all);
      return;
    }
    std::size_t tagWidth = 4, numberWidth = 3;
    for (const Hit& h : hits) {
      tagWidth = std::max(tagWidth, DisplayWidth(h.tag));
      numberWidth = std::max(numberWidth, std::to_string(h.number).size());
    }
    const std::size_t width = TerminalWidth(stdout);
    // The last term is the five gaps of two blanks between six columns. With the smallest widths
    // used is 69, so a terminal of 100 columns leaves 31 for the subject, and one of 79 or fewer
    // passes 0.
    const std::size_t used = tagWidth + numberWidth + 18 + 18 + 16 + 5 * 2;
    Table table(out, {{"Area", tagWidth, false, Color::kBold},
                      {"#", numberWidth, true},
                      {"From", 18},
                      {"To", 18},
                      {"Date", 16, false, Color::kDim},
                      {"Subject",
                       width > used + 10 && out.color() ? width - used : 0}});
    // Tested after the JSON branch, which answers no matches with an empty array instead of this
    // sentence.
    if (hits.empty()) {
      out.line("no messages match");
      return;
    }
    table.header();
    for (const Hit& h : hits)
      table.row(
          {h.tag, std::to_string(h.number), h.from, h.to, h.date, h.subject});
  } catch (const QueryError& e) {
    throw Failure(std::string("query: ") + e.what());
  }
}

void CmdIndex(Session& session, Output& out, bool rebuild) {
  Index index(SearchHost(session), "", WarnLine);
  std::uint64_t messages = 0;
  {
    Bar bar(out);
    // The bar is held by reference because it cannot be copied and its count is read after the
    // run.
    const Progress progress = [&bar](const std::string& tag, std::uint32_t done,
                                     std::uint32_t total) {
      bar(tag, done, total);
    };
    if (rebuild) {
      index.rebuild(progress);
    } else {
      index.catchUp(progress);
    }
    // Taken inside the block: the bar must be gone, its line ended, before the summary is printed.
    messages = bar.messages();
  }
  out.line((rebuild ? "Rebuilt the search index at " : "Search index at ") +
           index.path() + ": " + std::to_string(messages) +
           (messages == 1 ? " message" : " messages") + " indexed");
}

PersonalCounter PersonalCounts(Session& session) {
  // The returned function outlives this call, and its copies must share one index and one state,
  // hence the shared pointers.
  auto index = std::make_shared<Index>(SearchHost(session), "", WarnLine);
  auto state = std::make_shared<int>(0);  // 0 not yet, 1 caught up, 2 failed
  return
      [index, state](const AreaConfig& area) -> std::optional<std::uint32_t> {
        try {
          // The index is caught up at the first area asked for, not when the counter is made.
          if (*state == 0) {
            index->catchUp();
            *state = 1;
          }
          if (*state != 1) return std::nullopt;
          return index->unreadPersonal(area.tag);
        } catch (const std::exception& e) {
          // A failure, in catching up or in counting, is warned of once. From then on every area
          // gets no count, without another attempt, and the caller sees no exception.
          if (*state != 2)
            WarnLine(std::string("no personal counts: ") + e.what());
          *state = 2;
          return std::nullopt;
        }
      };
}

search::Host SearchHost(Session& session) {
  search::Host host;
  const Config& config = session.config();
  for (const AreaConfig& a : config.areas)
    host.areas.push_back({a.tag, a.path, a.storageType});
  host.list = session.list();
  host.user = session.user();
  if (!config.sysop.empty()) host.names.push_back(config.sysop);
  for (const std::string& alias : config.aliases) host.names.push_back(alias);
  host.exists = [](const search::Area& a) {
    AreaConfig c;
    c.path = a.path;
    c.storageType = a.storageType;
    return Session::Exists(c);
  };
  // A charset name that FindCharset does not know is returned as empty, like a missing one, so
  // decode falls back to the configured set.
  host.charsetOf = [](std::string_view ctrl) {
    const std::string id = CharsetOfKludges(ctrl);
    return id.empty() || !FindCharset(id) ? std::string() : id;
  };
  // Shared, so that copies of host.decode use the same tables instead of building their own.
  auto decoder = std::make_shared<Decoder>();
  const Charset configured = session.readCharset();
  host.decode = [decoder, configured](std::string_view bytes,
                                      const std::string& id, bool header) {
    static const Charset utf8 = *FindCharset("UTF-8");
    const std::optional<Charset> named =
        id.empty() ? std::nullopt : FindCharset(id);
    // A charset named by the message wins over the configured one.
    const Charset& charset = named ? *named : configured;
    if (header) {
      // As list shows a field: without CHRS, valid UTF-8 is taken as such.
      return Printable(decoder->decode(
          bytes, !named && LooksLikeUtf8(bytes) ? utf8 : charset));
    }
    // As read shows text: 0x8D is an old editor's soft return where the
    // configured set has no character there.
    if (!named && charset.softReturn) {
      // The change is made on a copy and before decoding, since afterwards 0x8D may be part of a
      // longer UTF-8 sequence.
      std::string text(bytes);
      for (char& c : text)
        if (c == '\x8D') c = ' ';
      return decoder->decode(text, charset);
    }
    return decoder->decode(bytes, charset);
  };
  host.resultText = [](std::int32_t rc) { return ResultText(rc); };
  return host;
}

}  // namespace cli
