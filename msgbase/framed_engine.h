// What the engines of the framed kinds (Squish and JAM) share above their
// bases: what an openMsg call asks for, the lengths counting a NUL, the copy
// of control information and text into the caller's buffers, and the
// message and area adaptors, where each kind says only how it reads a
// header, loads the content and hands an update to its base. One thread at
// a time, as the engines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/msgbase.h"
#include "platform/fields.h"

namespace msgbase {

// What an opened message is for.
enum class OpenKind { kNew, kRead, kReplace, kRewrite };

// The kind an openMsg mode asks for (kOpenCreate with number 0 makes a new
// message, with a number replaces it); false for a mode no engine knows.
inline bool OpenKindOf(std::uint16_t mode, std::uint32_t number,
                       OpenKind* kind) {
  switch (mode) {
    case kOpenCreate:
      *kind = number == 0 ? OpenKind::kNew : OpenKind::kReplace;
      return true;
    case kOpenRead:
      *kind = OpenKind::kRead;
      return true;
    case kOpenRewriteHeader:
      *kind = OpenKind::kRewrite;
      return true;
    default:
      return false;
  }
}

// n bytes and their NUL, as a 32-bit length.
inline std::uint32_t LengthWithNul(std::size_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max() - 1) +
      1);
}

// Message::readMsg's copy: up to ctrlBytes of ctrlSource into ctrl and
// textBytes of body from textOffset into text (either may be skipped with a
// null buffer or 0 bytes), each NUL-terminated when it ends inside its
// buffer. Returns the text bytes copied.
inline std::int32_t CopyOutMessage(std::string_view ctrlSource,
                                   std::string_view body,
                                   std::uint32_t textOffset,
                                   std::uint32_t textBytes, char* text,
                                   std::uint32_t ctrlBytes, char* ctrl) {
  if (ctrlBytes != 0 && ctrl != nullptr) {
    const std::size_t n = std::min<std::size_t>(ctrlSource.size(), ctrlBytes);
    std::memcpy(ctrl, ctrlSource.data(), n);
    if (n < ctrlBytes) ctrl[n] = '\0';
  }
  std::size_t copied = 0;
  if (textBytes != 0 && text != nullptr) {
    const std::size_t available =
        textOffset < body.size() ? body.size() - textOffset : 0;
    copied = std::min<std::size_t>(available, textBytes);
    if (copied != 0) std::memcpy(text, body.data() + textOffset, copied);
    if (copied < textBytes) text[copied] = '\0';
  }
  return static_cast<std::int32_t>(
      std::min<std::size_t>(copied, std::numeric_limits<std::int32_t>::max()));
}

// A part of a message as the caller gave it: its bytes up to the first NUL
// within the length given; given is whether the length was other than 0.
struct CallerPart {
  std::string_view bytes;
  bool given = false;
};

inline CallerPart CallerPartOf(const char* data, std::uint32_t length) {
  if (length == 0) return {};
  return {std::string_view(data, platform::BoundedLength(data, length)), true};
}

// One opened message of a framed base (Base, whose located messages are
// Stored, with their uid): the checks of every read and write, the content
// loaded on first need so that a header-only read moves no text, and one
// new message per handle. A kind supplies the five steps below.
template <class Base, class Stored>
class FramedMessage : public Message {
 public:
  FramedMessage(std::shared_ptr<Base> base, OpenKind kind, Stored stored)
      : base_(std::move(base)), stored_(std::move(stored)), kind_(kind) {}

  std::int16_t closeMsg() final { return kStatusOk; }

  std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                       std::uint32_t textBytes, char* text,
                       std::uint32_t ctrlBytes, char* ctrl) final {
    if (kind_ == OpenKind::kNew) return -1;
    if (header != nullptr) headerOf(header);
    const bool wantText = textBytes != 0 && text != nullptr;
    const bool wantCtrl = ctrlBytes != 0 && ctrl != nullptr;
    if (!wantText && !wantCtrl) return 0;
    if (!content()) return -1;
    return CopyOutMessage(ctrl_, body_, textOffset, textBytes, text, ctrlBytes,
                          ctrl);
  }

  std::int16_t writeMsg(int append, const MsgHeader* header, const char* text,
                        std::uint32_t textLen, std::uint32_t totalLen,
                        std::uint32_t ctrlLen, const char* ctrl) final {
    if (append != 0 || header == nullptr) return kStatusError;
    if ((textLen != 0 && text == nullptr) || (ctrlLen != 0 && ctrl == nullptr))
      return kStatusError;
    switch (kind_) {
      case OpenKind::kRead:
        return kStatusError;
      case OpenKind::kRewrite:
        // A header rewrite moves no text.
        if (textLen != 0 || totalLen != 0 || ctrlLen != 0) return kStatusError;
        return rewrite(*header) ? kStatusOk : kStatusError;
      case OpenKind::kNew:
      case OpenKind::kReplace: {
        if (totalLen < textLen) return kStatusError;
        const CallerPart c = CallerPartOf(ctrl, ctrlLen);
        const CallerPart t = CallerPartOf(text, textLen);
        if (kind_ == OpenKind::kNew) {
          // One message per handle: a second write would add another.
          if (written_ || !add(*header, c, t)) return kStatusError;
          written_ = true;
          return kStatusOk;
        }
        return replace(*header, c, t) ? kStatusOk : kStatusError;
      }
    }
    return kStatusError;
  }

  std::uint32_t getTextLen() final {
    if (kind_ == OpenKind::kNew || !content()) return 0;
    return LengthWithNul(body_.size());
  }

  std::uint32_t getCtrlLen() final {
    if (kind_ == OpenKind::kNew || !content()) return 0;
    return LengthWithNul(ctrl_.size());
  }

  std::uint32_t uid() final { return stored_.uid; }

 protected:
  // The stored header as the caller's record.
  virtual void headerOf(MsgHeader* out) = 0;
  // Reads control information and body; the views stay valid while the
  // message lives or until the content is set or dropped.
  virtual bool load(std::string_view* ctrl, std::string_view* body) = 0;
  // The updates, each through the base; add sets stored_.uid.
  virtual bool rewrite(const MsgHeader& header) = 0;
  virtual bool add(const MsgHeader& header, CallerPart ctrl,
                   CallerPart text) = 0;
  virtual bool replace(const MsgHeader& header, CallerPart ctrl,
                       CallerPart text) = 0;

  // After an update: the content is known without a read, or must be read
  // again on next need.
  void setContent(std::string_view ctrl, std::string_view body) {
    ctrl_ = ctrl;
    body_ = body;
    loaded_ = true;
  }
  void dropContent() { loaded_ = false; }

  std::shared_ptr<Base> base_;
  Stored stored_;

 private:
  bool content() {
    if (!loaded_) loaded_ = load(&ctrl_, &body_);
    return loaded_;
  }

  OpenKind kind_;
  bool loaded_ = false;
  bool written_ = false;
  std::string_view ctrl_;
  std::string_view body_;
};

// One open area of a framed base: counts, numbers and kills go straight to
// the base; openMsg checks the mode, whether the base takes updates and the
// message, and leaves the message object to the kind.
template <class Base, class Stored>
class FramedArea : public Area {
 public:
  explicit FramedArea(std::shared_ptr<Base> base) : base_(std::move(base)) {}

  std::int16_t closeArea() final { return kStatusOk; }

  std::uint32_t messageCount() final { return base_->count(); }

  std::unique_ptr<Message> openMsg(std::uint16_t mode,
                                   std::uint32_t number) final {
    OpenKind kind;
    if (!OpenKindOf(mode, number, &kind)) return nullptr;
    if (kind != OpenKind::kRead && !base_->canUpdate()) return nullptr;
    Stored stored;
    if (kind != OpenKind::kNew && !base_->load(number, &stored)) return nullptr;
    return makeMessage(kind, std::move(stored));
  }

  std::int16_t killMsg(std::uint32_t number) final {
    return base_->kill(number) ? kStatusOk : kStatusError;
  }

  std::uint32_t msgnToUid(std::uint32_t number) final {
    return base_->uidOf(number);
  }

  std::uint32_t uidToMsgn(std::uint32_t uid, std::uint16_t mode) final {
    if (mode == kUidExact) return base_->numberOf(uid, false);
    if (mode == kUidPrevious) return base_->numberOf(uid, true);
    return 0;
  }

 protected:
  virtual std::unique_ptr<Message> makeMessage(OpenKind kind,
                                               Stored stored) = 0;

  std::shared_ptr<Base> base_;
};

}  // namespace msgbase
