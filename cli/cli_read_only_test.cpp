// Bases the user may read but not write (a tosser's, as a point reads a
// node's), the lastread position, errors with the system's reason, and a
// typed text kept when its store fails. The refused writes come through
// testing/read_only_preload.c: the tests run as root, where file modes do
// not refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::Holds;
using cli_test::RawMsg;
using cli_test::ReadAll;
using cli_test::ReadJson;
using cli_test::ReadOnlyEnv;
using cli_test::Result;
using cli_test::Snapshot;
using cli_test::WriteAll;
using cli_test::WriteMsgFile;
using testing_support::TempDir;

// Three unread messages from elsewhere in the *.MSG area at dir/msg, and
// copied from there into a Squish and a JAM area (dir/base/sq, dir/base/jam).
std::string ThreeAreas(const TempDir& dir) {
  std::filesystem::create_directories(dir.file("base/msg"));
  std::filesystem::create_directories(dir.file("src"));
  for (int i = 1; i <= 3; ++i) {
    RawMsg m;
    m.subject = "Subject " + std::to_string(i);
    m.text = "Text " + std::to_string(i) + ".\r";
    WriteMsgFile(dir.file("base/msg/" + std::to_string(i) + ".msg"), m);
  }
  const std::string conf = cli_test::UserConf(
      dir, "EchoArea ME " + dir.file("base/msg") + " -b Msg\nEchoArea SQ " +
               dir.file("base/sq") + " -b Squish\nEchoArea JA " +
               dir.file("base/jam") + " -b JAM\n");
  for (const char* tag : {"SQ", "JA"})
    for (const char* n : {"1", "2", "3"})
      EXPECT_EQ(Ftnmsg({"-c", conf, "copy", "ME", n, "--into", tag}).status, 0);
  return conf;
}

std::uint32_t Lastread(const std::string& conf, const std::string& tag) {
  const Result r = Ftnmsg({"-c", conf, "areas", "--json"});
  for (const auto& a : nlohmann::json::parse(r.out.empty() ? "[]" : r.out))
    if (a["tag"] == tag) return a["current"].get<std::uint32_t>();
  ADD_FAILURE() << "no area " << tag << " in " << r.out << r.err;
  return 0;
}

TEST(CliReadOnly, ReadShowsTheMessageAndSaysOnceWhatWasNotSaved) {
  TempDir dir;
  const std::string conf = ThreeAreas(dir);
  const auto before = Snapshot(dir.file("base"));
  for (const char* tag : {"ME", "SQ", "JA"}) {
    SCOPED_TRACE(tag);
    const Result r =
        Ftnmsg({"-c", conf, "read", tag, "2"}, ReadOnlyEnv(dir.file("base")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Text 2."), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("the read mark and the lastread position of message "
                         "2 in " +
                         std::string(tag) + " could not be saved"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    // The JSON form too, and list: reading never needs to write.
    EXPECT_EQ(Ftnmsg({"-c", conf, "read", tag, "3", "--json"},
                     ReadOnlyEnv(dir.file("base")))
                  .status,
              0);
    EXPECT_EQ(
        Ftnmsg({"-c", conf, "list", tag}, ReadOnlyEnv(dir.file("base"))).status,
        0);
  }
  EXPECT_EQ(Snapshot(dir.file("base")), before);
}

TEST(CliLastread, MovesForwardOnlyUnlessTheUserSetsIt) {
  TempDir dir;
  const std::string conf = ThreeAreas(dir);
  for (const char* tag : {"ME", "SQ", "JA"}) {
    SCOPED_TRACE(tag);
    ASSERT_EQ(Ftnmsg({"-c", conf, "read", tag, "3"}).status, 0);
    EXPECT_EQ(Lastread(conf, tag), 3u);
    // Reading an earlier message again leaves the position where it was.
    ASSERT_EQ(Ftnmsg({"-c", conf, "read", tag, "1"}).status, 0);
    ASSERT_EQ(Ftnmsg({"-c", conf, "read", tag, "prev"}).status, 0);
    EXPECT_EQ(Lastread(conf, tag), 3u);
    const Result next = Ftnmsg({"-c", conf, "read", tag});
    EXPECT_EQ(next.status, 1);
    EXPECT_NE(next.err.find("no unread messages"), std::string::npos)
        << next.err;
    // Set, it moves back.
    ASSERT_EQ(Ftnmsg({"-c", conf, "read", tag, "1", "--set-lastread"}).status,
              0);
    EXPECT_EQ(Lastread(conf, tag), 1u);
  }
}

TEST(CliErrors, FailedOpensAndStoresNameThePathAndTheSystemsReason) {
  TempDir dir;
  const std::string conf = ThreeAreas(dir);
  WriteAll(dir.file("plain"), "a file, not a directory");
  WriteAll(conf, ReadAll(conf) + "EchoArea UNDER " + dir.file("plain/sq") +
                     " -b Squish\nEchoArea GONE " + dir.file("base/none") +
                     " -b Squish\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string base = dir.file("base");
  for (const Case& c : std::vector<Case>{
           {{"post", "ME"},
            "cannot store the message in ME: the message base refused the "
            "write (" +
                base + "/msg: Permission denied)"},
           {{"post", "SQ"}, "(" + base + "/sq.sqd: Permission denied)"},
           {{"post", "JA"}, "(" + base + "/jam.jhr: Permission denied)"},
           {{"post", "GONE"}, "(" + base + ": Permission denied)"},
           {{"kill", "SQ", "1"}, "(" + base + "/sq.sqd: Permission denied)"},
           {{"post", "UNDER"},
            "cannot open area UNDER at " + dir.file("plain/sq") +
                ": the area cannot be opened (" + dir.file("plain") +
                ": Not a directory)"},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"-c", conf};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = ReadOnlyEnv(base);
    env.push_back("XDG_STATE_HOME=" + dir.file("state"));
    const Result r = Ftnmsg(args, env, "Text.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The text the user typed survives a store that fails after the editor
// closed: it is kept in the state directory, and the error says where.
TEST(CliKeptText, ATypedTextIsKeptWhenItsStoreFails) {
  TempDir dir;
  const std::string conf = ThreeAreas(dir);
  const std::string editor = dir.file("editor.sh");
  WriteAll(editor, "#!/bin/sh\necho 'Typed with care.' >> \"$1\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  // A text the write charset cannot hold fails after the editor as well.
  const std::string badEditor = dir.file("bad.sh");
  WriteAll(badEditor,
           "#!/bin/sh\nprintf 'Typed with care. \\377\\n' >> \"$1\"\n");
  std::filesystem::permissions(badEditor, std::filesystem::perms::owner_all);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool readOnly = true;
  };
  int kept = 0;
  for (const Case& c : std::vector<Case>{
           {{"post", "SQ", "-e"}, ""},
           {{"reply", "SQ", "1", "-e"}, ""},
           {{"forward", "SQ", "1", "--into", "JA", "-e"}, ""},
           {{"change", "ME", "1", "--force", "-e"}, ""},
           {{"post", "JA"}, "Typed with care.\n"},
           {{"post", "SQ", "-e"}, "", false},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"-c", conf};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env;
    if (c.readOnly) env = ReadOnlyEnv(dir.file("base"));
    env.push_back("EDITOR=" + (c.readOnly ? editor : badEditor));
    env.push_back("XDG_STATE_HOME=" + dir.file("state"));
    const Result r = Ftnmsg(args, env, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string marker = "; the text is kept in ";
    const std::size_t at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string path =
        r.err.substr(at + marker.size(), r.err.size() - at - marker.size() - 1);
    EXPECT_EQ(path.rfind(dir.file("state/ftnmsg/"), 0), 0u) << path;
    EXPECT_NE(ReadAll(path).find("Typed with care."), std::string::npos)
        << path;
    ++kept;
  }
  // One file each: a later failure never takes the place of an earlier one.
  std::size_t files = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(dir.file("state/ftnmsg")))
    files += e.path().filename().string().rfind("unsent-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(files, static_cast<std::size_t>(kept));
}

}  // namespace
