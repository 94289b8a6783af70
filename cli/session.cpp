/*
 * Turns the configuration into the linked area records and settings the message-base library works
 * on, and the library's result codes into Failure messages. The constructor resolves both
 * charsets, fills the records, links them and only then opens the library; the destructor closes
 * open areas before the library itself. Calls that take a tag look it up in the configuration
 * first, so an unknown one throws before the library is reached. After a failed open or write the
 * file system is probed for a cause to add to the message.
 */
#include "cli/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/tosser_lock.h"

namespace cli {
namespace {

// Cuts at N - 1 bytes and ends with a zero, so a 36-byte field keeps at most 35 bytes of text. The
// cut ignores character boundaries, which is why the description and the sysop name pass through
// CutUtf8 first.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Runs in the constructor's initializer list, so an unknown charset throws before the library is
// opened; keyword only serves the error text.
Charset CharsetFromConfig(const std::string& id, const char* keyword) {
  std::optional<Charset> c = FindCharset(id);
  if (!c)
    throw Failure(std::string(keyword) + " \"" + id +
                  "\" is not a charset ftnmsg knows");
  return *c;
}

}  // namespace

std::string ResultText(std::int32_t code) {
  switch (code) {
    case MSG_OK:
      return "done";
    case MSG_E_API:
      return "the message bases cannot be opened, or the area is of the wrong "
             "kind";
    case MSG_E_NOMEM:
      return "out of memory";
    case MSG_E_OPEN_TAG:
    case MSG_E_TAG:
      return "no such area";
    case MSG_E_AREA_OPEN:
      return "the area cannot be opened";
    case MSG_E_AREA_CLOSE:
      return "the area cannot be closed";
    case MSG_E_EMPTY:
      return "the area holds no messages";
    case MSG_E_NO_PREV:
      return "there is no previous message";
    case MSG_E_NO_NEXT:
      return "there is no next message";
    case MSG_E_CREATE:
      return "a message cannot be created";
    case MSG_E_READ:
      return "the message cannot be read";
    case MSG_E_WRITE:
      return "the message base refused the write";
    case MSG_E_KILL:
      return "the message base refused to kill the message";
    // A code with no words of its own still reaches the user, as its number.
    default:
      return "error " + std::to_string(code);
  }
}

void Check(std::int32_t rc, const std::string& what) {
  if (rc != MSG_OK) throw Failure(what + ": " + ResultText(rc));
}

void CheckWrite(std::int32_t rc, const std::string& what,
                const AreaConfig& area) {
  if (rc == MSG_OK) return;
  // The look happens after the failed write, so it describes the disk as it is now; an empty
  // answer adds no parentheses.
  const std::string why = Session::Reason(area, true);
  throw Failure(what + ": " + ResultText(rc) +
                (why.empty() ? "" : " (" + why + ")"));
}

// The new copy is made before the old buffer is freed, so a failed allocation leaves the record as
// it was. The length counts the closing zero: "abc" gives 4.
void Message::setText(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  std::free(m.text);
  m.text = p;
  m.textLen = static_cast<std::int32_t>(s.size() + 1);
  m.seenBy = nullptr;
  m.seenByLen = 0;
}

// Works like setText, with the length again counting the closing zero, but leaves the seen-by
// fields alone.
void Message::setCtrl(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  std::free(m.ctrl);
  m.ctrl = p;
  m.ctrlLen = static_cast<std::int32_t>(s.size() + 1);
}

// Keeps a reference to config, so the caller's Config must outlive the session.
Session::Session(const Config& config)
    : config_(config),
      settings_(std::make_unique<UserSettings>()),
      readCharset_(CharsetFromConfig(config.readCharset, "ReadCharset")),
      writeCharset_(CharsetFromConfig(config.writeCharset, "WriteCharset")) {
  std::memset(settings_.get(), 0, sizeof(UserSettings));
  // At most 50 addresses are taken; further ones are ignored.
  for (std::size_t i = 0; i < config.addresses.size() && i < 50; ++i)
    CopyField(settings_->ownAddresses[i], config.addresses[i]);

  for (const AreaConfig& a : config.areas) {
    AreaEntry& e = entries_.emplace_back();
    std::memset(&e, 0, sizeof e);
    CopyField(e.tag, a.tag);
    // The entry holds UTF-8 (templates expand it into UTF-8 text): cut on
    // a character boundary.
    CopyField(e.description, CutUtf8(a.description, sizeof e.description - 1));
    CopyField(e.address, a.address.empty() ? config.mainAddress() : a.address);
    CopyField(e.userName, CutUtf8(config.sysop, sizeof e.userName - 1));
    CopyField(e.path, a.path);
    e.storageType = a.storageType;
    e.areaFlags = a.defaultFlags;
    if (a.kind == AreaKind::kLocal) e.areaFlags |= localArea;
  }
  // Writing i + 1 < size() keeps an empty list from wrapping below zero. The last record's next
  // stays null from the memset and ends the list.
  for (std::size_t i = 0; i + 1 < entries_.size(); ++i)
    entries_[i].next = &entries_[i + 1];

  if (MSG_OpenApi(config.mainAddress().c_str()) != MSG_OK)
    throw Failure("cannot open the message-base library");
  // Set only after success: the destructor closes the library only when this is true.
  apiOpen_ = true;
}

Session::~Session() {
  // Close what is still open without saving: the library's own close of
  // the whole would store a lastread position nobody asked for.
  for (AreaEntry& e : entries_) {
    // The count is copied because closing may change it; a refused close ends the attempts for
    // this area.
    for (std::int32_t n = e.openCount; n > 0; --n)
      if (MSG_CloseArea(list(), e.tag, 0, config_.lastreadUser) != MSG_OK)
        break;
  }
  if (apiOpen_) MSG_CloseApi(nullptr);
}

const AreaConfig& Session::area(const std::string& tag) const {
  const AreaConfig* a = config_.findArea(tag);
  if (a == nullptr) {
    throw Failure("no area " + tag + " in " +
                  (config_.path.empty() ? std::string("the configuration")
                                        : config_.path));
  }
  return *a;
}

AreaEntry& Session::entry(const std::string& tag) {
  // Matching uses the tag as the configuration spells it, not as the caller does, so findArea
  // alone decides which spellings are accepted.
  const AreaConfig& a = area(tag);
  for (AreaEntry& e : entries_)
    if (a.tag == e.tag) return e;
  throw Failure("no area " + tag);
}

// A *.MSG area is a directory; the others are judged by one file, with its extension in all lower
// or all upper case: /m/net is found as /m/net.jhr or /m/net.JHR. A look that fails counts as
// absent.
bool Session::Exists(const AreaConfig& area) {
  std::error_code ec;
  if (area.storageType == MSG_STORAGE_MSG)
    return std::filesystem::is_directory(area.path, ec);
  const char* ext = area.storageType == MSG_STORAGE_JAM ? ".jhr" : ".sqd";
  std::string upper = ext;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  return std::filesystem::exists(area.path + ext, ec) ||
         std::filesystem::exists(area.path + upper, ec);
}

namespace {

std::string SystemSays(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Whether a file may be made in directory dir; the reason when not.
std::string CannotMakeIn(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return SystemSays(dir, errno);
  if (!S_ISDIR(st.st_mode)) return SystemSays(dir, ENOTDIR);
  // O_TMPFILE makes an unnamed file that vanishes on close, so the right to create is really tried
  // and nothing is left behind.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // These three errors can mean that unnamed files are not supported here, which says nothing
  // about permission, so the check goes on.
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return SystemSays(dir, errno);
  }
  // f_bavail counts the blocks open to ordinary users, so space reserved for root does not hide a
  // full disk.
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0)
    return SystemSays(dir, ENOSPC);
  return "";
}

}  // namespace

// Returns the first obstacle met. Files are opened in the mode they would be used in and closed
// again, without touching their contents.
std::string Session::Reason(const AreaConfig& area, bool write) {
  namespace fs = std::filesystem;
  if (area.storageType == MSG_STORAGE_MSG) {
    std::error_code ec;
    if (!fs::exists(area.path, ec)) {
      const std::string parent = fs::path(area.path).parent_path().string();
      if (!write) return SystemSays(area.path, ENOENT);
      // The directory itself would have to be made, so its parent is what counts; a bare name has
      // the current directory as parent.
      return CannotMakeIn(parent.empty() ? "." : parent);
    }
    const int fd =
        ::open(area.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SystemSays(area.path, errno);
    ::close(fd);
    return write ? CannotMakeIn(area.path) : "";
  }
  const bool jam = area.storageType == MSG_STORAGE_JAM;
  std::vector<std::string> exts =
      jam ? std::vector<std::string>{".jhr", ".jdt", ".jdx"}
          : std::vector<std::string>{".sqd", ".sqi"};
  const std::string parent = [&] {
    const std::string p = fs::path(area.path).parent_path().string();
    return p.empty() ? std::string(".") : p;
  }();
  for (const std::string& ext : exts) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::error_code ec;
    std::string file = area.path + ext;
    if (!fs::exists(file, ec) && fs::exists(area.path + upper, ec))
      file = area.path + upper;
    if (!fs::exists(file, ec)) {
      if (!write) return SystemSays(file, ENOENT);
      // A missing file is no obstacle to writing as long as it can be created, so the remaining
      // files are still checked.
      const std::string why = CannotMakeIn(parent);
      if (!why.empty()) return why;
      continue;
    }
    const int fd =
        ::open(file.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return SystemSays(file, errno);
    ::close(fd);
  }
  // Even with every file present and writable, a full disk would stop the base from growing.
  return write ? CannotMakeIn(parent) : "";
}

void Session::open(const std::string& tag, bool create) {
  const AreaConfig& a = area(tag);
  if (!create && !Exists(a))
    throw Failure("area " + a.tag + " does not exist at " + a.path);
  AreaEntry& e = entry(tag);
  const std::int32_t rc = MSG_OpenArea(list(), e.tag, config_.lastreadUser);
  if (rc != MSG_OK) {
    // An area about to be made fails for what stops the making.
    std::string why = create ? Reason(a, true) : std::string();
    // With create, the read check is the second try, used when nothing was found to stop the
    // writing.
    if (why.empty()) why = Reason(a, false);
    throw Failure("cannot open area " + a.tag + " at " + a.path + ": " +
                  ResultText(rc) + (why.empty() ? "" : " (" + why + ")"));
  }
}

// Other storage types return at once; for *.MSG the wait has no upper limit.
void Session::waitForTosser(const std::string& tag) const {
  if (area(tag).storageType == MSG_STORAGE_MSG)
    WaitWhileTosserLocks(config_.lockFile);
}

void Session::close(const std::string& tag, bool saveLastread) {
  AreaEntry& e = entry(tag);
  // Closing an area that is not open does nothing and is no error.
  if (e.openCount <= 0) return;
  Check(
      MSG_CloseArea(list(), e.tag, saveLastread ? 1 : 0, config_.lastreadUser),
      "cannot close area " + area(tag).tag);
}

// The origin is converted on the first call, so a run that never asks for the settings cannot fail
// over it. The flag is set last: after a throw, the next call tries again.
const UserSettings& Session::settings() const {
  if (!originConverted_) {
    const std::string origin =
        FromUtf8(config_.origin, writeCharset_, "the Origin");
    // Measured after conversion, in bytes: an accented letter of two bytes in UTF-8 counts once in
    // a single-byte charset.
    if (origin.size() > 61)
      throw Failure("the Origin is longer than 61 characters in " +
                    writeCharset_.id);
    CopyField(settings_->defaultOrigin, origin);
    originConverted_ = true;
  }
  return *settings_;
}

ComposeOptions Session::options() const {
  ComposeOptions o{};
  o.nonEchoOrigin = config_.netmailOrigin ? 1 : 0;
  o.usePid = config_.usePid ? 1 : 0;
  o.nonEchoTear = config_.netmailTear ? 1 : 0;
  return o;
}

// The pointers borrow the configuration's strings, so the result is valid only while the Config
// lives and its templates stay unchanged.
TemplateSet Session::templates() const {
  TemplateSet t{};
  t.quoteWidth = static_cast<std::int16_t>(config_.quoteWidth);
  t.joinLength = static_cast<std::int16_t>(config_.joinLength);
  t.useInitials = config_.quoteInitials ? 1 : 0;
  t.forwardFirst = config_.forwardFirst ? 1 : 0;
  t.greeting = config_.templates[kGreeting].c_str();
  t.closing = config_.templates[kClosing].c_str();
  t.quoteHeader = config_.templates[kQuoteHeader].c_str();
  t.areaNotice = config_.templates[kAreaNotice].c_str();
  t.forwardHeader = config_.templates[kForwardHeader].c_str();
  t.forwardFooter = config_.templates[kForwardFooter].c_str();
  t.crossPost = config_.templates[kCrossPost].c_str();
  t.carbonCopy = config_.templates[kCarbonCopy].c_str();
  return t;
}

// The same fallback the constructor applies when it fills the area record.
std::string Session::ownAddress(const std::string& tag) const {
  const AreaConfig& a = area(tag);
  return a.address.empty() ? config_.mainAddress() : a.address;
}

}  // namespace cli
