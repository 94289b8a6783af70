#include "msgbase/jam_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "msgbase/jam_base.h"
#include "msgbase/message_buffers.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

// A part of a message as the caller gave it: its bytes up to the first NUL
// within the length given.
std::string_view CallerPart(const char* data, std::uint32_t length) {
  if (length == 0) return {};
  return std::string_view(data, platform::BoundedLength(data, length));
}

class JamMessage final : public Message {
 public:
  using Kind = OpenKind;

  JamMessage(std::shared_ptr<JamBase> base, Kind kind, JamStored stored,
             bool echo, std::uint16_t defaultZone)
      : base_(std::move(base)),
        kind_(kind),
        stored_(std::move(stored)),
        echo_(echo),
        defaultZone_(defaultZone) {}

  std::int16_t closeMsg() override { return kStatusOk; }

  std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                       std::uint32_t textBytes, char* text,
                       std::uint32_t ctrlBytes, char* ctrl) override {
    if (kind_ == Kind::kNew) return -1;
    if (header != nullptr)
      JamToMsgHeader(stored_.header, stored_.subfields, defaultZone_, header);
    const bool wantText = textBytes != 0 && text != nullptr;
    const bool wantCtrl = ctrlBytes != 0 && ctrl != nullptr;
    if (!wantText && !wantCtrl) return 0;
    if (!content()) return -1;
    return CopyOutMessage(ctrl_, body_, textOffset, textBytes, text, ctrlBytes,
                          ctrl);
  }

  std::int16_t writeMsg(int append, const MsgHeader* header, const char* text,
                        std::uint32_t textLen, std::uint32_t totalLen,
                        std::uint32_t ctrlLen, const char* ctrl) override {
    if (append != 0 || header == nullptr) return kStatusError;
    if ((textLen != 0 && text == nullptr) || (ctrlLen != 0 && ctrl == nullptr))
      return kStatusError;
    switch (kind_) {
      case Kind::kRead:
        return kStatusError;
      case Kind::kRewrite: {
        // A header rewrite moves no text.
        if (textLen != 0 || totalLen != 0 || ctrlLen != 0) return kStatusError;
        JamStored now;
        if (!base_->rewriteHeader(stored_.uid, *header, &now))
          return kStatusError;
        stored_ = std::move(now);
        loaded_ = false;
        return kStatusOk;
      }
      case Kind::kNew:
      case Kind::kReplace: {
        if (totalLen < textLen) return kStatusError;
        const std::string_view c = CallerPart(ctrl, ctrlLen);
        const std::string_view t = CallerPart(text, textLen);
        if (kind_ == Kind::kNew) {
          // One message per handle: a second write would add another.
          if (written_) return kStatusError;
          if (!base_->append(*header, c, t, &stored_.uid)) return kStatusError;
          written_ = true;
          return kStatusOk;
        }
        JamStored now;
        if (!base_->replace(stored_.uid, *header, c, t, &now))
          return kStatusError;
        // What this handle read is gone; read the new version if asked.
        stored_ = std::move(now);
        loaded_ = false;
        return kStatusOk;
      }
    }
    return kStatusError;
  }

  std::uint32_t getTextLen() override {
    if (kind_ == Kind::kNew || !content()) return 0;
    return LengthWithNul(body_.size());
  }

  std::uint32_t getCtrlLen() override {
    if (kind_ == Kind::kNew || !content()) return 0;
    return LengthWithNul(ctrl_.size());
  }

  std::uint32_t uid() override { return stored_.uid; }

 private:
  // The text is read on first need, so that a header-only read moves none.
  bool content() {
    if (loaded_) return true;
    std::string stored;
    if (!base_->loadText(stored_, &stored)) return false;
    ctrl_ = JamControlInfo(stored_.subfields, echo_, defaultZone_);
    body_ = std::move(stored);
    JamPresentTextInPlace(&body_, stored_.subfields);
    loaded_ = true;
    return true;
  }

  std::shared_ptr<JamBase> base_;
  Kind kind_;
  JamStored stored_;
  bool echo_;
  std::uint16_t defaultZone_;
  bool loaded_ = false;
  bool written_ = false;
  std::string ctrl_;
  std::string body_;
};

class JamArea final : public Area {
 public:
  JamArea(std::shared_ptr<JamBase> base, bool echo, std::uint16_t defaultZone)
      : base_(std::move(base)), echo_(echo), defaultZone_(defaultZone) {}

  std::int16_t closeArea() override { return kStatusOk; }

  std::uint32_t messageCount() override { return base_->count(); }

  std::unique_ptr<Message> openMsg(std::uint16_t mode,
                                   std::uint32_t number) override {
    using Kind = OpenKind;
    Kind kind;
    if (!OpenKindOf(mode, number, &kind)) return nullptr;
    if (kind != Kind::kRead && !base_->canUpdate()) return nullptr;
    JamStored stored;
    if (kind != Kind::kNew && !base_->load(number, &stored)) return nullptr;
    return std::make_unique<JamMessage>(base_, kind, std::move(stored), echo_,
                                        defaultZone_);
  }

  std::int16_t killMsg(std::uint32_t number) override {
    return base_->kill(number) ? kStatusOk : kStatusError;
  }

  bool openedFilePath(std::string_view extension, std::string* path) override {
    if (extension != "jlr") return false;
    *path = base_->openedLastreadPath();
    return true;
  }

  std::uint32_t msgnToUid(std::uint32_t number) override {
    return base_->uidOf(number);
  }

  std::uint32_t uidToMsgn(std::uint32_t uid, std::uint16_t mode) override {
    if (mode == kUidExact) return base_->numberOf(uid, false);
    if (mode == kUidPrevious) return base_->numberOf(uid, true);
    return 0;
  }

 private:
  std::shared_ptr<JamBase> base_;
  bool echo_;
  std::uint16_t defaultZone_;
};

}  // namespace

std::unique_ptr<Area> OpenJamArea(platform::FileSystem& fs,
                                  platform::Clock& clock,
                                  const std::string& path, bool create,
                                  bool echo, std::uint16_t defaultZone) {
  std::shared_ptr<JamBase> base = JamBase::Open(fs, clock, path, create, echo);
  if (base == nullptr) return nullptr;
  return std::make_unique<JamArea>(std::move(base), echo, defaultZone);
}

}  // namespace msgbase
