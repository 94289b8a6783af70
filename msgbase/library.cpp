// The message-base library object: remembers the default zone and hands
// each area to the engine of its storage kind.
#include "msgbase/jam_engine.h"
#include "msgbase/msg_engine.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish_engine.h"

namespace msgbase {
namespace {

// Gates area opening behind a flag that openApi sets and closeApi clears, and picks the engine by
// area type. The zone from the last accepted openApi goes to the *.MSG and JAM engines; Squish
// gets none.
class Library final : public MsgApi {
 public:
  Library(platform::FileSystem& fs, platform::Clock& clock)
      : fs_(fs), clock_(clock) {}

  std::int16_t openApi(std::uint16_t version,
                       std::uint16_t defaultZone) override {
    // A refused version changes nothing: a library already open stays open with its earlier zone.
    if (version != 0) return kStatusError;
    defaultZone_ = defaultZone;
    open_ = true;
    return kStatusOk;
  }

  std::int16_t closeApi() override {
    // Only bars further openArea calls; areas already handed out are not tracked here.
    open_ = false;
    return kStatusOk;
  }

  std::unique_ptr<Area> openArea(const std::string& path, std::uint16_t mode,
                                 std::uint16_t type) override {
    if (!open_ || path.empty()) return nullptr;
    // Any mode other than kAreaCreate, unknown ones included, opens without creating.
    const bool create = mode == kAreaCreate;
    switch (type) {
      case kTypeMsg:
      case kTypeMsgEcho:
        return OpenMsgArea(fs_, clock_, path, create, type == kTypeMsgEcho,
                           defaultZone_);
      case kTypeSquish:
        return OpenSquishArea(fs_, clock_, path, create);
      case kTypeJam:
      case kTypeJamEcho:
        return OpenJamArea(fs_, clock_, path, create, type == kTypeJamEcho,
                           defaultZone_);
      default:
        return nullptr;
    }
  }

 private:
  // Held by reference, so both must outlive this object.
  platform::FileSystem& fs_;
  platform::Clock& clock_;
  std::uint16_t defaultZone_ = 0;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<MsgApi> CreateMsgApi(platform::FileSystem& fs,
                                     platform::Clock& clock) {
  return std::make_unique<Library>(fs, clock);
}

}  // namespace msgbase
