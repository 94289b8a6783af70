/*
 * Checks the file system's promises on real files, then the fault-injecting wrapper, PostToWindow
 * and directory sync groups. The file tests each work in a TempDir of their own, set files up with
 * Put, act through the FileSystem and compare what Get or a listing then shows. Unnamed files and
 * directory watches are optional abilities, so their tests skip when the first such call gives an
 * error. The disk sync setting is shared by the whole process, and the test that changes it turns
 * it on again at its end.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/system.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// line of a test already finds the content. An existing file is truncated first. A failed write is
// not reported here; it shows in a later expectation.
void Put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}
std::string Get(const std::string& path) {
  auto b = testing_support::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

TEST(FileSystem, NoReplaceRenamesNeverClobber) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  Put(dir.file("a"), "new");
  Put(dir.file("b"), "old");
  // Both names exist, so the rename and the link must each refuse, and the two reads below show
  // that a refusal changed neither file.
  EXPECT_EQ(fs.renameNoReplace(dir.file("a"), dir.file("b")), Error::kExists);
  EXPECT_EQ(fs.linkNoReplace(dir.file("a"), dir.file("b")), Error::kExists);
  EXPECT_EQ(Get(dir.file("a")), "new");
  EXPECT_EQ(Get(dir.file("b")), "old");
  EXPECT_EQ(fs.renameNoReplace(dir.file("a"), dir.file("c")), Error::kOk);
  EXPECT_FALSE(testing_support::FileExists(dir.file("a")));
  // The one call here that may overwrite: c holds "new", moved from a, so b goes from "old" to
  // "new".
  EXPECT_EQ(fs.replace(dir.file("c"), dir.file("b")), Error::kOk);
  EXPECT_EQ(Get(dir.file("b")), "new");
}

TEST(FileSystem, UnnamedFileAppearsWholeUnderANameNoOneHad) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  std::unique_ptr<File> f;
  if (fs.createUnnamed(dir.path(), &f) != Error::kOk)
    GTEST_SKIP() << "this file system makes no unnamed files";
  ASSERT_EQ(f->writeAt(0, "whole", 5), Error::kOk);
  std::vector<DirEntry> entries;
  ASSERT_EQ(fs.listDirectory(dir.path(), &entries), Error::kOk);
  // Five bytes are written by now, yet the listing is empty: the file has content but no directory
  // entry.
  EXPECT_TRUE(entries.empty());
  Put(dir.file("taken"), "theirs");
  // The refusal must also leave the handle usable, as the same handle takes the name "mine" just
  // below.
  EXPECT_EQ(f->linkAs(dir.file("taken")), Error::kExists);
  EXPECT_EQ(Get(dir.file("taken")), "theirs");
  ASSERT_EQ(f->linkAs(dir.file("mine")), Error::kOk);
  EXPECT_EQ(Get(dir.file("mine")), "whole");
  // The name is the file: writes through the handle show under it.
  ASSERT_EQ(f->writeAt(5, "!", 1), Error::kOk);
  EXPECT_EQ(Get(dir.file("mine")), "whole!");
  // Gone again, the file cannot come back under another name.
  ASSERT_EQ(fs.remove(dir.file("mine")), Error::kOk);
  // The handle is still open, but its last name is gone. Which error comes back is left open; what
  // counts is that it fails and makes no name.
  EXPECT_NE(f->linkAs(dir.file("again")), Error::kOk);
  EXPECT_FALSE(testing_support::FileExists(dir.file("again")));

  // One dropped unnamed leaves nothing behind.
  ASSERT_EQ(fs.createUnnamed(dir.path(), &f), Error::kOk);
  ASSERT_EQ(f->writeAt(0, "lost", 4), Error::kOk);
  // Closing the handle of a file without a name gives it up. "mine" was removed and "again" never
  // came to be, so "taken" is the one entry left.
  f.reset();
  ASSERT_EQ(fs.listDirectory(dir.path(), &entries), Error::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "taken");
  EXPECT_EQ(fs.createUnnamed(dir.file("no-such-dir"), &f), Error::kNotFound);
}

TEST(FileSystem, WatchTellsOfEveryNameThatArrivesOrLeavesUntilItLosesTrack) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  // Made before the watch begins, so it must never be told as an arrival; its removal further down
  // is told as "-before".
  Put(dir.file("before"), "x");
  std::unique_ptr<DirectoryWatch> watch;
  if (fs.watchDirectory(dir.path(), &watch) != Error::kOk)
    GTEST_SKIP() << "no directory watches here";
  std::vector<std::string> seen;
  // Folds the kind of change into the name as a sign, so one list comparison checks kinds, names
  // and order together. Creating, linking and renaming in all give "+".
  auto collect = [&](NameChange change, std::string_view name) {
    seen.push_back((change == NameChange::kArrived ? "+" : "-") +
                   std::string(name));
  };
  ASSERT_TRUE(watch->changes(collect));
  EXPECT_TRUE(seen.empty());
  // Created, linked, renamed in, removed and renamed out.
  Put(dir.file("made"), "x");
  ASSERT_EQ(fs.linkNoReplace(dir.file("made"), dir.file("linked")), Error::kOk);
  // Lies beside the watched directory, so renames to and from it cross the directory's edge. The
  // process id keeps test runs going on at the same time from sharing the name.
  const std::string outside =
      dir.path() + "/../outside-" + std::to_string(::getpid());
  Put(outside, "x");
  ASSERT_EQ(fs.renameNoReplace(outside, dir.file("moved")), Error::kOk);
  ASSERT_EQ(fs.remove(dir.file("before")), Error::kOk);
  ASSERT_EQ(fs.renameNoReplace(dir.file("moved"), outside), Error::kOk);
  // This removal happens outside the watched directory and must add nothing to the list after
  // "-moved".
  ASSERT_EQ(fs.remove(outside), Error::kOk);
  // An unnamed file is no name until it is linked.
  std::unique_ptr<File> unnamed;
  // Making the unnamed file must tell nothing and linking it must tell one arrival. The other
  // branch creates the same name directly, so the expected list holds either way.
  if (fs.createUnnamed(dir.path(), &unnamed) == Error::kOk) {
    ASSERT_EQ(unnamed->linkAs(dir.file("named")), Error::kOk);
  } else {
    Put(dir.file("named"), "x");
  }
  ASSERT_TRUE(watch->changes(collect));
  // One entry for each change of a name, oldest first. Put also writes to and closes "made", but
  // changes of content are not told, so "+made" stands once.
  EXPECT_EQ(seen, (std::vector<std::string>{"+made", "+linked", "+moved",
                                            "-before", "-moved", "+named"}));
  seen.clear();
  // The call above used up the news, so this one is true with nothing to hand over.
  ASSERT_TRUE(watch->changes(collect));
  EXPECT_TRUE(seen.empty());
  // The watched directory opens its files without the path.
  if (watch->followsPath()) {
    std::unique_ptr<File> f;
    OpenOptions unmeasured;
    unmeasured.measure = false;
    ASSERT_EQ(watch->open("made", unmeasured, &f), Error::kOk);
    char byte = 0;
    std::size_t got = 0;
    ASSERT_EQ(f->readAt(0, &byte, 1, &got), Error::kOk);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(watch->open("gone", unmeasured, &f), Error::kNotFound);
  }
  EXPECT_EQ(fs.watchDirectory(dir.file("no-such-dir"), &watch),
            Error::kNotFound);
  // A directory moved away is no longer the one its path names; nor is it
  // once a directory above it moved, where the watch follows the path.
  {
    std::filesystem::create_directories(dir.file("up/sub"));
    std::unique_ptr<DirectoryWatch> sub, below;
    // Only "up/sub" exists so far; "sub" directly under the temporary directory is made on the
    // next line.
    ASSERT_EQ(fs.watchDirectory(dir.file("sub"), &sub), Error::kNotFound);
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(fs.watchDirectory(dir.file("sub"), &sub), Error::kOk);
    ASSERT_EQ(fs.watchDirectory(dir.file("up/sub"), &below), Error::kOk);
    std::filesystem::rename(dir.file("sub"), dir.file("sub-moved"));
    EXPECT_FALSE(sub->changes(collect));
    // The rename of "sub" is no concern of this watch. Checking that it still keeps track ties a
    // loss below to the move of "up" alone.
    ASSERT_TRUE(below->changes(collect));
    std::filesystem::rename(dir.file("up"), dir.file("up-moved"));
    std::filesystem::create_directories(dir.file("up/sub"));
    // The old path now names a new, empty directory, while the watch is on the one that moved to
    // "up-moved/sub". A watch that follows the path must give false here. One that does not saw no
    // change in its own directory and stays true.
    EXPECT_EQ(below->changes(collect), !below->followsPath());
    // A path through a symbolic link, or a relative one, is not followed.
    std::filesystem::create_directory_symlink(dir.file("up-moved"),
                                              dir.file("link"));
    ASSERT_EQ(fs.watchDirectory(dir.file("link/sub"), &below), Error::kOk);
    EXPECT_FALSE(below->followsPath());
    ASSERT_EQ(fs.watchDirectory(".", &below), Error::kOk);
    EXPECT_FALSE(below->followsPath());
  }

  // More changes than the queue holds: the watch says it lost track, and
  // keeps saying so.
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  // Ends the test early, as passed, where the limit cannot be read or is so large that overflowing
  // the queue would take more than 100000 files.
  if (!(limit >> queued) || queued > 100000) return;
  ASSERT_EQ(fs.watchDirectory(dir.path(), &watch), Error::kOk);
  // Runs from 0 through queued, so it makes one file more than the queue holds: with a limit of
  // 16384, 16385 files. No changes() call comes in between, as that would empty the queue.
  // kExclusive makes sure that each name is new and so counts as an arrival.
  for (long i = 0; i <= queued; ++i) {
    std::unique_ptr<File> f;
    ASSERT_EQ(fs.open(dir.file("f" + std::to_string(i)),
                      {true, Create::kExclusive}, &f),
              Error::kOk);
  }
  EXPECT_FALSE(watch->changes(collect));
  EXPECT_FALSE(watch->changes(collect));
}

TEST(FileSystem, WatchesAreFewAndNoneOutlivesAFork) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  std::unique_ptr<DirectoryWatch> watch;
  if (fs.watchDirectory(dir.path(), &watch) != Error::kOk)
    GTEST_SKIP() << "no directory watches here";
  // A child shares the instance: it must neither take the parent's news
  // nor trust what it reads.
  const int child = testing_support::RunInChild([&] {
    Put(dir.file("child"), "x");
    // The child's answer travels as its exit status: 1 if it trusted the watch, 0 if changes()
    // refused.
    return watch->changes([](NameChange, std::string_view) {}) ? 1 : 0;
  });
  EXPECT_EQ(child, 0);
  std::vector<std::string> seen;
  ASSERT_TRUE(watch->changes(
      [&](NameChange, std::string_view name) { seen.emplace_back(name); }));
  // The child's file still reaches the parent, which shows that the child's call did not drain the
  // queue they share.
  EXPECT_EQ(seen, std::vector<std::string>{"child"});
  // A library takes only a few of the user's instances.
  std::vector<std::unique_ptr<DirectoryWatch>> many;
  for (int i = 0; i < 100; ++i) {
    std::unique_ptr<DirectoryWatch> w;
    if (fs.watchDirectory(dir.path(), &w) != Error::kOk) break;
    many.push_back(std::move(w));
  }
  // The loop stops at the first refusal, so fewer than 100 means there is a cap. The test does not
  // fix its value.
  EXPECT_LT(many.size(), 100u);
  // Destroying a watch must give its place back, so the next request succeeds again.
  many.pop_back();
  EXPECT_EQ(fs.watchDirectory(dir.path(), &watch), Error::kOk);
}

TEST(FileSystem, OpenedSizeIsTheSizeAtTheOpen) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  Put(dir.file("f"), "12345");
  std::unique_ptr<File> f, other;
  ASSERT_EQ(fs.open(dir.file("f"), {}, &f), Error::kOk);
  ASSERT_EQ(fs.open(dir.file("f"), {true, Create::kNever}, &other), Error::kOk);
  // Grows the file from 5 to 8 bytes through another handle after f was opened. f must then report
  // 5 as its opened size and 8 as its size now.
  ASSERT_EQ(other->writeAt(5, "678", 3), Error::kOk);
  std::uint64_t opened = 0, now = 0;
  ASSERT_EQ(f->openedSize(&opened), Error::kOk);
  ASSERT_EQ(f->size(&now), Error::kOk);
  EXPECT_EQ(opened, 5u);
  EXPECT_EQ(now, 8u);
  // Unmeasured, a directory opens but refuses to be read.
  OpenOptions unmeasured;
  unmeasured.measure = false;
  EXPECT_EQ(fs.open(dir.path(), {}, &f), Error::kAccess);
  ASSERT_EQ(fs.open(dir.path(), unmeasured, &f), Error::kOk);
  char byte = 0;
  std::size_t got = 0;
  EXPECT_NE(f->readAt(0, &byte, 1, &got), Error::kOk);
}

TEST(FileSystem, CreateIfMissingNeverTruncates) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  Put(dir.file("f"), "keep me");
  std::unique_ptr<File> f;
  ASSERT_EQ(fs.open(dir.file("f"), {true, Create::kIfMissing}, &f), Error::kOk);
  // Overwrites bytes 5 and 6 in place, turning "keep me" into "keep ME". Had the open truncated
  // the file, five zero bytes would stand before "ME".
  ASSERT_EQ(f->writeAt(5, "ME", 2), Error::kOk);
  f.reset();
  EXPECT_EQ(Get(dir.file("f")), "keep ME");
  EXPECT_EQ(fs.open(dir.file("f"), {true, Create::kExclusive}, &f),
            Error::kExists);
  EXPECT_EQ(fs.open(dir.file("missing"), {false, Create::kNever}, &f),
            Error::kNotFound);
}

TEST(FileSystem, ByteLocksBelongToTheOpenFile) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  Put(dir.file("base.sqd"), std::string(256, '\0'));
  std::unique_ptr<File> holder, other, third;
  ASSERT_EQ(fs.open(dir.file("base.sqd"), {true, Create::kNever}, &holder),
            Error::kOk);
  ASSERT_EQ(fs.open(dir.file("base.sqd"), {true, Create::kNever}, &other),
            Error::kOk);
  ASSERT_EQ(holder->lock(0, 1, true, true), Error::kOk);
  // Both handles are in one process, where classic fcntl locks would grant this request, since
  // those belong to the process. The refusal shows that the lock belongs to the open file. Not
  // waiting matters too: a waiting request would hang the test, as the holder unlocks only further
  // down.
  EXPECT_EQ(other->lock(0, 1, true, false), Error::kLocked);
  // Closing some other descriptor of the same file keeps the lock.
  ASSERT_EQ(fs.open(dir.file("base.sqd"), {false, Create::kNever}, &third),
            Error::kOk);
  // With classic fcntl locks this close would drop the process's locks on the file, and the
  // request below would succeed.
  third.reset();
  EXPECT_EQ(other->lock(0, 1, true, false), Error::kLocked);
  ASSERT_EQ(holder->unlock(0, 1), Error::kOk);
  EXPECT_EQ(other->lock(0, 1, true, false), Error::kOk);
}

TEST(FileSystem, ListingOneByOneGivesWhatTheWholeListingGives) {
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  Put(dir.file("2.msg"), "x");
  Put(dir.file(".hidden"), "x");
  ASSERT_EQ(fs.createDirectory(dir.file("sub")), Error::kOk);
  std::vector<DirEntry> whole;
  ASSERT_EQ(fs.listDirectory(dir.path(), &whole), Error::kOk);
  std::vector<std::string> seen;
  ASSERT_EQ(fs.forEachEntry(dir.path(),
                            [&](const DirEntry& e) {
                              // The entry is valid only during the call, so its name and flags are
                              // copied into a string here.
                              seen.push_back(e.name +
                                             (e.isDirectory ? "/" : "") +
                                             (e.isHidden ? " hidden" : ""));
                            }),
            Error::kOk);
  std::vector<std::string> expected;
  for (const DirEntry& e : whole)
    expected.push_back(e.name + (e.isDirectory ? "/" : "") +
                       (e.isHidden ? " hidden" : ""));
  // Entries come in whatever order the OS gives, so both lists are sorted before they are
  // compared.
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen,
            (std::vector<std::string>{".hidden hidden", "2.msg", "sub/"}));
  EXPECT_EQ(fs.forEachEntry(dir.file("none"), [](const DirEntry&) {}),
            Error::kNotFound);
}

TEST(FileSystem, SyncSettingSkipsOnlyTheWaitsForTheDisk) {
  // fdatasync refuses a FIFO, and a missing directory cannot be synced:
  // both report an error only while syncs reach the disk.
  TempDir dir;
  FileSystem& fs = RealFileSystem();
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::unique_ptr<File> fifo;
  // With write set the FIFO is open for reading as well, which on Linux does not wait for another
  // process at the far end.
  ASSERT_EQ(fs.open(dir.file("fifo"), {true, Create::kNever}, &fifo),
            Error::kOk);
  std::unique_ptr<File> file;
  ASSERT_EQ(fs.open(dir.file("f"), {true, Create::kIfMissing}, &file),
            Error::kOk);
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "syncs on" : "syncs off");
    SetDiskSync(on);
    // With syncs on the left side must be false, with syncs off true; that is !on in both rounds.
    EXPECT_EQ(fifo->sync() == Error::kOk, !on);
    EXPECT_EQ(fs.syncDirectory(dir.file("none")) == Error::kOk, !on);
    // Writes go on as before.
    EXPECT_EQ(file->writeAt(0, "ab", 2), Error::kOk);
    EXPECT_EQ(file->sync(), Error::kOk);
    EXPECT_EQ(Get(dir.file("f")), "ab");
  }
  // The setting outlives this test, so the default is put back for those that run after it.
  SetDiskSync(true);
}

TEST(FaultyFileSystem, FailsTheNthCallOnceOrFromThenOn) {
  TempDir dir;
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky);
    // A new wrapper for each round, so that the count of writes starts afresh. The second write is
    // the one to fail.
    testing_support::FaultyFileSystem fs(
        RealFileSystem(),
        testing_support::FailAt(testing_support::Op::kWrite, 2, sticky));
    std::unique_ptr<File> f;
    ASSERT_EQ(fs.open(dir.file("f"), {true, Create::kIfMissing}, &f),
              Error::kOk);
    EXPECT_EQ(f->writeAt(0, "a", 1), Error::kOk);
    EXPECT_FALSE(fs.fired());
    EXPECT_EQ(f->writeAt(1, "b", 1), Error::kIo);
    EXPECT_TRUE(fs.fired());
    // The third write tells the two modes apart: a single fault has passed and the write succeeds,
    // a sticky one still gives kIo.
    EXPECT_EQ(f->writeAt(1, "c", 1), sticky ? Error::kIo : Error::kOk);
  }
}

TEST(FaultyFileSystem, CrashEndsTheProcessBeforeTheCall) {
  TempDir dir;
  const std::string path = dir.file("f");
  // The crash ends the whole process, so it is staged in a child and the parent looks at what is
  // left.
  int status = testing_support::RunInChild([&] {
    testing_support::FaultyFileSystem fs(
        RealFileSystem(),
        testing_support::CrashAt(testing_support::Op::kWrite, 2));
    std::unique_ptr<File> f;
    fs.open(path, {true, Create::kIfMissing}, &f);
    f->writeAt(0, "first", 5);
    // The process ends before this write, so the file holds just "first" and the return below is
    // not reached. The exit code tells the crash from a normal finish.
    f->writeAt(5, "second", 6);
    return 0;
  });
  EXPECT_EQ(status, testing_support::kCrashExitCode);
  EXPECT_EQ(Get(path), "first");
}

TEST(PostToWindow, CallsThePostFunctionAndToleratesNull) {
  struct Seen {
    std::uint32_t message = 0, p1 = 0, p2 = 0;
  } seen;
  MsgWindow window{
      [](void* ctx, std::uint32_t m, std::uint32_t a, std::uint32_t b) {
        *static_cast<Seen*>(ctx) = Seen{m, a, b};
      },
      &seen};
  PostToWindow(&window, WM_RENUMBER_STEP, 3, 9);
  EXPECT_EQ(seen.message, WM_RENUMBER_STEP);
  EXPECT_EQ(seen.p1, 3u);
  EXPECT_EQ(seen.p2, 9u);
  // There is nothing to compare here: the call has to return without a window to post to.
  PostToWindow(nullptr, WM_RENUMBER_STEP, 1, 1);
}

TEST(DirectorySyncGroup, SyncsEachNotedDirectoryOnceAtTheOutermostEnd) {
  // Records each directory sync in order, repeats included, and answers every other call it must
  // implement with kIo.
  struct Counting final : FileSystem {
    std::vector<std::string> synced;
    Error open(const std::string&, const OpenOptions&,
               std::unique_ptr<File>*) override {
      return Error::kIo;
    }
    Error stat(const std::string&, FileInfo*) override { return Error::kIo; }
    Error listDirectory(const std::string&, std::vector<DirEntry>*) override {
      return Error::kIo;
    }
    Error createDirectory(const std::string&) override { return Error::kIo; }
    Error linkNoReplace(const std::string&, const std::string&) override {
      return Error::kIo;
    }
    Error renameNoReplace(const std::string&, const std::string&) override {
      return Error::kIo;
    }
    Error replace(const std::string&, const std::string&) override {
      return Error::kIo;
    }
    Error remove(const std::string&) override { return Error::kIo; }
    Error syncDirectory(const std::string& path) override {
      synced.push_back(path);
      return Error::kOk;
    }
  } fs;
  EXPECT_EQ(SyncDirectory(fs, "a"), Error::kOk);  // no group: at once
  EXPECT_EQ(fs.synced, std::vector<std::string>{"a"});
  {
    DirectorySyncGroup outer;
    // Inside the group kOk means only that the directory was noted; nothing is synced yet.
    EXPECT_EQ(SyncDirectory(fs, "a"), Error::kOk);
    {
      DirectorySyncGroup inner;
      EXPECT_EQ(SyncDirectory(fs, "b"), Error::kOk);
      // "a" is already noted by the outer group, so this must not lead to a second sync of it.
      EXPECT_EQ(SyncDirectory(fs, "a"), Error::kOk);
    }
    EXPECT_EQ(fs.synced.size(), 1u);  // the inner end syncs nothing
  }
  // The first "a" is the sync made before the group. The outer end then adds "a" and "b" once
  // each, in the order in which they were first noted.
  EXPECT_EQ(fs.synced, (std::vector<std::string>{"a", "a", "b"}));
}

}  // namespace
}  // namespace platform
