#include "core/api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "testing/library_environment.h"

namespace core {
namespace {

AreaEntry Entry(const char* tag) {
  AreaEntry e{};
  std::strcpy(e.tag, tag);
  return e;
}

TEST(FindArea, CaseInsensitiveFirstMatchWins) {
  AreaEntry a = Entry("Fido.Net"), b = Entry("FIDO.NET"), c = Entry("Other");
  a.next = &b;
  b.next = &c;
  EXPECT_EQ(FindArea(&a, "fido.net"), &a);
  EXPECT_EQ(FindArea(&a, "OTHER"), &c);
  EXPECT_EQ(FindArea(&a, "fido"), nullptr);
  EXPECT_EQ(FindArea(&a, "fido.net.x"), nullptr);
  EXPECT_EQ(FindArea(nullptr, "fido.net"), nullptr);
}

TEST(FindArea, UnterminatedTagIsReadWithinItsField) {
  AreaEntry a{};
  std::memset(a.tag, 'A', sizeof a.tag);
  std::string whole(sizeof a.tag, 'a');
  EXPECT_EQ(FindArea(&a, whole.c_str()), &a);
  EXPECT_EQ(FindArea(&a, (whole + "a").c_str()), nullptr);
}

TEST(OpenApi, PassesZoneAndSecondOpenCreatesNothing) {
  testing_support::ScopedLibrary lib;
  EXPECT_EQ(OpenApi("2:240/10"), MSG_OK);
  EXPECT_EQ(lib.probe().calls.lastDefaultZone, 2);
  msgbase::MsgApi* first = OpenedApi();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(OpenApi("3:1/1"), MSG_OK);
  EXPECT_EQ(OpenedApi(), first);
  EXPECT_EQ(lib.probe().calls.openApi, 1);
  EXPECT_EQ(CloseMsgApi(), MSG_OK);

  EXPECT_EQ(OpenApi("240/10"), MSG_OK);
  EXPECT_EQ(lib.probe().calls.lastDefaultZone, 0);
}

TEST(OpenApi, ReadsTheSyncSettingWhenItOpens) {
  struct Case {
    const char* value;  // null: unset
    bool sync;
  } cases[] = {{nullptr, true}, {"0", false}, {"1", true}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    testing_support::ScopedLibrary lib;
    if (c.value != nullptr)
      ::setenv("FTNMSG_SYNC", c.value, 1);
    else
      ::unsetenv("FTNMSG_SYNC");
    platform::SetDiskSync(!c.sync);
    EXPECT_EQ(OpenApi("2:240/10"), MSG_OK);
    EXPECT_EQ(platform::DiskSync(), c.sync);
    // Changed while open: nothing happens until the next open.
    ::setenv("FTNMSG_SYNC", c.sync ? "0" : "1", 1);
    EXPECT_EQ(OpenApi("2:240/10"), MSG_OK);
    EXPECT_EQ(platform::DiskSync(), c.sync);
    EXPECT_EQ(CloseMsgApi(), MSG_OK);
  }
  ::unsetenv("FTNMSG_SYNC");
  platform::SetDiskSync(true);
}

TEST(OpenApi, RefusedOpenReportsOneAndStaysClosed) {
  testing_support::ScopedLibrary lib;
  lib.probe().faults.openApi = 1;
  EXPECT_EQ(OpenApi("2:240/10"), MSG_E_API);
  EXPECT_EQ(OpenedApi(), nullptr);
  EXPECT_EQ(OpenApi("2:240/10"), MSG_OK);  // the mutex stayed usable
}

}  // namespace
}  // namespace core
