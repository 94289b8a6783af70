// Appending to a JAM base: the text, then the header, each at the end of
// its file, then the index record that makes it a message.
#include <algorithm>

#include "msgbase/jam_base.h"
#include "msgbase/jam_update.h"
#include "platform/fields.h"

namespace msgbase {

bool JamBase::appendHere(const MsgHeader& header, std::string_view ctrl,
                         std::string_view text, std::uint32_t* uid) {
  Update u(*this);
  if (!prepare(u, /*text=*/true)) return false;
  const auto pos = static_cast<std::uint32_t>(records_.size());
  const std::uint64_t number = std::uint64_t{JamBaseNumber(header_)} + pos;
  if (number > kJamMaxOffset) return false;

  const JamComposed c = ComposeJam(header, ctrl, text, echo_);
  JamMsgHeader fresh;
  fresh.attribute = echo_ ? kJamAttrTypeEcho : kJamAttrTypeNet;
  JamMsgHeader h = ApplyMsgHeader(fresh, header, c.subfields, now());
  h.dateReceived = 0;
  h.messageNumber = static_cast<std::uint32_t>(number);
  h.txtOffset = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(u.jdtSize, kJamMaxOffset));
  h.txtLen = static_cast<std::uint32_t>(c.text.size());
  const std::string subfields = EncodeJamSubfields(c.subfields);
  if (u.jdtSize + c.text.size() > kJamMaxOffset ||
      u.jhrSize + kJamMsgHeaderSize + subfields.size() > kJamMaxOffset)
    return false;

  // The text, then the header: nothing reaches either until the index does.
  if (!c.text.empty() &&
      !u.write(*jdt_, u.jdtSize, c.text.data(), c.text.size(), nullptr))
    return false;
  std::string bytes(kJamMsgHeaderSize, '\0');
  EncodeJamMsgHeader(h, reinterpret_cast<unsigned char*>(bytes.data()));
  bytes += subfields;
  if (!u.write(*jhr_, u.jhrSize, bytes.data(), bytes.size(), nullptr) ||
      !u.sync(*jdt_) || !u.sync(*jhr_))
    return false;
  // The index record makes it a message; it overwrites a torn partial
  // record that a crashed writer may have left at the end.
  const JamIndexRecord record{JamCrc(platform::FieldView(header.to)),
                              static_cast<std::uint32_t>(u.jhrSize)};
  if (!writeRecord(pos, record, nullptr, u)) return false;
  // Written, the record is what every reader goes by: the message is
  // there, and reporting a failure now would have the caller store it
  // twice. A failed sync only leaves its durability to the system.
  u.commit();
  if (!u.sync(*jdx_)) u.markFailed();
  if (uid != nullptr) *uid = static_cast<std::uint32_t>(number);
  records_.push_back(record);
  liveFlag_.push_back(true);
  live_.push_back(pos);
  if (!bumpBaseHeader(+1, u)) u.markFailed();
  return true;
}

}  // namespace msgbase
