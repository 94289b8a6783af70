// The floor under a benchmark row: only the system calls the library makes
// per operation in that row (counted with strace on the benchmark's
// workloads), replayed alone on warm files of this disk, with no other
// work, next to the calls of the row's baseline. A row's ratio cannot go
// below the ratio of its replays while the library makes those calls.
//
//   ftnmsg_syscall_floor [N]   N messages (10000), files in the current
//                              directory, removed afterwards
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBaseHeader = 1024;  // JAM base header
constexpr std::size_t kHeader = 192;       // a stored header, subfields too
constexpr std::size_t kHeaderRead = 1024;  // what the library reads of one
constexpr std::size_t kFixed = 76;         // the fixed part of a header
constexpr std::size_t kText = 1501;
constexpr std::size_t kMsgFile = 1718;      // a *.MSG file of the same text
constexpr std::uint32_t kSerialBlock = 64;  // MSGID serials per reservation

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void Check(long result, const char* what) {
  if (result < 0) Fail(what);
}

double Micros(Clock::time_point since) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since)
      .count();
}

// The fastest of seven runs of each body, per operation, the runs of the
// two taking turns so that a busy moment of the machine falls on both.
struct Pair {
  double base = 1e30, library = 1e30;
};
template <class Base, class Library>
Pair Fastest(Base base, Library library, std::size_t operations) {
  Pair best;
  const auto ops = static_cast<double>(operations);
  for (int run = 0; run < 7; ++run) {
    Clock::time_point start = Clock::now();
    base();
    best.base = std::min(best.base, Micros(start) / ops);
    start = Clock::now();
    library();
    best.library = std::min(best.library, Micros(start) / ops);
  }
  return best;
}

void Report(const char* row, int baseCalls, double base, int libraryCalls,
            double library) {
  std::printf(
      "%-18s baseline %2d calls %8.2f us, library %2d calls %8.2f us: "
      "%.2fx\n",
      row, baseCalls, base, libraryCalls, library, library / base);
}

off_t HeaderAt(std::uint32_t record) {
  return static_cast<off_t>(kBaseHeader + std::size_t{record} * kHeader);
}

off_t TextAt(std::uint32_t record) {
  return static_cast<off_t>(std::size_t{record} * kText);
}

struct JamFiles {
  int header = -1, text = -1, index = -1;
  void close() {
    ::close(header);
    ::close(text);
    ::close(index);
  }
};

JamFiles OpenJam(const std::string& base, int flags) {
  JamFiles f;
  f.header = ::open((base + ".jhr").c_str(), O_RDWR | flags, 0644);
  f.text = ::open((base + ".jdt").c_str(), O_RDWR | flags, 0644);
  f.index = ::open((base + ".jdx").c_str(), O_RDWR | flags, 0644);
  if (f.header < 0 || f.text < 0 || f.index < 0) Fail("open " + base);
  return f;
}

// A JAM base of n messages, synced, and left open.
JamFiles WriteJam(const std::string& base, std::uint32_t n) {
  JamFiles f = OpenJam(base, O_CREAT | O_TRUNC);
  const std::vector<char> baseHeader(kBaseHeader, 0), header(kHeader, 1),
      text(kText, 'x');
  Check(::pwrite(f.header, baseHeader.data(), kBaseHeader, 0), "pwrite");
  for (std::uint32_t i = 0; i < n; ++i) {
    Check(::pwrite(f.header, header.data(), kHeader, HeaderAt(i)), "pwrite");
    Check(::pwrite(f.text, text.data(), kText, TextAt(i)), "pwrite");
    const std::uint32_t record[2] = {0,
                                     static_cast<std::uint32_t>(HeaderAt(i))};
    Check(::pwrite(f.index, record, sizeof record, off_t{i} * 8), "pwrite");
  }
  Check(::fsync(f.header) | ::fsync(f.text) | ::fsync(f.index), "fsync");
  return f;
}

// A read of the message at record: the library looks at the stamps of the
// header and index files, then reads the header with its subfields and the
// text; the baseline reads the header's stored size and the text.
struct JamReader {
  explicit JamReader(JamFiles files) : f(files) {}
  JamFiles f;
  std::vector<char> header = std::vector<char>(kHeaderRead);
  std::vector<char> text = std::vector<char>(kText);
  struct stat st {};

  void base(std::uint32_t record) {
    Check(::pread(f.header, header.data(), kHeader, HeaderAt(record)), "pread");
    Check(::pread(f.text, text.data(), kText, TextAt(record)), "pread");
  }
  void library(std::uint32_t record) {
    Check(::fstat(f.header, &st) | ::fstat(f.index, &st), "fstat");
    Check(::pread(f.header, header.data(), kHeaderRead, HeaderAt(record)),
          "pread");
    Check(::pread(f.text, text.data(), kText, TextAt(record)), "pread");
  }
};

void Reads(const std::string& dir, std::uint32_t n) {
  JamReader r(WriteJam(dir + "/read", n));
  std::vector<std::uint32_t> inOrder(n);
  for (std::uint32_t i = 0; i < n; ++i) inOrder[i] = i;
  // As the benchmark draws them: n positions, repeats allowed.
  std::mt19937 random(n);
  std::vector<std::uint32_t> atRandom(n);
  for (auto& p : atRandom)
    p = std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  for (const auto& [row, order] : {std::pair{"JAM read all", &inOrder},
                                   std::pair{"JAM random read", &atRandom}}) {
    const Pair t = Fastest(
        [&] {
          for (std::uint32_t p : *order) r.base(p);
        },
        [&] {
          for (std::uint32_t p : *order) r.library(p);
        },
        n);
    Report(row, 2, t.base, 4, t.library);
  }
  r.f.close();
}

// The MSGID serial's reservation: the serial file opened, its size, the
// lock, the read of the serial and the one that finds its end, the write,
// the close.
void ReserveSerials(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + path);
  struct stat st {};
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  char text[16] = "6b000000\n";
  Check(::fstat(fd, &st), "fstat");
  Check(::fcntl(fd, F_OFD_SETLKW, &lock), "lock");
  Check(::pread(fd, text, sizeof text, 0), "pread");
  Check(::pread(fd, text, 7, 9), "pread");
  Check(::pwrite(fd, text, 9, 0), "pwrite");
  ::close(fd);
}

// One add round into fresh files: the baseline's four writes; the
// library's the same under the base's lock, with the looks around them,
// and the MSGID serial (one process id call per add, the file once per
// block).
double JamAddRound(const std::string& dir, std::uint32_t n, bool library) {
  JamFiles f = OpenJam(dir + "/add", O_CREAT | O_TRUNC);
  const std::vector<char> header(kHeader, 1), text(kText, 'x');
  std::vector<char> baseHeader(kBaseHeader, 0);
  Check(::pwrite(f.header, baseHeader.data(), kBaseHeader, 0), "pwrite");
  struct flock lock {};
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  struct stat st {};
  const Clock::time_point start = Clock::now();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (library) {
      Check(::getpid(), "getpid");
      if (i % kSerialBlock == 0) ReserveSerials(dir + "/msgid");
      lock.l_type = F_WRLCK;
      Check(::fcntl(f.header, F_OFD_SETLK, &lock), "lock");
      Check(::fstat(f.header, &st) | ::fstat(f.index, &st), "fstat");
      Check(::pread(f.header, baseHeader.data(), kBaseHeader, 0), "pread");
      Check(::fstat(f.text, &st), "fstat");
    }
    Check(::pwrite(f.text, text.data(), kText, TextAt(i)), "pwrite");
    Check(::pwrite(f.header, header.data(), kHeader, HeaderAt(i)), "pwrite");
    const std::uint32_t record[2] = {0,
                                     static_cast<std::uint32_t>(HeaderAt(i))};
    Check(::pwrite(f.index, record, sizeof record, off_t{i} * 8), "pwrite");
    Check(::pwrite(f.header, baseHeader.data(), kBaseHeader, 0), "pwrite");
    if (library) {
      Check(::fstat(f.header, &st) | ::fstat(f.index, &st), "fstat");
      lock.l_type = F_UNLCK;
      Check(::fcntl(f.header, F_OFD_SETLK, &lock), "unlock");
    }
  }
  const double us = Micros(start) / n;
  f.close();
  return us;
}

void JamAdds(const std::string& dir, std::uint32_t n) {
  double base = 1e30, library = 1e30;
  for (int round = 0; round < 3; ++round) {
    base = std::min(base, JamAddRound(dir, n, false));
    library = std::min(library, JamAddRound(dir, n, true));
  }
  Report("JAM add", 4, base, 13, library);
}

// Kills at random positions, in rounds of up to 1000 as the benchmark makes
// them, each side on its own base. The baseline blanks the index record,
// syncs the index, marks the header deleted and rewrites the base header.
// The library makes the same four calls under the base's lock, and around
// them: the call's look (the stamps, the base header, which our own change
// within the clock's tick makes it read again), the killed header for the
// links it leaves; under the lock the stamps, the base header, the index
// record and the header again; after the change the stamps, and after the
// lock the message now current (its header and text), which the call
// gives back.
struct JamKiller {
  explicit JamKiller(JamFiles files) : f(files) {}
  JamFiles f;
  std::vector<std::uint32_t> live;
  std::vector<char> baseHeader = std::vector<char>(kBaseHeader, 0);
  std::vector<char> header = std::vector<char>(kHeaderRead);
  std::vector<char> text = std::vector<char>(kText);
  struct stat st {};
  struct flock lock {};

  // The baseline's calls alone, with a look at the two files' stamps after
  // them, or all the library's.
  enum class Calls { kBaseline, kStamps, kLibrary };

  void kill(std::uint32_t position, Calls calls, bool sync) {
    const bool library = calls == Calls::kLibrary;
    const std::uint32_t record = live[position];
    live.erase(live.begin() + position);
    const std::uint32_t blank[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (library) {
      Check(::fstat(f.header, &st) | ::fstat(f.index, &st), "fstat");
      Check(::pread(f.header, baseHeader.data(), kBaseHeader, 0), "pread");
      Check(::pread(f.header, header.data(), kHeaderRead, HeaderAt(record)),
            "pread");
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      lock.l_type = F_WRLCK;
      Check(::fcntl(f.header, F_OFD_SETLK, &lock), "lock");
      Check(::fstat(f.header, &st) | ::fstat(f.index, &st), "fstat");
      Check(::pread(f.header, baseHeader.data(), kBaseHeader, 0), "pread");
      std::uint32_t held[2];
      Check(::pread(f.index, held, sizeof held, off_t{record} * 8), "pread");
      Check(::pread(f.header, header.data(), kHeaderRead, HeaderAt(record)),
            "pread");
    }
    Check(::pwrite(f.index, blank, sizeof blank, off_t{record} * 8), "pwrite");
    if (sync) Check(::fdatasync(f.index), "fdatasync");
    Check(::pwrite(f.header, header.data(), kFixed, HeaderAt(record)),
          "pwrite");
    Check(::pwrite(f.header, baseHeader.data(), kBaseHeader, 0), "pwrite");
    if (calls != Calls::kBaseline)
      Check(::fstat(f.header, &st) | ::fstat(f.index, &st), "fstat");
    if (library) {
      lock.l_type = F_UNLCK;
      Check(::fcntl(f.header, F_OFD_SETLK, &lock), "unlock");
      Check(::pread(f.header, header.data(), kHeaderRead, HeaderAt(live[0])),
            "pread");
      Check(::pread(f.text, text.data(), kText, TextAt(live[0])), "pread");
    }
  }
};

// The kills run with the index's sync, as the benchmark's row, and without,
// which leaves the cost of the calls the library adds alone. As in the
// benchmark, each side makes a whole round of kills in turn. With the sync a
// third side makes the baseline's calls and a look at the stamps after them:
// a write after a look at a file's times takes a time of its own (without
// the look, the writes within one tick of the kernel's clock share one), so
// each write dirties the file's inode, and the sync commits that too.
void JamKills(const std::string& dir, std::uint32_t n) {
  constexpr std::uint32_t kRounds = 3;
  const std::uint32_t perRound = std::min<std::uint32_t>(1000, n / 6);
  using Calls = JamKiller::Calls;
  for (bool sync : {true, false}) {
    const std::string tag = sync ? "" : "-nosync";
    std::vector<std::pair<Calls, JamKiller>> sides;
    sides.emplace_back(Calls::kLibrary,
                       JamKiller(WriteJam(dir + "/kill-library" + tag, n)));
    sides.emplace_back(Calls::kBaseline,
                       JamKiller(WriteJam(dir + "/kill-base" + tag, n)));
    if (sync)
      sides.emplace_back(Calls::kStamps,
                         JamKiller(WriteJam(dir + "/kill-stamps", n)));
    for (auto& [calls, side] : sides) {
      side.live.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) side.live[i] = i;
    }
    std::mt19937 random(n + 1);
    std::vector<double> best(sides.size(), 1e30);
    for (std::uint32_t round = 0; round < kRounds; ++round) {
      const std::uint32_t have = n - round * perRound;
      std::vector<std::uint32_t> positions;
      for (std::uint32_t i = 0; i < perRound; ++i)
        positions.push_back(std::uniform_int_distribution<std::uint32_t>(
            0, have - i - 1)(random));
      for (std::size_t s = 0; s < sides.size(); ++s) {
        const Clock::time_point start = Clock::now();
        for (std::uint32_t p : positions)
          sides[s].second.kill(p, sides[s].first, sync);
        best[s] = std::min(best[s], Micros(start) / perRound);
      }
    }
    if (sync) {
      Report("JAM kill", 4, best[1], 19, best[0]);
      Report("JAM kill, stamps", 4, best[1], 6, best[2]);
    } else {
      Report("JAM kill, no sync", 3, best[1], 18, best[0]);
    }
    for (auto& [calls, side] : sides) side.f.close();
  }
}

// *.MSG add: the baseline creates, writes and closes each file; the library
// reads the directory's watch, writes an unnamed file and links it to its
// number, reads the watch again and closes, with the MSGID serial as above.
double MsgAddRound(const std::string& dir, std::uint32_t n, bool library) {
  std::filesystem::create_directories(dir);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Check(watch, "inotify_init1");
  Check(
      ::inotify_add_watch(watch, dir.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM),
      "inotify_add_watch");
  const std::vector<char> text(kMsgFile, 'x');
  char events[4096];
  const Clock::time_point start = Clock::now();
  for (std::uint32_t i = 1; i <= n; ++i) {
    const std::string path = dir + "/" + std::to_string(i) + ".msg";
    if (library) {
      Check(::getpid(), "getpid");
      if (i % kSerialBlock == 1) ReserveSerials(dir + "/../msgid");
      (void)!::read(watch, events, sizeof events);
      const int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
      Check(fd, "open O_TMPFILE");
      Check(::pwrite(fd, text.data(), text.size(), 0), "pwrite");
      Check(::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH), "linkat");
      (void)!::read(watch, events, sizeof events);
      ::close(fd);
    } else {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      Check(fd, "open");
      Check(::write(fd, text.data(), text.size()), "write");
      ::close(fd);
    }
  }
  const double us = Micros(start) / n;
  ::close(watch);
  return us;
}

// *.MSG random read: the baseline opens each file by its path, reads it
// and closes it; the library reads the watch, opens the file relative to
// the directory it holds open, reads and closes.
void Msgs(const std::string& dir, std::uint32_t n) {
  double base = 1e30, library = 1e30;
  for (int round = 0; round < 3; ++round) {
    const std::string tag = std::to_string(round);
    base = std::min(base, MsgAddRound(dir + "/msg-base" + tag, n, false));
    library =
        std::min(library, MsgAddRound(dir + "/msg-library" + tag, n, true));
  }
  Report("*.MSG add", 3, base, 7, library);

  const std::string area = dir + "/msg-base0";
  const int held = ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Check(held, "open directory");
  Check(watch, "inotify_init1");
  Check(
      ::inotify_add_watch(watch, area.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM),
      "inotify_add_watch");
  std::mt19937 random(n);
  std::vector<std::uint32_t> order(n);
  for (auto& p : order)
    p = std::uniform_int_distribution<std::uint32_t>(1, n)(random);
  std::vector<char> buffer(64 * 1024);
  char events[4096];
  const Pair t = Fastest(
      [&] {
        for (std::uint32_t p : order) {
          const std::string path = area + "/" + std::to_string(p) + ".msg";
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          Check(fd, "open");
          Check(::read(fd, buffer.data(), buffer.size()), "read");
          ::close(fd);
        }
      },
      [&] {
        for (std::uint32_t p : order) {
          (void)!::read(watch, events, sizeof events);
          const std::string name = std::to_string(p) + ".msg";
          const int fd = ::openat(held, name.c_str(), O_RDONLY | O_CLOEXEC);
          Check(fd, "openat");
          Check(::read(fd, buffer.data(), buffer.size()), "read");
          ::close(fd);
        }
      },
      n);
  Report("*.MSG random read", 3, t.base, 4, t.library);
  ::close(watch);
  ::close(held);
}

}  // namespace

int main(int argc, char** argv) {
  const long asked = argc > 1 ? std::atol(argv[1]) : 10000;
  if (asked < 6 || asked > 1000000) {
    std::fprintf(stderr, "usage: ftnmsg_syscall_floor [N: 6 to 1000000]\n");
    return 2;
  }
  const auto n = static_cast<std::uint32_t>(asked);
  std::string dir =
      std::filesystem::current_path().string() + "/ftnmsg-floor-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) Fail("mkdtemp");
  std::printf("%u messages, on %s\n", n, dir.c_str());
  Reads(dir, n);
  JamAdds(dir, n);
  JamKills(dir, n);
  Msgs(dir, n);
  std::filesystem::remove_all(dir);
  return 0;
}
