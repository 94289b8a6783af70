// ftnmsg check, repair and pack as a user runs them: one line per finding
// and exit 1 on a damaged base, JSON for scripts, repair saying what it did
// and check clean after, pack by a Squish base's own limits and by the
// limits the area line gives a JAM area.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "cli/commands.h"
#include "testing/temp_dir.h"

namespace {

using cli_test::Ftnmsg;
using cli_test::Result;
using cli_test::WriteAll;
using testing_support::TempDir;

// Temporary home for one test: a Squish area SQ and a JAM area JA, each a copy of a five-message
// fixture, and the configuration naming them. The copies can be damaged freely.
class MaintAreas {
 public:
  MaintAreas() {
    conf_ = dir_.file("ftnmsg.conf");
    testing_support::CopySquishFixture("squish/small", dir_.file("sq"));
    testing_support::CopyJamFixture("jam/small", dir_.file("jam"));
    WriteAll(conf_,
             "Sysop Anne Smith\nAddress 2:5020/1\n"
             "EchoArea SQ sq -b Squish\nEchoArea JA jam -b Jam\n");
  }
  const TempDir& dir() const { return dir_; }
  // Puts -c first and points HOME and the XDG directories into the temporary directory, so
  // settings or state of the account running the tests play no part.
  Result run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-c", conf_});
    return Ftnmsg(
        args, {"HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.file("config"),
               "XDG_STATE_HOME=" + dir_.file("state"),
               "XDG_CACHE_HOME=" + dir_.file("cache")});
  }

 private:
  TempDir dir_;
  std::string conf_;
};

TEST(CliMaint, CheckRepairCheck) {
  MaintAreas a;
  Result r = a.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SQ: clean, 5 messages"), std::string::npos) << r.out;

  // Two index records for one frame, and a wrong ActiveMsgs.
  testing_support::PokeLe32(a.dir().file("sq.sqi"), 12, 256);
  // An sqi record is 12 bytes with the frame offset first, so byte 12 above is the offset of
  // record 2, and 256 is the first frame, right after the base header. Here 9 contradicts the five
  // messages JA holds.
  testing_support::PokeLe32(a.dir().file("jam.jhr"), 12, 9);
  r = a.run({"check", "SQ"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("SQ: index-duplicate-frame: sqi record 2: "),
            std::string::npos)
      << r.out;
  // JA is damaged by now as well, so its absence shows that a tag confines the check to that area.
  EXPECT_EQ(r.out.find("JA:"), std::string::npos) << r.out;

  r = a.run({"check", "--json"});
  EXPECT_EQ(r.status, 1);
  const auto j = nlohmann::json::parse(r.out);
  // Must stop the test on failure: indexing a const json array past its end is undefined.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["tag"], "SQ");
  EXPECT_FALSE(j[0]["clean"].get<bool>());
  EXPECT_EQ(j[1]["findings"][0]["code"], "header-active");

  r = a.run({"repair", "SQ"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Repaired SQ: 5 messages"), std::string::npos) << r.out;
  r = a.run({"repair", "JA"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a tag both areas are checked, so status 0 needs both repairs to have worked.
  r = a.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = a.run({"list", "SQ"});
  EXPECT_NE(r.out.find("Re: Topic 1 about the tosser route"),
            std::string::npos);
}

// Exit 2 marks wrong usage: pack wants either tags or --all, and refuses none as well as both.
TEST(CliMaint, PackBySquishLimitsAndArguments) {
  MaintAreas a;
  Result r = a.run({"pack"});
  EXPECT_EQ(r.status, 2);
  r = a.run({"pack", "SQ", "--all"});
  EXPECT_EQ(r.status, 2);
  // The SQ line sets no limit, so the 3 can reach pack only through the base itself: 5 messages, 3
  // kept, 2 purged. JA has no limit anywhere and keeps all 5.
  r = a.run({"limits", "SQ", "--max", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = a.run({"pack", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Packed SQ: 3 messages, 2 purged"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Packed JA: 5 messages"), std::string::npos) << r.out;
  EXPECT_EQ(a.run({"check"}).status, 0);
}

// Calls CmdPack in-process on a Config filled by hand, so the limit is tested apart from the
// parsing of the area line.
TEST(CliMaint, PackAppliesTheAreaLineLimitsToJam) {
  TempDir dir;
  cli::Config config;
  cli::AreaConfig area;
  area.tag = "JA";
  area.path = testing_support::CopyJamFixture("jam/small", dir.file("jam"));
  area.storageType = MSG_STORAGE_JAM;
  area.kind = cli::AreaKind::kEcho;
  area.purgeMaxMsgs = 2;
  config.areas.push_back(area);
  config.sysop = "Anne Smith";
  config.addresses = {"2:5020/1"};
  cli::Session session(config);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  cli::Output out(sink, false);
  cli::CmdPack(session, out, {"JA"});
  std::fclose(sink);
  // Numbers 5 and 6 are left; the index now starts at 5.
  const auto jhr = testing_support::ReadFileBytes(area.path + ".jhr");
  // Bytes 20 to 23 of the JAM header hold the base message number, little-endian, so the low byte
  // alone shows a 5.
  ASSERT_GE(jhr.size(), 24u);
  EXPECT_EQ(jhr[20], 5);
  // A jdx record takes 8 bytes: 2 messages make 16.
  EXPECT_EQ(testing_support::ReadFileBytes(area.path + ".jdx").size(), 16u);
}

}  // namespace

namespace {

TEST(CliMaint, PackTakesTheAreaLinePurgeLimits) {
  TempDir dir;
  testing_support::CopyJamFixture("jam/small", dir.file("jam"));
  testing_support::CopyFixture("msg/echo", dir.file("echo"));
  const std::string conf = dir.file("ftnmsg.conf");
  // EC and OLD are one directory under two limits, so the order of packing matters: EC first cuts
  // 7 messages to 3, and OLD then finds just those 3.
  WriteAll(conf,
           "Sysop Anne Smith\nAddress 2:5020/1\n"
           "EchoArea JA jam -b Jam -$m 2\nEchoArea EC echo -$m 3\n"
           "EchoArea OLD echo -$d 1\n");
  const std::vector<std::string> env = {"HOME=" + dir.path(),
                                        "XDG_CONFIG_HOME=" + dir.file("c")};
  Result r = Ftnmsg({"-c", conf, "pack", "JA", "EC"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Packed JA: 2 messages, 3 purged"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Packed EC: 3 messages, 4 purged"), std::string::npos)
      << r.out;
  // The survivors keep their file names; pack purges without renumbering.
  for (const char* name : {"6.msg", "7.msg", "8.msg"})
    EXPECT_TRUE(testing_support::FileExists(dir.file("echo/") + name)) << name;
  EXPECT_FALSE(testing_support::FileExists(dir.file("echo/5.msg")));
  // Everything in the fixture is older than a day.
  r = Ftnmsg({"-c", conf, "pack", "OLD"}, env);
  EXPECT_NE(r.out.find("Packed OLD: 0 messages, 3 purged"), std::string::npos)
      << r.out;
}

}  // namespace
