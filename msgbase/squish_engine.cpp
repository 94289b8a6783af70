/*
 * Adapts SquishBase to the Area and Message interfaces. OpenSquishArea opens the base and wraps it
 * in an area, which makes the message handles; these pass loads and updates on to the base and
 * convert between MsgHeader and XMSG. A header rewrite or replace goes to the base first, and the
 * handle's own copy changes only once that succeeds.
 */
#include "msgbase/squish_engine.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "msgbase/framed_engine.h"
#include "msgbase/squish_base.h"

namespace msgbase {
namespace {

// A part as it is stored: the caller's bytes, then one NUL, counted in the
// stored length. A length of 0 stores nothing.
SquishPart StoredPart(CallerPart part) { return {part.bytes, part.given}; }

class SquishMessage final : public FramedMessage<SquishBase, SquishStored> {
 public:
  using FramedMessage::FramedMessage;

 private:
  void headerOf(MsgHeader* out) override { *out = XmsgToHeader(stored_.xmsg); }

  // Views into the bytes read with the frame, or into storage_.
  bool load(std::string_view* ctrl, std::string_view* body) override {
    return base_->loadContent(stored_, ctrl, body, &storage_);
  }

  bool rewrite(const MsgHeader& header) override {
    // Addressed by UID because message numbers shift when an earlier message is killed.
    if (!base_->rewriteHeader(stored_.uid, header)) return false;
    HeaderToXmsg(header, stored_.uid, stored_.xmsg);
    return true;
  }

  bool add(const MsgHeader& header, CallerPart ctrl, CallerPart text) override {
    // The base fills in stored_.uid, which later calls on this handle use to name the message.
    return base_->append(header, StoredPart(ctrl), StoredPart(text),
                         &stored_.uid);
  }

  bool replace(const MsgHeader& header, CallerPart ctrl,
               CallerPart text) override {
    if (!base_->replace(stored_.uid, header, StoredPart(ctrl),
                        StoredPart(text)))
      return false;
    // What this handle read is gone; the new version is what it wrote.
    const std::size_t ctrlSize = ctrl.bytes.size();
    const std::size_t textSize = text.bytes.size();
    // Resizing can move the buffer, so the views are set again only after both parts are copied.
    // With 8 control bytes and 11 text bytes, storage_ holds 19 and the text view starts at 8.
    storage_.resize(ctrlSize + textSize);
    std::copy_n(ctrl.bytes.data(), ctrlSize, storage_.data());
    std::copy_n(text.bytes.data(), textSize, storage_.data() + ctrlSize);
    setContent(std::string_view(storage_.data(), ctrlSize),
               std::string_view(storage_.data() + ctrlSize, textSize));
    HeaderToXmsg(header, stored_.uid, stored_.xmsg);
    return true;
  }

  ReadBuffer storage_;
};

class SquishArea final : public FramedArea<SquishBase, SquishStored> {
 public:
  using FramedArea::FramedArea;

  bool openedFilePath(std::string_view extension, std::string* path) override {
    // The match is exact and in lower case; for other extensions *path is left untouched.
    if (extension != "sql") return false;
    *path = base_->openedLastreadPath();
    return true;
  }

 private:
  std::unique_ptr<Message> makeMessage(OpenKind kind,
                                       SquishStored stored) override {
    return std::make_unique<SquishMessage>(base_, kind, std::move(stored));
  }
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
