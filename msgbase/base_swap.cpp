#include "msgbase/base_swap.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "msgbase/file_names.h"

namespace msgbase {

using platform::Create;
using platform::Error;
using platform::File;
using platform::ReadAll;
using platform::ReadPath;

namespace {

using Bytes = std::vector<unsigned char>;

std::string TempOf(const std::string& final) { return final + ".new"; }

std::string DirectoryOf(const std::string& path) {
  std::string directory, name;
  SplitPath(path, &directory, &name);
  return directory;
}
std::string NameOf(const std::string& path) {
  std::string directory, name;
  SplitPath(path, &directory, &name);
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

std::string SwapMarkerOf(const std::string& base) { return base + ".swap"; }

bool BaseSwap::stage(const std::string& final, const std::string& bytes,
                     bool lockIt) {
  finals_.push_back(final);
  return WriteNew(fs_, TempOf(final), bytes, lockIt ? &locked_ : nullptr,
                  lockIt);
}

void BaseSwap::abandon() {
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

bool BaseSwap::commit(File& oldHeader, const unsigned char* head,
                      std::size_t headBytes, std::size_t deadBytes) {
  const std::string dir = DirectoryOf(base_);
  const std::string marker = SwapMarkerOf(base_);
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
  *committed = fs.stat(SwapMarkerOf(base), &info) == Error::kOk;
  if (*committed) return true;
  if (fs.stat(TempOf(SwapMarkerOf(base)), &info) == Error::kOk) return true;
  for (const std::string& f : finals)
    if (fs.stat(TempOf(f), &info) == Error::kOk) return true;
  return false;
}

bool FinishSwap(platform::FileSystem& fs, const std::string& base,
                const std::vector<std::string>& finals, File& header,
                std::size_t deadBytes, std::string* what, bool* renamed) {
  *renamed = false;
  const std::string dir = DirectoryOf(base);
  const std::string marker = SwapMarkerOf(base);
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
  {
    // Every new file already has its name: only the marker was left.
    bool left = false;
    platform::FileInfo info;
    for (const std::string& f : finals)
      left = left || fs.stat(TempOf(f), &info) == Error::kOk;
    if (!left) {
      if (fs.remove(marker) != Error::kOk) return false;
      platform::SyncDirectory(fs, dir);
      *what = "finished putting in place the base a repair or pack had rebuilt";
      return true;
    }
  }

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

bool NamesAnotherFile(platform::FileSystem& fs, File& file,
                      const std::string& path) {
  platform::FileInfo held, named;
  return file.info(&held) == Error::kOk &&
         fs.stat(path, &named) == Error::kOk && held.inode != 0 &&
         (held.inode != named.inode || held.device != named.device);
}

bool FinishInterruptedSwap(platform::FileSystem& fs, const std::string& base,
                           const std::vector<std::string>& finals,
                           std::size_t deadBytes) {
  platform::FileInfo info;
  if (finals.empty() || fs.stat(SwapMarkerOf(base), &info) != Error::kOk)
    return false;
  const std::string& headerPath = finals.back();
  std::unique_ptr<File> header;
  if (fs.open(headerPath, {true, Create::kNever}, &header) != Error::kOk ||
      header->lock(0, 1, true, true) != Error::kOk)
    return false;
  // A repair or pack that held the lock meanwhile may have put a new header
  // file under the name: the base changed, and the lock held is on a file
  // nobody opens any more.
  if (NamesAnotherFile(fs, *header, headerPath)) return true;
  std::string what;
  bool renamed = false;
  return FinishSwap(fs, base, finals, *header, deadBytes, &what, &renamed);
}

}  // namespace msgbase
