// Replacing a JAM message or rewriting its header: in place where the
// bytes keep their shape, else a new copy of the header that the index
// switches to.
#include <algorithm>

#include "msgbase/jam_base.h"
#include "msgbase/jam_update.h"
#include "platform/fields.h"

namespace msgbase {
namespace {

// Every subfield keeps its type and length: a write of the new bytes over
// the old, torn half-way, still parses into the same subfields.
bool SameShape(const std::vector<JamSubfield>& a,
               const std::vector<JamSubfield>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].loId != b[i].loId || a[i].hiId != b[i].hiId ||
        a[i].data.size() != b[i].data.size())
      return false;
  return true;
}

}  // namespace

bool JamBase::moveHeader(const JamStored& old, const JamMsgHeader& header,
                         const std::string& subfields, std::uint32_t userCrc,
                         Update& u, std::uint32_t* newOffset) {
  if (u.jhrSize + kJamMsgHeaderSize + subfields.size() > kJamMaxOffset)
    return false;
  std::string bytes(kJamMsgHeaderSize, '\0');
  EncodeJamMsgHeader(header, reinterpret_cast<unsigned char*>(bytes.data()));
  bytes += subfields;
  const std::uint64_t at = u.jhrSize;
  if (!u.write(*jhr_, at, bytes.data(), bytes.size(), nullptr) ||
      !u.sync(*jhr_))
    return false;
  // The switch: from here on readers find the new copy.
  const JamIndexRecord record{userCrc, static_cast<std::uint32_t>(at)};
  if (!writeRecord(old.pos, record, &old.record, u) || !u.sync(*jdx_))
    return false;
  u.commit();
  records_[old.pos] = record;
  *newOffset = static_cast<std::uint32_t>(at);
  // The dead copy keeps no text, so that a packer does not keep the text
  // for it, nor drop the text the new copy uses.
  JamMsgHeader dead = old.header;
  dead.attribute |= kJamAttrDeleted;
  dead.txtLen = 0;
  if (!writeFixed(old, dead, u)) u.markFailed();
  return true;
}

bool JamBase::replaceHere(std::uint32_t uid, const MsgHeader& header,
                          std::string_view ctrl, std::string_view text,
                          JamStored* result) {
  Update u(*this);
  if (!prepare(u, /*text=*/true)) return false;
  JamStored old;
  if (!locateForUpdate(uid, &old, u)) return false;
  const JamComposed c = ComposeJam(header, ctrl, text, echo_);
  JamMsgHeader h = ApplyMsgHeader(old.header, header, c.subfields, now());
  h.messageNumber = old.uid;
  h.txtOffset = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(u.jdtSize, kJamMaxOffset));
  h.txtLen = static_cast<std::uint32_t>(c.text.size());
  if (u.jdtSize + c.text.size() > kJamMaxOffset) return false;
  // The new text first, where nothing reaches it yet.
  if (!c.text.empty() &&
      (!u.write(*jdt_, u.jdtSize, c.text.data(), c.text.size(), nullptr) ||
       !u.sync(*jdt_)))
    return false;
  const std::string subfields = EncodeJamSubfields(c.subfields);
  std::uint32_t at = 0;
  if (!moveHeader(old, h, subfields, JamCrc(platform::FieldView(header.to)), u,
                  &at))
    return false;
  if (!bumpBaseHeader(0, u)) u.markFailed();
  if (result != nullptr) {
    *result = old;
    result->record = records_[old.pos];
    result->header = h;
    result->subfields = c.subfields;
  }
  return true;
}

bool JamBase::rewriteHeaderHere(std::uint32_t uid, const MsgHeader& header,
                                JamStored* result) {
  Update u(*this);
  if (!prepare(u, /*text=*/false)) return false;
  JamStored old;
  if (!locateForUpdate(uid, &old, u)) return false;
  const std::vector<JamSubfield> subs =
      RewriteJamSubfields(old.subfields, header, echo_);
  const JamMsgHeader h = ApplyMsgHeader(old.header, header, subs, now());
  const std::string subfields = EncodeJamSubfields(subs);
  const std::uint32_t userCrc = JamCrc(platform::FieldView(header.to));
  // In place only when the bytes cover exactly the old ones and every
  // subfield keeps its length; otherwise the header moves.
  const bool inPlace = subfields.size() == old.header.subfieldLen &&
                       SameShape(old.subfields, subs);
  if (inPlace) {
    std::string bytes(kJamMsgHeaderSize, '\0');
    EncodeJamMsgHeader(h, reinterpret_cast<unsigned char*>(bytes.data()));
    bytes += subfields;
    if (!u.write(*jhr_, old.record.hdrOffset, bytes.data(), bytes.size(),
                 old.raw.data()) ||
        !u.sync(*jhr_))
      return false;
    u.commit();
    // A stale index CRC only slows a search by name; mended right after.
    if (old.record.userCrc != userCrc) {
      const JamIndexRecord record{userCrc, old.record.hdrOffset};
      if (writeRecord(old.pos, record, nullptr, u))
        records_[old.pos] = record;
      else
        u.markFailed();
    }
  } else {
    std::uint32_t at = 0;
    if (!moveHeader(old, h, subfields, userCrc, u, &at)) return false;
  }
  if (!bumpBaseHeader(0, u)) u.markFailed();
  if (result != nullptr) {
    *result = old;
    result->record = records_[old.pos];
    result->header = h;
    result->subfields = subs;
  }
  return true;
}

}  // namespace msgbase
