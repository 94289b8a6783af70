/*
 * Wraps a message-base library in three layers, API, area and message, each owning the real object
 * below it. An opened area or message comes back wrapped with the same probe, so faults and counts
 * span everything opened through one API object. A refusable call first counts itself, then asks
 * Refuse, and only then reaches the real library. The test can change the faults or read the
 * counts through its own probe pointer while the wrappers are in use.
 */
#include "testing/failing_area.h"

#include <new>

namespace testing_support {
namespace {

// callNumber is 1-based. With failAt 3, calls 1 and 2 pass and call 3 is refused; call 4 passes
// again unless sticky is set. Zero or a negative failAt never refuses.
bool Refuse(int failAt, bool sticky, int callNumber) {
  if (failAt <= 0) return false;
  return sticky ? callNumber >= failAt : callNumber == failAt;
}

class FailingMessage final : public msgbase::Message {
 public:
  FailingMessage(std::unique_ptr<msgbase::Message> inner,
                 std::shared_ptr<MsgApiProbe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}
  std::int16_t closeMsg() override { return inner_->closeMsg(); }
  std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                       std::uint32_t textBytes, char* text,
                       std::uint32_t ctrlBytes, char* ctrl) override {
    // Reads are counted but never refused. The lengths are noted as the caller gave them, before
    // the real library sees them, so a test can check how much was asked for after a false length
    // was reported.
    ++probe_->calls.readMsg;
    probe_->calls.lastReadTextBytes = textBytes;
    probe_->calls.lastReadCtrlBytes = ctrlBytes;
    return inner_->readMsg(header, textOffset, textBytes, text, ctrlBytes,
                           ctrl);
  }
  std::int16_t writeMsg(int append, const MsgHeader* header, const char* text,
                        std::uint32_t textLen, std::uint32_t totalLen,
                        std::uint32_t ctrlLen, const char* ctrl) override {
    // The count goes up before the decision, so a refused write is counted too, and nothing of it
    // reaches the real message.
    int n = ++probe_->calls.writeMsg;
    if (Refuse(probe_->faults.writeMsg, probe_->faults.sticky, n))
      return msgbase::kStatusError;
    return inner_->writeMsg(append, header, text, textLen, totalLen, ctrlLen,
                            ctrl);
  }
  std::uint32_t getTextLen() override {
    // Zero means no override, so a false length of 0 cannot be reported. Only the answer changes;
    // the stored message does not.
    const std::uint32_t reported = probe_->faults.reportTextLen;
    return reported != 0 ? reported : inner_->getTextLen();
  }
  std::uint32_t getCtrlLen() override {
    const std::uint32_t reported = probe_->faults.reportCtrlLen;
    return reported != 0 ? reported : inner_->getCtrlLen();
  }
  std::uint32_t uid() override { return inner_->uid(); }

 private:
  std::unique_ptr<msgbase::Message> inner_;
  std::shared_ptr<MsgApiProbe> probe_;
};

class FailingArea final : public msgbase::Area {
 public:
  FailingArea(std::unique_ptr<msgbase::Area> inner,
              std::shared_ptr<MsgApiProbe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}
  std::int16_t closeArea() override {
    // A refused close leaves the real area untouched and still owned here, so a later close can
    // reach it if that call is not refused.
    int n = ++probe_->calls.closeArea;
    if (Refuse(probe_->faults.closeArea, probe_->faults.sticky, n))
      return msgbase::kStatusError;
    return inner_->closeArea();
  }
  std::uint32_t messageCount() override { return inner_->messageCount(); }
  bool messageNumbers(std::vector<std::uint32_t>* numbers) override {
    return inner_->messageNumbers(numbers);
  }
  void noteRenamed(const std::string& from, const std::string& to) override {
    inner_->noteRenamed(from, to);
  }
  bool findFile(std::string_view name, std::string* found) override {
    return inner_->findFile(name, found);
  }
  bool openedFilePath(std::string_view extension, std::string* path) override {
    return inner_->openedFilePath(extension, path);
  }
  std::unique_ptr<msgbase::Message> openMsg(std::uint16_t mode,
                                            std::uint32_t number) override {
    int n = ++probe_->calls.openMsg;
    // Noted before the refusal and before the real open, so the list has one mode for each
    // attempt, failed ones included, and stays as long as the openMsg count.
    probe_->calls.openMsgModes.push_back(mode);
    if (Refuse(probe_->faults.openMsg, probe_->faults.sticky, n))
      return nullptr;
    auto m = inner_->openMsg(mode, number);
    // A real failure stays a null pointer; wrapping it would hand the caller a message whose first
    // call fails on a null inner_.
    if (!m) return nullptr;
    return std::make_unique<FailingMessage>(std::move(m), probe_);
  }
  std::int16_t killMsg(std::uint32_t number) override {
    int n = ++probe_->calls.killMsg;
    if (Refuse(probe_->faults.killMsg, probe_->faults.sticky, n))
      return msgbase::kStatusError;
    return inner_->killMsg(number);
  }
  std::uint32_t msgnToUid(std::uint32_t number) override {
    // Runs before the real conversion, so a throw leaves the real area unasked.
    convert();
    return inner_->msgnToUid(number);
  }
  std::uint32_t uidToMsgn(std::uint32_t uid, std::uint16_t mode) override {
    convert();
    return inner_->uidToMsgn(uid, mode);
  }

 private:
  // One counter serves both conversion directions: with convertNoMemory 2, a msgnToUid followed by
  // a uidToMsgn throws in the second. It throws because a plain number returned from a conversion
  // could not be told from an answer.
  void convert() {
    int n = ++probe_->calls.convert;
    if (Refuse(probe_->faults.convertNoMemory, probe_->faults.sticky, n))
      throw std::bad_alloc();
  }

  std::unique_ptr<msgbase::Area> inner_;
  std::shared_ptr<MsgApiProbe> probe_;
};

class FailingMsgApi final : public msgbase::MsgApi {
 public:
  FailingMsgApi(std::unique_ptr<msgbase::MsgApi> inner,
                std::shared_ptr<MsgApiProbe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}
  std::int16_t openApi(std::uint16_t version,
                       std::uint16_t defaultZone) override {
    int n = ++probe_->calls.openApi;
    // Kept even when the call is refused, so the zone can be checked on a failed start.
    probe_->calls.lastDefaultZone = defaultZone;
    if (Refuse(probe_->faults.openApi, probe_->faults.sticky, n))
      return msgbase::kStatusError;
    return inner_->openApi(version, defaultZone);
  }
  std::int16_t closeApi() override {
    int n = ++probe_->calls.closeApi;
    if (Refuse(probe_->faults.closeApi, probe_->faults.sticky, n))
      return msgbase::kStatusError;
    return inner_->closeApi();
  }
  std::unique_ptr<msgbase::Area> openArea(const std::string& path,
                                          std::uint16_t mode,
                                          std::uint16_t type) override {
    int n = ++probe_->calls.openArea;
    // As with openMsgModes, refused and failed attempts are listed too.
    probe_->calls.openAreaTypes.push_back(type);
    if (Refuse(probe_->faults.openArea, probe_->faults.sticky, n))
      return nullptr;
    auto a = inner_->openArea(path, mode, type);
    if (!a) return nullptr;
    return std::make_unique<FailingArea>(std::move(a), probe_);
  }

 private:
  std::unique_ptr<msgbase::MsgApi> inner_;
  std::shared_ptr<MsgApiProbe> probe_;
};

}  // namespace

std::unique_ptr<msgbase::MsgApi> MakeFailingMsgApi(
    std::unique_ptr<msgbase::MsgApi> inner,
    std::shared_ptr<MsgApiProbe> probe) {
  // Takes over inner; the probe is shared, so the counts can still be read after the wrappers are
  // destroyed.
  return std::make_unique<FailingMsgApi>(std::move(inner), std::move(probe));
}

}  // namespace testing_support
