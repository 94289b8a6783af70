// The benchmark program: runs each workload through the exported functions
// on fresh temporary bases of each storage kind and several sizes, does the
// same disk work the plainest way right after it, and prints the time per
// message of both and their ratio. Single-threaded; run with scripts/bench.
//
// Map: options and output; the file system wrapper that counts syncs;
// message bytes; the plain-I/O baselines; the workloads; main.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/api.h"
#include "ftnmsg.h"
#include "ftnmsg_maint.h"
#include "msgbase/msgbase.h"
#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"
#include "platform/system.h"

namespace {

// ---- Options and output ----------------------------------------------------

struct Options {
  std::vector<std::uint32_t> sizes{1000, 10000, 50000};
  // Sizes at which adds are also measured with every sync made: each costs
  // a few disk flushes per message, so the large sizes take minutes.
  std::vector<std::uint32_t> syncSizes{1000};
  std::string dir;
  std::vector<std::string> kinds{"msg", "squish", "jam"};
  // Workloads to run (empty: all). The add that builds the area always runs.
  std::vector<std::string> only;
  bool runs(const char* name) const {
    return only.empty() ||
           std::find(only.begin(), only.end(), name) != only.end();
  }
};

std::vector<std::string> ParseNames(const char* text) {
  std::vector<std::string> out;
  std::string name;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!name.empty()) out.push_back(name);
      name.clear();
      if (*p == '\0') break;
    } else {
      name += *p;
    }
  }
  return out;
}

std::vector<std::uint32_t> ParseSizes(const char* text) {
  std::vector<std::uint32_t> out;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (end == p) break;
    if (v != 0) out.push_back(static_cast<std::uint32_t>(v));
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

template <class F>
double Timed(F&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return Seconds(start);
}

// Workloads that change nothing run this often, and the fastest run counts:
// the machine's other work only ever adds time.
constexpr int kReadRuns = 3;

template <class F>
double Fastest(F&& body) {
  double best = 0;
  for (int i = 0; i < kReadRuns; ++i) {
    const double t = Timed(body);
    if (i == 0 || t < best) best = t;
  }
  return best;
}

void Row(const std::string& kind, const std::string& workload, std::uint32_t n,
         const char* unit, double perOp, double basePerOp,
         const std::string& note = {}) {
  const double scale = std::strcmp(unit, "ms/op") == 0 ? 1e3 : 1e6;
  std::printf("| %-6s | %-24s | %6u | %-6s | %10.2f | %10.2f | %6.2f | %s\n",
              kind.c_str(), workload.c_str(), n, unit, perOp * scale,
              basePerOp * scale, basePerOp > 0 ? perOp / basePerOp : 0.0,
              note.c_str());
  std::fflush(stdout);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "ftnmsg_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- Counting syncs --------------------------------------------------------

struct SyncCounts {
  std::uint64_t file = 0;
  std::uint64_t directory = 0;
};

class CountingFile final : public platform::File {
 public:
  CountingFile(std::unique_ptr<platform::File> inner, SyncCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  platform::Error readAt(std::uint64_t o, void* b, std::size_t n,
                         std::size_t* got) override {
    return inner_->readAt(o, b, n, got);
  }
  platform::Error writeAt(std::uint64_t o, const void* d,
                          std::size_t n) override {
    return inner_->writeAt(o, d, n);
  }
  platform::Error size(std::uint64_t* bytes) override {
    return inner_->size(bytes);
  }
  platform::Error truncate(std::uint64_t bytes) override {
    return inner_->truncate(bytes);
  }
  platform::Error sync() override {
    ++counts_.file;
    return inner_->sync();
  }
  platform::Error lock(std::uint64_t o, std::uint64_t l, bool x,
                       bool w) override {
    return inner_->lock(o, l, x, w);
  }
  platform::Error unlock(std::uint64_t o, std::uint64_t l) override {
    return inner_->unlock(o, l);
  }
  platform::Error openedSize(std::uint64_t* bytes) override {
    return inner_->openedSize(bytes);
  }
  platform::Error linkAs(const std::string& path) override {
    return inner_->linkAs(path);
  }
  bool stampedByEveryChange() override {
    return inner_->stampedByEveryChange();
  }
  platform::Error info(platform::FileInfo* out) override {
    return inner_->info(out);
  }

 private:
  std::unique_ptr<platform::File> inner_;
  SyncCounts& counts_;
};

// The real file system, counting the syncs the library asks for. Every
// call the real one answers itself is passed on, so the library takes the
// paths it takes in use.
class CountingFileSystem final : public platform::ForwardingFileSystem {
 public:
  CountingFileSystem()
      : ForwardingFileSystem(platform::RealFileSystem(),
                             platform::kForwardAll) {}
  SyncCounts counts;
  platform::Error open(const std::string& path,
                       const platform::OpenOptions& options,
                       std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> inner;
    const platform::Error e = ForwardingFileSystem::open(path, options, &inner);
    if (e == platform::Error::kOk)
      *file = std::make_unique<CountingFile>(std::move(inner), counts);
    return e;
  }
  platform::Error createUnnamed(
      const std::string& directory,
      std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> inner;
    const platform::Error e =
        ForwardingFileSystem::createUnnamed(directory, &inner);
    if (e == platform::Error::kOk)
      *file = std::make_unique<CountingFile>(std::move(inner), counts);
    return e;
  }
  platform::Error syncDirectory(const std::string& p) override {
    ++counts.directory;
    return ForwardingFileSystem::syncDirectory(p);
  }
};

// ---- Message bytes
// -----------------------------------------------------------

constexpr std::size_t kTextBytes = 1500;

struct Sample {
  std::string text;  // lines ending in CR, as stored
  std::string ctrl;  // one kludge line
  MsgHeader header{};
};

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

Sample MakeSample(std::uint32_t i) {
  Sample s;
  static const char kWords[] =
      "the quick brown fox jumps over the lazy dog while the sysop reads ";
  while (s.text.size() < kTextBytes) {
    std::string line = "Line " + std::to_string(s.text.size() / 72) + " of " +
                       std::to_string(i) + ": ";
    line += std::string(kWords, 72 - line.size() - 1);
    s.text += line + "\r";
  }
  s.text.resize(kTextBytes);
  s.ctrl = "\x01MSGID: 2:5020/1 " + std::to_string(0x10000000u + i);
  Put(s.header.from, "Bench Writer");
  Put(s.header.to, "All");
  Put(s.header.subject, "Benchmark message " + std::to_string(i));
  Put(s.header.dateText, "05 Mar 24  13:07:44");
  s.header.orig = NetAddr{2, 5020, 1, 0};
  s.header.dest = NetAddr{2, 5020, 2, 0};
  s.header.dateWritten = Stamp{0x5865, 0x68F6};
  s.header.attr = MSG_ATTR_LOCAL;
  return s;
}

// ---- Plain-I/O baselines
// -----------------------------------------------------

void SyncFd(int fd) {
  if (::fdatasync(fd) != 0) Fail("fdatasync");
}
void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::fsync(fd) != 0) Fail("fsync " + dir);
  ::close(fd);
}

// N files of the stored size, each with fileSyncs data syncs and dirSyncs
// directory syncs (as the library makes per message).
double PlainWriteFiles(const std::string& dir, std::uint32_t n,
                       std::size_t bytes, int fileSyncs, int dirSyncs) {
  std::filesystem::create_directories(dir);
  const std::string data(bytes, 'x');
  return Timed([&] {
    for (std::uint32_t i = 1; i <= n; ++i) {
      const std::string path = dir + "/" + std::to_string(i) + ".msg";
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0 || ::write(fd, data.data(), data.size()) !=
                        static_cast<ssize_t>(data.size()))
        Fail("write " + path);
      for (int k = 0; k < fileSyncs; ++k) SyncFd(fd);
      ::close(fd);
      for (int k = 0; k < dirSyncs; ++k) SyncDir(dir);
    }
  });
}

// The same bytes appended to one file and a 12-byte record to an index
// file, then a 256-byte header rewritten at the start of the first, with up
// to three syncs between the steps as the library makes them.
double PlainAppend(const std::string& base, std::uint32_t n, std::size_t bytes,
                   int syncs) {
  const std::string data(bytes, 'x');
  const int dataFd = ::open((base + ".dat").c_str(), O_RDWR | O_CREAT, 0666);
  const int indexFd = ::open((base + ".idx").c_str(), O_RDWR | O_CREAT, 0666);
  if (dataFd < 0 || indexFd < 0) Fail("open " + base);
  unsigned char record[12] = {};
  unsigned char header[256] = {};
  const double t = Timed([&] {
    off_t end = sizeof header;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (::pwrite(dataFd, data.data(), data.size(), end) < 0) Fail("pwrite");
      if (syncs > 0) SyncFd(dataFd);
      end += static_cast<off_t>(data.size());
      std::memcpy(record, &end, 4);
      if (::pwrite(indexFd, record, sizeof record, static_cast<off_t>(i) * 12) <
          0)
        Fail("pwrite");
      if (syncs > 1) SyncFd(indexFd);
      std::memcpy(header, &i, 4);
      if (::pwrite(dataFd, header, sizeof header, 0) < 0) Fail("pwrite");
      for (int k = 2; k < syncs; ++k) SyncFd(dataFd);
    }
  });
  ::close(dataFd);
  ::close(indexFd);
  return t;
}

// The JAM shape of the same: the text appended to a text file and a header
// of the stored size to a header file that starts with a 1024-byte base
// header, both synced, then an 8-byte record appended to an index file and
// synced, then the base header rewritten, with up to three syncs where the
// library makes them.
double PlainAppendJam(const std::string& base, std::uint32_t n,
                      std::size_t textBytes, std::size_t headerBytes,
                      int syncs) {
  const std::string text(textBytes, 'x');
  std::vector<unsigned char> header(std::max<std::size_t>(headerBytes, 76));
  const int textFd = ::open((base + ".jdt").c_str(), O_RDWR | O_CREAT, 0666);
  const int headerFd = ::open((base + ".jhr").c_str(), O_RDWR | O_CREAT, 0666);
  const int indexFd = ::open((base + ".jdx").c_str(), O_RDWR | O_CREAT, 0666);
  if (textFd < 0 || headerFd < 0 || indexFd < 0) Fail("open " + base);
  unsigned char record[8] = {};
  unsigned char baseHeader[1024] = {};
  const double t = Timed([&] {
    off_t textEnd = 0;
    off_t headerEnd = sizeof baseHeader;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (::pwrite(textFd, text.data(), text.size(), textEnd) < 0)
        Fail("pwrite");
      std::memcpy(header.data() + 60, &textEnd, 4);
      textEnd += static_cast<off_t>(text.size());
      if (::pwrite(headerFd, header.data(), header.size(), headerEnd) < 0)
        Fail("pwrite");
      if (syncs > 0) SyncFd(textFd);
      if (syncs > 1) SyncFd(headerFd);
      std::memcpy(record + 4, &headerEnd, 4);
      headerEnd += static_cast<off_t>(header.size());
      if (::pwrite(indexFd, record, sizeof record, static_cast<off_t>(i) * 8) <
          0)
        Fail("pwrite");
      if (syncs > 2) SyncFd(indexFd);
      std::memcpy(baseHeader + 12, &i, 4);
      if (::pwrite(headerFd, baseHeader, sizeof baseHeader, 0) < 0)
        Fail("pwrite");
      for (int k = 3; k < syncs; ++k) SyncFd(headerFd);
    }
  });
  ::close(textFd);
  ::close(headerFd);
  ::close(indexFd);
  return t;
}

// Kills in the JAM shape, on the files PlainAppendJam wrote: the index
// record of the live message at each position is blanked in place, its
// header rewritten with the deleted bit, then the base header, with the
// same syncs. `live` holds the records still live, in order, and is kept
// up to date as the positions shift.
double PlainJamKills(const std::string& base, std::vector<std::uint32_t>& live,
                     const std::vector<std::uint32_t>& positions,
                     std::size_t headerBytes, int syncs) {
  const int headerFd = ::open((base + ".jhr").c_str(), O_RDWR);
  const int indexFd = ::open((base + ".jdx").c_str(), O_RDWR);
  if (headerFd < 0 || indexFd < 0) Fail("open " + base);
  const std::size_t stride = std::max<std::size_t>(headerBytes, 76);
  const unsigned char blank[8] = {0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF};
  unsigned char header[76] = {};
  unsigned char baseHeader[1024] = {};
  const double t = Timed([&] {
    for (std::uint32_t p : positions) {
      const std::uint32_t record = live[p - 1];
      live.erase(live.begin() + (p - 1));
      if (::pwrite(indexFd, blank, sizeof blank, off_t{record} * 8) < 0)
        Fail("pwrite");
      if (syncs > 0) SyncFd(indexFd);
      if (::pwrite(headerFd, header, sizeof header,
                   static_cast<off_t>(1024 + record * stride)) < 0)
        Fail("pwrite");
      if (syncs > 1) SyncFd(headerFd);
      if (::pwrite(headerFd, baseHeader, sizeof baseHeader, 0) < 0)
        Fail("pwrite");
      for (int k = 2; k < syncs; ++k) SyncFd(headerFd);
    }
  });
  ::close(headerFd);
  ::close(indexFd);
  return t;
}

// Removes the files of the given numbers (as PlainWriteFiles named them).
double PlainRemoveFiles(const std::string& dir,
                        const std::vector<std::uint32_t>& numbers,
                        int dirSyncs) {
  return Timed([&] {
    for (std::uint32_t number : numbers) {
      const std::string path = dir + "/" + std::to_string(number) + ".msg";
      if (::unlink(path.c_str()) != 0) Fail("unlink " + path);
      for (int k = 0; k < dirSyncs; ++k) SyncDir(dir);
    }
  });
}

// Renames the files of the directory to 2, 3, ... in ascending order (no
// name is taken twice), then syncs the directory once.
double PlainRenumber(const std::string& dir, std::uint32_t* renamed) {
  std::vector<std::uint32_t> numbers;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    numbers.push_back(
        static_cast<std::uint32_t>(std::stoul(e.path().filename().string())));
  std::sort(numbers.begin(), numbers.end());
  *renamed = static_cast<std::uint32_t>(numbers.size());
  return Timed([&] {
    std::uint32_t next = 2;
    for (std::uint32_t number : numbers) {
      const std::string from = dir + "/" + std::to_string(number) + ".msg";
      const std::string to = dir + "/" + std::to_string(next++) + ".msg";
      if (from != to && ::rename(from.c_str(), to.c_str()) != 0)
        Fail("rename " + from);
    }
    SyncDir(dir);
  });
}

// Takes the records at the given positions out of the index file as the
// base does (the tail moves down one, the last slot is blanked), and
// rewrites the data file's header, with the same syncs.
double PlainIndexKills(const std::string& base, std::uint32_t count,
                       const std::vector<std::uint32_t>& positions, int syncs) {
  const int dataFd = ::open((base + ".dat").c_str(), O_RDWR);
  const int indexFd = ::open((base + ".idx").c_str(), O_RDWR);
  if (dataFd < 0 || indexFd < 0) Fail("open " + base);
  std::vector<unsigned char> tail;
  unsigned char header[256] = {};
  const double t = Timed([&] {
    for (std::uint32_t p : positions) {
      tail.resize(std::size_t{count - p + 1} * 12);
      if (::pread(indexFd, tail.data(), tail.size(),
                  static_cast<off_t>(p - 1) * 12) < 0)
        Fail("pread");
      std::memmove(tail.data(), tail.data() + 12, tail.size() - 12);
      std::memset(tail.data() + tail.size() - 12, 0, 12);
      if (::pwrite(indexFd, tail.data(), tail.size(),
                   static_cast<off_t>(p - 1) * 12) < 0)
        Fail("pwrite");
      if (syncs > 0) SyncFd(indexFd);
      --count;
      if (::pwrite(dataFd, header, sizeof header, 0) < 0) Fail("pwrite");
      for (int k = 1; k < syncs; ++k) SyncFd(dataFd);
    }
  });
  ::close(dataFd);
  ::close(indexFd);
  return t;
}

// One listing of the directory, the way a plain program makes it.
void ListDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) Fail("opendir " + dir);
  std::size_t count = 0;
  while (::readdir(d) != nullptr) ++count;
  ::closedir(d);
  if (count == 0) Fail("empty listing");
}

std::vector<char> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("open " + path);
  struct stat st {};
  ::fstat(fd, &st);
  std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
  if (::pread(fd, bytes.data(), bytes.size(), 0) < 0) Fail("pread " + path);
  ::close(fd);
  return bytes;
}

// Reads every message file in the given order of numbers (2, 3, ...).
double PlainReadFiles(const std::string& dir,
                      const std::vector<std::uint32_t>& order) {
  std::vector<char> buffer(64 * 1024);
  return Timed([&] {
    for (std::uint32_t number : order) {
      const std::string path = dir + "/" + std::to_string(number) + ".msg";
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) Fail("open " + path);
      if (::read(fd, buffer.data(), buffer.size()) <= 0) Fail("read " + path);
      ::close(fd);
    }
  });
}

// Reads the index, then each message's bytes at the offset its record gives.
double PlainReadSquish(const std::string& base,
                       const std::vector<std::uint32_t>& order,
                       std::size_t bytes) {
  std::vector<char> buffer(bytes);
  return Timed([&] {
    const std::vector<char> index = ReadWholeFile(base + ".sqi");
    const int fd = ::open((base + ".sqd").c_str(), O_RDONLY);
    if (fd < 0) Fail("open " + base);
    for (std::uint32_t position : order) {
      std::uint32_t ofs = 0;
      std::memcpy(&ofs, index.data() + (position - 1) * 12u, 4);
      if (::pread(fd, buffer.data(), buffer.size(), ofs) <= 0) Fail("pread");
    }
    ::close(fd);
  });
}

// Reads the index, then each message's header where its record points and
// the text at the offset and length the header gives.
double PlainReadJam(const std::string& base,
                    const std::vector<std::uint32_t>& order,
                    std::size_t headerBytes) {
  std::vector<char> header(std::max<std::size_t>(headerBytes, 76));
  std::vector<char> text;
  return Timed([&] {
    const std::vector<char> index = ReadWholeFile(base + ".jdx");
    const int headerFd = ::open((base + ".jhr").c_str(), O_RDONLY);
    const int textFd = ::open((base + ".jdt").c_str(), O_RDONLY);
    if (headerFd < 0 || textFd < 0) Fail("open " + base);
    for (std::uint32_t position : order) {
      std::uint32_t ofs = 0;
      std::memcpy(&ofs, index.data() + (position - 1) * 8u + 4, 4);
      if (::pread(headerFd, header.data(), header.size(), ofs) < 76)
        Fail("pread");
      std::uint32_t textOfs = 0;
      std::uint32_t textLen = 0;
      std::memcpy(&textOfs, header.data() + 60, 4);
      std::memcpy(&textLen, header.data() + 64, 4);
      text.resize(textLen);
      if (::pread(textFd, text.data(), text.size(), textOfs) < 0) Fail("pread");
    }
    ::close(headerFd);
    ::close(textFd);
  });
}

// ---- Peak memory
// ---------------------------------------------------------------

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// ---- Workloads
// -----------------------------------------------------------------

enum class Kind { kMsg, kSquish, kJam };

Kind KindNamed(const std::string& name) {
  if (name == "squish") return Kind::kSquish;
  if (name == "jam") return Kind::kJam;
  return Kind::kMsg;
}

std::uint16_t StorageOf(Kind kind) {
  switch (kind) {
    case Kind::kSquish:
      return MSG_STORAGE_SQUISH;
    case Kind::kJam:
      return MSG_STORAGE_JAM;
    case Kind::kMsg:
      break;
  }
  return MSG_STORAGE_MSG;
}

struct Area {
  Kind kind = Kind::kMsg;
  std::string path;  // directory, or base name without extension
  AreaEntry entry{};
};

// An area of the given kind, at root/<name><n>.
Area MakeArea(const std::string& root, Kind kind, const std::string& name,
              std::uint32_t n, const char* tag) {
  Area a;
  a.kind = kind;
  std::filesystem::create_directories(root);
  a.path = root + "/" + name + std::to_string(n);
  Put(a.entry.tag, tag);
  Put(a.entry.path, a.path);
  a.entry.storageType = StorageOf(a.kind);
  return a;
}

void OpenLibrary() {
  if (MSG_OpenApi("2:5020/1") != MSG_OK) Fail("MSG_OpenApi");
}

// Runs the library on fs from its next open.
void UseFileSystem(platform::FileSystem& fs) {
  core::Environment env;
  env.fs = &fs;
  env.clock = &platform::RealClock();
  env.makeApi = msgbase::CreateMsgApi;
  core::SetEnvironment(env);
}

void OpenEntry(Area& a) {
  if (MSG_OpenArea(&a.entry, a.entry.tag, 0) != MSG_OK) Fail("MSG_OpenArea");
}
void CloseEntry(Area& a) {
  if (MSG_CloseArea(&a.entry, a.entry.tag, 0, 0) != MSG_OK)
    Fail("MSG_CloseArea");
}

void FreeMessage(FtnMessage& m) {
  std::free(m.text);
  std::free(m.ctrl);
  m.text = m.ctrl = nullptr;
}

// Adds n messages through MSG_NewMessage and MSG_AddMessage, on fs, with
// FTNMSG_SYNC set as asked when the library opens.
// The texts of messages 0..n-1 as an editor hands them over (lines end in
// LF), made before the timed adds: the baseline writes ready bytes too.
std::vector<std::string> EditorTexts(std::uint32_t n) {
  std::vector<std::string> texts;
  texts.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string text = MakeSample(i).text;
    std::replace(text.begin(), text.end(), '\r', '\n');
    texts.push_back(std::move(text));
  }
  return texts;
}

void AddMessages(platform::FileSystem& fs, Area& a,
                 const std::vector<std::string>& texts, bool sync) {
  const auto n = static_cast<std::uint32_t>(texts.size());
  if (sync)
    ::unsetenv("FTNMSG_SYNC");
  else
    ::setenv("FTNMSG_SYNC", "0", 1);
  UseFileSystem(fs);
  OpenLibrary();
  OpenEntry(a);
  for (std::uint32_t i = 0; i < n; ++i) {
    FtnMessage m{};
    MsgHeader h{};
    std::int32_t cursor = 0;
    if (MSG_NewMessage(&m, &h, &a.entry, a.entry.tag, "Bench Writer",
                       "2:5020/1", &cursor) != MSG_OK)
      Fail("MSG_NewMessage");
    const std::string& text = texts[i];
    std::free(m.text);
    m.text = static_cast<char*>(std::malloc(text.size() + 1));
    if (m.text == nullptr) Fail("malloc");
    std::memcpy(m.text, text.c_str(), text.size() + 1);
    m.textLen = static_cast<std::int32_t>(text.size() + 1);
    Put(h.to, "All");
    Put(h.subject, "Benchmark message " + std::to_string(i));
    h.dest = NetAddr{2, 5020, 2, 0};
    if (MSG_AddMessage(&m, &h, &a.entry, a.entry.tag, nullptr, nullptr) !=
        MSG_OK)
      Fail("MSG_AddMessage");
    FreeMessage(m);
  }
  CloseEntry(a);
  if (MSG_CloseApi(&a.entry) != MSG_OK) Fail("MSG_CloseApi");
  core::ResetEnvironment();
  ::unsetenv("FTNMSG_SYNC");
}

// The stored bytes per message, from the sizes of the area's files (for
// JAM the text and the header together).
std::size_t BytesPerMessage(const Area& a, std::uint32_t n) {
  std::uint64_t total = 0;
  if (a.kind == Kind::kSquish) {
    total = std::filesystem::file_size(a.path + ".sqd");
  } else if (a.kind == Kind::kJam) {
    total = std::filesystem::file_size(a.path + ".jdt") +
            std::filesystem::file_size(a.path + ".jhr") - 1024;
  } else {
    for (const auto& e : std::filesystem::directory_iterator(a.path))
      if (e.is_regular_file()) total += e.file_size();
  }
  return static_cast<std::size_t>(total / n);
}

// The header bytes per message of a JAM area (the rest is its text).
std::size_t JamHeaderBytes(const Area& a, std::uint32_t n) {
  return static_cast<std::size_t>(
      (std::filesystem::file_size(a.path + ".jhr") - 1024) / n);
}

// The file numbers (*.MSG) or positions (Squish, JAM) in reading order.
std::vector<std::uint32_t> Order(const Area& a, std::uint32_t n) {
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 1; i <= n; ++i)
    order.push_back(a.kind == Kind::kMsg ? i + 1 : i);
  return order;
}

// Opens the library and the area, reads every message and reports the
// process's peak resident size in KB on stdout: the --peak-read mode.
int ReadAllReportingPeak(const std::string& kind, const std::string& path,
                         std::uint32_t n) {
  Area a;
  a.kind = KindNamed(kind);
  a.path = path;
  Put(a.entry.tag, "PEAK");
  Put(a.entry.path, path);
  a.entry.storageType = StorageOf(a.kind);
  OpenLibrary();
  OpenEntry(a);
  FtnMessage m{};
  MsgHeader h{};
  std::uint32_t got = 0;
  while (MSG_ReadNext(&m, &h, &a.entry, a.entry.tag) == MSG_OK) ++got;
  FreeMessage(m);
  CloseEntry(a);
  if (MSG_CloseApi(&a.entry) != MSG_OK || got != n) return 1;
  std::printf("%ld\n", StatusKb("VmHWM:"));
  return 0;
}

// Runs this program again in --peak-read mode, without a shell (the path
// is the caller's and may hold any byte), and takes what it prints.
long PeakOfReadingProcess(const std::string& kind, const std::string& path,
                          std::uint32_t n) {
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  const std::string count = std::to_string(n);
  int out[2];
  if (::pipe(out) != 0) Fail("pipe");
  const pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const char* args[] = {self.c_str(), "--peak-read", kind.c_str(),
                          path.c_str(), count.c_str(), nullptr};
    ::execv(self.c_str(), const_cast<char* const*>(args));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed;
  char buffer[64];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    printed.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  long kb = -1;
  if (std::sscanf(printed.c_str(), "%ld", &kb) != 1) kb = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kb < 0)
    Fail("peak-read child");
  return kb;
}

// The plain way of storing count messages of the given stored size (for
// JAM, headerBytes of it go to the header file) with the given syncs.
double PlainAdd(Kind kind, const std::string& path, std::uint32_t count,
                std::size_t bytes, std::size_t headerBytes, int fileSyncs,
                int dirSyncs) {
  switch (kind) {
    case Kind::kSquish:
      return PlainAppend(path, count, bytes, fileSyncs);
    case Kind::kJam:
      return PlainAppendJam(path, count, bytes - std::min(bytes, headerBytes),
                            headerBytes, fileSyncs);
    case Kind::kMsg:
      break;
  }
  return PlainWriteFiles(path, count, bytes, fileSyncs, dirSyncs);
}

void RunKind(const Options& o, const std::string& kind, std::uint32_t n) {
  const std::string root = o.dir + "/" + kind + "-" + std::to_string(n);
  const Kind k = KindNamed(kind);
  const bool squish = k == Kind::kSquish;
  const bool jam = k == Kind::kJam;
  // Add, syncs off: builds the area the reading workloads use.
  Area a = MakeArea(root, k, kind, n, "BENCH");
  CountingFileSystem counting;
  std::vector<std::string> texts = EditorTexts(n);
  const double add = Timed([&] { AddMessages(counting, a, texts, false); });
  const std::size_t bytes = BytesPerMessage(a, n);
  const std::size_t headerBytes = jam ? JamHeaderBytes(a, n) : 0;
  const int fileSyncs = static_cast<int>(counting.counts.file / n);
  const int dirSyncs = static_cast<int>(counting.counts.directory / n);
  const double addBase =
      PlainAdd(k, root + "/plain", n, bytes, headerBytes, 0, 0);
  char note[96];
  std::snprintf(note, sizeof note, "syncs asked per message: %d file, %d dir",
                fileSyncs, dirSyncs);
  Row(kind, "add, FTNMSG_SYNC=0", n, "us/msg", add / n, addBase / n, note);

  // Add with every sync, into a second area.
  if (std::find(o.syncSizes.begin(), o.syncSizes.end(), n) !=
      o.syncSizes.end()) {
    Area synced = MakeArea(root, k, kind + "-synced", n, "SYNCED");
    CountingFileSystem fs;
    const double t = Timed([&] { AddMessages(fs, synced, texts, true); });
    const double base = PlainAdd(k, root + "/plain-synced", n, bytes,
                                 headerBytes, fileSyncs, dirSyncs);
    Row(kind, "add, synced", n, "us/msg", t / n, base / n,
        "baseline makes the same syncs");
  }

  std::vector<std::string>().swap(texts);

  // The editor reads an area some time after the tosser wrote it: the
  // written data is on the disk (no workload waits for the writeback of
  // the bulk add) and the directory's time has settled.
  ::sync();
  ::usleep(200 * 1000);
  UseFileSystem(counting);
  OpenLibrary();
  // Open: an editor opens an area it showed in its area list, so the OS
  // has the directory or index cached; one open first, untimed, puts
  // library and baseline in that state alike. Repeated to smooth the
  // timing.
  if (o.runs("open")) {
    // A Squish or JAM open takes a fraction of a millisecond: enough rounds
    // that the clock and one stray wait do not decide the row.
    const int rounds = k != Kind::kMsg ? 200 : n >= 50000 ? 5 : 20;
    OpenEntry(a);
    CloseEntry(a);
    const double t = Fastest([&] {
      for (int i = 0; i < rounds; ++i) {
        OpenEntry(a);
        CloseEntry(a);
      }
    });
    const double base = Fastest([&] {
      for (int i = 0; i < rounds; ++i) {
        if (squish) {
          ReadWholeFile(a.path + ".sqi");
        } else if (jam) {
          ReadWholeFile(a.path + ".jdx");
          const int fd = ::open((a.path + ".jhr").c_str(), O_RDONLY);
          char baseHeader[1024];
          if (fd < 0 || ::pread(fd, baseHeader, sizeof baseHeader, 0) !=
                            static_cast<ssize_t>(sizeof baseHeader))
            Fail("read base header");
          ::close(fd);
        } else {
          ListDirectory(a.path);
        }
      }
    });
    Row(kind, "open", n, "ms/op", t / rounds, base / rounds,
        squish ? "baseline: one read of the index"
        : jam  ? "baseline: one read of the index and the base header"
               : "baseline: one directory listing");
  }

  // Read all in order; then once more in a fresh process, for the peak
  // memory that takes.
  if (o.runs("read")) {
    FtnMessage m{};
    MsgHeader h{};
    std::uint32_t got = 0;
    const double t = Fastest([&] {
      got = 0;
      OpenEntry(a);
      while (MSG_ReadNext(&m, &h, &a.entry, a.entry.tag) == MSG_OK) ++got;
      CloseEntry(a);
    });
    FreeMessage(m);
    if (got != n)
      Fail("read " + std::to_string(got) + " of " + std::to_string(n));
    const std::vector<std::uint32_t> order = Order(a, n);
    const double base = Fastest([&] {
      (void)(squish ? PlainReadSquish(a.path, order, bytes)
             : jam  ? PlainReadJam(a.path, order, headerBytes)
                    : PlainReadFiles(a.path, order));
    });
    std::snprintf(note, sizeof note,
                  "peak RSS of a process reading all: %ld KB",
                  PeakOfReadingProcess(kind, a.path, n));
    Row(kind, "read all (ReadNext)", n, "us/msg", t / n, base / n, note);
  }

  // Read n at random positions.
  if (o.runs("random")) {
    std::mt19937 random(n);
    std::vector<std::uint32_t> positions(n);
    for (auto& p : positions)
      p = std::uniform_int_distribution<std::uint32_t>(1, n)(random);
    FtnMessage m{};
    MsgHeader h{};
    OpenEntry(a);
    const double t = Fastest([&] {
      for (std::uint32_t p : positions)
        if (MSG_ReadNum(&m, &h, &a.entry, a.entry.tag, p) != MSG_OK)
          Fail("MSG_ReadNum");
    });
    CloseEntry(a);
    FreeMessage(m);
    std::vector<std::uint32_t> order;
    for (std::uint32_t p : positions)
      order.push_back(k == Kind::kMsg ? p + 1 : p);
    const double base = Fastest([&] {
      (void)(squish ? PlainReadSquish(a.path, order, bytes)
             : jam  ? PlainReadJam(a.path, order, headerBytes)
                    : PlainReadFiles(a.path, order));
    });
    Row(kind, "random read (ReadNum)", n, "us/msg", t / n, base / n);
  }

  // Kill at random positions, with the default syncs. Disk waits on a
  // shared machine only ever add time, so the kills run in rounds, each
  // followed by the baseline's kills of the same positions, and the fastest
  // round of each counts (as the reads do).
  constexpr std::uint32_t kKillRounds = 3;
  const std::uint32_t perRound =
      o.runs("kill") ? std::min<std::uint32_t>(1000, n / (2 * kKillRounds)) : 0;
  const std::uint32_t kills = perRound * kKillRounds;
  if (o.runs("kill")) {
    std::mt19937 random(n + 1);
    FtnMessage m{};
    MsgHeader h{};
    // What the plain files hold as the kills go on: the index's count, the
    // JAM records still live, the *.MSG file numbers in order.
    std::uint32_t plainCount = n;
    std::vector<std::uint32_t> live(n), numbers(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      live[i] = i;
      numbers[i] = i + 1;
    }
    int killSyncs = -1, killDirSyncs = 0;
    double best = 0, bestBase = 0;
    for (std::uint32_t round = 0; round < kKillRounds; ++round) {
      std::vector<std::uint32_t> positions;
      const std::uint32_t have = n - round * perRound;
      for (std::uint32_t i = 0; i < perRound; ++i)
        positions.push_back(
            std::uniform_int_distribution<std::uint32_t>(1, have - i)(random));
      OpenEntry(a);
      const SyncCounts before = counting.counts;
      const double t = Timed([&] {
        for (std::uint32_t p : positions) {
          const std::int32_t rc =
              MSG_KillMessage(&m, &h, &a.entry, a.entry.tag, p);
          if (rc != MSG_OK && rc != MSG_E_EMPTY) Fail("MSG_KillMessage");
        }
      });
      const std::uint32_t left = a.entry.msgCount;
      CloseEntry(a);
      if (left != have - perRound) Fail("kill count");
      // The baseline makes as many syncs as the first round asked for.
      if (killSyncs < 0) {
        killSyncs =
            static_cast<int>((counting.counts.file - before.file) / perRound);
        killDirSyncs = static_cast<int>(
            (counting.counts.directory - before.directory) / perRound);
      }
      double base = 0;
      if (squish) {
        base =
            PlainIndexKills(root + "/plain", plainCount, positions, killSyncs);
        plainCount -= perRound;
      } else if (jam) {
        base = PlainJamKills(root + "/plain", live, positions, headerBytes,
                             killSyncs);
      } else {
        // The same positions in the plain files 1..n.
        std::vector<std::uint32_t> killed;
        for (std::uint32_t p : positions) {
          killed.push_back(numbers[p - 1]);
          numbers.erase(numbers.begin() + (p - 1));
        }
        base = PlainRemoveFiles(root + "/plain", killed, killDirSyncs);
      }
      if (round == 0 || t < best) best = t;
      if (round == 0 || base < bestBase) bestBase = base;
    }
    FreeMessage(m);
    std::snprintf(note, sizeof note,
                  "syncs per kill: %d file, %d dir; fastest of %u rounds of %u",
                  killSyncs, killDirSyncs, kKillRounds, perRound);
    Row(kind, "kill 1000 at random", n, "us/msg", best / perRound,
        bestBase / perRound, note);
  }

  // Copy to an area of another kind (*.MSG to Squish, Squish to *.MSG, JAM
  // to Squish), with the default syncs: each message read first (not
  // timed), then copied.
  if (o.runs("copy")) {
    const std::string other = squish ? "msg" : "squish";
    Area dest = MakeArea(root, KindNamed(other), other + "-copy", n, "COPY");
    a.entry.next = &dest.entry;
    OpenEntry(a);
    if (MSG_OpenArea(&a.entry, "COPY", 0) != MSG_OK) Fail("MSG_OpenArea");
    const std::uint32_t copies = std::min<std::uint32_t>(1000, n - kills);
    FtnMessage m{};
    MsgHeader h{};
    const SyncCounts before = counting.counts;
    double t = 0;
    for (std::uint32_t i = 1; i <= copies; ++i) {
      if (MSG_ReadNum(&m, &h, &a.entry, a.entry.tag, i) != MSG_OK)
        Fail("MSG_ReadNum");
      t += Timed([&] {
        if (MSG_CopyMessage(&m, &h, &a.entry, "COPY") != MSG_OK)
          Fail("MSG_CopyMessage");
      });
    }
    FreeMessage(m);
    if (MSG_CloseArea(&a.entry, "COPY", 0, 0) != MSG_OK) Fail("close COPY");
    CloseEntry(a);
    a.entry.next = nullptr;
    const int copySyncs =
        static_cast<int>((counting.counts.file - before.file) / copies);
    const int copyDirSyncs = static_cast<int>(
        (counting.counts.directory - before.directory) / copies);
    const double base = PlainAdd(dest.kind, root + "/plain-copy", copies, bytes,
                                 0, copySyncs, copyDirSyncs);
    std::snprintf(note, sizeof note, "to %s; syncs per copy: %d file, %d dir",
                  other.c_str(), copySyncs, copyDirSyncs);
    Row(kind, "copy 1000", n, "us/msg", t / copies, base / copies, note);
  }

  // Renumber the *.MSG area, now with the gaps the kills left; the area is
  // closed, so the run opens and closes it.
  if (k == Kind::kMsg && o.runs("renumber")) {
    const SyncCounts before = counting.counts;
    const double t = Timed([&] {
      if (MSG_RenumberArea(&a.entry, a.entry.tag, nullptr, 0) != MSG_OK)
        Fail("MSG_RenumberArea");
    });
    std::uint32_t renamed = 0;
    const double base = PlainRenumber(root + "/plain", &renamed);
    std::snprintf(
        note, sizeof note,
        "syncs per run: %llu file, %llu dir; baseline: renames",
        static_cast<unsigned long long>(counting.counts.file - before.file),
        static_cast<unsigned long long>(counting.counts.directory -
                                        before.directory));
    Row(kind, "renumber with gaps", n, "us/msg", t / (n - kills),
        base / renamed, note);
  }

  // Check and pack the area (closed, with the gaps the kills left): each
  // reads the base once and pack writes it once, so the baseline copies
  // the base's files (read, write, sync) to another directory.
  if (o.runs("check") || o.runs("pack")) {
    const auto copyBase = [&] {
      const std::string to = root + "/copy";
      std::filesystem::remove_all(to);
      std::filesystem::create_directories(to);
      const std::filesystem::path from =
          k == Kind::kMsg ? std::filesystem::path(a.path)
                          : std::filesystem::path(a.path).parent_path();
      const std::string stem = std::filesystem::path(a.path).filename();
      return Timed([&] {
        for (const auto& e : std::filesystem::directory_iterator(from)) {
          if (!e.is_regular_file()) continue;
          const std::string name = e.path().filename();
          if (k != Kind::kMsg && name.rfind(stem + ".", 0) != 0) continue;
          const std::vector<char> data = ReadWholeFile(e.path().string());
          const int fd = ::open((to + "/" + name).c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0 || ::write(fd, data.data(), data.size()) !=
                            static_cast<ssize_t>(data.size()))
            Fail("copy");
          SyncFd(fd);
          ::close(fd);
        }
        SyncDir(to);
      });
    };
    const double base = copyBase();
    const int kindCode = StorageOf(k);
    if (o.runs("check")) {
      ftnmsg_maint::Result r;
      const double t =
          Fastest([&] { r = ftnmsg_maint::Check(kindCode, a.path); });
      if (!r.ok) Fail("check: " + r.error);
      std::snprintf(note, sizeof note,
                    "%u messages, %zu findings; baseline: "
                    "copying the base's files",
                    r.messages, r.findings.size());
      Row(kind, "check", n, "ms/op", t, base, note);
    }
    if (o.runs("pack")) {
      ftnmsg_maint::Result r;
      const double t = Timed([&] { r = ftnmsg_maint::Pack(kindCode, a.path); });
      if (!r.ok) Fail("pack: " + r.error);
      std::snprintf(note, sizeof note,
                    "%llu bytes to %llu; baseline: copying the base's files",
                    static_cast<unsigned long long>(r.bytesBefore),
                    static_cast<unsigned long long>(r.bytesAfter));
      Row(kind, "pack (killed space)", n, "ms/op", t, base, note);
    }
  }

  // Quote a 40 KB message as read and store the reply (in parts); last,
  // since it adds to the area. The baseline writes the reply's bytes.
  if (o.runs("quote")) {
    constexpr int kRounds = 20;
    std::string source;
    for (std::uint32_t i = 0; source.size() < 40 * 1024; ++i)
      source += MakeSample(i).text;
    source.resize(40 * 1024);
    std::replace(source.begin(), source.end(), '\r', '\n');
    TemplateSet tpl{};
    tpl.quoteWidth = 72;
    tpl.joinLength = 40;
    tpl.useInitials = 1;
    tpl.greeting = "Hello %Z!";
    tpl.closing = "Regards, %U";
    tpl.quoteHeader = "On %D %M, %F wrote to %T:";
    OpenEntry(a);
    const std::uint32_t before = a.entry.msgCount;
    std::size_t replyBytes = 0;
    const double t = Timed([&] {
      for (int r = 0; r < kRounds; ++r) {
        FtnMessage m{};
        MsgHeader h = MakeSample(0).header;
        m.text = static_cast<char*>(std::malloc(source.size() + 1));
        m.ctrl = static_cast<char*>(std::malloc(64));
        if (m.text == nullptr || m.ctrl == nullptr) Fail("malloc");
        std::memcpy(m.text, source.c_str(), source.size() + 1);
        std::snprintf(m.ctrl, 64, "\x01MSGID: 2:5020/2 %08x", 0x1000u + r);
        m.textLen = static_cast<std::int32_t>(source.size() + 1);
        m.ctrlLen = static_cast<std::int32_t>(std::strlen(m.ctrl) + 1);
        std::int32_t cursor = 0;
        if (MSG_QuoteMessage(&tpl, &m, &h, &a.entry, a.entry.tag, a.entry.tag,
                             0, 1, 0, "Anne Smith", "2:5020/1",
                             &cursor) != MSG_OK ||
            MSG_QuoteMessageStep2(&tpl, &m, &h, &a.entry, a.entry.tag, 0,
                                  "Anne Smith", &cursor) != MSG_OK)
          Fail("MSG_QuoteMessage");
        replyBytes = std::strlen(m.text);
        if (MSG_AddMessage(&m, &h, &a.entry, a.entry.tag, nullptr, nullptr) !=
            MSG_OK)
          Fail("MSG_AddMessage (reply)");
        FreeMessage(m);
      }
    });
    const std::uint32_t parts = (a.entry.msgCount - before) / kRounds;
    CloseEntry(a);
    // A stored part: its text and a header (*.MSG, Squish: about 300
    // bytes; JAM: the area's header size).
    const std::size_t partText = replyBytes / std::max(parts, 1u);
    const std::size_t partBytes = partText + (jam ? headerBytes : 300);
    double base = 0;
    for (int r = 0; r < kRounds; ++r)
      base += PlainAdd(k, root + "/plain-quote" + std::to_string(r), parts,
                       partBytes, headerBytes, fileSyncs, dirSyncs);
    std::snprintf(note, sizeof note,
                  "per reply of %u parts, synced; baseline writes them", parts);
    Row(kind, "quote+reply 40 KB", n, "ms/op", t / kRounds, base / kRounds,
        note);
  }

  // Move into a second area, a *.MSG one for every kind: one costs the same
  // whatever the area's size (one table entry added there, one dropped here, no
  // listing). Spread positions; the kill reads the message now current, as it
  // must.
  if (o.runs("move")) {
    constexpr std::uint32_t kOps = 100;
    Area dest = MakeArea(root, Kind::kMsg, kind + "-dest", n, "DEST");
    a.entry.next = &dest.entry;
    OpenEntry(a);
    OpenEntry(dest);
    FtnMessage m{};
    MsgHeader h{};
    auto spread = [&](std::uint32_t i) {
      return 1 + (i * 7919u) % a.entry.msgCount;
    };
    double move = 0;
    for (std::uint32_t i = 0; i < kOps; ++i) {
      const std::uint32_t p = spread(i);
      if (MSG_ReadNum(&m, &h, &a.entry, a.entry.tag, p) != MSG_OK)
        Fail("MSG_ReadNum");
      move += Timed([&] {
        if (MSG_MoveMessage(&m, &h, &a.entry, a.entry.tag, dest.entry.tag, p) !=
            MSG_OK)
          Fail("MSG_MoveMessage");
      });
    }
    FreeMessage(m);
    if (dest.entry.msgCount != kOps) Fail("moved messages missing");
    CloseEntry(dest);
    CloseEntry(a);
    a.entry.next = nullptr;
    const std::string plain = root + "/plain-move-unlink";
    (void)PlainWriteFiles(plain, kOps, bytes, 0, 0);
    const double unlink = Timed([&] {
      for (std::uint32_t i = 1; i <= kOps; ++i)
        std::filesystem::remove(plain + "/" + std::to_string(i) + ".msg");
    });
    const double write =
        PlainWriteFiles(root + "/plain-move", kOps, bytes, fileSyncs, dirSyncs);
    Row(kind, "move (MoveMessage)", n, "us/msg", move / kOps,
        (write + unlink) / kOps,
        "into a *.MSG area; baseline: one file written with the add's syncs, "
        "one unlinked");
  }

  if (MSG_CloseApi(&a.entry) != MSG_OK) Fail("MSG_CloseApi");
  core::ResetEnvironment();
  std::filesystem::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--peak-read") == 0)
    return ReadAllReportingPeak(argv[2], argv[3],
                                static_cast<std::uint32_t>(std::atol(argv[4])));
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--sizes") {
      o.sizes = ParseSizes(value);
      ++i;
    } else if (arg == "--sync-sizes") {
      o.syncSizes = ParseSizes(value);
      ++i;
    } else if (arg == "--only") {
      o.only = ParseNames(value);
      ++i;
    } else if (arg == "--dir") {
      o.dir = value;
      ++i;
    } else if (arg == "--kind" && (std::strcmp(value, "msg") == 0 ||
                                   std::strcmp(value, "squish") == 0 ||
                                   std::strcmp(value, "jam") == 0)) {
      o.kinds = {value};
      ++i;
    } else {
      std::fprintf(
          stderr,
          "usage: ftnmsg_bench [--sizes 1000,10000,50000] "
          "[--sync-sizes 1000] [--kind msg|squish|jam] [--dir DIR]\n"
          "  [--only "
          "open,read,random,kill,copy,renumber,check,pack,quote,move]\n");
      return 2;
    }
  }
  if (o.dir.empty()) {
    std::string templ =
        std::filesystem::current_path().string() + "/ftnmsg-bench-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) Fail("mkdtemp");
    o.dir = templ;
  } else {
    std::filesystem::create_directories(o.dir);
  }
  // The MSGID serials the adds take go to a state file of the run's own,
  // never into the user's.
  const std::string state = o.dir + "/state";
  std::filesystem::create_directories(state);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  std::printf(
      "| kind   | workload                 |      N | unit   |    library |"
      "   baseline |  ratio | notes\n"
      "|--------|--------------------------|--------|--------|------------|"
      "------------|--------|------\n");
  for (std::uint32_t n : o.sizes)
    for (const std::string& kind : o.kinds) RunKind(o, kind, n);
  std::filesystem::remove_all(o.dir);
  return 0;
}
