// The *.MSG engine beside writers that create by check-then-truncate, as
// tossers and other libraries do: they list the directory, take the number
// above the highest, check that N.MSG is not there and then open it with
// O_CREAT|O_TRUNC. A link of ours that lands between their check and their
// open is truncated and overwritten. The writer here is our own, its two
// halves run on either side of our link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/file_names.h"
#include "msgbase/msg_engine.h"
#include "msgbase/msg_format.h"
#include "platform/fields.h"
#include "testing/failing_area.h"
#include "testing/msg_dump.h"
#include "testing/temp_dir.h"

namespace msgbase {
namespace {

using testing_support::CreateMessage;
using testing_support::FixedClock;
using testing_support::MakeHeader;
using testing_support::ReadBack;
using testing_support::ReadWhole;
using testing_support::TempDir;

constexpr std::uint16_t kZone = 2;
const NetAddr kHere{kZone, 5020, 1, 0};

std::string RawMessage(const std::string& from, const std::string& text) {
  std::string raw(kMsgHeaderSize, '\0');
  std::memcpy(raw.data(), from.data(), std::min<std::size_t>(from.size(), 36));
  std::memcpy(raw.data() + 144, "05 Mar 24  13:07:44", 19);
  return raw + text;
}

// The other writer: its check (a listing, the number above the highest, a
// look that the name is free) and, later, its truncating create.
class TruncatingWriter {
 public:
  explicit TruncatingWriter(std::string dir) : dir_(std::move(dir)) {}

  // Lists the directory and checks the number it will take.
  void check() {
    std::uint32_t highest = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::uint32_t n = 0;
      if (ParseMessageFileName(e.path().filename().string(), &n))
        highest = std::max(highest, n);
    }
    number_ = highest + 1;
    while (std::filesystem::exists(path(number_))) ++number_;
  }
  // Checked a number we are about to link: its check came just before.
  void checked(std::uint32_t number) { number_ = number; }
  // The create that follows its check: whatever is there now is truncated.
  void create(const std::string& from) {
    const std::string bytes = RawMessage(from, "tossed\r");
    const int fd =
        ::open(path(number_).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::uint32_t number() const { return number_; }

 private:
  std::string path(std::uint32_t n) const {
    return dir_ + "/" + std::to_string(n) + ".msg";
  }
  std::string dir_;
  std::uint32_t number_ = 0;
};

// Forwards a file, running the seam's hooks around its naming.
class HookedFile final : public platform::File {
 public:
  using Hook = std::function<void(const std::string&)>;
  HookedFile(std::unique_ptr<platform::File> f, Hook* before, Hook* after)
      : f_(std::move(f)), before_(before), after_(after) {}
  platform::Error readAt(std::uint64_t o, void* b, std::size_t n,
                         std::size_t* g) override {
    return f_->readAt(o, b, n, g);
  }
  platform::Error readOnce(std::uint64_t o, void* b, std::size_t n,
                           std::size_t* g) override {
    return f_->readOnce(o, b, n, g);
  }
  platform::Error writeAt(std::uint64_t o, const void* d,
                          std::size_t n) override {
    return f_->writeAt(o, d, n);
  }
  platform::Error size(std::uint64_t* b) override { return f_->size(b); }
  platform::Error openedSize(std::uint64_t* b) override {
    return f_->openedSize(b);
  }
  platform::Error truncate(std::uint64_t b) override { return f_->truncate(b); }
  platform::Error sync() override { return f_->sync(); }
  platform::Error lock(std::uint64_t o, std::uint64_t l, bool x,
                       bool w) override {
    return f_->lock(o, l, x, w);
  }
  platform::Error unlock(std::uint64_t o, std::uint64_t l) override {
    return f_->unlock(o, l);
  }
  platform::Error info(platform::FileInfo* out) override {
    return f_->info(out);
  }
  platform::Error linkAs(const std::string& path) override {
    if (*before_) (*before_)(path);
    const platform::Error e = f_->linkAs(path);
    if (e == platform::Error::kOk && *after_) (*after_)(path);
    return e;
  }

 private:
  std::unique_ptr<platform::File> f_;
  Hook* before_;
  Hook* after_;
};

// The real file system with hooks just before and just after each message
// file our store links into place.
class LinkHooks final : public platform::FileSystem {
 public:
  using Hook = HookedFile::Hook;
  Hook before, after;
  bool unnamedFiles = true;
  platform::FileSystem& base = platform::RealFileSystem();

  platform::Error open(const std::string& p, const platform::OpenOptions& o,
                       std::unique_ptr<platform::File>* f) override {
    return base.open(p, o, f);
  }
  platform::Error stat(const std::string& p, platform::FileInfo* i) override {
    return base.stat(p, i);
  }
  platform::Error listDirectory(const std::string& p,
                                std::vector<platform::DirEntry>* e) override {
    return base.listDirectory(p, e);
  }
  platform::Error watchDirectory(
      const std::string& p,
      std::unique_ptr<platform::DirectoryWatch>* w) override {
    return base.watchDirectory(p, w);
  }
  platform::Error createUnnamed(const std::string& d,
                                std::unique_ptr<platform::File>* f) override {
    if (!unnamedFiles) return platform::Error::kIo;
    std::unique_ptr<platform::File> inner;
    const platform::Error e = base.createUnnamed(d, &inner);
    if (e == platform::Error::kOk)
      *f = std::make_unique<HookedFile>(std::move(inner), &before, &after);
    return e;
  }
  platform::Error createDirectory(const std::string& p) override {
    return base.createDirectory(p);
  }
  platform::Error linkNoReplace(const std::string& a,
                                const std::string& b) override {
    if (before) before(b);
    const platform::Error e = base.linkNoReplace(a, b);
    if (e == platform::Error::kOk && after) after(b);
    return e;
  }
  platform::Error renameNoReplace(const std::string& a,
                                  const std::string& b) override {
    return base.renameNoReplace(a, b);
  }
  platform::Error replace(const std::string& a, const std::string& b) override {
    return base.replace(a, b);
  }
  platform::Error exchange(const std::string& a,
                           const std::string& b) override {
    return base.exchange(a, b);
  }
  platform::Error remove(const std::string& p) override {
    return base.remove(p);
  }
  platform::Error syncDirectory(const std::string& p) override {
    return base.syncDirectory(p);
  }
};

std::uint32_t NumberOfPath(const std::string& path) {
  std::uint32_t n = 0;
  const std::string name = std::filesystem::path(path).filename().string();
  return ParseMessageFileName(name, &n) ? n : 0;
}

// The sender of every message the area holds, by file number.
std::vector<std::pair<std::uint32_t, std::string>> Senders(Area& area) {
  (void)area.messageCount();
  std::vector<std::uint32_t> numbers;
  EXPECT_TRUE(area.messageNumbers(&numbers));
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (std::uint32_t n : numbers)
    out.emplace_back(
        n, std::string(platform::FieldView(ReadWhole(area, n).header.from)));
  return out;
}

class MsgPeerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs_.unnamedFiles = GetParam();
    std::filesystem::create_directory(dir_);
    area_ = OpenMsgArea(fs_, clock_, dir_, false, false, kZone);
    ASSERT_NE(area_, nullptr);
    // Ours, then one of the other writer's while we watch: it is at work.
    ASSERT_EQ(
        CreateMessage(*area_, MakeHeader("first", "b", "c", kHere, kHere, 0),
                      "x", ""),
        kStatusOk);
    peer_.check();
    peer_.create("their first");
    ASSERT_EQ(area_->messageCount(), 2u);
  }

  // Stores "ours" through the area; *uid the number the store reports.
  void storeOurs(std::uint32_t* uid) {
    auto created = area_->openMsg(kOpenCreate, 0);
    ASSERT_NE(created, nullptr);
    const MsgHeader h = MakeHeader("ours", "b", "c", kHere, kHere, 0);
    ASSERT_EQ(created->writeMsg(0, &h, "ours\r", 6, 6, 0, nullptr), kStatusOk);
    *uid = created->uid();
  }

  TempDir tmp_;
  std::string dir_ = tmp_.file("area");
  FixedClock clock_;
  LinkHooks fs_;
  TruncatingWriter peer_{dir_};
  std::unique_ptr<Area> area_;
};

// The other writer reads the directory at the moment we store and creates
// right after our link: it takes the number above the highest, which is
// not the one we took.
TEST_P(MsgPeerTest, WriterReadingTheSameListingTakesAnotherNumber) {
  bool once = true;
  fs_.before = [&](const std::string&) {
    if (once) peer_.check();
  };
  fs_.after = [&](const std::string&) {
    if (once) peer_.create("their second");
    once = false;
  };
  std::uint32_t uid = 0;
  storeOurs(&uid);
  EXPECT_NE(uid, peer_.number());
  const auto senders = Senders(*area_);
  ASSERT_EQ(senders.size(), 4u);
  std::vector<std::string> names;
  for (const auto& s : senders) names.push_back(s.second);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ours"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "their second"), 1);
  EXPECT_EQ(
      std::string(platform::FieldView(ReadWhole(*area_, uid).header.from)),
      "ours");
}

// The other writer had checked the very number we link, and its create
// truncates our file: the store sees it, stores ours again under a fresh
// number and reports that one.
TEST_P(MsgPeerTest, StoreTakenOverIsStoredAgainUnderAFreshNumber) {
  bool once = true;
  std::uint32_t taken = 0;
  fs_.before = [&](const std::string& path) {
    if (once) peer_.checked(taken = NumberOfPath(path));
  };
  fs_.after = [&](const std::string&) {
    if (once) peer_.create("their second");
    once = false;
  };
  std::uint32_t uid = 0;
  storeOurs(&uid);
  ASSERT_NE(taken, 0u);
  EXPECT_NE(uid, taken);
  EXPECT_EQ(
      std::string(platform::FieldView(ReadWhole(*area_, taken).header.from)),
      "their second");
  const ReadBack ours = ReadWhole(*area_, uid);
  EXPECT_EQ(std::string(platform::FieldView(ours.header.from)), "ours");
  EXPECT_EQ(ours.text, std::string("ours\r") + '\0');
  EXPECT_EQ(Senders(*area_).size(), 4u);
  // Nothing of ours is left under another name.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().rfind(".ftnmsg-", 0),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Creates, MsgPeerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "UnnamedFile" : "TemporaryName";
                         });

}  // namespace
}  // namespace msgbase
