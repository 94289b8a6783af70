#include "write/new_message.h"

#include <cstring>
#include <new>

#include "core/address.h"
#include "core/api.h"
#include "core/areas.h"
#include "platform/fields.h"
#include "read/record_buffer.h"
#include "write/store.h"

namespace writing {
namespace {

std::uint16_t Bits(int value, int low, int high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return static_cast<std::uint16_t>(value);
}

// The local time as a packed stamp. The seconds field holds the second
// halved, as every reader of the DOS layout takes it (a leap second 60 is
// held to 59); the year is held to what the seven year bits can say.
Stamp StampOf(const platform::LocalTime& t) {
  const std::uint16_t day = Bits(t.day, 0, 31), month = Bits(t.month, 0, 15),
                      year = Bits(t.year - 1980, 0, 127);
  const std::uint16_t hour = Bits(t.hour, 0, 31),
                      minute = Bits(t.minute, 0, 63),
                      second =
                          static_cast<std::uint16_t>(Bits(t.second, 0, 59) / 2);
  Stamp s;
  s.date = static_cast<std::uint16_t>(day | (month << 5) | (year << 9));
  s.time = static_cast<std::uint16_t>(second | (minute << 5) | (hour << 11));
  return s;
}

}  // namespace

void InitNewHeader(MsgHeader& header, const AreaEntry& area,
                   const char* senderName, const char* ownAddress) {
  platform::CopyField(header.from, senderName != nullptr ? senderName : "");
  header.replyTo = 0;
  for (std::size_t i = 0; i < 10; ++i) header.replies[i] = 0;
  NetAddr orig{};
  core::ParseNetAddr(ownAddress != nullptr ? ownAddress : "", &orig, nullptr);
  header.orig = orig;
  const Stamp now = StampOf(core::CurrentEnvironment().clock->localNow());
  header.dateWritten = now;
  header.dateArrived = now;
  char text[core::kStampTextSize];
  core::FormatStamp(text, now);
  platform::CopyField(header.dateText, text);
  std::uint32_t attr = MSG_ATTR_LOCAL | MSG_ATTR_READ;
  const unsigned flags = area.areaFlags;
  if ((flags & defPrivate) != 0) attr |= MSG_ATTR_PRIVATE;
  if ((flags & defCrash) != 0) attr |= MSG_ATTR_CRASH;
  if ((flags & defHold) != 0) attr |= MSG_ATTR_HOLD;
  if ((flags & defKillSent) != 0) attr |= MSG_ATTR_KILL_SENT;
  header.attr = attr;
}

std::int32_t NewMessage(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                        const char* tag, const char* senderName,
                        const char* ownAddress, std::int32_t* cursor) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  {
    reading::RecordBuffer text(message->text), ctrl(message->ctrl);
    message->text = nullptr;
    message->ctrl = nullptr;
  }
  message->seenBy = nullptr;
  message->textLen = 0;
  message->ctrlLen = 0;
  message->seenByLen = 0;
  reading::RecordBuffer text = reading::AllocateRecordBuffer(kNewTextRoom);
  if (!text) return MSG_E_NOMEM;
  std::memset(&message->kludges, 0, sizeof message->kludges);
  InitNewHeader(*header, *entry, senderName, ownAddress);
  platform::CopyField(header->to, "");
  platform::CopyField(header->subject, "");
  header->dest = NetAddr{0, 0, 0, 0};
  message->text = text.release();
  message->textLen = 1;
  if (cursor != nullptr) *cursor = 0;
  return MSG_OK;
}

std::vector<std::string> RequestSubjects(std::string_view files) {
  constexpr std::size_t kSubjectChars = 71;
  std::vector<std::string> subjects;
  std::string_view rest = files;
  while (!rest.empty()) {
    if (rest.size() <= kSubjectChars) {
      subjects.emplace_back(rest);
      break;
    }
    // A blank before "!" is no place to cut: the password after it
    // belongs to the file name before it, as mailers read a request.
    const auto cutsAt = [&](std::size_t i) {
      return rest[i] == ' ' && (i + 1 == rest.size() || rest[i + 1] != '!');
    };
    std::size_t cut = kSubjectChars;
    if (!cutsAt(cut)) {
      cut = std::string_view::npos;
      for (std::size_t i = kSubjectChars; i-- > 0;)
        if (cutsAt(i)) {
          cut = i;
          break;
        }
      if (cut == std::string_view::npos) {
        // One name longer than a subject: no cut can request it whole,
        // and a part of it would ask for another file. Skip to the next.
        std::size_t next = kSubjectChars + 1;
        while (next < rest.size() && !cutsAt(next)) ++next;
        if (next >= rest.size()) break;
        rest.remove_prefix(next + 1);
        continue;
      }
    }
    // A blank at the very start (two blanks in a row) gives no message.
    if (cut != 0) subjects.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  return subjects;
}

std::int32_t RequestFiles(AreaEntry* list, const char* tag,
                          const char* destination, const char* toName,
                          const char* files, const char* fromName,
                          const char* ownAddress, const UserSettings* settings,
                          const ComposeOptions* options,
                          std::int32_t userIndex) {
  AreaEntry* entry = core::FindArea(list, tag);
  if (entry == nullptr) return MSG_E_TAG;
  const std::vector<std::string> subjects =
      RequestSubjects(files != nullptr ? files : "");
  for (const std::string& subject : subjects) {
    MsgHeader header{};
    InitNewHeader(header, *entry, fromName, ownAddress);
    NetAddr dest{};
    core::ParseNetAddr(destination != nullptr ? destination : "", &dest,
                       nullptr);
    header.dest = dest;
    platform::CopyField(header.to, toName != nullptr ? toName : "");
    // Exactly these: the area's default bits do not apply to requests.
    header.attr = MSG_ATTR_CRASH | MSG_ATTR_KILL_SENT | MSG_ATTR_LOCAL |
                  MSG_ATTR_FILE_REQUEST;
    platform::CopyField(header.subject, subject);

    FtnMessage message{};
    reading::RecordBuffer text = reading::AllocateRecordBuffer(1);
    if (!text) return MSG_E_NOMEM;
    message.text = text.release();
    message.textLen = 1;
    // Whatever happens to one request, the next is still tried. Only an
    // open that counted is closed: a close after a failed open would take
    // away an open the caller holds.
    if (core::OpenArea(list, tag, userIndex) == MSG_OK) {
      try {
        (void)AddEntryMessage(message, header, *entry, settings, options);
      } catch (const std::bad_alloc&) {
      }
      (void)core::CloseArea(list, tag, 1, userIndex);
    }
    reading::RecordBuffer ownedText(message.text), ownedCtrl(message.ctrl);
  }
  return MSG_OK;
}

}  // namespace writing
