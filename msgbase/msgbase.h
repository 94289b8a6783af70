// The message-base interface the library core works against: a library
// object that opens areas, areas that open and kill messages and convert
// numbers, messages that are read and written. One implementation per
// storage kind sits behind it (msg_engine.h, squish_engine.h,
// jam_engine.h); nothing above
// this layer knows which it has.
//
// Threads: the core serialises every call with its api mutex, so an
// implementation need not be thread-safe within a process. Other processes
// may work on the same bases at the same time; the engines handle that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/delivered_uids.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace msgbase {

// Type codes for openArea.
inline constexpr std::uint16_t kTypeMsg = 1;
inline constexpr std::uint16_t kTypeSquish = 2;
inline constexpr std::uint16_t kTypeMsgEcho = 0x81;
inline constexpr std::uint16_t kTypeJam = 3;
inline constexpr std::uint16_t kTypeJamEcho = 0x83;

// openArea mode: open, creating the area when it is absent.
inline constexpr std::uint16_t kAreaCreate = 2;

// openMsg modes. kOpenCreate with number 0 creates a message, with an
// existing number replaces it as a whole.
inline constexpr std::uint16_t kOpenCreate = 0;
inline constexpr std::uint16_t kOpenRead = 1;
inline constexpr std::uint16_t kOpenRewriteHeader = 2;

// uidToMsgn modes.
inline constexpr std::uint16_t kUidExact = 0;
inline constexpr std::uint16_t kUidPrevious = 2;  // highest lower UID

// Statuses: 0 success, anything else failure.
inline constexpr std::int16_t kStatusOk = 0;
inline constexpr std::int16_t kStatusError = -1;

class Message {
 public:
  virtual ~Message() = default;

  // Ends work on the message; the status is informational.
  virtual std::int16_t closeMsg() = 0;

  // Reads the header into header (when not null), textBytes bytes of the
  // text from textOffset into text and ctrlBytes bytes of control
  // information into ctrl. Buffers are filled to the lengths given at most
  // and NUL-terminated when the message ends inside them. Returns the text
  // bytes copied, or -1.
  virtual std::int32_t readMsg(MsgHeader* header, std::uint32_t textOffset,
                               std::uint32_t textBytes, char* text,
                               std::uint32_t ctrlBytes, char* ctrl) = 0;

  // Writes a new or replaced message in one call (text length equal to the
  // total length), or, with null text and control and lengths 0, rewrites
  // the header alone. Lengths count the terminating NUL. append must be 0.
  virtual std::int16_t writeMsg(int append, const MsgHeader* header,
                                const char* text, std::uint32_t textLen,
                                std::uint32_t totalLen, std::uint32_t ctrlLen,
                                const char* ctrl) = 0;

  // Text and control lengths, each counting a terminating NUL.
  virtual std::uint32_t getTextLen() = 0;
  virtual std::uint32_t getCtrlLen() = 0;

  // The UID of the message the handle is on: the file number in a *.MSG
  // area, the base's UID in a Squish area. A create's handle gives the one
  // its message received, and 0 until its write succeeded; a caller that
  // keeps its own numbering adds the message without looking again.
  virtual std::uint32_t uid() = 0;
};

class Area {
 public:
  virtual ~Area() = default;

  // Releases the area. On success the caller destroys the object; on
  // failure the area stays usable.
  virtual std::int16_t closeArea() = 0;

  // The current number of messages, including those other processes added
  // or killed since the area was opened.
  virtual std::uint32_t messageCount() = 0;

  // The file numbers of the messages, ascending, as the open or the last
  // messageCount() found them, so that the core's number table needs no
  // listing of its own. False for kinds numbered by position.
  virtual bool messageNumbers(std::vector<std::uint32_t>* numbers) {
    (void)numbers;
    return false;
  }

  // *.MSG areas: the caller renamed message file from to to (both names
  // in the area directory), so that the area's look at it stays current
  // without a listing. Others ignore it.
  virtual void noteRenamed(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
  }

  // *.MSG areas: *found is the name of the file in the area directory (not
  // a message file) that equals name ignoring ASCII case, the first by byte
  // value, "" when there is none, as a count would see the directory now;
  // the area's own look serves, so nothing is listed again. False when the
  // engine keeps no such knowledge.
  virtual bool findFile(std::string_view name, std::string* found) {
    (void)name;
    (void)found;
    return false;
  }

  // Squish areas: *path is the base's file with that extension (three
  // letters, lower case) as the listing made when the area was opened found
  // it, or would name it if it were made, so that a look right after the
  // open needs no listing of its own. False when the engine keeps none.
  virtual bool openedFilePath(std::string_view extension, std::string* path) {
    (void)extension;
    (void)path;
    return false;
  }

  // Null when the message cannot be opened in that mode. *.MSG areas take
  // file numbers, Squish and JAM areas positions 1..count.
  virtual std::unique_ptr<Message> openMsg(std::uint16_t mode,
                                           std::uint32_t number) = 0;
  virtual std::int16_t killMsg(std::uint32_t number) = 0;

  // Squish and JAM positions and UIDs; *.MSG areas convert locally and
  // never ask.
  virtual std::uint32_t msgnToUid(std::uint32_t number) = 0;
  virtual std::uint32_t uidToMsgn(std::uint32_t uid, std::uint16_t mode) = 0;

  // What the core handed its caller at each position; the engines leave
  // it alone.
  DeliveredUids& delivered() { return delivered_; }

 private:
  DeliveredUids delivered_;
};

class MsgApi {
 public:
  virtual ~MsgApi() = default;
  virtual std::int16_t openApi(std::uint16_t version,
                               std::uint16_t defaultZone) = 0;
  virtual std::int16_t closeApi() = 0;
  // Null when the area cannot be opened.
  virtual std::unique_ptr<Area> openArea(const std::string& path,
                                         std::uint16_t mode,
                                         std::uint16_t type) = 0;
};

// The message-base library over the real engines.
std::unique_ptr<MsgApi> CreateMsgApi(platform::FileSystem& fs,
                                     platform::Clock& clock);

}  // namespace msgbase
