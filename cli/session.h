// One run's use of the library: the area list built from the
// configuration, the library opened and closed around it, areas opened and
// closed by tag, and every failure turned into one line of words. The
// library's records are owned here (RAII); one thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "cli/charset.h"
#include "cli/config.h"
#include "ftnmsg.h"

namespace cli {

// A failed step: what() is the one line printed, in words.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The meaning of a library result code, in words.
std::string ResultText(std::int32_t code);

// A message record and its header; the record's buffers are freed with it.
struct Message {
  FtnMessage m{};
  MsgHeader h{};
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    std::free(m.text);
    std::free(m.ctrl);
  }
  // Replaces the text (or control information) with a copy of s, in the
  // library's allocator, and sets its length.
  void setText(const std::string& s);
  void setCtrl(const std::string& s);
};

class Session {
 public:
  explicit Session(const Config& config);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Config& config() const { return config_; }
  AreaEntry* list() { return entries_.empty() ? nullptr : &entries_.front(); }

  // The configured area; throws Failure for a tag the configuration lacks.
  const AreaConfig& area(const std::string& tag) const;
  AreaEntry& entry(const std::string& tag);

  // Whether the area's files are there (a missing one would be created).
  static bool Exists(const AreaConfig& area);
  // Why the area's files cannot be read (or, with write, changed or added
  // to), as the system says it: "PATH: Permission denied"; empty when the
  // look finds nothing wrong.
  static std::string Reason(const AreaConfig& area, bool write);

  // Opens the area. Without create, an area missing on disk is refused
  // instead of being made, so that reading never writes.
  void open(const std::string& tag, bool create);
  // Before a store into (or a renumbering of) a *.MSG area: waits while
  // the tosser's lock file the configuration names exists.
  void waitForTosser(const std::string& tag) const;
  // Closes an area opened here; saveLastread stores the current message
  // as the user's lastread position.
  void close(const std::string& tag, bool saveLastread);

  // The records storing reads, filled from the configuration; the origin
  // text is in the write charset. Throws Failure when it cannot be.
  const UserSettings& settings() const;
  ComposeOptions options() const;
  TemplateSet templates() const;

  const Charset& readCharset() const { return readCharset_; }
  const Charset& writeCharset() const { return writeCharset_; }
  int user() const { return config_.lastreadUser; }
  // The user's own address in the area: its -a address, else the main one.
  std::string ownAddress(const std::string& tag) const;

 private:
  const Config& config_;
  std::deque<AreaEntry> entries_;
  std::unique_ptr<UserSettings> settings_;
  Charset readCharset_;
  Charset writeCharset_;
  bool apiOpen_ = false;
  mutable bool originConverted_ = false;
};

// Throws Failure "what: <result in words>" unless rc is MSG_OK.
void Check(std::int32_t rc, const std::string& what);
// Check for a step that writes to area: the failure also says why, as the
// system gives it (Session::Reason).
void CheckWrite(std::int32_t rc, const std::string& what,
                const AreaConfig& area);

}  // namespace cli
