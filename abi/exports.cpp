// Every extern "C" definition of the library: each calls one internal
// function and returns its result. No exception leaves this file; the
// fallback is the function's own result for a failed allocation.
#include <new>

#include "core/address.h"
#include "core/api.h"
#include "ftnmsg.h"

namespace {

template <class R, class F>
R Guarded(R onFailure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;  // never unwind into C
  }
}

}  // namespace

extern "C" {

MSG_EXPORT NetAddr* MSG_CALL StringToNetAddr(const char* text, NetAddr* out,
                                             const char* defaultText)
    MSG_NOEXCEPT {
  core::ParseNetAddr(text, out, defaultText);
  return out;
}

MSG_EXPORT char* MSG_CALL NetAddrToString(char* buffer, const NetAddr* addr)
    MSG_NOEXCEPT {
  core::FormatNetAddr(buffer, *addr);
  return buffer;
}

MSG_EXPORT char* MSG_CALL StampToString(char* buffer, const Stamp* stamp)
    MSG_NOEXCEPT {
  core::FormatStamp(buffer, *stamp);
  return buffer;
}

MSG_EXPORT int32_t MSG_CALL MSG_OpenApi(const char* address) MSG_NOEXCEPT {
  return Guarded<int32_t>(MSG_E_API, [&] { return core::OpenApi(address); });
}

MSG_EXPORT AreaEntry* MSG_CALL MSG_FindArea(AreaEntry* list, const char* tag)
    MSG_NOEXCEPT {
  return core::FindArea(list, tag);
}

}  // extern "C"
