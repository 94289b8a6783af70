// Every extern "C" definition of the library: each calls one internal
// function and returns its result. No exception leaves this file; the
// fallback is the function's own result for a failed allocation.
#include <new>
#include <string>

#include "core/address.h"
#include "core/api.h"
#include "core/areas.h"
#include "core/numbers.h"
#include "core/squish_params.h"
#include "ftnmsg.h"
#include "msgbase/call_epoch.h"
#include "ops/copy.h"
#include "ops/kill.h"
#include "ops/renumber.h"
#include "read/header_access.h"
#include "read/reader.h"
#include "templates/forward.h"
#include "templates/new_message_text.h"
#include "templates/reply.h"
#include "templates/template_expansion.h"
#include "write/new_message.h"
#include "write/store.h"

namespace {

// Runs body and passes its result back; whatever body throws is caught here and becomes onFailure.
// Callers spell out the result type, so an error constant, a bare 0 and the lambda's own result
// meet in one type. The lambdas may capture by reference because body runs, and ends, before
// Guarded returns. Only exceptions are turned into results: what body has already written through
// the caller's pointers stays written.
template <class R, class F>
R Guarded(R onFailure, F&& body) noexcept {
  // Built before the try and destroyed only after the return value exists, so one epoch spans the
  // whole of body, and the fallback path too. The unused look of the variable is deceptive: its
  // lifetime is its whole effect.
  const msgbase::CallEpoch epoch;  // engines trust one look per call
  try {
    // The call has to stay inside the try; stored as a callable and run later, it would throw past
    // the handler.
    return body();
  } catch (...) {
    // The kind of exception is lost at this point, so a caller sees the same value whether memory
    // ran out or something else was thrown.
    return onFailure;  // never unwind into C
  }
}

}  // namespace

extern "C" {

// Calls the parser directly, without Guarded: no CallEpoch is made and there is no fallback value.
// The result is the caller's own out pointer, so it signals neither success nor failure, but lets
// the call stand inside a larger expression.
MSG_EXPORT NetAddr* MSG_CALL StringToNetAddr(
    const char* text, NetAddr* out, const char* defaultText) MSG_NOEXCEPT {
  core::ParseNetAddr(text, out, defaultText);
  return out;
}

// No buffer size is passed, so the caller must provide room for the longest address the formatter
// can write, terminator included. The address comes by value, which makes its 8-byte layout part
// of the calling convention. The returned pointer is buffer itself, and nothing is allocated for
// the caller to free.
MSG_EXPORT char* MSG_CALL NetAddrToString(char* buffer,
                                          NetAddr addr) MSG_NOEXCEPT {
  core::FormatNetAddr(buffer, addr);
  return buffer;
}

// Follows the same contract as NetAddrToString: an unsized buffer owned by the caller, handed back
// as the result.
MSG_EXPORT char* MSG_CALL StampToString(char* buffer,
                                        Stamp stamp) MSG_NOEXCEPT {
  core::FormatStamp(buffer, stamp);
  return buffer;
}

MSG_EXPORT int32_t MSG_CALL MSG_OpenApi(const char* address) MSG_NOEXCEPT {
  // Exceptions show up as MSG_E_API here and in MSG_CloseApi, so the two ends of the session share
  // one fallback code.
  return Guarded<int32_t>(MSG_E_API, [&] { return core::OpenApi(address); });
}

MSG_EXPORT AreaEntry* MSG_CALL MSG_FindArea(AreaEntry* list,
                                            const char* tag) MSG_NOEXCEPT {
  // The lookup runs outside Guarded, so it starts no epoch of its own and hands back whatever
  // pointer core::FindArea gives.
  return core::FindArea(list, tag);
}

// ---- Areas, numbers and Squish limits ----

MSG_EXPORT int32_t MSG_CALL MSG_OpenArea(AreaEntry* list, const char* tag,
                                         int32_t userIndex) MSG_NOEXCEPT {
  // The fallback is also an ordinary error code of the library, so a caller cannot tell from the
  // value alone that an exception was behind it.
  return Guarded<int32_t>(MSG_E_AREA_OPEN,
                          [&] { return core::OpenArea(list, tag, userIndex); });
}

MSG_EXPORT int32_t MSG_CALL MSG_CloseArea(AreaEntry* list, const char* tag,
                                          int32_t save,
                                          int32_t userIndex) MSG_NOEXCEPT {
  // save goes down as the integer the caller gave, not reduced to a bool as the reply functions do
  // with their flags; how its values are read is decided in core::CloseArea.
  return Guarded<int32_t>(MSG_E_AREA_CLOSE, [&] {
    return core::CloseArea(list, tag, save, userIndex);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_CloseApi(AreaEntry* list) MSG_NOEXCEPT {
  return Guarded<int32_t>(MSG_E_API, [&] { return core::CloseApi(list); });
}

// Returns a message number, not a status code, so an exception can only show itself as 0. Callers
// have to test for 0 before using the result as a number.
MSG_EXPORT uint32_t MSG_CALL MSG_UidToMsgn(AreaEntry* list, const char* tag,
                                           uint32_t uid,
                                           int32_t exact) MSG_NOEXCEPT {
  // The explicit uint32_t matters: deduced from the bare 0, the type would be int, and a value
  // such as 3000000000 would pass through a signed type on its way out.
  return Guarded<uint32_t>(
      0, [&] { return core::UidToMsgn(list, tag, uid, exact); });
}

MSG_EXPORT uint32_t MSG_CALL MSG_MsgnToUid(AreaEntry* list, const char* tag,
                                           uint32_t msgn) MSG_NOEXCEPT {
  // As in MSG_UidToMsgn, 0 stands in for a result when body throws, since there is no second
  // channel for an error.
  return Guarded<uint32_t>(0, [&] { return core::MsgnToUid(list, tag, msgn); });
}

MSG_EXPORT uint32_t MSG_CALL MSG_QueryHomeMsg(AreaEntry* list,
                                              const char* tag) MSG_NOEXCEPT {
  // Another number result with 0 as its fallback; a status constant here would look like a valid
  // number to the caller.
  return Guarded<uint32_t>(0, [&] { return core::QueryHomeMsg(list, tag); });
}

MSG_EXPORT int32_t MSG_CALL MSG_ReadSquishParams(SquishParams* params,
                                                 AreaEntry* list,
                                                 const char* tag) MSG_NOEXCEPT {
  // Squish limits have no fallback code of their own: reading and writing them both report
  // MSG_E_AREA_OPEN when an exception is caught. If that happens midway through a read, params may
  // be partly filled.
  return Guarded<int32_t>(MSG_E_AREA_OPEN, [&] {
    return core::ReadSquishParams(params, list, tag);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_WriteSquishParams(
    const SquishParams* params, AreaEntry* list, const char* tag) MSG_NOEXCEPT {
  // params is const on this side, so the caller's copy is not updated with whatever was finally
  // stored.
  return Guarded<int32_t>(MSG_E_AREA_OPEN, [&] {
    return core::WriteSquishParams(params, list, tag);
  });
}

// ---- end of areas, numbers and Squish limits ----

// ---- Headers and reading ----

MSG_EXPORT int32_t MSG_CALL MSG_ReadHeader(MsgHeader* header, AreaEntry* list,
                                           const char* tag,
                                           uint32_t msgn) MSG_NOEXCEPT {
  // The msgn argument picks the message, and no FtnMessage is involved, so this call leaves no
  // text for the caller to free.
  return Guarded<int32_t>(
      MSG_E_READ, [&] { return reading::ReadHeader(header, list, tag, msgn); });
}

MSG_EXPORT int32_t MSG_CALL MSG_WriteHeader(const MsgHeader* header,
                                            AreaEntry* list, const char* tag,
                                            uint32_t msgn) MSG_NOEXCEPT {
  // The fallback is MSG_E_CREATE, while MSG_RenumberArea uses MSG_E_WRITE. Callers compare these
  // codes, so changing one to match the other changes the interface.
  return Guarded<int32_t>(MSG_E_CREATE, [&] {
    return reading::WriteHeader(header, list, tag, msgn);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_MarkRead(AreaEntry* list, const char* tag,
                                         uint32_t msgn) MSG_NOEXCEPT {
  // Reports through the read code although the call is made to change state; it shares that
  // fallback with the reading functions around it.
  return Guarded<int32_t>(MSG_E_READ,
                          [&] { return reading::MarkRead(list, tag, msgn); });
}

MSG_EXPORT int32_t MSG_CALL MSG_ReadAct(FtnMessage* message, MsgHeader* header,
                                        AreaEntry* list,
                                        const char* tag) MSG_NOEXCEPT {
  // No message number is passed, unlike MSG_ReadNum; list and tag are all that reading::ReadAct
  // has to find the message by.
  return Guarded<int32_t>(
      MSG_E_READ, [&] { return reading::ReadAct(message, header, list, tag); });
}

MSG_EXPORT int32_t MSG_CALL MSG_ReadNum(FtnMessage* message, MsgHeader* header,
                                        AreaEntry* list, const char* tag,
                                        uint32_t msgn) MSG_NOEXCEPT {
  // On success the record can own memory: the tests release it with testing_support::FreeRecord
  // after each read. On an exception message and header keep whatever had been filled in before
  // the throw.
  return Guarded<int32_t>(MSG_E_READ, [&] {
    return reading::ReadNum(message, header, list, tag, msgn);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_ReadNext(FtnMessage* message, MsgHeader* header,
                                         AreaEntry* list,
                                         const char* tag) MSG_NOEXCEPT {
  // Like MSG_ReadAct this takes no number, so a caller stepping through an area keeps no counter
  // of its own in the arguments.
  return Guarded<int32_t>(MSG_E_READ, [&] {
    return reading::ReadNext(message, header, list, tag);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_ReadPrev(FtnMessage* message, MsgHeader* header,
                                         AreaEntry* list,
                                         const char* tag) MSG_NOEXCEPT {
  // The mirror of MSG_ReadNext, with the same arguments and the same MSG_E_READ fallback.
  return Guarded<int32_t>(MSG_E_READ, [&] {
    return reading::ReadPrev(message, header, list, tag);
  });
}

// ---- end of headers and reading ----

// ---- Storing ----

MSG_EXPORT int32_t MSG_CALL MSG_AddMessage(
    FtnMessage* message, MsgHeader* header, AreaEntry* list, const char* tag,
    const UserSettings* settings, const ComposeOptions* options) MSG_NOEXCEPT {
  // Both message and header are non-const, so the caller's records may come back altered. settings
  // and options may be null: full_disk_test.cpp stores messages that way and expects MSG_OK.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return writing::AddMessage(message, header, list, tag, settings, options);
  });
}

MSG_EXPORT int32_t MSG_CALL
MSG_ChangeMessage(const FtnMessage* message, MsgHeader* header, AreaEntry* list,
                  const char* tag, const UserSettings* settings,
                  const ComposeOptions* options) MSG_NOEXCEPT {
  // There is no argument for the message to be changed; the test sets the area's currentMsg to 2
  // before the call. Here message is const while header is not, the reverse of what a reader might
  // expect after MSG_AddMessage.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return writing::ChangeMessage(message, header, list, tag, settings,
                                  options);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_NewMessage(FtnMessage* message,
                                           MsgHeader* header, AreaEntry* list,
                                           const char* tag,
                                           const char* senderName,
                                           const char* ownAddress,
                                           int32_t* cursor) MSG_NOEXCEPT {
  // First half of a pair: this call gets the area and sender, and MSG_NewMessageStep2 gets the
  // templates. cursor is an output pointer in both.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return writing::NewMessage(message, header, list, tag, senderName,
                               ownAddress, cursor);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_NewMessageStep2(const TemplateSet* templates,
                                                FtnMessage* message,
                                                const MsgHeader* header,
                                                int32_t* cursor) MSG_NOEXCEPT {
  // templates goes on as a pointer, not dereferenced as in the reply and forward functions below,
  // so any treatment of null is left to templates::NewMessageStep2.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return templates::NewMessageStep2(templates, message, header, cursor);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_RequestFiles(
    AreaEntry* list, const char* tag, const char* destination,
    const char* toName, const char* files, const char* fromName,
    const char* ownAddress, const UserSettings* settings,
    const ComposeOptions* options, int32_t userIndex) MSG_NOEXCEPT {
  // Six const char* arguments stand in a row, from tag to ownAddress. Swapping two of them still
  // compiles, so the order has to be checked by eye against the declaration when either side
  // changes.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return writing::RequestFiles(list, tag, destination, toName, files,
                                 fromName, ownAddress, settings, options,
                                 userIndex);
  });
}

// ---- end of storing ----

// ---- Replies, forwards, carbon copies ----

MSG_EXPORT int32_t MSG_CALL
MSG_QuoteMessage(const TemplateSet* templates, FtnMessage* message,
                 MsgHeader* header, AreaEntry* list, const char* sourceTag,
                 const char* replyTag, int32_t toAddressee, int32_t quote,
                 int32_t keepBreaks, const char* userName,
                 const char* userAddress, int32_t* cursor) MSG_NOEXCEPT {
  // templates, message and header are dereferenced here and must not be null; a null pointer
  // raises no C++ exception that Guarded could catch. list stays a pointer. The C flags become
  // bool by comparison with 0, so 2 or -1 counts as true just as 1 does.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return templates::QuoteMessage(*templates, *message, *header, list,
                                   sourceTag, replyTag, toAddressee != 0,
                                   quote != 0, keepBreaks != 0, userName,
                                   userAddress, cursor);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_QuoteMessageStep2(
    const TemplateSet* templates, FtnMessage* message, MsgHeader* header,
    AreaEntry* list, const char* tag, int32_t areaNotice, const char* userName,
    int32_t* cursor) MSG_NOEXCEPT {
  // Takes a single tag where the first step takes a source and a reply tag. The same rule holds
  // for the three dereferenced records: they must exist.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return templates::QuoteMessageStep2(*templates, *message, *header, list,
                                        tag, areaNotice != 0, userName, cursor);
  });
}

MSG_EXPORT int32_t MSG_CALL
MSG_ForwardMessage(const TemplateSet* templates, FtnMessage* message,
                   MsgHeader* header, AreaEntry* list, const char* sourceTag,
                   const char* targetTag, const char* userName) MSG_NOEXCEPT {
  // Has no cursor argument; only MSG_ForwardMessageStep2 reports one. The three records must be
  // non-null, as in MSG_QuoteMessage.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return templates::ForwardMessage(*templates, *message, *header, list,
                                     sourceTag, targetTag, userName);
  });
}

MSG_EXPORT int32_t MSG_CALL
MSG_ForwardMessageStep2(const TemplateSet* templates, FtnMessage* message,
                        MsgHeader* header, AreaEntry* list, const char* tag,
                        const char* userName, int32_t* cursor) MSG_NOEXCEPT {
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return templates::ForwardMessageStep2(*templates, *message, *header, list,
                                          tag, userName, cursor);
  });
}

MSG_EXPORT char* MSG_CALL TplCCopy(const TemplateSet* templates, char* out,
                                   const CarbonCopyEntry* list,
                                   const char* leaveOut,
                                   size_t outSize) MSG_NOEXCEPT {
  // Done before Guarded so that the fallback, which is out itself, already points to a terminated
  // string if the expansion throws. A size of 0 leaves no room even for the terminator, hence the
  // second test. Because out is cleared first, leaveOut must not point into the same buffer.
  if (out != nullptr && outSize != 0) *out = '\0';  // also when memory fails
  return Guarded<char*>(out, [&] {
    std::string text;
    // The text grows in a std::string first, so a throw in the middle of the expansion leaves
    // nothing half written in out. A null leaveOut is replaced by a literal, so TplCCopy is handed
    // a real string.
    templates::TplCCopy(*templates, text, list,
                        leaveOut == nullptr ? "" : leaveOut);
    // Only this step knows outSize; the expansion itself is not bound by the caller's buffer.
    return templates::CopyOut(text, out, outSize);
  });
}

MSG_EXPORT char* MSG_CALL TplXPost(const TemplateSet* templates, char* out,
                                   const char* text,
                                   size_t outSize) MSG_NOEXCEPT {
  // Same order as in TplCCopy, and the same consequence: with text and out in one buffer, the text
  // would be gone before TplXPost reads it.
  if (out != nullptr && outSize != 0) *out = '\0';  // also when memory fails
  return Guarded<char*>(out, [&] {
    std::string expanded;
    templates::TplXPost(*templates, expanded, text == nullptr ? "" : text);
    return templates::CopyOut(expanded, out, outSize);
  });
}

// ---- end of replies, forwards, carbon copies ----

// ---- Message operations ----

MSG_EXPORT int32_t MSG_CALL MSG_KillMessage(FtnMessage* message,
                                            MsgHeader* header, AreaEntry* list,
                                            const char* tag,
                                            uint32_t msgn) MSG_NOEXCEPT {
  // MSG_E_KILL serves this function alone; MSG_MoveMessage, which also takes a message number and
  // a source area, falls back to MSG_E_NOMEM.
  return Guarded<int32_t>(MSG_E_KILL, [&] {
    return ops::KillMessage(message, header, list, tag, msgn);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_CopyMessage(const FtnMessage* message,
                                            const MsgHeader* header,
                                            AreaEntry* list,
                                            const char* destTag) MSG_NOEXCEPT {
  // The source is given by its records, not by a tag. Only the destination is looked up, so its
  // entry has to be reachable from list.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return ops::CopyMessage(message, header, list, destTag);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_MoveMessage(FtnMessage* message,
                                            MsgHeader* header, AreaEntry* list,
                                            const char* sourceTag,
                                            const char* destTag,
                                            uint32_t msgn) MSG_NOEXCEPT {
  // Unlike a copy, this needs the source tag and number as well, and takes message and header as
  // non-const. Both tags are resolved against the one list.
  return Guarded<int32_t>(MSG_E_NOMEM, [&] {
    return ops::MoveMessage(message, header, list, sourceTag, destTag, msgn);
  });
}

MSG_EXPORT int32_t MSG_CALL MSG_RenumberArea(AreaEntry* list, const char* tag,
                                             const MsgWindow* window,
                                             int32_t userIndex) MSG_NOEXCEPT {
  // window is passed on unchecked and may be null, as the renumber test does when there is no
  // window to report to.
  return Guarded<int32_t>(MSG_E_WRITE, [&] {
    return ops::RenumberArea(list, tag, window, userIndex);
  });
}

// ---- end of message operations ----

}  // extern "C"
