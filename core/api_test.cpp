/*
 * Checks the area lookup by tag and the opening of the message-base library. The lookup tests
 * chain entries by hand and expect a pointer to the first matching entry; the long one compares
 * FindArea with HoldsTag, a plain byte-by-byte reference. The OpenApi tests run inside a
 * ScopedLibrary, whose probe records calls and injects refusals. The sync test also changes
 * process-wide state, an environment variable and the disk-sync setting, and resets both at its
 * end.
 */
#include "core/api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/library_environment.h"

namespace core {
namespace {

// Value-initialised, so next is null and the entry ends a list until a test links it. strcpy has
// no bound here: tag must fit the 51-byte field with its NUL, so 50 characters at most.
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

// Whether field holds tag, one byte at a time as defined: letter case
// aside, up to the field's NUL or its end.
bool HoldsTag(const char (&field)[51], const std::string& tag) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Past the tag's end t is NUL, so the field must end there too: field "ab" against tag "a" fails
  // at i = 1.
  for (std::size_t i = 0; i < sizeof field; ++i) {
    const char t = i < tag.size() ? tag[i] : '\0';
    if (lower(field[i]) != lower(t)) return false;
    if (field[i] == '\0') return true;
  }
  // Reached when 51 bytes matched without a NUL, so the tag has at least 51 characters; one of 52
  // is refused here.
  return tag.size() == sizeof field;
}

TEST(FindArea, AgreesWithTheDefinitionAcrossLengthsCasesAndBytes) {
  // Fields of every length up to full and unterminated, letters next to
  // the bytes around 'A'..'Z' and 'a'..'z', bytes from 0x80 on (not
  // letters, whatever a code page makes of them), garbage after the NUL.
  std::vector<std::string> texts;
  // XOR with 0x20 pairs 0x40 with 0x60, 0x5B with 0x7B and 0xC1 with 0xE1, so folding case by that
  // bit alone would show up as a false match.
  const std::string odd("@[`{\x80\xC1\xE1\xFF", 8);
  for (std::size_t n = 0; n <= 52; ++n) {
    std::string upper, lower, mixed, unusual;
    for (std::size_t i = 0; i < n; ++i) {
      upper.push_back(static_cast<char>('A' + i % 26));
      lower.push_back(static_cast<char>('a' + i % 26));
      mixed.push_back(static_cast<char>(i % 2 ? 'A' + i % 26 : 'a' + i % 26));
      unusual.push_back(odd[i % odd.size()]);
    }
    for (const std::string& t : {upper, lower, mixed, unusual}) {
      texts.push_back(t);
      if (n > 0) {
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
          std::string changed = t;
          changed[at] = static_cast<char>(changed[at] ^ 0x20);
          texts.push_back(changed);  // a letter's other case, or not a letter
          changed[at] = odd[at % odd.size()];
          texts.push_back(changed);
        }
      }
    }
  }
  std::vector<AreaEntry> entries;
  for (const std::string& t : texts) {
    if (t.size() > 51) continue;
    AreaEntry e{};
    std::memset(e.tag, 'g', sizeof e.tag);  // after the NUL: never read
    std::memcpy(e.tag, t.data(), t.size());
    if (t.size() < sizeof e.tag) e.tag[t.size()] = '\0';
    entries.push_back(e);
  }
  // Linked once the vector has stopped growing: push_back may move the entries, which would leave
  // earlier next pointers dangling.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i)
    entries[i].next = &entries[i + 1];
  for (const std::string& tag : texts) {
    SCOPED_TRACE(testing::PrintToString(tag));
    AreaEntry* want = nullptr;
    // Several entries hold equal tags, so comparing pointers also checks that the earliest in the
    // list wins.
    for (AreaEntry& e : entries)
      if (HoldsTag(e.tag, tag)) {
        want = &e;
        break;
      }
    ASSERT_EQ(FindArea(entries.data(), tag.c_str()), want);
  }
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
    // Starts from the opposite of the expected value, so the result can come only from OpenApi
    // reading the variable.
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
