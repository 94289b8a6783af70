// The search benchmark: builds areas of each kind through the exported
// functions, then times the index against a plain linear scan of the same
// areas through the library: a first index (messages per second), a
// catch-up with nothing new over 50 areas, a catch-up after a tosser added
// 1,000 messages, and queries (a rare word, a common word, a sender and a
// date range, a phrase). Run with scripts/bench search.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cli/cmd_search.h"
#include "cli/session.h"
#include "search/index.h"

namespace {

// Each size makes one OneArea run per kind, and fifty makes one FiftyAreas run per kind. Areas,
// indexes and state all live under dir, which main deletes at the end.
struct Options {
  std::vector<std::uint32_t> sizes{10000, 100000};
  std::vector<std::string> kinds{"msg", "squish", "jam"};
  std::string dir = "search-bench";
  std::uint32_t fifty = 20000;  // messages in the 50 areas together
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

// The fastest of runs: the machine's other work only ever adds time.
template <class F>
double Fastest(int runs, F&& body) {
  // The first run always sets best, so the 0 here is returned only when runs is 0. The body runs
  // several times, so it must do the same work each time.
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double t = Seconds(start);
    if (i == 0 || t < best) best = t;
  }
  return best;
}

// std::exit does not unwind the stack, so sessions still open in the callers are not destroyed and
// the benchmark directory stays on disk.
void Fail(const std::string& what) {
  std::fprintf(stderr, "search_bench: %s\n", what.c_str());
  std::exit(1);
}

// Both times come in seconds and are printed in milliseconds: ours 0.002 and scan 0.5 give 2.00,
// 500.00 and a speedup of 250.0. A zero time prints a speedup of 0.0 instead of dividing by it.
void Row(const std::string& kind, const std::string& workload, std::uint64_t n,
         double ours, double scan, const std::string& note) {
  std::printf("| %-6s | %-30s | %7llu | %10.2f | %10.2f | %8.1f | %s\n",
              kind.c_str(), workload.c_str(),
              static_cast<unsigned long long>(n), ours * 1e3, scan * 1e3,
              ours > 0 ? scan / ours : 0.0, note.c_str());
  std::fflush(stdout);
}

std::uint16_t KindOf(const std::string& name) {
  if (name == "squish") return MSG_STORAGE_SQUISH;
  if (name == "jam") return MSG_STORAGE_JAM;
  return MSG_STORAGE_MSG;
}

// ---- Messages --------------------------------------------------------------

// Words of a mixed Russian and English echo: a few very common ones, a long
// tail, a sender among 50, dates over three years.
class Generator {
 public:
  // The fixed seed makes every run with the same library build the same messages, so timings of
  // two runs compare like with like.
  Generator() : rng_(42) {
    static const char* const kCommon[] = {
        "the",    "and",  "linux", "kernel", "ядро", "система",
        "привет", "файл", "modem", "fido",   "node", "point"};
    // The common words must come first, because pick() favours low indexes.
    for (const char* w : kCommon) words_.push_back(w);
    static const char* const kSyllables[] = {"ka", "ro", "mi", "te", "so",
                                             "lu", "ne", "va", "di", "po"};
    // The digits of i, lowest first, choose three syllables, and the last digit of i * 7 chooses a
    // fourth: 123 gives te, mi, ro, ro, so "temiroro".
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      int v = i;
      for (int k = 0; k < 3; ++k) {
        w += kSyllables[v % 10];
        v /= 10;
      }
      w += kSyllables[(i * 7) % 10];
      words_.push_back(w);
    }
  }

  struct Message {
    std::string from, subject, text;
    Stamp date;
  };

  // The number i alone fixes the sender, the date and the marker words. The other words come from
  // the shared random state, so they depend on how many calls came before.
  Message next(std::uint32_t i) {
    Message m;
    m.from = "Sender " + std::to_string(i % 50);
    m.subject = "Re: " + words_[pick()] + " " + words_[pick()];
    std::string& t = m.text;
    // The size counts bytes, not characters, so the Cyrillic words fill the text faster.
    while (t.size() < 1500) {
      t += words_[pick()];
      // Breaks the text into lines of roughly 70 bytes: a size of 72 leaves 2 and ends the line,
      // while 80 leaves 10 and adds a space.
      t += (t.size() % 70 < 8) ? "\r" : " ";
    }
    // A word in one message of 10,000, and a phrase in one of 100.
    if (i % 10000 == 1234) t += " zanzibarite";
    if (i % 100 == 7) t += " quantum modem";
    t += "\r";
    // Days stop at 28, so every date exists in every month, and 28 * 12 = 336 messages fill a
    // year. Message 400 gets day 9, month 3, year 2023; the dates repeat after 1,008 messages.
    const unsigned day = 1 + i % 28, month = 1 + (i / 28) % 12,
                   year = 2022 + (i / 336) % 3;
    // The packed DOS date: years since 1980 from bit 9, the month from bit 5, the day below.
    // 2023-03-09 becomes 43 * 512 + 3 * 32 + 9 = 22121.
    m.date.date =
        static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    m.date.time = static_cast<std::uint16_t>(12 << 11);
    return m;
  }

 private:
  // Zipf-like: low indexes far more often.
  std::size_t pick() {
    // Cubing u pushes it towards zero: with 5,012 words, u = 0.1 gives index 5 and u = 0.5 gives
    // 626. About 13% of the picks land on the twelve common words. Scaling by size - 1 keeps the
    // index in range even at u = 1.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    return static_cast<std::size_t>(std::pow(u, 3.0) *
                                    static_cast<double>(words_.size() - 1));
  }
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

// Takes the array by reference so that N is its real size. Longer text is cut to N - 1 bytes, and
// the zero fill leaves a terminator.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Stores the generator's messages first to first + count - 1 in one area. These are the
// generator's numbers, not the area's own, so callers pass ranges that do not overlap to keep the
// marker words evenly spread.
void AddMessages(cli::Session& session, const std::string& tag, Generator& gen,
                 std::uint32_t first, std::uint32_t count) {
  session.open(tag, true);
  AreaEntry& entry = session.entry(tag);
  cli::Message msg;
  const UserSettings& settings = session.settings();
  const ComposeOptions options = session.options();
  for (std::uint32_t i = first; i < first + count; ++i) {
    const Generator::Message g = gen.next(i);
    std::int32_t cursor = 0;
    if (MSG_NewMessage(&msg.m, &msg.h, session.list(), entry.tag, "x",
                       "2:5020/1", &cursor) != MSG_OK)
      Fail("cannot prepare a message");
    SetField(msg.h.from, g.from);
    SetField(msg.h.to, "All");
    SetField(msg.h.subject, g.subject);
    // The generated date spreads the messages over three years; with the current time in all of
    // them, the date range query would have nothing to select.
    msg.h.dateWritten = g.date;
    msg.h.attr = 0;
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the C of CHRS is one. The line declares the text as UTF-8, which the Cyrillic words need.
    msg.setText(
        "\x01"
        "CHRS: UTF-8 4\r" +
        g.text);
    if (MSG_AddMessage(&msg.m, &msg.h, session.list(), entry.tag, &settings,
                       &options) != MSG_OK)
      Fail("cannot store a message in " + tag);
  }
  session.close(tag, false);
}

// ---- The linear scan baseline ---------------------------------------------

// Reads every message of the areas (or only the headers) and tests each
// with match: what a reader without an index does for one query.
template <class Match>
std::uint64_t Scan(cli::Session& session, bool headersOnly, Match match) {
  // Opening and closing the areas is part of the measured cost. With headersOnly the text is not
  // read, so match may then look only at msg.h. A message that cannot be read is skipped and not
  // counted.
  std::uint64_t found = 0;
  cli::Message msg;
  for (const cli::AreaConfig& a : session.config().areas) {
    session.open(a.tag, false);
    AreaEntry& entry = session.entry(a.tag);
    const std::uint32_t count = entry.msgCount;
    for (std::uint32_t n = 1; n <= count; ++n) {
      const std::int32_t rc =
          headersOnly
              ? MSG_ReadHeader(&msg.h, session.list(), entry.tag, n)
              : MSG_ReadNum(&msg.m, &msg.h, session.list(), entry.tag, n);
      if (rc == MSG_OK && match(msg)) ++found;
    }
    session.close(a.tag, false);
  }
  return found;
}

// A case-sensitive substring test of the text alone: a word that stands only in the subject does
// not count, and a match inside a longer word does.
bool TextHas(const cli::Message& msg, const char* word) {
  return msg.m.text != nullptr && std::strstr(msg.m.text, word) != nullptr;
}

// The kind serves twice, as the start of each base's file name and as the choice of storage type.
// Tags run from BENCH.0 upwards.
cli::Config ConfigOf(const std::string& dir, const std::string& kind,
                     int areas) {
  cli::Config config;
  config.sysop = "Bench User";
  config.addresses = {"2:5020/1"};
  for (int i = 0; i < areas; ++i) {
    cli::AreaConfig a;
    a.tag = "BENCH." + std::to_string(i);
    a.path = dir + "/" + kind + std::to_string(i);
    a.kind = cli::AreaKind::kEcho;
    a.storageType = KindOf(kind);
    a.defaultFlags = 0;
    config.areas.push_back(a);
  }
  return config;
}

// Writes to stderr, so the index's lines stay out of the table on stdout.
void Quiet(const std::string& line) {
  std::fprintf(stderr, "search_bench: %s\n", line.c_str());
}

// ---- The workloads ---------------------------------------------------------

void OneArea(const Options& o, const std::string& kind, std::uint32_t n) {
  // Starts from an empty directory, since messages or an index left by an earlier run would change
  // the counts and the timings.
  const std::string dir = o.dir + "/" + kind + "-" + std::to_string(n);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A *.MSG area holds at most 65,535 files: larger sizes take several.
  const std::uint32_t per = kind == "msg" ? 50000 : n;
  // Rounds up: 120,000 *.MSG messages at 50,000 per area make three areas, the last with 20,000.
  // The other kinds use one area. The division needs n above zero, which main ensures by dropping
  // sizes under 50.
  const int areas = static_cast<int>((n + per - 1) / per);
  const cli::Config config = ConfigOf(dir, kind, areas);
  cli::Session session(config);
  Generator gen;
  for (int i = 0; i < areas; ++i) {
    const std::uint32_t first = static_cast<std::uint32_t>(i) * per;
    AddMessages(session, config.areas[static_cast<std::size_t>(i)].tag, gen,
                first, std::min(per, n - first));
  }
  ::sync();

  // An untimed pass that brings the bases into the system's file cache, so the first timed scan
  // does not pay for disk reads the later ones avoid.
  const std::uint64_t scanned =
      Scan(session, false, [](const cli::Message&) { return true; });
  (void)scanned;
  const double scanAll = Fastest(3, [&] {
    Scan(session, false,
         [](const cli::Message& m) { return TextHas(m, "zanzibarite"); });
  });
  search::Index index(cli::SearchHost(session), dir + "/index", Quiet);
  // Timed once, from an index directory that does not exist yet. Dividing n by the seconds gives
  // the rate: 100,000 messages in 8 s are 12,500 msg/s.
  const double first = Fastest(1, [&] { index.rebuild(); });
  char note[96];
  std::snprintf(note, sizeof note, "%.0f msg/s; scan: every message read",
                n / first);
  Row(kind, "first index", n, first, scanAll, note);
  // Smaller sizes print only the first index row; the catch-up and query rows need at least
  // 100,000 messages.
  if (n < 100000) return;

  // Nothing is stored between the runs, so all five do the same work and the fastest is a fair
  // figure.
  const double noChange = Fastest(5, [&] { index.catchUp(); });
  Row(kind, "catch-up, nothing new", n, noChange, scanAll,
      std::to_string(areas) + (areas == 1 ? " area" : " areas") +
          "; scan: every message read");

  // Each entry states one condition twice, as a query for the index and as a match for the scan,
  // so change both together. Set headers only when match reads nothing but the header.
  struct Query {
    const char* name;
    const char* query;
    bool headers;
    std::function<bool(const cli::Message&)> match;
  };
  const std::vector<Query> queries = {
      {"query: rare word", "zanzibarite", false,
       [](const cli::Message& m) { return TextHas(m, "zanzibarite"); }},
      {"query: common word", "linux", false,
       [](const cli::Message& m) { return TextHas(m, "linux"); }},
      {"query: from: + date range", "from:\"Sender 7\" date:2023-03..2023-05",
       true,
       [](const cli::Message& m) {
         // Undoes the packing in Generator::next: 22121 >> 9 is 43, so 2023, and bits 5 to 8 give
         // month 3. The day is ignored because the range covers whole months.
         const unsigned d = m.h.dateWritten.date;
         return std::strcmp(m.h.from, "Sender 7") == 0 &&
                (d >> 9) + 1980 == 2023 && ((d >> 5) & 15) >= 3 &&
                ((d >> 5) & 15) <= 5;
       }},
      {"query: phrase", "\"quantum modem\"", false,
       [](const cli::Message& m) { return TextHas(m, "quantum modem"); }},
  };
  for (const Query& q : queries) {
    std::size_t hits = 0;
    // The runs overwrite hits instead of adding to it, so it holds the result of one search,
    // limited to 20. The full total comes from count(), timed apart and shown only in the note.
    const double ours =
        Fastest(5, [&] { hits = index.search(q.query, 20).size(); });
    std::uint32_t total = 0;
    const double count = Fastest(5, [&] { total = index.count(q.query); });
    std::uint64_t found = 0;
    const double scan =
        Fastest(1, [&] { found = Scan(session, q.headers, q.match); });
    snprintf(note, sizeof note,
             "%zu of %u shown (newest 20), --count %.2f ms; scan found %llu",
             hits, total, count * 1e3, static_cast<unsigned long long>(found));
    Row(kind, q.name, n, ours, scan, note);
  }
}

// 50 areas of n / 50 messages each.
void FiftyAreas(const Options& o, const std::string& kind, std::uint32_t n) {
  const std::string dir = o.dir + "/" + kind + "-50x" + std::to_string(n / 50);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const cli::Config config = ConfigOf(dir, kind, 50);
  cli::Session session(config);
  Generator gen;
  // Each area takes the next block of numbers: with n = 20,000, area 3 gets messages 1,200 to
  // 1,599.
  for (std::size_t i = 0; i < config.areas.size(); ++i)
    AddMessages(session, config.areas[i].tag, gen,
                static_cast<std::uint32_t>(i * (n / 50)), n / 50);
  ::sync();
  search::Index index(cli::SearchHost(session), dir + "/index", Quiet);
  // Brings the index up to date first, so the catch-ups timed below really have nothing new to
  // find.
  index.rebuild();
  const double scan = Fastest(1, [&] {
    Scan(session, true, [](const cli::Message&) { return true; });
  });
  const double noChange = Fastest(5, [&] { index.catchUp(); });
  Row(kind, "catch-up, nothing new, 50 areas", n, noChange, scan,
      "scan: every header read");
  // A tosser brings 1,000 messages, 20 to each area.
  for (std::size_t i = 0; i < config.areas.size(); ++i)
    AddMessages(session, config.areas[i].tag, gen,
                static_cast<std::uint32_t>(n + i * 20), 20);
  // Only one run is possible here: the first catch-up takes in the new messages, and a second
  // would time the case with nothing new. The scan time is the one measured before they were
  // added.
  const double after = Fastest(1, [&] { index.catchUp(); });
  Row(kind, "catch-up after 1,000 new", n, after, scan,
      "50 areas, 20 new in each; scan: every header read");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last without its value matches no branch and ends in the usage message.
    const bool hasValue = i + 1 < argc;
    if (a == "--sizes" && hasValue) {
      o.sizes.clear();
      // strtoul stops at each comma, and the first item that is not a number ends the list:
      // "10000,20,x" leaves only 10000, as 20 is under the minimum.
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) break;
        if (v >= 50) o.sizes.push_back(static_cast<std::uint32_t>(v));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a == "--kind" && hasValue) {
      o.kinds = {argv[++i]};
    } else if (a == "--fifty" && hasValue) {
      o.fifty =
          static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      // FiftyAreas divides by 50, so a smaller value, or text that parses as 0, would leave its
      // areas empty.
      if (o.fifty < 50) o.fifty = 50;
    } else if (a == "--dir" && hasValue) {
      o.dir = argv[++i];
    } else {
      Fail(
          "usage: search_bench [--sizes 10000,100000] [--kind msg|squish|jam] "
          "[--fifty 20000] [--dir DIR]");
    }
  }
  // Bulk building: the bases need not be synced message by message.
  ::setenv("FTNMSG_SYNC", "0", 1);
  // The MSGID serials of the bulk adds go to a state file of the run's own.
  const std::string state = o.dir + "/state";
  // Also creates o.dir itself. This and both variables come before the first Session is built, so
  // every message of the run is stored under these settings.
  std::filesystem::create_directories(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  std::printf(
      "| kind   | workload                       |    msgs |  index ms |"
      "   scan ms |  speedup | notes\n"
      "|--------|--------------------------------|---------|------------|"
      "------------|----------|------\n");
  for (std::uint32_t n : o.sizes)
    for (const std::string& kind : o.kinds) OneArea(o, kind, n);
  for (const std::string& kind : o.kinds) FiftyAreas(o, kind, o.fifty);
  // Removes the bases, the indexes and the state directory together, after every session and index
  // has gone out of scope.
  std::filesystem::remove_all(o.dir);
  return 0;
}
