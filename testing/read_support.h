// Test helpers for the reader: areas filled through a message-base library
// of their own (as another program would fill them), an area entry that is
// closed again when the test ends, and a seam that makes the base report
// other text and control lengths than it holds. The fixtures' dumps are
// read by testing/fixture_dump.h. Test-only; one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/msgbase.h"
#include "testing/packed.h"

namespace testing_support {

// ---- Filling and changing areas from outside the library ----------------

struct StoredMessage {
  MsgHeader header{};
  std::string ctrl;  // control lines, each introduced by ^A
  std::string text;  // stored form: CR line ends
};

StoredMessage MakeStored(const std::string& from, const std::string& subject,
                         const std::string& ctrl, const std::string& text);

// Stores messages (appending) in the area at path, opened with type
// (msgbase::kTypeMsg, kTypeMsgEcho, kTypeSquish) and default zone 2, through
// a message-base library of its own. False when any store fails.
bool StoreMessages(const std::string& path, std::uint16_t type,
                   const std::vector<StoredMessage>& messages);

// Kills the message the base knows as number (file number or position).
bool KillStoredMessage(const std::string& path, std::uint16_t type,
                       std::uint32_t number);

// ---- Storage kinds ---------------------------------------------------------

// One storage kind for suites that run over both.
struct StorageKind {
  const char* name;
  std::uint16_t storageType;  // MSG_STORAGE_MSG, _SQUISH or _JAM
  // The path of an area called areaName inside directory dir.
  std::string areaPath(const std::string& dir,
                       const std::string& areaName) const;
  // The type code its messages are stored with from outside.
  std::uint16_t typeCode(bool echo) const;
  // The control lines it shows before the stored ones for a message of
  // MakeStored's addresses: a JAM base keeps addresses, not INTL lines, and
  // presents them as an INTL line in non-echo areas.
  std::string addressCtrl(bool echo) const;
  // The header a message written with header reads back with: a JAM base
  // keeps no UTC offset, one reply slot, no destination in echo areas and
  // makes the date text from the date written.
  MsgHeader storedView(const MsgHeader& header, bool echo) const;
};
extern const StorageKind kMsgKind;
extern const StorageKind kSquishKind;
extern const StorageKind kJamKind;
void PrintTo(const StorageKind& kind, std::ostream* os);
// Names the instances of a suite over both kinds.
std::string KindName(const testing::TestParamInfo<StorageKind>& info);

// ---- Area entries ----------------------------------------------------------

// An entry of a one-element list, opened through MSG_OpenArea (user 0)
// and closed, without saving, when the object goes. The library must be
// open (core::OpenApi) for its whole life.
class OpenedArea {
 public:
  OpenedArea(const std::string& tag, const std::string& path,
             std::uint16_t storageType, bool echo);
  ~OpenedArea();
  OpenedArea(const OpenedArea&) = delete;
  OpenedArea& operator=(const OpenedArea&) = delete;

  AreaEntry* list() { return &entry_; }
  AreaEntry& entry() { return entry_; }
  const char* tag() const { return entry_.tag; }
  std::int32_t openResult() const { return openResult_; }

 private:
  AreaEntry entry_{};
  std::int32_t openResult_;
};

// Releases the record's buffers (the caller's job in the C interface).
void FreeRecord(FtnMessage& message);

// A record the test owns, holding a text (line feeds) to store; its
// buffers are freed at the end, whatever the calls put there.
struct TextRecord {
  FtnMessage m{};
  TextRecord() = default;
  explicit TextRecord(const std::string& text) { setText(text); }
  ~TextRecord() { FreeRecord(m); }
  TextRecord(const TextRecord&) = delete;
  TextRecord& operator=(const TextRecord&) = delete;
  void setText(const std::string& text);
};

// ---- Reported lengths
// --------------------------------------------------------

}  // namespace testing_support
