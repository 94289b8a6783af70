// The entry points and what the three kinds share.
#include <algorithm>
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

bool Swap::commit() {
  const std::string dir = DirectoryOf(base_);
  std::string list;
  for (const std::string& f : finals_) list += NameOf(f) + "\n";
  const std::string marker = MarkerOf(base_);
  if (platform::SyncDirectory(fs_, dir) != Error::kOk ||
      !WriteNew(fs_, TempOf(marker), list, nullptr, false)) {
    fs_.remove(TempOf(marker));
    abandon();
    return false;
  }
  if (fs_.renameNoReplace(TempOf(marker), marker) != Error::kOk) {
    fs_.remove(TempOf(marker));
    abandon();
    return false;
  }
  // From here on the new base wins: a failure leaves the marker, and the
  // next repair or pack finishes the renames.
  if (platform::SyncDirectory(fs_, dir) != Error::kOk) return false;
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
                const std::vector<std::string>& finals, std::string* what,
                bool* renamed) {
  *renamed = false;
  const std::string dir = DirectoryOf(base);
  const std::string marker = MarkerOf(base);
  Bytes list;
  const Error e = ReadPath(fs, marker, &list);
  if (e == Error::kNotFound) {
    bool any = false;
    platform::FileInfo info;
    for (const std::string& f : {TempOf(marker)}) {
      if (fs.stat(f, &info) == Error::kOk) {
        fs.remove(f);
        any = true;
      }
    }
    for (const std::string& f : finals) {
      if (fs.stat(TempOf(f), &info) == Error::kOk) {
        if (fs.remove(TempOf(f)) != Error::kOk) return false;
        any = true;
      }
    }
    if (any) *what = "removed the files of a repair or pack that was cut short";
    return true;
  }
  if (e != Error::kOk) return false;
  // The marker names files by their last component; only the base's own
  // files are taken from it, whatever else it says.
  std::vector<std::string> order;
  std::string line;
  for (unsigned char c : list) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    for (const std::string& f : finals)
      if (NameOf(f) == line &&
          std::find(order.begin(), order.end(), f) == order.end())
        order.push_back(f);
    line.clear();
  }
  std::unique_ptr<File> held;
  for (const std::string& f : order) {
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
