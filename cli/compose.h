// Getting the text the user writes (a file, standard input, or $EDITOR on
// a temporary file) and turning it into what is stored: the write
// charset, with CHRS and TZUTC control lines at the head of the text,
// where readers take ^A lines as kludges. One thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "cli/session.h"

namespace cli {

struct TextInput {
  std::optional<std::string> text;  // given by the program itself (the demo)
  std::string file;                 // "-" for standard input
  bool edit = false;        // $EDITOR even when standard input is no terminal
  bool bare = false;        // the text alone, without greeting and closing
  bool allowEmpty = false;  // a forward may add nothing of its own
};

// The user's text in UTF-8. initial is the composed text around the
// cursor (greeting, quote, closing): the editor starts with it, and text
// from a file or standard input goes in at cursor (or replaces it all
// when input.bare is set). Throws Failure when no text is given or the
// editor fails; text from the editor that is empty or unchanged is
// refused too, so that quitting the editor stores nothing.
std::string ComposeText(const TextInput& input, const std::string& initial,
                        std::size_t cursor);

// Whether the text of input is one the user typed (in the editor or on
// standard input), which is lost unless it is kept when the store fails.
bool TypedText(const TextInput& input);

// Keeps a text the user typed in a new file of the state directory
// ($XDG_STATE_HOME/ftnmsg, else ~/.local/state/ftnmsg) and returns its
// path; throws Failure when no such file can be written.
std::string KeepText(const std::string& text);

// A failed store whose typed text was kept: where() is the file.
class KeptFailure : public Failure {
 public:
  KeptFailure(const std::string& what, std::string where)
      : Failure(what), where_(std::move(where)) {}
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

// Runs store; when it fails (any exception) and typed is set, the text is
// kept (KeepText) and a KeptFailure says what failed and where the text
// is; when it cannot be kept, a Failure says why.
template <typename Store>
auto KeepingText(const std::string& text, bool typed, Store&& store)
    -> decltype(store()) {
  try {
    return store();
  } catch (const std::exception& e) {
    if (!typed) throw;
    std::string where;
    try {
      where = KeepText(text);
    } catch (const Failure& k) {
      throw Failure(e.what() +
                    std::string("; and the text could not be kept: ") +
                    k.what());
    }
    throw KeptFailure(e.what() + std::string("; the text is kept in ") + where,
                      where);
  }
}

// Runs $EDITOR (then $VISUAL, then vi) on a temporary file holding
// initial and returns what the user saved.
std::string EditText(const std::string& initial);

// The local offset from UTC as a TZUTC kludge value: "0100", "-0500".
std::string LocalTzutc();

// text (UTF-8, line feeds) converted to the session's write charset with
// "\x01CHRS: ..." and "\x01TZUTC: ..." lines in front.
std::string StoredText(const Session& session, const std::string& utf8);

// Names this program in what the library adds to a message it stores:
// sets the record's PID slot, from which the library takes the product
// named in the PID kludge (with UsePid) or else in the tear line, to
// "ftnmsg <version>", or to the configured TearLine text when UsePid is
// off (the PID kludge is then not written).
void NameProgram(const Session& session, FtnMessage& message);

// A header field converted to the write charset; throws Failure naming
// the field when it does not fit in maxBytes.
std::string StoredField(const Session& session, const std::string& utf8,
                        std::size_t maxBytes, const std::string& what);

// Copies bytes into a header field; the caller has checked the length.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& bytes) {
  const std::size_t n = bytes.size() < N - 1 ? bytes.size() : N - 1;
  for (std::size_t i = 0; i < n; ++i) field[i] = bytes[i];
  for (std::size_t i = n; i < N; ++i) field[i] = '\0';
}

}  // namespace cli
