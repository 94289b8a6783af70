/*
 * Checks the file name rules: a table of names goes through the message number parser, and the
 * base path lookups run against a real temporary directory that gains one file at a time, so the
 * order of the steps matters.
 */
#include "msgbase/file_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace msgbase {
namespace {

TEST(MessageFileName, OnlyPlainNumbersOfAtMostEightDigits) {
  struct {
    const char* name;
    bool ok;
    std::uint32_t number;
  } cases[] = {
      {"12.MSG", true, 12},
      {"12.msg", true, 12},
      {"1.Msg", true, 1},
      {"65535.msg", true, 65535},
      {"65536.msg", true, 65536},
      {"69735.MSG", true, 69735},
      {"99999999.msg", true, 99999999},
      {"100000000.msg", false, 0},
      {"0.MSG", false, 0},
      {"012.MSG", false, 0},
      {"12A.MSG", false, 0},
      {"README.MSG", false, 0},
      {".MSG", false, 0},
      {"12.MSGX", false, 0},
      {"12.txt", false, 0},
      {"12", false, 0},
      {"-1.msg", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t n = 0;
    EXPECT_EQ(ParseMessageFileName(c.name, &n), c.ok);
    // A refused name has no number to check; the 0 in those rows is only a filler.
    if (c.ok) {
      EXPECT_EQ(n, c.number);
    }
  }
}

TEST(SquishFilePath, MatchesAnyCaseAndFollowsSiblings) {
  testing_support::TempDir dir;
  auto& fs = platform::RealFileSystem();
  const std::string base = dir.file("area");
  EXPECT_EQ(SquishFilePath(fs, base, "sqd"), base + ".sqd");  // none: lower
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next lookup.
  std::ofstream(base + ".SQD").put('x');
  EXPECT_EQ(SquishFilePath(fs, base, "sqd"), base + ".SQD");  // found
  EXPECT_EQ(SquishFilePath(fs, base, "sql"), base + ".SQL");  // siblings upper
  // The result is the name as stored, not as asked for.
  EXPECT_EQ(FindNameIgnoringCase(fs, dir.path(), "AREA.sqd"), "area.SQD");
  // A JAM base beside it follows its own files, not the Squish ones.
  EXPECT_EQ(JamFilePath(fs, base, "jlr"), base + ".jlr");
  std::ofstream(base + ".JHR").put('x');
  EXPECT_EQ(JamFilePath(fs, base, "jhr"), base + ".JHR");
  // No .JLR exists yet: the upper case now comes from .JHR, where .SQD alone left it lower.
  EXPECT_EQ(JamFilePath(fs, base, "jlr"), base + ".JLR");
}

}  // namespace
}  // namespace msgbase
