/*
 * Keeps a Xapian database of the messages in the configured areas and answers queries from it.
 * Catching up compares a stamp of the base files with the one saved per area, then a signature per
 * message, and so reads in full just what is new or changed. A search catches up first, runs the
 * query, and checks its hits against the bases before showing them, mending stale documents and
 * asking once more. The document terms, the value slots and the per-area metadata records are
 * written here together and must stay in step. Database work runs inside a guard that removes a
 * damaged database and tries one more time.
 */
#include "search/index.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "search/query.h"

namespace search {
namespace {

// Set in every database this program made: anything else at the path is
// not ours to trust.
constexpr char kFormatKey[] = "ftnmsg:index";
// A database with content but another value here is refused, removed and built anew. Change the
// value whenever terms, slots, signatures or the area record change: areas with an unchanged stamp
// are skipped, so their old documents would otherwise stay as they are.
constexpr char kFormat[] = "1";
// Followed by the upper-case tag. The same key goes into the area term and the tag slot of a
// document, and Host::find leads back from it because it ignores case.
constexpr char kAreaKey[] = "area:";
// How long a catch-up waits for another process writing the index.
constexpr int kLockWaitMs = 30000;
// Xapian's buffer of changes grows slower per document the larger it is:
// small commits (cheap without syncs) index fastest.
constexpr std::uint32_t kCommitEvery = 500;
// Attribute bits kept in a header's signature: the ones the index holds.
// Read, sent and scanned marks change without the message changing.
constexpr std::uint32_t kSignedAttributes = MSG_ATTR_LOCAL | MSG_ATTR_PRIVATE;

// A header field filled to its last byte has no NUL, so the length is bounded by the array size N.
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

std::string Upper(std::string s) {
  // The step through unsigned char matters: toupper is undefined for the negative values a plain
  // char above 0x7F can have.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A damaged or foreign database: rebuilt, never trusted.
class Unusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Looks at the base files ----------------------------------------------

// What the files of a base say without reading them: size, times and inode
// of each, so that any write by any program changes it.
std::string FileStamp(const std::string& path) {
  // The change time is included because a program can set the modification time back after a
  // write, but not this one. A missing file gives "-;", so its later appearance changes the stamp
  // as well.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-;";
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%llu,%lld,%lld.%09ld,%lld.%09ld;",
                static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return buffer;
}

// The existing one of path+ext in lower or upper case.
std::string BaseFile(const std::string& path, std::string ext) {
  // When neither spelling exists the upper-case one is returned, and FileStamp then reports it as
  // missing.
  std::error_code ec;
  if (std::filesystem::exists(path + ext, ec)) return path + ext;
  return path + Upper(ext);
}

// The parts are joined in a fixed order and end in a semicolon, so a JAM area with its index file
// missing gives two full parts followed by "-;". The result is compared as a whole and not taken
// apart again.
std::string BaseStamp(const Area& area) {
  if (area.storageType == MSG_STORAGE_MSG) return FileStamp(area.path);
  // Lastread files are left out: reading moves them, not the messages.
  const std::vector<std::string> exts =
      area.storageType == MSG_STORAGE_JAM
          ? std::vector<std::string>{".jhr", ".jdt", ".jdx"}
          : std::vector<std::string>{".sqd", ".sqi"};
  std::string s;
  for (const std::string& e : exts) s += FileStamp(BaseFile(area.path, e));
  return s;
}

// ---- Per-area records in the database's metadata --------------------------

struct AreaRecord {
  std::string path;
  std::uint16_t storageType = 0;
  std::string stamp;
  // Ordered by UID, which Serialise passes on to the stored bytes and Parse relies on for quick
  // insertion at the end.
  std::map<std::uint32_t, std::uint64_t> messages;  // UID: signature
};

// Lowest byte first, whatever the machine: Put(out, 0x0102, 2) appends 02 01. Higher bytes that do
// not fit in the width are dropped.
void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads what Put wrote. There is no bounds check here, so the caller must know that at + bytes
// lies within the input. The unsigned char step keeps bytes from 0x80 up from spreading their sign
// over the result.
std::uint64_t Get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i]))
         << (8 * i);
  return v;
}

// Layout: path length (4) and path, storage type (2), stamp length (4) and stamp, message count
// (4), then 12 bytes per message, 4 of UID and 8 of signature. Parse reads the same order, so the
// two change together.
std::string Serialise(const AreaRecord& r) {
  std::string out;
  Put(out, r.path.size(), 4);
  out += r.path;
  Put(out, r.storageType, 2);
  Put(out, r.stamp.size(), 4);
  out += r.stamp;
  Put(out, r.messages.size(), 4);
  for (const auto& [uid, sig] : r.messages) {
    Put(out, uid, 4);
    Put(out, sig, 8);
  }
  return out;
}

// The record, or nothing when the bytes are not one (the area is then
// indexed anew).
// headOnly: path, kind and stamp alone (all a look needs).
std::optional<AreaRecord> Parse(std::string_view in, bool headOnly) {
  AreaRecord r;
  std::size_t at = 0;
  // at moves on only after a successful check, so it cannot pass in.size() and the subtraction
  // cannot wrap.
  const auto need = [&](std::size_t n) { return in.size() - at >= n; };
  if (!need(4)) return std::nullopt;
  std::size_t n = Get(in, at, 4);
  at += 4;
  if (!need(n)) return std::nullopt;
  r.path = std::string(in.substr(at, n));
  at += n;
  if (!need(6)) return std::nullopt;
  r.storageType = static_cast<std::uint16_t>(Get(in, at, 2));
  n = Get(in, at + 2, 4);
  at += 6;
  if (!need(n)) return std::nullopt;
  r.stamp = std::string(in.substr(at, n));
  at += n;
  if (!need(4)) return std::nullopt;
  n = Get(in, at, 4);
  at += 4;
  // The rest must be exactly n entries. Dividing avoids an overflow of n * 12, and the remainder
  // catches stray bytes: with n = 2, 25 bytes give 25 / 12 = 2 but leave 1 over, and the record is
  // refused. This is checked for a head-only look too.
  if ((in.size() - at) / 12 != n || (in.size() - at) % 12 != 0)
    return std::nullopt;
  if (headOnly) return r;
  for (std::size_t i = 0; i < n; ++i, at += 12)
    r.messages.emplace_hint(r.messages.end(),
                            static_cast<std::uint32_t>(Get(in, at, 4)),
                            Get(in, at + 4, 8));
  return r;
}

// ---- Message contents -----------------------------------------------------

std::uint64_t Fnv(std::uint64_t h, std::string_view bytes) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // Without the boundary, from "ab" with to "c" would hash the same as from "a" with to "bc",
  // since the bytes in sequence are equal.
  return h ^ 0xFF;  // a field boundary
}

// What the index holds of a header, in 64 bits: a different value means a
// different (or changed) message.
std::uint64_t Signature(const MsgHeader& h) {
  // The value is kept twice: in the area record, where catchUp compares it, and in the document,
  // where search does. Both must come from the header as MSG_ReadHeader gives it, or unchanged
  // messages would look changed.
  std::uint64_t s = 14695981039346656037ull;
  s = Fnv(s, FieldView(h.from));
  s = Fnv(s, FieldView(h.to));
  s = Fnv(s, FieldView(h.subject));
  s = Fnv(s, FieldView(h.dateText));
  const NetAddr orig = h.orig, dest = h.dest;
  const Stamp written = h.dateWritten;
  const std::uint32_t attr = h.attr & kSignedAttributes;
  // The four copies fill the 24 bytes completely, at offsets 0, 8, 16 and 20. A gap would bring
  // uninitialised bytes into the hash and make it differ from run to run.
  char fixed[8 + 8 + 4 + 4];
  std::memcpy(fixed, &orig, 8);
  std::memcpy(fixed + 8, &dest, 8);
  std::memcpy(fixed + 16, &written, 4);
  std::memcpy(fixed + 20, &attr, 4);
  return Fnv(s, std::string_view(fixed, sizeof fixed));
}

// Padded to 16 hex digits, so that equal signatures give equal strings; search compares the stored
// text directly.
std::string SigValue(std::uint64_t sig) {
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016llx",
                static_cast<unsigned long long>(sig));
  return buffer;
}

// "YYYYMMDDHHMMSS" of the written stamp; zeros when it is not a date.
std::string StampValue(const Stamp& stamp) {
  // The date packs years since 1980, month and day in 7, 4 and 5 bits, the time hours, minutes and
  // two-second steps in 5, 6 and 5. Date 0x5821 with time 0x60A3 gives 44, 1, 1 and 12, 5, 3, so
  // "20240101120506". The fixed width makes string order the order in time, which the sorting of
  // hits needs; the zeros of an undated message come before any date.
  const unsigned date = stamp.date, time = stamp.time;
  const unsigned day = date & 31, month = (date >> 5) & 15;
  if (day == 0 || month == 0 || month > 12) return "00000000000000";
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%04u%02u%02u%02u%02u%02u",
                1980 + (date >> 9), month, day, (time >> 11) & 31,
                (time >> 5) & 63, (time & 31) * 2);
  return buffer;
}

// Cuts the fixed columns of StampValue: "20240101120506" becomes "2024-01-01 12:05". Without a
// usable stamp the date text from the header is shown as it stands.
std::string ShortDate(const std::string& stamp, std::string_view dateText) {
  if (stamp == "00000000000000") return std::string(dateText);
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" +
         stamp.substr(6, 2) + " " + stamp.substr(8, 2) + ":" +
         stamp.substr(10, 2);
}

std::string AddressText(const NetAddr& addr) {
  char buffer[32];
  NetAddrToString(buffer, addr);
  return buffer;
}

// The value of the first control line named name ("MSGID"), or empty.
std::string Kludge(std::string_view ctrl, std::string_view name) {
  // From "\x01MSGID: 2:240/5 1a2b\x01PID: X" the name MSGID gives "2:240/5 1a2b". Names match by
  // case, and the colon must follow directly, so a longer name with the same beginning is passed
  // over. The colon check cannot run past the end, because the name has already matched by then.
  std::size_t at = 0;
  while ((at = ctrl.find('\x01', at)) != std::string_view::npos) {
    ++at;
    if (ctrl.substr(at, name.size()) == name &&
        ctrl.substr(at + name.size(), 1) == ":") {
      std::size_t end = ctrl.find_first_of("\x01\r\n", at);
      if (end == std::string_view::npos) end = ctrl.size();
      std::string_view v =
          ctrl.substr(at + name.size() + 1, end - at - name.size() - 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
  }
  return "";
}

// The text without control lines, SEEN-BY and PATH lines: what is read.
std::string Readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // CR and LF each end a line, so a CR LF pair adds an empty one: "a\r\nb" becomes "a\n\nb\n".
    // That does no harm, as the result is only split into words.
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (!(line.substr(0, 1) == "\x01" || line.substr(0, 8) == "SEEN-BY:")) {
      out.append(line);
      out += '\n';
    }
    at = end + 1;
  }
  return out;
}

// A message record and its header, the record's buffers freed with it.
struct Message {
  FtnMessage m{};
  MsgHeader h{};
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  // The buffers are released with free, so whatever fills them must use malloc. Copying is ruled
  // out because two owners would free the same buffers.
  ~Message() {
    std::free(m.text);
    std::free(m.ctrl);
  }
};

}  // namespace

std::string DefaultIndexPath() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string dir;
  // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask. Without HOME the path falls back
  // to .cache under the current directory.
  if (cache != nullptr && cache[0] == '/') {
    dir = cache;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home != nullptr ? home : ".") + "/.cache";
  }
  return dir + "/ftnmsg/index";
}

// ---- The index ------------------------------------------------------------

struct Index::Impl {
  std::unordered_map<std::string, std::string> stems;
  // sig: the signature of the header as MSG_ReadHeader gives it (a full
  // read may complete the header from the text).
  Xapian::Document document(const Host& host, const std::string& key,
                            std::uint32_t uid, std::uint64_t sig,
                            const Message& msg);

  // Remembers stems, as the same words return in message after message. The reference stays good
  // while the map grows but not past the clear that bounds its size, so use it before asking for
  // another stem.
  const std::string& stem(const std::string& word) {
    auto it = stems.find(word);
    if (it != stems.end()) return it->second;
    if (stems.size() > 500000) stems.clear();
    return stems.emplace(word, Stem(word)).first->second;
  }
};

namespace {

std::string HeaderText(const Host& host, std::string_view bytes,
                       const std::string& charset) {
  return host.decode(bytes, charset, true);
}

}  // namespace

// Compares tags without regard to case, which lets the upper-case keys of the index find their
// area. The pointer goes into areas and is good as long as that vector is left alone.
const Area* Host::find(const std::string& tag) const {
  for (const Area& a : areas) {
    if (a.tag.size() != tag.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(a.tag[i])) ==
             std::tolower(static_cast<unsigned char>(tag[i]));
    if (same) return &a;
  }
  return nullptr;
}

Index::Index(Host host, std::string path, Warn warn)
    : host_(std::move(host)),
      path_(path.empty() ? DefaultIndexPath() : std::move(path)),
      warn_(std::move(warn)),
      impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, because the unique_ptr to it needs that to delete
// it.
Index::~Index() = default;

std::vector<std::string> Index::Words(const std::string& query) {
  return QueryWords(query);
}

namespace {

struct Writer {
  Xapian::WritableDatabase db;
};

// The words of text under prefix (and unprefixed when also), with
// positions from *pos, stems when wanted.
template <class StemFn>
void AddWords(Xapian::Document& doc, std::string_view utf8,
              const std::string& prefix, bool also, bool stems,
              Xapian::termpos* pos, StemFn& stem) {
  // Words are numbered from *pos + 1, and the prefixed and plain forms share a position, so a
  // phrase works on either. Two words from position 0 take 1 and 2; the gap below then puts the
  // next field's first word at 103. Stems are added without a position and so cannot take part in
  // a phrase.
  ForEachWord(utf8, [&](const std::string& w) {
    ++*pos;
    if (!prefix.empty()) doc.add_posting(prefix + w, *pos);
    if (also || prefix.empty()) doc.add_posting(w, *pos);
    // A word that is its own stem is found as itself: no stem term (a
    // third of the terms fewer).
    if (stems) {
      const std::string& s = stem(w);
      if (s == w) return;
      if (!prefix.empty()) doc.add_term(term::kStem + prefix + s);
      if (also || prefix.empty()) doc.add_term(term::kStem + s);
    }
  });
  *pos += 100;  // no phrase runs from one field into the next
}

}  // namespace

// Everything below uses Xapian only inside these functions, and turns its
// errors about the database into Unusable.
namespace {

std::optional<Xapian::WritableDatabase> OpenWriter(const std::string& path,
                                                   const Warn& warn) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    // Mail is private: the cache of it too.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  // One deadline for all tries together, so repeated short waits cannot add up to more than about
  // kLockWaitMs.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  for (;;) {
    try {
      // Going without syncs can cost the database in a power failure. That is acceptable because
      // its content can be made again from the bases.
      Xapian::WritableDatabase db(
          path, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_NO_SYNC);
      // A database just created has no format entry either. It is told from a foreign one by being
      // empty, without documents or metadata, and only then gets the mark.
      if (db.get_metadata(kFormatKey) != kFormat) {
        if (db.get_doccount() != 0 ||
            db.metadata_keys_begin() != db.metadata_keys_end())
          throw Unusable("it was not made by ftnmsg");
        db.set_metadata(kFormatKey, kFormat);
        db.commit();
      }
      return db;
    } catch (const Xapian::DatabaseLockError&) {
      // The lock error is itself a DatabaseError, so its handler must stay ahead of the general
      // one; otherwise a busy index would count as damaged and be removed. Giving up returns
      // nothing, and callers then go on with what is saved.
      if (std::chrono::steady_clock::now() >= until) {
        warn(
            "the search index is busy in another process; searching what "
            "it last saved");
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } catch (const Xapian::DatabaseCorruptError& e) {
      throw Unusable(e.get_msg());
    } catch (const Xapian::DatabaseOpeningError& e) {
      throw Unusable(e.get_msg());
    } catch (const Xapian::DatabaseError& e) {
      throw Unusable(e.get_msg());
    }
  }
}

}  // namespace

// The steps that read or write the database, each retried once over a
// fresh database when the old one turns out damaged.
namespace {

template <class F>
auto Guarded(const std::string& path, const Warn& warn, bool* rebuilt, F f)
    -> decltype(f()) {
  // f may run twice, the second time over a missing database, so it has to start from scratch and
  // not count on results of the first run. Exceptions not caught here go to the caller and leave
  // the database in place.
  for (int attempt = 0;; ++attempt) {
    std::string why;
    try {
      return f();
    } catch (const Unusable& e) {
      why = e.what();
    } catch (const Xapian::DatabaseCorruptError& e) {
      why = e.get_msg();
    } catch (const Xapian::DatabaseOpeningError& e) {
      why = e.get_msg();
    } catch (const Xapian::SerialisationError& e) {
      why = e.get_msg();
    }
    if (attempt > 0)
      throw Error("the search index at " + path +
                  " cannot be used even after rebuilding: " + why);
    warn("the search index at " + path + " cannot be used (" + why +
         "); rebuilding it");
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
      throw Error("cannot remove the damaged search index at " + path + ": " +
                  ec.message());
    *rebuilt = true;
  }
}

}  // namespace

void Index::rebuild(const Progress& progress) {
  std::error_code ec;
  // A path that does not exist is no error for remove_all, so a rebuild also works where there has
  // been no index yet.
  std::filesystem::remove_all(path_, ec);
  if (ec)
    throw Error("cannot remove the search index at " + path_ + ": " +
                ec.message());
  catchUp(progress);
}

void Index::catchUp(const Progress& progress) {
  bool rebuilt = false;
  Guarded(path_, warn_, &rebuilt, [&] {
    std::optional<Xapian::WritableDatabase> opened = OpenWriter(path_, warn_);
    // Another process holds the index. Returning quietly lets a search go on with the last saved
    // state; OpenWriter has already warned.
    if (!opened) return;
    Xapian::WritableDatabase& db = *opened;
    AreaEntry* list = host_.list;
    std::uint32_t pending = 0;

    // Areas gone from the configuration leave the index.
    std::vector<std::string> gone;
    // The tags are collected first, so that the metadata is not changed while the iterator walks
    // it.
    for (auto it = db.metadata_keys_begin(kAreaKey);
         it != db.metadata_keys_end(kAreaKey); ++it) {
      const std::string tag = (*it).substr(std::strlen(kAreaKey));
      if (host_.find(tag) == nullptr) gone.push_back(tag);
    }
    for (const std::string& tag : gone) {
      // Deleting by term removes all documents that carry it, here the whole area. Setting
      // metadata to an empty string removes the entry.
      db.delete_document(term::kArea + tag);
      db.set_metadata(kAreaKey + tag, "");
    }

    Message msg;
    for (const Area& area : host_.areas) {
      const std::string key = Upper(area.tag);
      // Taken before any message is read. If another program writes during the scan, the saved
      // stamp is already out of date and the next run looks at the area again; a stamp taken
      // afterwards would hide that write.
      const std::string stamp = BaseStamp(area);
      std::optional<AreaRecord> old;
      const std::string stored = db.get_metadata(kAreaKey + key);
      // Only the head is read at first, which spares building the message map for areas that turn
      // out unchanged. The full parse follows below when the stamps differ.
      if (!stored.empty()) old = Parse(stored, true);
      // A base at another path or of another kind may give the same UIDs to other messages, so the
      // old record is dropped and the area indexed anew.
      if (old &&
          (old->path != area.path || old->storageType != area.storageType))
        old.reset();
      if (old && old->stamp == stamp) continue;  // nothing changed
      if (old) old = Parse(stored, false);
      // Without a usable record it is unknown which documents are there, for instance after a run
      // that stopped halfway. They are cleared, and the messages can then be added without looking
      // for earlier copies.
      if (!old) db.delete_document(term::kArea + key);
      if (!host_.exists(area)) {
        // Not created yet: nothing to find in it.
        db.delete_document(term::kArea + key);
        db.set_metadata(kAreaKey + key, "");
        continue;
      }
      AreaEntry* found = MSG_FindArea(list, area.tag.c_str());
      if (found == nullptr) continue;
      AreaEntry& entry = *found;
      const std::int32_t rc = MSG_OpenArea(list, entry.tag, host_.user);
      if (rc != MSG_OK) {
        warn_("cannot read area " + area.tag + " at " + area.path + " (" +
              host_.resultText(rc) + "); it is left out of the search");
        continue;
      }
      AreaRecord now;
      now.path = area.path;
      now.storageType = area.storageType;
      now.stamp = stamp;
      // Which messages are new or changed: a header each.
      struct Todo {
        std::uint32_t n, uid;
        std::uint64_t sig;
      };
      std::vector<Todo> todo;
      std::uint32_t unreadable = 0;
      const std::uint32_t count = entry.msgCount;
      for (std::uint32_t n = 1; n <= count; ++n) {
        const std::uint32_t uid = MSG_MsgnToUid(list, entry.tag, n);
        if (uid == 0) continue;
        if (MSG_ReadHeader(&msg.h, list, entry.tag, n) != MSG_OK) {
          ++unreadable;
          continue;
        }
        const std::uint64_t sig = Signature(msg.h);
        // Entered before the text is read. A message whose header cannot be read stays out of this
        // map, and so the comparison below also removes its old document.
        now.messages[uid] = sig;
        if (old) {
          auto it = old->messages.find(uid);
          // Same UID and same signature: the document in the index still fits, and the text need
          // not be read.
          if (it != old->messages.end() && it->second == sig) continue;
        }
        todo.push_back({n, uid, sig});
      }
      if (old)
        for (const auto& [uid, sig] : old->messages)
          if (now.messages.count(uid) == 0)
            db.delete_document(term::kUnique + key + ":" + std::to_string(uid));
      std::uint32_t done = 0;
      for (const Todo& t : todo) {
        const std::string unique =
            term::kUnique + key + ":" + std::to_string(t.uid);
        if (MSG_ReadNum(&msg.m, &msg.h, list, entry.tag, t.n) != MSG_OK) {
          ++unreadable;
          // Left out of the record, the message counts as new the next time the area's stamp has
          // changed, and its reading is tried again.
          now.messages.erase(t.uid);
          if (old) db.delete_document(unique);
          continue;
        }
        Xapian::Document doc = impl_->document(host_, key, t.uid, t.sig, msg);
        // An area without a record holds no documents (they went above), so
        // its messages are simply added; otherwise one may be there from a
        // run that stopped before its record was saved.
        if (old) {
          db.replace_document(unique, doc);
        } else {
          db.add_document(doc);
        }
        ++done;
        if (progress)
          progress(area.tag, done, static_cast<std::uint32_t>(todo.size()));
        // Counted across areas, so many small areas share a commit instead of causing one each.
        if (++pending >= kCommitEvery) {
          db.commit();
          pending = 0;
        }
      }
      MSG_CloseArea(list, entry.tag, 0, host_.user);
      if (unreadable != 0)
        warn_(std::to_string(unreadable) + " message" +
              (unreadable == 1 ? "" : "s") + " of " + area.tag +
              " cannot be read; left out of the search");
      // Saved after the area's documents. If the run stops earlier, the stamp in the database is
      // still the old one and the area is gone through again.
      db.set_metadata(kAreaKey + key, Serialise(now));
    }
    // Saves the rest of the last batch, and also the deletions and area records, which do not
    // count towards kCommitEvery.
    db.commit();
  });
}

Xapian::Document Index::Impl::document(const Host& host, const std::string& key,
                                       std::uint32_t uid, std::uint64_t sig,
                                       const Message& msg) {
  const std::string_view ctrl =
      msg.m.ctrl != nullptr ? std::string_view(msg.m.ctrl) : std::string_view();
  // The charset comes from the control information and serves the header fields as well as the
  // text.
  const std::string c = host.charsetOf(ctrl);
  const MsgHeader& h = msg.h;
  Xapian::Document doc;
  Xapian::termpos pos = 0;
  const auto stemOf = [this](const std::string& w) -> const std::string& {
    return stem(w);
  };
  auto stemFn = stemOf;
  const std::string from = HeaderText(host, FieldView(h.from), c);
  const std::string to = HeaderText(host, FieldView(h.to), c);
  const std::string subject = HeaderText(host, FieldView(h.subject), c);
  AddWords(doc, from, term::kFrom, true, false, &pos, stemFn);
  AddWords(doc, to, term::kTo, true, false, &pos, stemFn);
  AddWords(doc, subject, term::kSubject, true, true, &pos, stemFn);
  const std::string text = msg.m.text != nullptr ? msg.m.text : "";
  AddWords(doc, host.decode(Readable(text), c, false), "", false, true, &pos,
           stemFn);

  doc.add_boolean_term(term::kArea + key);
  doc.add_boolean_term(term::kUnique + key + ":" + std::to_string(uid));
  const NetAddr orig = h.orig, dest = h.dest;
  doc.add_boolean_term(term::kFromAddr + AddressText(orig));
  doc.add_boolean_term(term::kToAddr + AddressText(dest));
  // Empty keys are skipped here and for the two identifiers below. A bare prefix would otherwise
  // become a term shared by unrelated messages.
  const std::string toKey = NameKey(to);
  if (!toKey.empty()) doc.add_boolean_term(term::kToName + toKey);
  const std::string msgid = IdKey(Kludge(ctrl, "MSGID"));
  if (!msgid.empty()) doc.add_boolean_term(term::kMsgid + msgid);
  const std::string reply = IdKey(Kludge(ctrl, "REPLY"));
  if (!reply.empty()) doc.add_boolean_term(term::kReply + reply);
  const std::uint32_t attr = h.attr;
  if ((attr & MSG_ATTR_LOCAL) != 0) doc.add_boolean_term(term::kLocal);
  const Stamp written = h.dateWritten;
  // The values serve search: date, tag and UID for sorting, tag and UID to find the message again,
  // the signature to see whether it changed.
  doc.add_value(kSlotDate, StampValue(written));
  doc.add_value(kSlotUid, UidValue(uid));
  doc.add_value(kSlotTag, key);
  doc.add_value(kSlotSig, SigValue(sig));
  // Kept so that search can decode the header fields of a hit after reading the header alone.
  if (!c.empty()) doc.add_value(kSlotCharset, c);
  return doc;
}

namespace {

// The areas opened to check hits, closed again when done.
class OpenAreas {
 public:
  // Holds a reference, so the host must outlive this object; the destructor still needs it to
  // close the areas.
  explicit OpenAreas(const Host& host) : host_(host) {}
  ~OpenAreas() {
    // Only read: nothing is lost when a close fails.
    for (AreaEntry* entry : opened_)
      MSG_CloseArea(host_.list, entry->tag, 0, host_.user);
  }
  OpenAreas(const OpenAreas&) = delete;
  OpenAreas& operator=(const OpenAreas&) = delete;

  // The area's entry when it opens, else null (reported once).
  AreaEntry* get(const std::string& key, const Warn& warn) {
    auto it = entries_.find(key);
    if (it != entries_.end()) return it->second;
    AreaEntry* result = nullptr;
    const Area* area = host_.find(key);
    AreaEntry* entry = area != nullptr && host_.exists(*area)
                           ? MSG_FindArea(host_.list, area->tag.c_str())
                           : nullptr;
    if (entry != nullptr) {
      const std::int32_t rc = MSG_OpenArea(host_.list, entry->tag, host_.user);
      if (rc == MSG_OK) {
        result = entry;
        opened_.push_back(entry);
      } else if (warn) {
        warn("cannot read area " + area->tag + " at " + area->path + " (" +
             host_.resultText(rc) + "); it is left out of the search");
      }
    }
    // A failure is stored too, as null, so a bad area is tried and reported once however many hits
    // it has.
    entries_[key] = result;
    return result;
  }

 private:
  const Host& host_;
  std::map<std::string, AreaEntry*> entries_;
  std::vector<AreaEntry*> opened_;
};

QueryContext ContextOf(const Host& host, OpenAreas& areas, const Warn& warn) {
  QueryContext context;
  for (const Area& a : host.areas) context.tags.push_back(a.tag);
  context.personal = host.names;
  context.now = std::time(nullptr);
  // Refers to host and areas without owning them, so the context must not outlive either. Put in a
  // function, the areas are opened only when it is called.
  context.unread = [&host, &areas, warn] {
    // After each area's lastread position, by UID.
    std::vector<Xapian::Query> parts;
    for (const Area& a : host.areas) {
      const std::string key = Upper(a.tag);
      AreaEntry* entry = areas.get(key, warn);
      if (entry == nullptr) continue;
      // With 10 messages, position 7 and UID 70 there, the query asks for UIDs from 71 on;
      // position 0 asks from 1. At 10 nothing is unread and the area adds no part. The range
      // compares strings, so UidValue has to sort as the numbers do.
      const std::uint32_t current = entry->currentMsg;
      if (current >= entry->msgCount) continue;
      const std::uint32_t last =
          current == 0 ? 0 : MSG_MsgnToUid(host.list, entry->tag, current);
      parts.emplace_back(Xapian::Query::OP_AND,
                         Xapian::Query(term::kArea + key),
                         Xapian::Query(Xapian::Query::OP_VALUE_GE, kSlotUid,
                                       UidValue(last + 1)));
    }
    if (parts.empty()) return Xapian::Query::MatchNothing;
    return Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end());
  };
  return context;
}

Xapian::Query Parsed(const std::string& query, const QueryContext& context) {
  try {
    // Called outside Guarded, so a mistake in the query reaches the user as a QueryError and has
    // no effect on the database.
    return ParseQuery(query, context);
  } catch (const ParseError& e) {
    throw QueryError(e.what());
  }
}

}  // namespace

std::vector<Hit> Index::search(const std::string& query, std::size_t limit) {
  // Must be finished before OpenAreas holds anything, because it opens and closes areas of the
  // same list itself.
  catchUp();
  OpenAreas areas(host_);
  const QueryContext context = ContextOf(host_, areas, warn_);
  const Xapian::Query q = Parsed(query, context);
  bool rebuilt = false;
  return Guarded(path_, warn_, &rebuilt, [&] {
    std::vector<Hit> hits;
    // A hit whose message changed or went is mended in the index and the
    // query asked again, once: what is shown is what the bases hold.
    for (int round = 0; round < 2; ++round) {
      hits.clear();
      std::error_code ec;
      // No database yet, for example because another process held the lock, means no hits. Opening
      // it anyway would fail and be taken for damage.
      if (!std::filesystem::exists(path_, ec)) return hits;
      Xapian::Database db(path_);
      if (db.get_metadata(kFormatKey) != kFormat)
        throw Unusable("it was not made by ftnmsg");
      Xapian::Enquire enquire(db);
      enquire.set_query(q);
      Xapian::MultiValueKeyMaker order;
      // Newest first, then by tag, then the highest UID first. The tag and UID settle messages
      // with the same date, so the order is the same from one search to the next.
      order.add_value(kSlotDate, true);
      order.add_value(kSlotTag, false);
      order.add_value(kSlotUid, true);
      enquire.set_sort_by_key(&order, false);
      const Xapian::doccount total = db.get_doccount();
      const Xapian::MSet mset = enquire.get_mset(
          0, limit == 0 ? total : static_cast<Xapian::doccount>(limit));
      struct Stale {
        std::string key;
        std::uint32_t uid, n;
      };
      std::vector<Stale> stale;
      Message msg;
      for (auto it = mset.begin(); it != mset.end(); ++it) {
        const Xapian::Document doc = it.get_document();
        const std::string key = doc.get_value(kSlotTag);
        const std::uint32_t uid = static_cast<std::uint32_t>(
            std::strtoul(doc.get_value(kSlotUid).c_str(), nullptr, 10));
        AreaEntry* entry = areas.get(key, warn_);
        if (entry == nullptr) continue;
        const std::uint32_t n = MSG_UidToMsgn(host_.list, entry->tag, uid, 1);
        // The check uses the header as MSG_ReadHeader gives it, as catchUp did for the stored
        // signature. A hit that fails it is not shown in this round.
        if (n == 0 ||
            MSG_ReadHeader(&msg.h, host_.list, entry->tag, n) != MSG_OK ||
            SigValue(Signature(msg.h)) != doc.get_value(kSlotSig)) {
          stale.push_back({key, uid, n});
          continue;
        }
        const std::string c = doc.get_value(kSlotCharset);
        Hit hit;
        // find cannot return null here: areas.get gives an entry only for a key it has found the
        // same way.
        hit.tag = host_.find(key)->tag;
        hit.uid = uid;
        hit.number = n;
        hit.from = HeaderText(host_, FieldView(msg.h.from), c);
        hit.to = HeaderText(host_, FieldView(msg.h.to), c);
        hit.subject = HeaderText(host_, FieldView(msg.h.subject), c);
        const NetAddr orig = msg.h.orig, dest = msg.h.dest;
        hit.fromAddress = AddressText(orig);
        hit.toAddress = AddressText(dest);
        const Stamp written = msg.h.dateWritten;
        hit.stamp = StampValue(written);
        hit.date = ShortDate(hit.stamp,
                             HeaderText(host_, FieldView(msg.h.dateText), c));
        hits.push_back(std::move(hit));
      }
      // In the second round stale hits are simply left out, so a base that is being written all
      // the time cannot keep the search going.
      if (stale.empty() || round == 1) return hits;
      std::optional<Xapian::WritableDatabase> writer = OpenWriter(path_, warn_);
      if (!writer) return hits;  // the others' copy is checked the same way
      for (const Stale& s : stale) {
        const std::string unique =
            term::kUnique + s.key + ":" + std::to_string(s.uid);
        AreaEntry* entry = areas.get(s.key, warn_);
        if (entry != nullptr && s.n != 0 &&
            MSG_ReadHeader(&msg.h, host_.list, entry->tag, s.n) == MSG_OK) {
          // Taken before MSG_ReadNum fills the same header again, since a full read may complete
          // fields from the text and change the signature.
          const std::uint64_t sig = Signature(msg.h);
          if (MSG_ReadNum(&msg.m, &msg.h, host_.list, entry->tag, s.n) !=
              MSG_OK) {
            writer->delete_document(unique);
            continue;
          }
          // The area record is not touched. A later catchUp that sees a new stamp goes over this
          // message again and replaces the same document through its unique term.
          writer->replace_document(
              unique, impl_->document(host_, s.key, s.uid, sig, msg));
        } else {
          writer->delete_document(unique);
        }
      }
      writer->commit();
    }
    return hits;
  });
}

std::uint32_t Index::count(const std::string& query) {
  catchUp();
  return countNow(query);
}

std::uint32_t Index::countNow(const std::string& query) {
  // Works on the index as last saved, without a catch-up and without checking hits against the
  // bases, so it costs less than search but can lag behind new mail.
  OpenAreas areas(host_);
  const QueryContext context = ContextOf(host_, areas, warn_);
  const Xapian::Query q = Parsed(query, context);
  bool rebuilt = false;
  return Guarded(path_, warn_, &rebuilt, [&]() -> std::uint32_t {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return 0;
    Xapian::Database db(path_);
    Xapian::Enquire enquire(db);
    enquire.set_query(q);
    const Xapian::doccount total = db.get_doccount();
    // Asks for no documents but has Xapian check at least total of them, which is the whole
    // database, so the estimate becomes the exact number.
    const Xapian::MSet mset = enquire.get_mset(0, 0, total);
    return mset.get_matches_estimated();
  });
}

std::uint32_t Index::unreadPersonal(const std::string& tag) {
  const Area* area = host_.find(tag);
  // An unknown tag counts as nothing unread. A known one goes through countNow, so the number
  // covers mail indexed by an earlier catch-up.
  if (area == nullptr) return 0;
  std::string areaQuery = "area:\"" + area->tag + "\"";
  return countNow(areaQuery + " is:unread is:personal");
}

}  // namespace search
