/*
 * Drives the greeting and closing step through the MSG_ functions, after MSG_NewMessage has
 * prepared record and header. Text, stored length and cursor are compared for filled, empty, null
 * and very long templates, and a last run passes no template set at all.
 */
#include "templates/new_message_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fields.h"
#include "testing/core_areas.h"
#include "testing/library_environment.h"
#include "testing/packed.h"
#include "testing/read_support.h"

namespace templates {
namespace {

using testing_support::Val;

// Frees the record in its destructor, because a failed ASSERT leaves the test function at once.
struct Record {
  FtnMessage m{};
  ~Record() { testing_support::FreeRecord(m); }
};

TEST(NewMessageStep2, GreetingThenClosingWithTheCursorBetween) {
  testing_support::ScopedLibrary library;
  AreaEntry area = testing_support::MakeArea("NET", MSG_STORAGE_MSG, "/x");
  const std::string longName(35, 'n');
  const std::string longGreeting(60000, 'g');
  const struct {
    const char* name;
    const char* greeting;
    const char* closing;
    std::string text;
    // The greeting's length plus its line feed: 11 + 1 for "Hello John!", 0 + 1 for an empty one,
    // 60000 + 1 for the long one.
    std::int32_t cursor;
  } cases[] = {
      {"templates", "Hello %Z!", "Regards, %U",
       "Hello John!\nRegards, Anne Smith\n", 12},
      {"empty templates", "", "", "\n\n", 1},
      {"no templates", nullptr, nullptr, "\n\n", 1},
      {"longer than the buffer", longGreeting.c_str(), "%I",
       longGreeting + "\nAnne\n", 60001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    MsgHeader h{};
    std::int32_t cursor = -1;
    ASSERT_EQ(MSG_NewMessage(&r.m, &h, &area, "NET", "Anne Smith", "2:240/10",
                             &cursor),
              MSG_OK);
    // MSG_NewMessage is given no addressee, so the name behind %Z must be set before the second
    // step reads the header.
    platform::CopyField(h.to, "John Smith");
    TemplateSet t{};
    t.greeting = c.greeting;
    t.closing = c.closing;
    ASSERT_EQ(MSG_NewMessageStep2(&t, &r.m, &h, &cursor), MSG_OK);
    // Compared inside EXPECT_TRUE, a mismatch prints the length and not 60000 characters.
    EXPECT_TRUE(std::string(r.m.text) == c.text) << std::strlen(r.m.text);
    EXPECT_EQ(Val(r.m.textLen), static_cast<std::int32_t>(c.text.size() + 1));
    EXPECT_EQ(cursor, c.cursor);
  }
  // Without a template set the two lines are empty.
  Record r;
  MsgHeader h{};
  std::int32_t cursor = -1;
  ASSERT_EQ(MSG_NewMessage(&r.m, &h, &area, "NET", "A", "2:240/10", &cursor),
            MSG_OK);
  ASSERT_EQ(MSG_NewMessageStep2(nullptr, &r.m, &h, &cursor), MSG_OK);
  EXPECT_STREQ(r.m.text, "\n\n");
}

}  // namespace
}  // namespace templates
