/*
 * Pins the output of the eight template expansions byte for byte. The expansion tests fill slots
 * of a zeroed TemplateSet, let a namespace function append to a string and compare the result with
 * literal text. The last two tests turn to bounded output: CopyOut by itself, then the global
 * functions called with a leading ::, which take a TemplateSet pointer, a char area and its size.
 * Small helpers build the packed stamps, the addresses and the linked carbon-copy lists.
 */
#include "templates/template_expansion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fields.h"

namespace templates {
namespace {

// Takes raw field values and checks no range: yearField counts from 1980 and seconds counts in
// twos, so 23 prints as 03 and 22 prints as 44. A day above 31 would spill into the month bits.
Stamp MakeStamp(unsigned day, unsigned month, unsigned yearField,
                unsigned hours, unsigned minutes, unsigned seconds) {
  Stamp s;
  // Day in bits 0 to 4, month in 5 to 8, year above: 4 March with year field 23 gives 11776 + 96 +
  // 4 = 11876.
  s.date = static_cast<std::uint16_t>((yearField << 9) | (month << 5) | day);
  s.time = static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | seconds);
  return s;
}

NetAddr Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
             std::uint16_t point) {
  NetAddr a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  return a;
}

TEST(TemplateExpansion, WalkingRuleAndFirstWords) {
  struct Case {
    const char* tpl;
    const char* name;
    const char* expected;
  };
  // A first word ends at a space or tab, so a leading space makes it empty. In "%%Z" the two
  // percent signs are consumed together; otherwise the second would pair with Z and expand to Jo.
  // Bytes above 0x7F must come through unchanged, in the template and in the name.
  const Case cases[] = {
      {"", "John Smith", "\n"},
      {"Hello %Z!", "John Smith", "Hello John!\n"},
      {"Hello %Z!", " John", "Hello !\n"},
      {"Hello %z!", "John\tSmith", "Hello John!\n"},
      {"Dear %T,", "John Smith", "Dear John Smith,\n"},
      {"Dear %t", "", "Dear \n"},
      {"100%% sure %X %D %U", "Jo", "100%% sure %X %D %U\n"},
      {"%%Z", "Jo", "%%Z\n"},
      {"Hi %Z\r\n\r\nline\r\n", "Jo Ann", "Hi Jo\n\nline\n\n"},
      {"ends in %", "Jo", "ends in %\n"},
      {"%", "Jo", "%\n"},
      {"%\r\nx", "Jo", "%\nx\n"},
      {"%\xA0 \xE2\x82\xAC %Z", "\x8F\xE0\xA8 \xA2\xA5",
       "%\xA0 \xE2\x82\xAC \x8F\xE0\xA8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpl);
    TemplateSet t{};
    t.greeting = c.tpl;
    // Text put in beforehand must survive, because the expansions append and do not assign.
    std::string out = "before:";
    TplGreeting(t, out, c.name);
    EXPECT_EQ(out, std::string("before:") + c.expected);
  }
}

// A letter that is a token in one expansion must stay literal in another: %U expands in the
// closing but not in the area notice. Two-word names keep a full name and its first word apart in
// the results.
TEST(TemplateExpansion, EachExpansionKnowsOnlyItsTokens) {
  TemplateSet t{};
  t.closing = "%U/%I/%T/%A";
  t.areaNotice = "%A %e %U";
  t.crossPost = "XP %A %C %a";
  t.forwardFooter = "%A %F %G %I %T %U %Z %S";
  std::string out;
  TplClosing(t, out, "Anne Smith");
  EXPECT_EQ(out, "Anne Smith/Anne/%T/%A\n");
  out.clear();
  TplAreaNotice(t, out, "FIDO.TEST", "Test echo");
  EXPECT_EQ(out, "FIDO.TEST Test echo %U\n\n");
  out.clear();
  TplXPost(t, out, "NET.A, NET.B");
  EXPECT_EQ(out, "XP NET.A, NET.B %C NET.A, NET.B\n");
  out.clear();
  TplForwardFooter(t, out, "AREA", "Us Er", "Fr Om", "To Name");
  EXPECT_EQ(out, "AREA Fr Om Fr Us To Name Us Er To %S\n");
  // A null slot still yields the ending, here a single line feed.
  t.closing = nullptr;
  out.clear();
  TplClosing(t, out, "x");
  EXPECT_EQ(out, "\n");
}

// The names, addresses and texts all differ, so a token wired to the wrong value shows up. The
// second address has point 0, which prints without a dot: 2:240/0.
TEST(TemplateExpansion, QuoteHeaderValues) {
  TemplateSet t{};
  t.quoteHeader = "%A|%D|%E|%F|%G|%J|%M|%O|%P|%R|%S|%T|%Z|%U|%W|%i";
  QuoteHeaderValues v{"John Q Public",
                      "Anne Smith",
                      "Bob Jones",
                      "FIDO.TEST",
                      MakeStamp(4, 3, 23, 13, 7, 22),
                      Addr(2, 240, 10, 5),
                      Addr(2, 240, 0, 0),
                      "Re: hi",
                      "Test echo"};
  std::string out;
  TplQuoteHeader(t, out, v);
  EXPECT_EQ(out,
            "FIDO.TEST|04.03.03|Test echo|John Q Public|John|2:240/10.5|"
            "13:07:44|Bob Jones|Bob|2:240/0|Re: hi|Anne Smith|Anne|%U|%W|%i\n");
  out.clear();
  // Year field 14 is 1994, so the two-digit year is tested on both sides of 2000, and midnight
  // must keep its leading zeros.
  v.written = MakeStamp(4, 3, 14, 0, 0, 0);
  t.quoteHeader = "%d %m";
  TplQuoteHeader(t, out, v);
  EXPECT_EQ(out, "04.03.94 00:00:00\n");
}

TEST(TemplateExpansion, ForwardHeaderAddresseeAddressMayBeNone) {
  TemplateSet t{};
  t.forwardHeader = "%A|%U|%I|%F|%G|%T|%Z|%D|%M|%J|<%R>|%S|%E|%W|%O";
  NetAddr dest = Addr(2, 5020, 1, 0);
  ForwardHeaderValues v{"NETMAIL",
                        "Us Er",
                        "Fr Om",
                        "To Name",
                        MakeStamp(5, 3, 14, 13, 7, 22),
                        Addr(1, 2, 3, 4),
                        &dest,
                        "Subj",
                        "Net mail",
                        Addr(2, 240, 10, 3)};
  std::string out;
  TplForwardHeader(t, out, v);
  EXPECT_EQ(out,
            "NETMAIL|Us Er|Us|Fr Om|Fr|To Name|To|05.03.94|13:07:44|1:2/3.4|"
            "<2:5020/1>|Subj|Net mail|2:240/10.3|%O\n");
  // The angle brackets in the template make the empty expansion visible.
  v.toAddr = nullptr;
  t.forwardHeader = "<%r>";
  out.clear();
  TplForwardHeader(t, out, v);
  EXPECT_EQ(out, "<>\n");
}

// Owns the entries and links them in vector order. The next pointers point into this vector, so a
// copy would still link to the source's entries; the tests pass it by pointer or through head().
struct CcList {
  std::vector<CarbonCopyEntry> entries;
  // The vector gets its full size before any link is made; growing it later could move the entries
  // and leave next dangling.
  explicit CcList(const std::vector<std::pair<std::string, int>>& names)
      : entries(names.size()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::memset(&entries[i], 0, sizeof entries[i]);
      platform::CopyField(entries[i].name, names[i].first);
      entries[i].include = names[i].second;
      entries[i].next = i + 1 < names.size() ? &entries[i + 1] : nullptr;
    }
  }
  const CarbonCopyEntry* head() const {
    return entries.empty() ? nullptr : &entries[0];
  }
};

TEST(TemplateExpansion, CarbonCopyList) {
  std::string a30(30, 'a'), b30(30, 'b'), c30(30, 'c');
  CcList three({{a30, 1}, {b30, 1}, {c30, 1}});
  CcList mixed(
      {{"Joe Smith", 1}, {"Left Out", 0}, {"Ann Lee", 1}, {"Bob Ray", 1}});
  struct Case {
    const char* tpl;
    const CcList* list;
    const char* leaveOut;
    std::string expected;
  };
  // In the first case "CC: " and two names with their separators fill 68 columns, and 30 more
  // would pass 80, so the third name moves down while ", " stays behind. With two %C tokens the
  // second list opens with ", ", because a name has already been written. The long introduction
  // shows that the count restarts after a line feed.
  const Case cases[] = {
      {"CC: %C", &three, "", "CC: " + a30 + ", " + b30 + ", \n" + c30 + "\n\n"},
      {"CC: %c", &mixed, "joe smith", "CC: Ann Lee, Bob Ray\n\n"},
      {"CC: %C!", nullptr, "", "CC: !\n\n"},
      {"CC: %C", &mixed, "nobody", "CC: Joe Smith, Ann Lee, Bob Ray\n\n"},
      {"%C / %C", &mixed, "Bob Ray",
       "Joe Smith, Ann Lee / , Joe Smith, Ann Lee\n\n"},
      {"A very long introduction line that goes on and on\r\nCC: %C", &three,
       "",
       "A very long introduction line that goes on and on\nCC: " + a30 + ", " +
           b30 + ", \n" + c30 + "\n\n"},
      {"%A %% %", &mixed, "", "%A %% %\n\n"},
      {"", &mixed, "", "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpl);
    TemplateSet t{};
    t.carbonCopy = c.tpl;
    std::string out;
    TplCCopy(t, out, c.list == nullptr ? nullptr : c.list->head(), c.leaveOut);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(TemplateExpansion, CarbonCopyMeasuresFromTheOutputPosition) {
  // Text already in front of the output position does not count.
  std::string a40(40, 'a'), b40(40, 'b');
  // If the 70 characters counted, the first name would break at once. Only 40 + 2 + 40 = 82 may
  // cause the break, before the second name.
  CcList two({{a40, 1}, {b40, 1}});
  TemplateSet t{};
  t.carbonCopy = "%C";
  std::string out(70, 'x');
  TplCCopy(t, out, two.head(), "");
  EXPECT_EQ(out.substr(70), a40 + ", \n" + b40 + "\n\n");
}

TEST(TemplateExpansion, CopyOutNeverPassesTheArea) {
  char area[8];
  std::memset(area, '#', sizeof area);
  // Size 5 leaves room for four characters and the NUL at index 4, so index 5 must keep its
  // filler.
  EXPECT_EQ(CopyOut("0123456789", area, 5), area + 4);
  EXPECT_STREQ(area, "0123");
  EXPECT_EQ(area[5], '#');
  EXPECT_EQ(CopyOut("ab", area, sizeof area), area + 2);
  EXPECT_STREQ(area, "ab");
  // With size 0 not even a NUL may be written, so the 'a' of the previous call remains.
  EXPECT_EQ(CopyOut("ab", area, 0), area);
  EXPECT_EQ(area[0], 'a');
}

TEST(TemplateExpansion, ExportedLinesStayInTheCallersArea) {
  std::vector<std::pair<std::string, int>> names;
  for (int i = 0; i < 2000; ++i)
    names.push_back({"Name " + std::to_string(i), 1});
  CcList many(names);
  const std::string longText(100000, 'x');
  TemplateSet t{};
  t.carbonCopy = "CC: %C";
  t.crossPost = "XP: %A";
  // Both texts are longer than the largest size, so each call must cut and put its NUL in the last
  // byte. With size 1 that is the first byte and the text is empty.
  for (std::size_t size :
       {std::size_t{1}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    std::vector<char> area(size + 1, '#');  // one guard byte behind
    char* end = ::TplCCopy(&t, area.data(), many.head(), "", size);
    EXPECT_EQ(end, area.data() + size - 1);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(area[size], '#');
    end = ::TplXPost(&t, area.data(), longText.c_str(), size);
    EXPECT_EQ(end, area.data() + size - 1);
    EXPECT_EQ(std::string(area.data()),
              std::string("XP: " + longText).substr(0, size - 1));
    EXPECT_EQ(area[size], '#');
  }
  char fits[32];
  EXPECT_EQ(::TplXPost(&t, fits, "ECHO", sizeof fits), fits + 9);
  EXPECT_STREQ(fits, "XP: ECHO\n");
  // Null list, null name and size 0 together must return the start of the area.
  EXPECT_EQ(::TplCCopy(&t, fits, nullptr, nullptr, 0), fits);
}

}  // namespace
}  // namespace templates
