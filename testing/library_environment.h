// Runs the library, for the length of a test, on a probed message-base
// library, a fixed clock and optionally a faulty file system; restores the
// host environment and closes the library afterwards.
#pragma once

#include <memory>

#include "core/api.h"
#include "testing/failing_area.h"
#include "testing/faulty_file_system.h"

namespace testing_support {

class ScopedLibrary {
 public:
  // fs null: the real file system.
  explicit ScopedLibrary(platform::FileSystem* fs = nullptr);
  ~ScopedLibrary();
  ScopedLibrary(const ScopedLibrary&) = delete;
  ScopedLibrary& operator=(const ScopedLibrary&) = delete;

  MsgApiProbe& probe() { return *probe_; }
  FixedClock& clock() { return clock_; }

 private:
  std::shared_ptr<MsgApiProbe> probe_;
  FixedClock clock_;
};

}  // namespace testing_support
