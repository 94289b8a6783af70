#include "platform/system.h"

#include <ctime>

namespace platform {
namespace {

class HostClock final : public Clock {
 public:
  std::uint32_t secondsSince1970() override {
    return static_cast<std::uint32_t>(std::time(nullptr));
  }
  std::int64_t nanosecondsSince1970() override {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  }
  LocalTime localNow() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    LocalTime t;
    if (::localtime_r(&now, &tm) == nullptr) return t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
  }
};

}  // namespace

Clock& RealClock() {
  static HostClock clock;
  return clock;
}

void PostToWindow(const MsgWindow* window, std::uint32_t message,
                  std::uint32_t param1, std::uint32_t param2) {
  if (window == nullptr || window->post == nullptr) return;
  window->post(window->context, message, param1, param2);
}

}  // namespace platform
