// Every test process keeps the library's state between runs (the MSGID
// serial file) and the program's in a directory of its own, never in the
// user's: XDG_STATE_HOME points into a temporary directory from before the
// first test until the process ends. The programs a test runs inherit it
// unless the test gives them another. One test case runs per process, so
// no two tests share a serial file unless they mean to.
#include <unistd.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace testing_support {
namespace {

class StateHome {
 public:
  StateHome() : dir_(new TempDir), owner_(::getpid()) {
    ::setenv("XDG_STATE_HOME", dir_->file("state").c_str(), 1);
  }
  ~StateHome() {
    // A forked child that ends normally must not take the parent's
    // directory with it.
    if (::getpid() == owner_) delete dir_;
  }
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;

 private:
  TempDir* dir_;
  pid_t owner_;
};

const StateHome stateHome;

}  // namespace
}  // namespace testing_support
