// The query language of ftnmsg search and the words of the index: how text
// is cut into words (lower case, Russian or English stems), the term
// prefixes, and the parser turning a query into a Xapian query. Pure; any
// thread (each thread its own stemmers).
#pragma once

#include <xapian.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace search {

// Term prefixes. Plain words carry none; their stems carry "Z".
namespace term {
inline constexpr char kSubject[] = "S";     // subject words
inline constexpr char kFrom[] = "A";        // sender's name words
inline constexpr char kTo[] = "B";          // addressee's name words
inline constexpr char kStem[] = "Z";        // stems: Z, ZS
inline constexpr char kArea[] = "XA";       // area tag, upper case
inline constexpr char kFromAddr[] = "XFA";  // "2:5020/1.2"
inline constexpr char kToAddr[] = "XTA";
inline constexpr char kToName[] = "XTN";  // whole addressee, lower case
inline constexpr char kMsgid[] = "XM";    // MSGID, lower case, one blank
inline constexpr char kReply[] = "XR";    // REPLY, the same
inline constexpr char kLocal[] = "XL";    // written here
inline constexpr char kUnique[] = "Q";    // "Q<TAG>:<uid>"
}  // namespace term

// Value slots.
enum Slot : Xapian::valueno {
  kSlotDate = 0,     // "YYYYMMDDHHMMSS"
  kSlotUid = 1,      // ten digits
  kSlotTag = 2,      // the area tag
  kSlotSig = 3,      // the header's signature, 16 hex digits
  kSlotCharset = 4,  // the charset the message was read in
};

// Calls f with each word of UTF-8 text in lower case (letters and digits;
// words longer than 64 bytes are left out).
void ForEachWord(std::string_view utf8,
                 const std::function<void(const std::string&)>& f);
// The stem of a word in lower case: Russian for Cyrillic words, else
// English.
std::string Stem(const std::string& word);
// A MSGID or REPLY value as the index keeps it.
std::string IdKey(std::string_view id);
// A name as the index keeps it whole: lower case, blanks collapsed.
std::string NameKey(std::string_view name);
// An address as the index keeps it ("2:5020/1", ".p" when a point), or
// empty when text is no address.
std::string AddressKey(std::string_view text);
// Ten digits, so that values sort as numbers.
std::string UidValue(std::uint32_t uid);

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct QueryContext {
  std::vector<std::string> tags;      // the configured areas
  std::vector<std::string> personal;  // the user's name and aliases
  // The unread messages of every area (after each lastread position).
  std::function<Xapian::Query()> unread;
  std::time_t now = 0;  // today, for date:today and date:7d..
};

// Parses a query. Throws ParseError naming what is wrong.
Xapian::Query ParseQuery(std::string_view text, const QueryContext& context);

// The plain words of a query (free words and phrases), lower case.
std::vector<std::string> QueryWords(std::string_view text);

}  // namespace search
