/*
 * Gives tests message areas to read. StoreMessages and KillStoredMessage each build their own
 * message API on the real file system, open the area, do their work and close it before returning.
 * StorageKind answers how the three formats differ, which lets one test body compare what it wrote
 * with what comes back. OpenedArea and TextRecord tie an open entry and a record's heap buffers to
 * a scope.
 */
#include "testing/read_support.h"

#include <cstdlib>
#include <cstring>

#include "msgbase/msg_format.h"
#include "platform/fields.h"

namespace testing_support {
namespace {

std::unique_ptr<msgbase::MsgApi> OutsideApi() {
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  if (api->openApi(0, 2) != msgbase::kStatusOk) return nullptr;
  return api;
}

}  // namespace

const StorageKind kMsgKind{"Msg", MSG_STORAGE_MSG};
const StorageKind kSquishKind{"Squish", MSG_STORAGE_SQUISH};
const StorageKind kJamKind{"Jam", MSG_STORAGE_JAM};

std::string StorageKind::areaPath(const std::string& dir,
                                  const std::string& areaName) const {
  // A *.MSG area is its directory, a Squish base its files' common stem.
  return dir + "/" + areaName;
}

void PrintTo(const StorageKind& kind, std::ostream* os) { *os << kind.name; }

std::string KindName(const testing::TestParamInfo<StorageKind>& info) {
  return info.param.name;
}

// Squish has one code whatever echo says, and a storage type that is neither Squish nor JAM is
// taken as MSG.
std::uint16_t StorageKind::typeCode(bool echo) const {
  if (storageType == MSG_STORAGE_SQUISH) return msgbase::kTypeSquish;
  if (storageType == MSG_STORAGE_JAM)
    return echo ? msgbase::kTypeJamEcho : msgbase::kTypeJam;
  return echo ? msgbase::kTypeMsgEcho : msgbase::kTypeMsg;
}

// The line names the destination before the origin and must match MakeStored's addresses: 2:5020/2
// is dest, 2:5020/1 is orig.
std::string StorageKind::addressCtrl(bool echo) const {
  if (storageType != MSG_STORAGE_JAM || echo) return {};
  return "\x01INTL 2:5020/2 2:5020/1";
}

MsgHeader StorageKind::storedView(const MsgHeader& header, bool echo) const {
  if (storageType != MSG_STORAGE_JAM) return header;
  MsgHeader h = header;
  h.utcOffset = 0;
  for (int i = 1; i < 10; ++i) h.replies[i] = 0;
  if (echo) h.dest = NetAddr{0, 0, 0, 0};
  const Stamp written = h.dateWritten;
  platform::CopyField(h.dateText, msgbase::FormatFtsDate(written));
  h.attr &=
      ~(MSG_ATTR_AUDIT_REQUEST | MSG_ATTR_FILE_UPDATE_REQ | MSG_ATTR_SCANNED);
  return h;
}

StoredMessage MakeStored(const std::string& from, const std::string& subject,
                         const std::string& ctrl, const std::string& text) {
  StoredMessage m;
  platform::CopyField(m.header.from, from);
  platform::CopyField(m.header.to, "All");
  platform::CopyField(m.header.subject, subject);
  m.header.orig = NetAddr{2, 5020, 1, 0};
  m.header.dest = NetAddr{2, 5020, 2, 0};
  // The date word holds years since 1980, month and day in 7, 4 and 5 bits, so 0x5865 gives 44, 3
  // and 5; the top five bits of 0x6800 give hour 13. dateText below must spell the same moment.
  m.header.dateWritten = Stamp{0x5865, 0x6800};  // 05 Mar 24 13:00:00
  m.header.dateArrived = m.header.dateWritten;
  platform::CopyField(m.header.dateText, "05 Mar 24  13:00:00");
  m.ctrl = ctrl;
  m.text = text;
  return m;
}

bool StoreMessages(const std::string& path, std::uint16_t type,
                   const std::vector<StoredMessage>& messages) {
  auto api = OutsideApi();
  if (!api) return false;
  auto area = api->openArea(path, msgbase::kAreaCreate, type);
  if (!area) return false;
  bool ok = true;
  for (const StoredMessage& s : messages) {
    auto m = area->openMsg(msgbase::kOpenCreate, 0);
    if (!m) {
      ok = false;
      break;
    }
    // Both lengths count the closing NUL, so an empty ctrl is passed as length 1.
    const auto textLen = static_cast<std::uint32_t>(s.text.size() + 1);
    const auto ctrlLen = static_cast<std::uint32_t>(s.ctrl.size() + 1);
    ok = m->writeMsg(0, &s.header, s.text.c_str(), textLen, textLen, ctrlLen,
                     s.ctrl.c_str()) == msgbase::kStatusOk;
    (void)m->closeMsg();
    if (!ok) break;
  }
  // closeArea stands first because && would skip it once ok is false, and the area has to be
  // closed after a failed store too.
  return area->closeArea() == msgbase::kStatusOk && ok;
}

bool KillStoredMessage(const std::string& path, std::uint16_t type,
                       std::uint32_t number) {
  auto api = OutsideApi();
  if (!api) return false;
  auto area = api->openArea(path, msgbase::kAreaCreate, type);
  if (!area) return false;
  const bool ok = area->killMsg(number) == msgbase::kStatusOk;
  return area->closeArea() == msgbase::kStatusOk && ok;
}

OpenedArea::OpenedArea(const std::string& tag, const std::string& path,
                       std::uint16_t storageType, bool echo) {
  platform::CopyField(entry_.tag, tag);
  platform::CopyField(entry_.path, path);
  entry_.storageType = storageType;
  entry_.areaFlags = echo ? echoArea : 0;
  openResult_ = MSG_OpenArea(&entry_, entry_.tag, 0);
}

OpenedArea::~OpenedArea() {
  // One close for each open still counted, as a test may open the entry again; a refused close
  // ends the loop, which could otherwise spin on an unchanged count.
  while (entry_.openCount > 0)
    if (MSG_CloseArea(&entry_, entry_.tag, 0, 0) != MSG_OK) break;
}

void FreeRecord(FtnMessage& message) {
  std::free(message.text);
  std::free(message.ctrl);
  message.text = message.ctrl = message.seenBy = nullptr;
  message.textLen = message.ctrlLen = message.seenByLen = 0;
}

// Uses malloc because FreeRecord releases with free. The length includes the NUL: "abc" gives
// textLen 4.
void TextRecord::setText(const std::string& text) {
  std::free(m.text);
  m.text = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(m.text, text.c_str(), text.size() + 1);
  m.textLen = static_cast<std::int32_t>(text.size() + 1);
}

}  // namespace testing_support
