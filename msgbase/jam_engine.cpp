/*
 * Puts a JAM base behind the message-base interface. OpenJamArea opens one JamBase, held by shared
 * pointer, and wraps it in a JamArea, which passes that same base to the messages it makes. A
 * JamMessage keeps its own copy of the stored header and subfields, builds the header and control
 * lines from that copy, and goes to the base for the text and for changes. After a successful
 * rewrite or replace it takes over the record the base returns and drops the content it had
 * loaded.
 */
#include "msgbase/jam_engine.h"

#include <string>
#include <string_view>
#include <utility>

#include "msgbase/framed_engine.h"
#include "msgbase/jam_base.h"

namespace msgbase {
namespace {

class JamMessage final : public FramedMessage<JamBase, JamStored> {
 public:
  JamMessage(std::shared_ptr<JamBase> base, OpenKind kind, JamStored stored,
             bool echo, std::uint16_t defaultZone)
      : FramedMessage(std::move(base), kind, std::move(stored)),
        echo_(echo),
        defaultZone_(defaultZone) {}

 private:
  void headerOf(MsgHeader* out) override {
    JamToMsgHeader(stored_.header, stored_.subfields, defaultZone_, out);
  }

  // Control information is made from the subfields; the text as stored,
  // presented.
  bool load(std::string_view* ctrl, std::string_view* body) override {
    // The text goes into a local first, so a failed read leaves ctrl_ and body_ as they were. The
    // views handed out point into those two members and must not outlive the handle.
    std::string stored;
    if (!base_->loadText(stored_, &stored)) return false;
    ctrl_ = JamControlInfo(stored_.subfields, echo_, defaultZone_);
    body_ = std::move(stored);
    JamPresentTextInPlace(&body_, stored_.subfields);
    *ctrl = ctrl_;
    *body = body_;
    return true;
  }

  bool rewrite(const MsgHeader& header) override {
    // The base fills a separate record, so a refused rewrite leaves the handle on the old one.
    JamStored now;
    if (!base_->rewriteHeader(stored_.uid, header, &now)) return false;
    stored_ = std::move(now);
    dropContent();
    return true;
  }

  bool add(const MsgHeader& header, CallerPart ctrl, CallerPart text) override {
    // The number given to the new message lands in stored_.uid, which later rewrites and replaces
    // use to name it.
    return base_->append(header, ctrl.bytes, text.bytes, &stored_.uid);
  }

  bool replace(const MsgHeader& header, CallerPart ctrl,
               CallerPart text) override {
    JamStored now;
    if (!base_->replace(stored_.uid, header, ctrl.bytes, text.bytes, &now))
      return false;
    // What this handle read is gone; read the new version if asked.
    stored_ = std::move(now);
    dropContent();
    return true;
  }

  bool echo_;
  std::uint16_t defaultZone_;
  std::string ctrl_;
  std::string body_;
};

class JamArea final : public FramedArea<JamBase, JamStored> {
 public:
  JamArea(std::shared_ptr<JamBase> base, bool echo, std::uint16_t defaultZone)
      : FramedArea(std::move(base)), echo_(echo), defaultZone_(defaultZone) {}

  bool openedFilePath(std::string_view extension, std::string* path) override {
    // Matched as lower case without a dot; for other extensions path stays untouched.
    if (extension != "jlr") return false;
    *path = base_->openedLastreadPath();
    return true;
  }

 private:
  std::unique_ptr<Message> makeMessage(OpenKind kind,
                                       JamStored stored) override {
    return std::make_unique<JamMessage>(base_, kind, std::move(stored), echo_,
                                        defaultZone_);
  }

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
