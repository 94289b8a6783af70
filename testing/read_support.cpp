#include "testing/read_support.h"

#include <cstdlib>

#include "core/api.h"
#include "platform/fields.h"
#include "testing/failing_area.h"

namespace testing_support {
namespace {

std::unique_ptr<msgbase::MsgApi> OutsideApi() {
  auto api =
      msgbase::CreateMsgApi(platform::RealFileSystem(), platform::RealClock());
  if (api->openApi(0, 2) != msgbase::kStatusOk) return nullptr;
  return api;
}

class ReportingMessage final : public msgbase::Message {
 public:
  ReportingMessage(std::unique_ptr<msgbase::Message> inner,
                   std::uint32_t textLen, std::uint32_t ctrlLen)
      : inner_(std::move(inner)), textLen_(textLen), ctrlLen_(ctrlLen) {}
  std::int16_t closeMsg() override { return inner_->closeMsg(); }
  std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                       std::uint32_t textBytes, char* text,
                       std::uint32_t ctrlBytes, char* ctrl) override {
    return inner_->readMsg(header, textOffset, textBytes, text, ctrlBytes,
                           ctrl);
  }
  std::int16_t writeMsg(int append, const MsgHeader* header, const char* text,
                        std::uint32_t textLen, std::uint32_t totalLen,
                        std::uint32_t ctrlLen, const char* ctrl) override {
    return inner_->writeMsg(append, header, text, textLen, totalLen, ctrlLen,
                            ctrl);
  }
  std::uint32_t getTextLen() override {
    return textLen_ != 0 ? textLen_ : inner_->getTextLen();
  }
  std::uint32_t getCtrlLen() override {
    return ctrlLen_ != 0 ? ctrlLen_ : inner_->getCtrlLen();
  }

 private:
  std::unique_ptr<msgbase::Message> inner_;
  std::uint32_t textLen_, ctrlLen_;
};

class ReportingArea final : public msgbase::Area {
 public:
  ReportingArea(std::unique_ptr<msgbase::Area> inner, std::uint32_t textLen,
                std::uint32_t ctrlLen)
      : inner_(std::move(inner)), textLen_(textLen), ctrlLen_(ctrlLen) {}
  std::int16_t closeArea() override { return inner_->closeArea(); }
  std::uint32_t messageCount() override { return inner_->messageCount(); }
  std::unique_ptr<msgbase::Message> openMsg(std::uint16_t mode,
                                            std::uint32_t number) override {
    auto m = inner_->openMsg(mode, number);
    if (!m) return nullptr;
    return std::make_unique<ReportingMessage>(std::move(m), textLen_, ctrlLen_);
  }
  std::int16_t killMsg(std::uint32_t number) override {
    return inner_->killMsg(number);
  }
  std::uint32_t msgnToUid(std::uint32_t n) override {
    return inner_->msgnToUid(n);
  }
  std::uint32_t uidToMsgn(std::uint32_t uid, std::uint16_t mode) override {
    return inner_->uidToMsgn(uid, mode);
  }

 private:
  std::unique_ptr<msgbase::Area> inner_;
  std::uint32_t textLen_, ctrlLen_;
};

class ReportingApi final : public msgbase::MsgApi {
 public:
  ReportingApi(std::unique_ptr<msgbase::MsgApi> inner, std::uint32_t textLen,
               std::uint32_t ctrlLen)
      : inner_(std::move(inner)), textLen_(textLen), ctrlLen_(ctrlLen) {}
  std::int16_t openApi(std::uint16_t version, std::uint16_t zone) override {
    return inner_->openApi(version, zone);
  }
  std::int16_t closeApi() override { return inner_->closeApi(); }
  std::unique_ptr<msgbase::Area> openArea(const std::string& path,
                                          std::uint16_t mode,
                                          std::uint16_t type) override {
    auto a = inner_->openArea(path, mode, type);
    if (!a) return nullptr;
    return std::make_unique<ReportingArea>(std::move(a), textLen_, ctrlLen_);
  }

 private:
  std::unique_ptr<msgbase::MsgApi> inner_;
  std::uint32_t textLen_, ctrlLen_;
};

}  // namespace

const StorageKind kMsgKind{"Msg", MSG_STORAGE_MSG};
const StorageKind kSquishKind{"Squish", MSG_STORAGE_SQUISH};

std::string StorageKind::areaPath(const std::string& dir,
                                  const std::string& areaName) const {
  // A *.MSG area is its directory, a Squish base its files' common stem.
  return dir + "/" + areaName;
}

void PrintTo(const StorageKind& kind, std::ostream* os) { *os << kind.name; }

std::string KindName(const testing::TestParamInfo<StorageKind>& info) {
  return info.param.name;
}

std::uint16_t StorageKind::typeCode(bool echo) const {
  if (storageType == MSG_STORAGE_SQUISH) return msgbase::kTypeSquish;
  return echo ? msgbase::kTypeMsgEcho : msgbase::kTypeMsg;
}

StoredMessage MakeStored(const std::string& from, const std::string& subject,
                         const std::string& ctrl, const std::string& text) {
  StoredMessage m;
  platform::CopyField(m.header.from, from);
  platform::CopyField(m.header.to, "All");
  platform::CopyField(m.header.subject, subject);
  m.header.orig = NetAddr{2, 5020, 1, 0};
  m.header.dest = NetAddr{2, 5020, 2, 0};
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
    const auto textLen = static_cast<std::uint32_t>(s.text.size() + 1);
    const auto ctrlLen = static_cast<std::uint32_t>(s.ctrl.size() + 1);
    ok = m->writeMsg(0, &s.header, s.text.c_str(), textLen, textLen, ctrlLen,
                     s.ctrl.c_str()) == msgbase::kStatusOk;
    (void)m->closeMsg();
    if (!ok) break;
  }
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
  while (entry_.openCount > 0)
    if (MSG_CloseArea(&entry_, entry_.tag, 0, 0) != MSG_OK) break;
}

void FreeRecord(FtnMessage& message) {
  std::free(message.text);
  std::free(message.ctrl);
  message.text = message.ctrl = message.seenBy = nullptr;
  message.textLen = message.ctrlLen = message.seenByLen = 0;
}

struct ScopedReportedLengths::Clock {
  FixedClock clock;
};

ScopedReportedLengths::ScopedReportedLengths(std::uint32_t textLen,
                                             std::uint32_t ctrlLen)
    : clock_(std::make_unique<Clock>()) {
  core::CloseMsgApi();
  core::Environment env;
  env.fs = &platform::RealFileSystem();
  env.clock = &clock_->clock;
  env.makeApi = [textLen, ctrlLen](platform::FileSystem& f,
                                   platform::Clock& c) {
    return std::unique_ptr<msgbase::MsgApi>(std::make_unique<ReportingApi>(
        msgbase::CreateMsgApi(f, c), textLen, ctrlLen));
  };
  core::SetEnvironment(std::move(env));
}

ScopedReportedLengths::~ScopedReportedLengths() {
  core::CloseMsgApi();
  core::ResetEnvironment();
}

}  // namespace testing_support
