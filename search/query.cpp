/*
 * Turns the text of a query into a Xapian query tree. The Lexer cuts the text into tokens, and the
 * Parser, holding one token ahead, descends from OR through AND and NOT to single terms, whose
 * leaves are built by the helpers for words, dates and areas. Xapian compares terms byte for byte,
 * so the splitting, stemming and key functions at the end fix how a term is spelled; a change
 * there has to agree with the terms a database already holds. A query that makes no sense leaves
 * as a ParseError.
 */
#include "search/query.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ftnmsg.h"

namespace search {
namespace {

// ForEachWord drops a longer word whole instead of cutting it: 32 Cyrillic letters of two bytes
// still pass, a 33rd loses the word.
constexpr std::size_t kMaxWordBytes = 64;

bool IsCyrillic(unsigned ch) { return ch >= 0x400 && ch <= 0x52F; }

// Goes byte by byte, so it is meant for tags, field names and keywords; ForEachWord folds the case
// of real text by Unicode. The cast matters because tolower is undefined for negative values.
std::string Lower(std::string_view ascii) {
  std::string s(ascii);
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string_view ascii) {
  std::string s(ascii);
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- Tokens of a query ----------------------------------------------------

enum class Tok { kEnd, kOpen, kClose, kAnd, kOr, kNot, kWord, kPhrase, kField };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;   // the word, the phrase, or the field's value
  std::string field;  // the field name, lower case
  // Set for a field value in double quotes; a phrase on its own is told by kPhrase and leaves this
  // false.
  bool quoted = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Holds a view, so the query text must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token next() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    Token t;
    // The end repeats: further calls keep returning kEnd, so the parser may look ahead without
    // care.
    if (at_ >= text_.size()) return t;
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      t.kind = Tok::kOpen;
      return t;
    }
    if (c == ')') {
      ++at_;
      t.kind = Tok::kClose;
      return t;
    }
    if (c == '"') {
      t.kind = Tok::kPhrase;
      t.text = quoted();
      return t;
    }
    // A minus negates only at the start of a token and directly before something: "-foo" is NOT
    // and foo, while the one in "e-mail" stays in its word and a lone "-" becomes a word.
    if (c == '-' && at_ + 1 < text_.size() && !IsBlank(text_[at_ + 1])) {
      ++at_;
      t.kind = Tok::kNot;
      return t;
    }
    std::string word;
    while (at_ < text_.size() && !IsBlank(text_[at_]) && text_[at_] != '(' &&
           text_[at_] != ')') {
      if (text_[at_] == ':' && t.field.empty() && !word.empty() &&
          IsFieldName(word)) {
        ++at_;
        t.field = Lower(word);
        word.clear();
        // A quoted value ends the token at its closing quote, so blanks and parentheses may stand
        // inside it.
        if (at_ < text_.size() && text_[at_] == '"') {
          t.quoted = true;
          word = quoted();
          break;
        }
        continue;
      }
      word += text_[at_++];
    }
    // Fields leave before the operators are looked at, so "subject:AND" searches for the word. An
    // empty value is passed on for Parser::field to reject.
    if (!t.field.empty()) {
      t.kind = Tok::kField;
      t.text = word;
      return t;
    }
    // Operators count in capitals only; "and" and "or" are words to search for.
    t.kind = word == "AND"   ? Tok::kAnd
             : word == "OR"  ? Tok::kOr
             : word == "NOT" ? Tok::kNot
                             : Tok::kWord;
    t.text = word;
    return t;
  }

 private:
  static bool IsFieldName(const std::string& word) {
    // Parser::field needs a branch for each name here, since whatever it does not recognise falls
    // through to the values of is:.
    static const char* const kFields[] = {"from",  "to",   "subject",
                                          "area",  "date", "msgid",
                                          "reply", "is",   "subj"};
    const std::string w = Lower(word);
    for (const char* f : kFields)
      if (w == f) return true;
    return false;
  }

  // The text between double quotes from at_ (an open quote runs to the end).
  std::string quoted() {
    // Steps over the opening quote, on which at_ must stand. There is no escape, so a phrase
    // cannot contain a double quote.
    ++at_;
    const std::size_t end = text_.find('"', at_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    std::string s(text_.substr(at_, stop - at_));
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    return s;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// ---- Queries of words -----------------------------------------------------

std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  ForEachWord(text, [&](const std::string& w) { words.push_back(w); });
  return words;
}

// One word: its form as written, or any form of its stem (a form that is
// the stem itself has no stem term).
Xapian::Query WordQuery(const std::string& word, const std::string& prefix,
                        bool stems) {
  Xapian::Query exact(prefix + word);
  if (!stems) return exact;
  const std::string stem = Stem(word);
  // For "running" with the stem "run" this gives the word itself, the stem term of "run", and
  // "run" as written. For "run" the third would repeat the first, so only two are passed.
  const Xapian::Query forms[] = {exact,
                                 Xapian::Query(term::kStem + prefix + stem),
                                 Xapian::Query(prefix + stem)};
  return Xapian::Query(Xapian::Query::OP_OR, forms,
                       forms + (stem == word ? 2 : 3));
}

// Words of a value: one word with its stems, several as a phrase, a
// trailing * as a wildcard on the last word.
Xapian::Query WordsQuery(const std::string& value, const std::string& prefix,
                         bool stems) {
  // Tested on the raw value, because splitting into words drops the star.
  const bool wildcard = !value.empty() && value.back() == '*';
  std::vector<std::string> words = WordsOf(value);
  if (words.empty()) {
    // A star alone matches every message; other values without a word character are an error, not
    // an empty result.
    if (wildcard && value == "*") return Xapian::Query::MatchAll;
    throw ParseError("\"" + value + "\" holds no word to search for");
  }
  if (wildcard && words.size() == 1)
    return Xapian::Query(Xapian::Query::OP_WILDCARD, prefix + words.front());
  if (words.size() == 1) return WordQuery(words.front(), prefix, stems);
  std::vector<Xapian::Query> parts;
  // Phrase parts are taken as written, without stems. The window equals the number of words, so
  // they must stand side by side in order: "e-mail" finds "e" directly followed by "mail".
  for (const std::string& w : words) parts.emplace_back(prefix + w);
  return Xapian::Query(Xapian::Query::OP_PHRASE, parts.begin(), parts.end(),
                       static_cast<Xapian::termcount>(parts.size()));
}

// ---- Dates ----------------------------------------------------------------

std::string DayText(std::time_t t) {
  // The day is that of the local time zone, so "today" follows the user's clock.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday);
  return buffer;
}

bool AllDigits(std::string_view s) {
  // Empty counts as no number, so callers need no length check of their own for that.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The first and last stamp of one end of a date range.
void DateBounds(std::string_view text, std::time_t now, std::string* first,
                std::string* last) {
  // Both ends are set or an exception leaves them untouched. They are 14-digit stamps, whose order
  // as strings is their order in time.
  const std::string t = Lower(text);
  std::string day;
  if (t == "today") {
    day = DayText(now);
  } else if (t == "yesterday") {
    day = DayText(now - 86400);
  } else if (t.size() >= 2 && t.back() == 'd' &&
             AllDigits(std::string_view(t).substr(0, t.size() - 1)) &&
             t.size() <= 6) {
    // Six characters at most leave five digits, so neither strtol nor the product below can
    // overflow; strtol stops at the "d".
    const long days = std::strtol(t.c_str(), nullptr, 10);
    day = DayText(now - static_cast<std::time_t>(days) * 86400);
  }
  if (!day.empty()) {
    *first = day + "000000";
    *last = day + "235959";
    return;
  }
  // YYYY, YYYY-MM or YYYY-MM-DD.
  const std::string_view v(t);
  // Builds the exception and leaves the throw to the caller, so each exit stays visible; it quotes
  // the text as typed, not the lowered copy.
  const auto bad = [&] {
    return ParseError("\"" + std::string(text) +
                      "\" is not a date (YYYY, YYYY-MM, YYYY-MM-DD, today, "
                      "yesterday or Nd)");
  };
  if (v.size() < 4 || !AllDigits(v.substr(0, 4))) throw bad();
  std::string year(v.substr(0, 4)), month, dayOf;
  if (v.size() == 4) {
    *first = year + "0101000000";
    *last = year + "1231235959";
    return;
  }
  // The length is tested first, since the fixed positions that follow exist only in a text of at
  // least seven characters.
  if (v.size() < 7 || v[4] != '-' || !AllDigits(v.substr(5, 2))) throw bad();
  month = std::string(v.substr(5, 2));
  // Comparing as strings is right here because both sides have two digits.
  if (month < "01" || month > "12") throw bad();
  // Day 31 serves every month, as the bounds are compared as text and need not be real dates:
  // 2026-02 ends at 20260231235959, after any stamp of February.
  if (v.size() == 7) {
    *first = year + month + "01000000";
    *last = year + month + "31235959";
    return;
  }
  if (v.size() != 10 || v[7] != '-' || !AllDigits(v.substr(8, 2))) throw bad();
  dayOf = std::string(v.substr(8, 2));
  if (dayOf < "01" || dayOf > "31") throw bad();
  *first = year + month + dayOf + "000000";
  *last = year + month + dayOf + "235959";
}

Xapian::Query DateQuery(const std::string& value, std::time_t now) {
  const std::size_t dots = value.find("..");
  std::string from, to, ignored;
  if (dots == std::string::npos) {
    // A single date covers its whole day, month or year. With Nd the upper end is dropped: on
    // 2026-12-21, "7d" gives all from 20261214000000 on.
    DateBounds(value, now, &from, &to);
    // "7d" alone means the last seven days, like "7d..".
    if (!value.empty() && (value.back() == 'd' || value.back() == 'D') &&
        value != "today" && value != "Today")
      to.clear();
  } else {
    const std::string left = value.substr(0, dots);
    const std::string right = value.substr(dots + 2);
    if (left.empty() && right.empty())
      throw ParseError("date:.. names no date");
    // The left side gives its first stamp and the right its last, so 2026-01..2026-03 runs from
    // January 1 to the end of March. An omitted side leaves its string empty, which selects the
    // open-ended query below.
    if (!left.empty()) DateBounds(left, now, &from, &ignored);
    if (!right.empty()) DateBounds(right, now, &ignored, &to);
  }
  if (from.empty())
    return Xapian::Query(Xapian::Query::OP_VALUE_LE, kSlotDate, to);
  if (to.empty())
    return Xapian::Query(Xapian::Query::OP_VALUE_GE, kSlotDate, from);
  return Xapian::Query(Xapian::Query::OP_VALUE_RANGE, kSlotDate, from, to);
}

// ---- Areas ----------------------------------------------------------------

// Whether text matches pattern ('*' any run, '?' one character), ASCII case
// ignored.
bool Glob(std::string_view pattern, std::string_view text) {
  // star is the place of the last '*' seen in the pattern, mark the place in the text where the
  // run it covers ends.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' ||
         std::tolower(static_cast<unsigned char>(pattern[p])) ==
             std::tolower(static_cast<unsigned char>(text[t])))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes an empty run; it grows only when what follows fails to match.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Go back to just after the star and let it take one more character. With "*ru" on "ruru"
      // the first "ru" uses up the pattern too early, so the star grows until the last "ru" fits.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Xapian::Query AreaQuery(const std::string& value, const QueryContext& context) {
  // The pattern is resolved here against the configured tags, so the database sees plain area
  // terms joined by OR.
  std::vector<Xapian::Query> parts;
  for (const std::string& tag : context.tags)
    if (Glob(value, tag)) parts.emplace_back(term::kArea + Upper(tag));
  // Reported as an error so that a mistyped tag is not taken for an area without hits.
  if (parts.empty())
    throw ParseError("no configured area matches area:" + value);
  return Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end());
}

// ---- The parser -----------------------------------------------------------

class Parser {
 public:
  Parser(std::string_view text, const QueryContext& context)
      : lexer_(text), context_(context) {
    // Loads the first token; from here on tok_ is the next token not yet used.
    advance();
  }

  Xapian::Query parse() {
    if (tok_.kind == Tok::kEnd) throw ParseError("the query is empty");
    Xapian::Query q = orExpr();
    // orExpr stops only at the end or at a ")", so anything left over is a parenthesis nobody
    // opened.
    if (tok_.kind == Tok::kClose) throw ParseError("a \")\" without its \"(\"");
    return q;
  }

 private:
  // A part of a conjunction, possibly negated.
  struct Part {
    Xapian::Query query;
    bool negated = false;
  };

  static Xapian::Query Positive(const Part& p) {
    if (!p.negated) return p.query;
    return Xapian::Query(Xapian::Query::OP_AND_NOT, Xapian::Query::MatchAll,
                         p.query);
  }

  void advance() { tok_ = lexer_.next(); }

  Xapian::Query orExpr() {
    // OR binds weakest: "a b OR c" reads as (a AND b) OR c.
    Xapian::Query q = andExpr();
    while (tok_.kind == Tok::kOr) {
      advance();
      q = Xapian::Query(Xapian::Query::OP_OR, q, andExpr());
    }
    return q;
  }

  Xapian::Query andExpr() {
    // Negated parts are kept apart because Xapian has no plain NOT, only a subtraction from
    // something else.
    std::vector<Xapian::Query> with, without;
    for (;;) {
      // Terms side by side are already joined by AND, so the word itself is skipped, even when
      // leading or repeated.
      if (tok_.kind == Tok::kAnd) {
        advance();
        continue;
      }
      if (tok_.kind == Tok::kEnd || tok_.kind == Tok::kClose ||
          tok_.kind == Tok::kOr)
        break;
      Part p = unary();
      (p.negated ? without : with).push_back(p.query);
    }
    if (with.empty() && without.empty())
      throw ParseError("AND, OR or \"(\" without a term after it");
    // "a -b -c" becomes a without (b OR c). With nothing but negated parts the subtraction starts
    // from all messages, so "-a" finds everything that lacks a.
    Xapian::Query q = with.empty() ? Xapian::Query::MatchAll
                                   : Xapian::Query(Xapian::Query::OP_AND,
                                                   with.begin(), with.end());
    if (!without.empty())
      q = Xapian::Query(
          Xapian::Query::OP_AND_NOT, q,
          Xapian::Query(Xapian::Query::OP_OR, without.begin(), without.end()));
    return q;
  }

  Part unary() {
    if (tok_.kind == Tok::kNot) {
      advance();
      // None of these can begin a term, so they are refused here with a message that names the
      // NOT.
      if (tok_.kind == Tok::kEnd || tok_.kind == Tok::kClose ||
          tok_.kind == Tok::kOr || tok_.kind == Tok::kAnd)
        throw ParseError("NOT without a term after it");
      Part p = unary();
      // Flipped, not set, so a double negation cancels: "NOT -a" is a.
      p.negated = !p.negated;
      return p;
    }
    return Part{primary(), false};
  }

  Xapian::Query primary() {
    // A copy, because advance() overwrites tok_.
    const Token t = tok_;
    advance();
    switch (t.kind) {
      case Tok::kOpen: {
        if (tok_.kind == Tok::kClose) throw ParseError("\"()\" holds nothing");
        Xapian::Query q = orExpr();
        if (tok_.kind != Tok::kClose) throw ParseError("a \"(\" is not closed");
        advance();
        return q;
      }
      case Tok::kPhrase:
        // Quotes turn stemming off even for a single word: "running" in quotes finds that form
        // alone.
        return WordsQuery(t.text, "", false);
      case Tok::kWord:
        return WordsQuery(t.text, "", true);
      case Tok::kField:
        return field(t);
      default:
        throw ParseError("unexpected \")\"");
    }
  }

  Xapian::Query field(const Token& t) {
    const std::string& v = t.text;
    if (v.empty()) throw ParseError(t.field + ": needs a value");
    if (t.field == "from" || t.field == "to") {
      const bool from = t.field == "from";
      // A value with the full shape of an address is searched as one exact term, such as
      // 2:5020/1042; others are taken as words of a name, without stems.
      const std::string address = AddressKey(v);
      if (!address.empty())
        return Xapian::Query((from ? term::kFromAddr : term::kToAddr) +
                             address);
      return WordsQuery(v, from ? term::kFrom : term::kTo, false);
    }
    if (t.field == "subject" || t.field == "subj")
      return WordsQuery(v, term::kSubject, !t.quoted);
    if (t.field == "area") return AreaQuery(v, context_);
    if (t.field == "date") return DateQuery(v, context_.now);
    if (t.field == "msgid") return Xapian::Query(term::kMsgid + IdKey(v));
    if (t.field == "reply") return Xapian::Query(term::kReply + IdKey(v));
    // is:
    const std::string what = Lower(v);
    if (what == "local") return Xapian::Query(term::kLocal);
    if (what == "personal") {
      std::vector<Xapian::Query> names;
      // A name is one whole term, so all its words must agree in order. Names without a word
      // character are skipped, since they would leave a bare prefix as the term.
      for (const std::string& n : context_.personal)
        if (!NameKey(n).empty()) names.emplace_back(term::kToName + NameKey(n));
      if (names.empty()) return Xapian::Query::MatchNothing;
      return Xapian::Query(Xapian::Query::OP_OR, names.begin(), names.end());
    }
    // The caller supplies this part, and it is asked for only when the query contains is:unread.
    if (what == "unread")
      return context_.unread ? context_.unread() : Xapian::Query::MatchNothing;
    throw ParseError("is:" + v + " is not known (is:unread, is:personal, " +
                     "is:local)");
  }

  Lexer lexer_;
  // A reference: the context must live as long as the parser.
  const QueryContext& context_;
  Token tok_;
};

}  // namespace

// Hands f each word in lower case, in text order and with repeats. The string is reused after f
// returns, so f must copy what it wants to keep.
void ForEachWord(std::string_view utf8,
                 const std::function<void(const std::string&)>& f) {
  std::string word;
  bool tooLong = false;
  const auto flush = [&] {
    if (!word.empty() && !tooLong) f(word);
    word.clear();
    tooLong = false;
  };
  for (Xapian::Utf8Iterator it(utf8.data(), utf8.size());
       it != Xapian::Utf8Iterator(); ++it) {
    const unsigned ch = *it;
    if (Xapian::Unicode::is_wordchar(ch)) {
      // Keeps skipping to the end of the word, so that its tail is not taken for a word of its
      // own.
      if (word.size() >= kMaxWordBytes) {
        tooLong = true;
        continue;
      }
      Xapian::Unicode::append_utf8(word, Xapian::Unicode::tolower(ch));
    } else {
      flush();
    }
  }
  // A word that reaches the end of the text has no separator after it to flush it.
  flush();
}

std::string Stem(const std::string& word) {
  // Kept for the life of the thread, since making a stemmer for every word would be costly and
  // sharing one between threads is not allowed without locking.
  thread_local Xapian::Stem russian("russian");
  thread_local Xapian::Stem english("english");
  // The first letter decides: mixed words are rare, and a stemmer leaves
  // the other alphabet alone anyway.
  Xapian::Utf8Iterator it(word);
  // The comparison with the end keeps an empty word from being read; it goes to the English
  // stemmer.
  const bool cyrillic = it != Xapian::Utf8Iterator() && IsCyrillic(*it);
  return cyrillic ? russian(word) : english(word);
}

std::string IdKey(std::string_view id) {
  std::string out;
  bool blank = false;
  for (char c : id) {
    if (IsBlank(c)) {
      // A blank is only remembered and written before the next character, so runs shrink to one
      // and both ends are trimmed: " 2:5020/1  ABCD " becomes "2:5020/1 abcd".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Leaves room for a prefix below Xapian's term limit of 245 bytes. Ids that agree in their first
  // 200 bytes share a key.
  if (out.size() > 200) out.resize(200);
  return out;
}

std::string NameKey(std::string_view name) {
  std::string out;
  // Punctuation and case vanish but word order stays: "Petrov, Ivan" becomes "petrov ivan". A name
  // without word characters gives an empty key.
  ForEachWord(name, [&](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  });
  if (out.size() > 200) out.resize(200);
  return out;
}

std::string AddressKey(std::string_view text) {
  // zone:net/node[.point], digits only: a name never looks like that.
  std::size_t i = 0;
  int parts = 0;
  const char seps[] = {':', '/', '.'};
  for (;;) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // Each number needs one to five digits; an empty one, as in "2:/1", means this is no address.
    if (i == start || i - start > 5) return "";
    ++parts;
    if (i == text.size()) break;
    // The test of parts comes first and guards the index into seps, which has no separator after a
    // fourth number.
    if (parts > 3 || text[i] != seps[parts - 1]) return "";
    ++i;
  }
  // Zone, net and node are required, so "2:5020" is refused; a point is optional.
  if (parts < 3) return "";
  NetAddr addr{};
  // Passing through the library gives the key its spelling of the address. The copy supplies the
  // terminating zero a view lacks.
  StringToNetAddr(std::string(text).c_str(), &addr, nullptr);
  char buffer[32];
  NetAddrToString(buffer, addr);
  return buffer;
}

std::string UidValue(std::uint32_t uid) {
  char buffer[16];
  // Ten digits hold the largest 32-bit value, and the zeros make string order equal numeric order:
  // 9 sorts before 10 as 0000000009 and 0000000010.
  std::snprintf(buffer, sizeof buffer, "%010u", uid);
  return buffer;
}

Xapian::Query ParseQuery(std::string_view text, const QueryContext& context) {
  return Parser(text, context).parse();
}

std::vector<std::string> QueryWords(std::string_view text) {
  std::vector<std::string> words;
  // Uses the lexer alone, so a query that does not parse still yields its words and no ParseError
  // is thrown. Repeats are kept.
  Lexer lexer(text);
  for (Token t = lexer.next(); t.kind != Tok::kEnd; t = lexer.next()) {
    if (t.kind != Tok::kWord && t.kind != Tok::kPhrase &&
        !(t.kind == Tok::kField && (t.field == "subject" || t.field == "subj")))
      continue;
    for (const std::string& w : WordsOf(t.text)) words.push_back(w);
  }
  return words;
}

}  // namespace search
