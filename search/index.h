// The search index: one Xapian database per user in the cache directory,
// holding every message of the configured areas (area, UID, names,
// addresses, subject, date, MSGID, REPLY and the words of the text in
// UTF-8). It is a cache: it catches up with the bases before each query
// (a look at the files of each area when nothing changed), every hit is
// checked against its base before it is shown, and a damaged or foreign
// database is rebuilt. Built on the exported interface only; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"

namespace search {

// A problem worth a line to the user (an area left out, the index
// rebuilt); the search goes on.
using Warn = std::function<void(const std::string&)>;
// Progress of a long step: the area being indexed, messages done of total.
using Progress = std::function<void(const std::string& tag, std::uint32_t done,
                                    std::uint32_t total)>;

// A message found, as its base holds it now; texts in UTF-8.
struct Hit {
  std::string tag;  // the configured tag
  std::uint32_t uid = 0, number = 0;
  std::string from, to, subject, fromAddress, toAddress;
  std::string date;   // "2026-12-21 01:02", or the date text
  std::string stamp;  // "YYYYMMDDHHMMSS", the order of the results
};

// A step that failed, in words.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One configured area.
struct Area {
  std::string tag;
  std::string path;  // *.MSG directory, or base without extension
  std::uint16_t storageType = 0;
};

// What the index needs from its caller: the areas, the library's area list
// holding them (opened and closed through the exported calls), the lastread
// user, the user's names, and how stored bytes read as UTF-8.
struct Host {
  std::vector<Area> areas;
  AreaEntry* list = nullptr;
  std::int32_t user = 0;
  std::vector<std::string> names;           // the user's name and aliases
  std::function<bool(const Area&)> exists;  // the base's files are there
  // The charset a message's control lines name ("" for none or unknown).
  std::function<std::string(std::string_view ctrl)> charsetOf;
  // Stored bytes in UTF-8 as the reader shows them, read in charset (empty:
  // the configured one); header: a header field rather than text.
  std::function<std::string(std::string_view bytes, const std::string& charset,
                            bool header)>
      decode;
  std::function<std::string(std::int32_t rc)> resultText;
  // The area whose tag equals tag without regard to ASCII case, or null.
  const Area* find(const std::string& tag) const;
};

class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cache directory's index: $XDG_CACHE_HOME/ftnmsg/index, else
// ~/.cache/ftnmsg/index.
std::string DefaultIndexPath();

class Index {
 public:
  // path: the database directory (empty: DefaultIndexPath()).
  Index(Host host, std::string path, Warn warn);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const std::string& path() const { return path_; }

  // Brings the index up to date with the configured areas. Areas that
  // cannot be read are reported and left as they were.
  void catchUp(const Progress& progress = {});
  // Throws the index away and builds it anew.
  void rebuild(const Progress& progress = {});

  // The messages matching query, newest first, at most limit (0: all),
  // each checked against its base. Throws QueryError for a query that
  // does not parse.
  std::vector<Hit> search(const std::string& query, std::size_t limit = 0);
  // How many messages match (without reading them).
  std::uint32_t count(const std::string& query);
  // Unread messages to the user or an alias in tag (after the lastread
  // position), as the index holds them: catchUp() first.
  std::uint32_t unreadPersonal(const std::string& tag);

  // Words of query as the index stores them, for highlighting hits in a
  // text (lower case; stems are not included).
  static std::vector<std::string> Words(const std::string& query);

 private:
  struct Impl;
  std::uint32_t countNow(const std::string& query);
  Host host_;
  std::string path_;
  Warn warn_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace search
