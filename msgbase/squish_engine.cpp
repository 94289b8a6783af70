#include "msgbase/squish_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "msgbase/message_buffers.h"
#include "msgbase/squish_base.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

// A part of a message as it is stored: the caller's bytes up to the first
// NUL within the length given, then one NUL, counted in the stored length.
// A length of 0 stores nothing.
SquishPart StoredPart(const char* data, std::uint32_t length) {
  if (length == 0) return {};
  return {std::string_view(data, platform::BoundedLength(data, length)), true};
}

class SquishMessage final : public Message {
 public:
  using Kind = OpenKind;

  SquishMessage(std::shared_ptr<SquishBase> base, Kind kind,
                SquishStored stored)
      : base_(std::move(base)), kind_(kind), stored_(std::move(stored)) {}

  std::int16_t closeMsg() override { return kStatusOk; }

  std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                       std::uint32_t textBytes, char* text,
                       std::uint32_t ctrlBytes, char* ctrl) override {
    if (kind_ == Kind::kNew) return -1;
    if (header != nullptr) *header = XmsgToHeader(stored_.xmsg);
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
        if (!base_->rewriteHeader(stored_.uid, *header)) return kStatusError;
        HeaderToXmsg(*header, stored_.uid, stored_.xmsg);
        return kStatusOk;
      }
      case Kind::kNew:
      case Kind::kReplace: {
        if (totalLen < textLen) return kStatusError;
        const SquishPart storedCtrl = StoredPart(ctrl, ctrlLen);
        const SquishPart storedText = StoredPart(text, textLen);
        if (kind_ == Kind::kNew) {
          // One message per handle: a second write would add another.
          if (written_) return kStatusError;
          if (!base_->append(*header, storedCtrl, storedText, &stored_.uid))
            return kStatusError;
          written_ = true;
          return kStatusOk;
        }
        if (!base_->replace(stored_.uid, *header, storedCtrl, storedText))
          return kStatusError;
        // What this handle read is gone; read the new version if asked.
        loaded_ = true;
        const std::size_t ctrlSize = storedCtrl.bytes.size();
        const std::size_t textSize = storedText.bytes.size();
        storage_.resize(ctrlSize + textSize);
        std::copy_n(storedCtrl.bytes.data(), ctrlSize, storage_.data());
        std::copy_n(storedText.bytes.data(), textSize,
                    storage_.data() + ctrlSize);
        ctrl_ = std::string_view(storage_.data(), ctrlSize);
        body_ = std::string_view(storage_.data() + ctrlSize, textSize);
        HeaderToXmsg(*header, stored_.uid, stored_.xmsg);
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
  // Text and control information are read on first need, so that a
  // header-only read moves no text.
  bool content() {
    if (!loaded_)
      loaded_ = base_->loadContent(stored_, &ctrl_, &body_, &storage_);
    return loaded_;
  }

  std::shared_ptr<SquishBase> base_;
  Kind kind_;
  SquishStored stored_;
  bool loaded_ = false;
  bool written_ = false;
  // Control block and body: views into the bytes read with the frame, or
  // into storage_.
  std::string_view ctrl_;
  std::string_view body_;
  ReadBuffer storage_;
};

class SquishArea final : public Area {
 public:
  explicit SquishArea(std::shared_ptr<SquishBase> base)
      : base_(std::move(base)) {}

  std::int16_t closeArea() override { return kStatusOk; }

  std::uint32_t messageCount() override { return base_->count(); }

  std::unique_ptr<Message> openMsg(std::uint16_t mode,
                                   std::uint32_t number) override {
    using Kind = OpenKind;
    Kind kind;
    if (!OpenKindOf(mode, number, &kind)) return nullptr;
    if (kind != Kind::kRead && !base_->canUpdate()) return nullptr;
    SquishStored stored;
    if (kind != Kind::kNew && !base_->load(number, &stored)) return nullptr;
    return std::make_unique<SquishMessage>(base_, kind, std::move(stored));
  }

  std::int16_t killMsg(std::uint32_t number) override {
    return base_->kill(number) ? kStatusOk : kStatusError;
  }

  bool openedFilePath(std::string_view extension, std::string* path) override {
    if (extension != "sql") return false;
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
  std::shared_ptr<SquishBase> base_;
};

}  // namespace

std::unique_ptr<Area> OpenSquishArea(platform::FileSystem& fs,
                                     platform::Clock& /*clock*/,
                                     const std::string& path, bool create) {
  std::shared_ptr<SquishBase> base = SquishBase::Open(fs, path, create);
  if (base == nullptr) return nullptr;
  return std::make_unique<SquishArea>(std::move(base));
}

}  // namespace msgbase
