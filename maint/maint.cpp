// The entry points and what the three kinds share.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "maint/maint_internal.h"
#include "msgbase/file_names.h"

namespace ftnmsg_maint {

using platform::Create;
using platform::Error;
using platform::File;

bool ReadAll(File& file, Bytes* out) {
  std::uint64_t size = 0;
  if (file.size(&size) != Error::kOk) return false;
  out->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (size != 0 && file.readAt(0, out->data(), out->size(), &got) != Error::kOk)
    return false;
  out->resize(got);
  return true;
}

Error ReadPath(platform::FileSystem& fs, const std::string& path, Bytes* out) {
  out->clear();
  std::unique_ptr<File> file;
  const Error e = fs.open(path, {}, &file);
  if (e != Error::kOk) return e;
  return ReadAll(*file, out) ? Error::kOk : Error::kIo;
}

void Add(Result* r, std::string code, std::string where, std::string detail) {
  r->findings.push_back({std::move(code), std::move(where), std::move(detail)});
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX",
                static_cast<unsigned long long>(value));
  return text;
}

// ---- Lost file -------------------------------------------------------------

void LostFile::add(std::string what, const unsigned char* bytes,
                   std::size_t n) {
  std::string item =
      "--- lost: " + what + " (" + std::to_string(n) + " bytes follow)\n";
  item.append(reinterpret_cast<const char*>(bytes), n);
  item += '\n';
  items_.push_back(std::move(item));
}

bool LostFile::write() {
  if (items_.empty()) return true;
  std::unique_ptr<File> file;
  if (fs_.open(path_, {true, Create::kIfMissing}, &file) != Error::kOk)
    return false;
  std::uint64_t at = 0;
  if (file->size(&at) != Error::kOk) return false;
  std::string all;
  for (const std::string& item : items_) all += item;
  return file->writeAt(at, all.data(), all.size()) == Error::kOk &&
         file->sync() == Error::kOk;
}

// ---- Purge limits ----------------------------------------------------------

std::vector<bool> SelectKept(const std::vector<std::int64_t>& dates,
                             const Limits& limits, std::int64_t now,
                             const std::vector<bool>& exempt) {
  std::vector<bool> kept(dates.size(), true);
  const auto isExempt = [&](std::size_t i) {
    return i < exempt.size() && exempt[i];
  };
  if (limits.keepDays != 0) {
    const std::int64_t oldest =
        now - static_cast<std::int64_t>(limits.keepDays) * 86400;
    for (std::size_t i = 0; i < dates.size(); ++i)
      if (!isExempt(i) && dates[i] != 0 && dates[i] < oldest) kept[i] = false;
  }
  if (limits.maxMsgs != 0) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < dates.size(); ++i)
      if (kept[i] && !isExempt(i)) ++left;
    // The first skipMsgs messages left stay; the ones after them go first.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < dates.size() && left > limits.maxMsgs; ++i) {
      if (!kept[i] || isExempt(i)) continue;
      if (++seen <= limits.skipMsgs) continue;
      kept[i] = false;
      --left;
    }
  }
  return kept;
}

std::int64_t LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<std::int64_t>(t) + local.tm_gmtoff;
}

// ---- Swap ------------------------------------------------------------------

namespace {

std::string TempOf(const std::string& final) { return final + ".new"; }
std::string MarkerOf(const std::string& base) { return base + ".swap"; }

std::string DirectoryOf(const std::string& path) {
  std::string directory, name;
  msgbase::SplitPath(path, &directory, &name);
  return directory;
}
std::string NameOf(const std::string& path) {
  std::string directory, name;
  msgbase::SplitPath(path, &directory, &name);
  return name;
}

bool WriteNew(platform::FileSystem& fs, const std::string& path,
              const std::string& bytes, std::unique_ptr<File>* keep,
              bool lockIt) {
  fs.remove(path);  // a stale one of a run that died before its marker
  std::unique_ptr<File> file;
  if (fs.open(path, {true, Create::kExclusive}, &file) != Error::kOk)
    return false;
  if (lockIt && file->lock(0, 1, true, true) != Error::kOk) return false;
  if (!bytes.empty() &&
      file->writeAt(0, bytes.data(), bytes.size()) != Error::kOk)
    return false;
  if (file->sync() != Error::kOk) return false;
  if (keep != nullptr) *keep = std::move(file);
  return true;
}

}  // namespace

bool Swap::stage(const std::string& final, const std::string& bytes,
                 bool lockIt) {
  finals_.push_back(final);
  return WriteNew(fs_, TempOf(final), bytes, lockIt ? &locked_ : nullptr,
                  lockIt);
}

void Swap::abandon() {
  for (const std::string& f : finals_) fs_.remove(TempOf(f));
  locked_.reset();
}

namespace {

// How the old files looked when the marker was written: a line per file
// ("file NAME SIZE MTIME") and the header file's first bytes in hex.
std::string Fingerprint(platform::FileSystem& fs,
                        const std::vector<std::string>& finals,
                        const unsigned char* head, std::size_t headBytes) {
  std::string text;
  for (const std::string& f : finals) {
    platform::FileInfo info;
    if (fs.stat(f, &info) != Error::kOk) info = {};
    text += "file " + NameOf(f) + " " + std::to_string(info.size) + " " +
            std::to_string(info.mtimeNs) + "\n";
  }
  static const char kDigits[] = "0123456789abcdef";
  text += "head ";
  for (std::size_t i = 0; i < headBytes; ++i) {
    text += kDigits[head[i] >> 4];
    text += kDigits[head[i] & 15];
  }
  return text + "\n";
}

// Whether now is recorded with some of its first deadBytes zeroed: our
// mark, whole or torn (a torn write does its first bytes).
bool MarkedDead(const Bytes& now, const Bytes& recorded,
                std::size_t deadBytes) {
  if (now.size() != recorded.size() || now.size() < deadBytes) return false;
  bool zeroed = false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] == recorded[i]) continue;
    if (i >= deadBytes || now[i] != 0) return false;
    zeroed = true;
  }
  return zeroed;
}

Bytes FromHex(std::string_view hex) {
  Bytes out;
  const auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
      break;
    out.push_back(
        static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

}  // namespace

void MarkDead(File& header, std::size_t deadBytes) {
  const unsigned char zeros[8] = {};
  header.writeAt(0, zeros, std::min<std::size_t>(deadBytes, sizeof zeros));
}

bool Swap::commit(File& oldHeader, const unsigned char* head,
                  std::size_t headBytes, std::size_t deadBytes) {
  const std::string dir = DirectoryOf(base_);
  const std::string marker = MarkerOf(base_);
  const std::string text = Fingerprint(fs_, finals_, head, headBytes);
  if (platform::SyncDirectory(fs_, dir) != Error::kOk ||
      !WriteNew(fs_, TempOf(marker), text, nullptr, false) ||
      fs_.renameNoReplace(TempOf(marker), marker) != Error::kOk) {
    fs_.remove(TempOf(marker));
    abandon();
    return false;
  }
  // From here on the new base wins: a failure leaves the marker, and the
  // next repair or pack finishes the renames. The old base is closed to
  // writers first, so nothing goes into files about to lose their names.
  if (platform::SyncDirectory(fs_, dir) != Error::kOk) return false;
  MarkDead(oldHeader, deadBytes);
  if (oldHeader.sync() != Error::kOk) return false;
  for (const std::string& f : finals_)
    if (fs_.replace(TempOf(f), f) != Error::kOk) return false;
  if (platform::SyncDirectory(fs_, dir) != Error::kOk) return false;
  fs_.remove(marker);
  platform::SyncDirectory(fs_, dir);
  locked_.reset();
  return true;
}

bool SwapPending(platform::FileSystem& fs, const std::string& base,
                 const std::vector<std::string>& finals, bool* committed) {
  platform::FileInfo info;
  *committed = fs.stat(MarkerOf(base), &info) == Error::kOk;
  if (*committed) return true;
  if (fs.stat(TempOf(MarkerOf(base)), &info) == Error::kOk) return true;
  for (const std::string& f : finals)
    if (fs.stat(TempOf(f), &info) == Error::kOk) return true;
  return false;
}

bool FinishSwap(platform::FileSystem& fs, const std::string& base,
                const std::vector<std::string>& finals, File& header,
                std::size_t deadBytes, std::string* what, bool* renamed) {
  *renamed = false;
  const std::string dir = DirectoryOf(base);
  const std::string marker = MarkerOf(base);
  Bytes text;
  const Error e = ReadPath(fs, marker, &text);
  const auto dropTemps = [&] {
    platform::FileInfo info;
    bool any = false;
    for (const std::string& f : finals) {
      if (fs.stat(TempOf(f), &info) != Error::kOk) continue;
      if (fs.remove(TempOf(f)) != Error::kOk) return false;
      any = true;
    }
    if (fs.stat(TempOf(marker), &info) == Error::kOk) {
      fs.remove(TempOf(marker));
      any = true;
    }
    if (any) *what = "removed the files of a repair or pack that was cut short";
    return true;
  };
  if (e == Error::kNotFound) return dropTemps();
  if (e != Error::kOk) return false;

  // The header file now: dead (the swap had begun), untouched since the
  // marker, or changed by another writer since the process died.
  Bytes head;
  if (!ReadAll(header, &head)) return false;
  const std::string recorded(text.begin(), text.end());
  const std::size_t at = recorded.find("head ");
  const Bytes was = at == std::string::npos
                        ? Bytes()
                        : FromHex(std::string_view(recorded).substr(at + 5));
  head.resize(std::min(head.size(), was.size()));
  if (!MarkedDead(head, was, deadBytes)) {
    if (Fingerprint(fs, finals, head.data(), head.size()) != recorded) {
      // Another writer used the old base after the rebuild: it stays, and
      // the rebuilt files, which lack that change, go.
      if (fs.remove(marker) != Error::kOk || !dropTemps()) return false;
      platform::SyncDirectory(fs, dir);
      *what = "dropped a rebuilt base that another writer had overtaken";
      return true;
    }
    MarkDead(header, deadBytes);
    if (header.sync() != Error::kOk) return false;
  }
  std::unique_ptr<File> held;
  for (const std::string& f : finals) {
    platform::FileInfo info;
    if (fs.stat(TempOf(f), &info) != Error::kOk) continue;  // done already
    std::unique_ptr<File> temp;
    if (fs.open(TempOf(f), {true, Create::kNever}, &temp) != Error::kOk ||
        temp->lock(0, 1, true, true) != Error::kOk)
      return false;
    if (fs.replace(TempOf(f), f) != Error::kOk) return false;
    *renamed = true;
    held = std::move(temp);
  }
  if (platform::SyncDirectory(fs, dir) != Error::kOk) return false;
  if (fs.remove(marker) != Error::kOk) return false;
  platform::SyncDirectory(fs, dir);
  *what = "finished putting in place the base a repair or pack had rebuilt";
  return true;
}

std::unique_ptr<File> LockForRebuild(platform::FileSystem& fs,
                                     const std::string& base,
                                     const std::string& header,
                                     const std::vector<std::string>& finals,
                                     std::size_t deadBytes, Result* r) {
  const auto openLocked = [&](std::unique_ptr<File>* file) {
    return fs.open(header, {true, Create::kNever}, file) == Error::kOk &&
           (*file)->lock(0, 1, true, true) == Error::kOk;
  };
  std::unique_ptr<File> file;
  if (!openLocked(&file)) {
    r->error = "cannot open and lock " + header + " for writing";
    return nullptr;
  }
  std::string finished;
  bool renamed = false;
  if (!FinishSwap(fs, base, finals, *file, deadBytes, &finished, &renamed)) {
    r->error = "cannot finish the repair or pack that was cut short";
    return nullptr;
  }
  if (!finished.empty()) r->actions.push_back(finished);
  if (renamed) {
    // The files are new: the lock goes on the file that has the name now.
    std::unique_ptr<File> fresh;
    if (!openLocked(&fresh)) {
      r->error = "cannot open " + header + " again";
      return nullptr;
    }
    file = std::move(fresh);
  }
  return file;
}

// ---- Entry points ----------------------------------------------------------

namespace {

Result Unknown(int kind) {
  Result r;
  r.error = "unknown storage kind " + std::to_string(kind);
  return r;
}

template <typename F>
Result Guard(F f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    Result r;
    r.error = "out of memory";
    return r;
  }
}

}  // namespace

Result Check(platform::FileSystem& fs, int kind, const std::string& path,
             const Options& options) {
  return Guard([&] {
    switch (kind) {
      case kKindMsg:
        return CheckMsg(fs, path, options);
      case kKindSquish:
        return CheckSquish(fs, path, options);
      case kKindJam:
        return CheckJam(fs, path, options);
      default:
        return Unknown(kind);
    }
  });
}

Result Repair(platform::FileSystem& fs, int kind, const std::string& path,
              const Options& options) {
  return Guard([&] {
    switch (kind) {
      case kKindMsg:
        return RepairMsg(fs, path, options, false);
      case kKindSquish:
        return RepairSquish(fs, path, options, false);
      case kKindJam:
        return RepairJam(fs, path, options, false);
      default:
        return Unknown(kind);
    }
  });
}

Result Pack(platform::FileSystem& fs, int kind, const std::string& path,
            const Options& options) {
  return Guard([&] {
    switch (kind) {
      case kKindMsg:
        return RepairMsg(fs, path, options, true);
      case kKindSquish:
        return RepairSquish(fs, path, options, true);
      case kKindJam:
        return RepairJam(fs, path, options, true);
      default:
        return Unknown(kind);
    }
  });
}

Result Check(int kind, const std::string& path, const Options& options) {
  return Check(platform::RealFileSystem(), kind, path, options);
}
Result Repair(int kind, const std::string& path, const Options& options) {
  return Repair(platform::RealFileSystem(), kind, path, options);
}
Result Pack(int kind, const std::string& path, const Options& options) {
  return Pack(platform::RealFileSystem(), kind, path, options);
}

}  // namespace ftnmsg_maint
