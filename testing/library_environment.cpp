/*
 * Swaps the library onto a test environment and back, closing it before each swap so the next open
 * builds its API from the new environment.
 */
#include "testing/library_environment.h"

namespace testing_support {

ScopedLibrary::ScopedLibrary(platform::FileSystem* fs)
    : probe_(std::make_shared<MsgApiProbe>()) {
  core::CloseMsgApi();
  core::Environment env;
  env.fs = fs != nullptr ? fs : &platform::RealFileSystem();
  env.clock = &clock_;
  auto probe = probe_;
  env.makeApi = [probe](platform::FileSystem& f, platform::Clock& c) {
    return MakeFailingMsgApi(msgbase::CreateMsgApi(f, c), probe);
  };
  core::SetEnvironment(std::move(env));
}

ScopedLibrary::~ScopedLibrary() {
  // Clears injected faults before the close below.
  probe_->faults = MsgApiFaults();
  core::CloseMsgApi();
  core::ResetEnvironment();
}

}  // namespace testing_support
