// Fuzz target for a whole compose-and-store: the input gives the switches
// (first byte), then, split at NULs, the header's names and subject, the
// origin line, the own address and the text; the kludge slots take raw
// input bytes, NUL or not. The message is stored in a fresh temporary
// *.MSG area or Squish base (netmail or echo) and must then read back: the
// count grows by the parts stored, every message reads, and the one
// changed in place reads again.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/areas.h"
#include "ftnmsg.h"
#include "platform/fields.h"
#include "read/reader.h"
#include "write/store.h"

namespace {

namespace fs = std::filesystem;

// Copies up to the field's size, without adding a NUL: fields the caller
// filled to the brim must be read only as far as they reach.
template <std::size_t N>
void Raw(char (&field)[N], const std::string& s) {
  std::memset(field, 0, N);
  std::memcpy(field, s.data(), std::min(N, s.size()));
}

void FreeRecord(FtnMessage& m) {
  std::free(m.text);
  std::free(m.ctrl);
  m.text = m.ctrl = m.seenBy = nullptr;
}

bool ReadsBack(AreaEntry& entry, std::uint32_t msgn) {
  FtnMessage m{};
  MsgHeader h{};
  const bool ok = reading::ReadEntryMessage(m, h, entry, msgn) == MSG_OK &&
                  m.text != nullptr && m.ctrl != nullptr;
  FreeRecord(m);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const bool opened = core::OpenApi("2:5020/1") == MSG_OK;
  if (!opened || size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::string> piece(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      piece.emplace_back();
    } else {
      piece.back().push_back(static_cast<char>(data[i]));
    }
  }
  while (piece.size() < 7) piece.emplace_back();
  const bool squish = (flags & 1) != 0;
  const bool echo = (flags & 2) != 0;

  const fs::path dir = fs::temp_directory_path() /
                       ("ftnmsg-storefuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  AreaEntry entry{};
  platform::CopyField(entry.tag, "FUZZ");
  platform::CopyField(entry.path, (dir / "area").string());
  entry.storageType = squish ? MSG_STORAGE_SQUISH : MSG_STORAGE_MSG;
  entry.areaFlags = static_cast<std::uint16_t>(echo ? echoArea : 0);
  Raw(entry.origin, piece[3]);
  if (core::OpenArea(&entry, "FUZZ", 0) != MSG_OK) __builtin_trap();

  MsgHeader header{};
  Raw(header.from, piece[0]);
  Raw(header.to, piece[1]);
  Raw(header.subject, piece[2]);
  header.attr = flags & 0x80 ? 0xFFFFFFFFu : MSG_ATTR_LOCAL;
  if (size >= 9) std::memcpy(&header.dest, data + 1, sizeof header.dest);
  UserSettings settings{};
  Raw(settings.ownAddresses[0], piece[4]);
  Raw(settings.defaultOrigin, piece[3]);
  const ComposeOptions options{0, (flags >> 2) & 1, (flags >> 3) & 1,
                               (flags >> 4) & 1};

  FtnMessage message{};
  const std::string& text = piece[5];
  message.text = static_cast<char*>(std::malloc(text.size() + 1));
  if (message.text == nullptr) return 0;
  std::memcpy(message.text, text.c_str(), text.size() + 1);
  message.textLen = static_cast<std::int32_t>(text.size() + 1);
  // The kludge slots as the caller left them: raw bytes, full width.
  const std::string& slots = piece[6];
  std::memcpy(&message.kludges, slots.data(),
              std::min(sizeof message.kludges, slots.size()));

  const std::uint32_t before = entry.msgCount;
  const std::int32_t rc = writing::AddEntryMessage(
      message, header, entry, flags & 0x20 ? nullptr : &settings, &options);
  if (rc == MSG_OK) {
    if (entry.msgCount <= before) __builtin_trap();
  } else if (rc != MSG_E_TOO_LONG || entry.msgCount != before) {
    __builtin_trap();  // nothing here may refuse a write
  }
  for (std::uint32_t n = 1; n <= entry.msgCount; ++n)
    if (!ReadsBack(entry, n)) __builtin_trap();
  if (rc == MSG_OK && (flags & 0x40) != 0 && entry.currentMsg != 0) {
    if (writing::ChangeEntryMessage(message, header, entry, &settings,
                                    &options) != MSG_OK ||
        !ReadsBack(entry, entry.currentMsg))
      __builtin_trap();
  }
  FreeRecord(message);
  core::CloseEntry(entry, false, 0);
  // A base that reopens from scratch reads the same.
  AreaEntry again = entry;
  again.areaHandle = nullptr;
  again.msgNumbers = nullptr;
  again.openCount = 0;
  again.msgCount = 0;
  again.currentMsg = 0;
  if (core::OpenArea(&again, "FUZZ", 0) != MSG_OK ||
      again.msgCount != entry.msgCount)
    __builtin_trap();
  for (std::uint32_t n = 1; n <= again.msgCount; ++n)
    if (!ReadsBack(again, n)) __builtin_trap();
  core::CloseEntry(again, false, 0);
  fs::remove_all(dir);
  return 0;
}
