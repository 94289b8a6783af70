// JAM bases: the check reads the base header, every index record and the
// header it names (signature, subfields and text inside their files, the
// DELETED mark, the CRCs, the reply links), the headers no record reaches
// (found by their signature), ActiveMsgs and the lastread records. Repair
// and pack rebuild the three files from the live messages: every number
// stays the number it was (deleted ones keep an empty index record), pack
// raises BaseMsgNum past the deleted ones at the start.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "maint/maint_internal.h"
#include "msgbase/file_names.h"
#include "msgbase/jam_format.h"
#include "platform/fields.h"

namespace ftnmsg_maint {

using msgbase::JamBaseHeader;
using msgbase::JamIndexRecord;
using msgbase::JamMsgHeader;
using msgbase::kJamBaseHeaderSize;
using msgbase::kJamIndexRecordSize;
using msgbase::kJamMsgHeaderSize;
using msgbase::kJamNone;
using platform::Error;
using platform::File;

namespace {

struct Files {
  std::string jhr, jdt, jdx, jlr;
};

Files FilesOf(platform::FileSystem& fs, const std::string& path) {
  return {msgbase::JamFilePath(fs, path, "jhr"),
          msgbase::JamFilePath(fs, path, "jdt"),
          msgbase::JamFilePath(fs, path, "jdx"),
          msgbase::JamFilePath(fs, path, "jlr")};
}

// A live message to keep.
struct Live {
  std::uint32_t number = 0;
  std::uint32_t hdrOffset = 0;
  JamMsgHeader header;
  std::vector<msgbase::JamSubfield> subfields;
  std::uint32_t txtOffset = 0, txtLen = 0;  // clamped to the .jdt
};

struct Analysis {
  JamBaseHeader base;
  std::uint32_t first = 1;    // number of index record 0
  std::uint32_t records = 0;  // numbers first .. first + records - 1
  std::vector<Live> live;     // ascending number
  bool damaged = false;
};

class Analyser {
 public:
  Analyser(const Bytes& jhr, const Bytes& jdt, const Bytes& jdx,
           const Bytes& jlr, Result* r, LostFile* lost)
      : jhr_(jhr), jdt_(jdt), jdx_(jdx), jlr_(jlr), r_(r), lost_(lost) {}
  bool run(Analysis* out);

 private:
  void find(const char* code, std::string where, std::string detail) {
    Add(r_, code, std::move(where), std::move(detail));
    damaged_ = true;
  }
  // A header at ofs whose 76 bytes and known layout are there.
  bool headerAt(std::uint64_t ofs, JamMsgHeader* h) const {
    if (ofs < kJamBaseHeaderSize || ofs + kJamMsgHeaderSize > jhr_.size())
      return false;
    *h = msgbase::DecodeJamMsgHeader(jhr_.data() + ofs);
    return msgbase::JamMsgHeaderKnown(*h);
  }
  void lose(std::uint32_t number, std::uint64_t ofs, const JamMsgHeader& h,
            const std::string& why);
  bool take(std::uint32_t number, std::uint32_t ofs, const JamMsgHeader& h,
            const std::string& where, Live* out);

  const Bytes& jhr_;
  const Bytes& jdt_;
  const Bytes& jdx_;
  const Bytes& jlr_;
  Result* r_;
  LostFile* lost_;
  bool damaged_ = false;
};

void Analyser::lose(std::uint32_t number, std::uint64_t ofs,
                    const JamMsgHeader& h, const std::string& why) {
  if (lost_ == nullptr) return;
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(
      jhr_.size(), ofs + kJamMsgHeaderSize + h.subfieldLen));
  std::string bytes(reinterpret_cast<const char*>(jhr_.data()) + ofs,
                    end - ofs);
  if (h.txtOffset < jdt_.size()) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(h.txtLen, jdt_.size() - h.txtOffset));
    bytes.append(reinterpret_cast<const char*>(jdt_.data()) + h.txtOffset, n);
  }
  lost_->add("message " + std::to_string(number) + ", header at " + Hex(ofs) +
                 ": " + why,
             reinterpret_cast<const unsigned char*>(bytes.data()),
             bytes.size());
}

bool Analyser::take(std::uint32_t number, std::uint32_t ofs,
                    const JamMsgHeader& h, const std::string& where,
                    Live* out) {
  const std::uint64_t subEnd =
      std::uint64_t{ofs} + kJamMsgHeaderSize + h.subfieldLen;
  if (subEnd > jhr_.size()) {
    find("header-subfields", where,
         "the subfields (" + std::to_string(h.subfieldLen) +
             " bytes) run past the end of the header file: unreadable");
    lose(number, ofs, h, "subfields past the end of the header file");
    return false;
  }
  out->number = number;
  out->hdrOffset = ofs;
  out->header = h;
  out->subfields = msgbase::DecodeJamSubfields(
      jhr_.data() + ofs + kJamMsgHeaderSize, h.subfieldLen);
  if (msgbase::EncodeJamSubfields(out->subfields).size() != h.subfieldLen)
    find("header-subfield-tail", where,
         "the subfields end in bytes that are no subfield");
  if (h.messageNumber != number)
    find("header-number", where,
         "says it is number " + std::to_string(h.messageNumber));
  const std::uint64_t txtEnd = std::uint64_t{h.txtOffset} + h.txtLen;
  out->txtOffset = h.txtOffset;
  out->txtLen = h.txtLen;
  if (txtEnd > jdt_.size()) {
    find("text-past-end", where,
         "the text (" + std::to_string(h.txtLen) + " bytes at " +
             Hex(h.txtOffset) + ") runs past the end of the text file");
    out->txtLen = h.txtOffset >= jdt_.size()
                      ? 0
                      : static_cast<std::uint32_t>(jdt_.size() - h.txtOffset);
    if (out->txtLen == 0) out->txtOffset = 0;
  }
  const auto crcOf = [&](std::uint16_t id) {
    const std::string* s = msgbase::FirstJamSubfield(out->subfields, id);
    return s == nullptr ? kJamNone : msgbase::JamCrc(*s);
  };
  if (h.msgIdCrc != crcOf(msgbase::kJamMsgId) ||
      h.replyCrc != crcOf(msgbase::kJamReplyId))
    find("header-crc", where, "the MSGID or REPLY CRC is wrong");
  return true;
}

bool Analyser::run(Analysis* out) {
  if (jhr_.size() < kJamBaseHeaderSize ||
      !msgbase::JamSignatureAt(jhr_.data())) {
    find("header-signature", "jhr",
         "the header file has no JAM base header: not a base that can be "
         "rebuilt");
    return false;
  }
  out->base = msgbase::DecodeJamBaseHeader(jhr_.data());
  if (out->base.baseMsgNum == 0)
    find("header-base-number", "jhr header", "BaseMsgNum is 0");
  out->first = msgbase::JamBaseNumber(out->base);
  if (jdx_.size() % kJamIndexRecordSize != 0)
    find("index-partial", "jdx", "a partial record at the end of the index");
  const std::size_t records = jdx_.size() / kJamIndexRecordSize;
  const std::uint64_t last = std::uint64_t{out->first} + records;
  if (last > 0xFFFFFFFFull) {
    find("index-numbers", "jdx", "more records than numbers");
    return false;
  }
  out->records = static_cast<std::uint32_t>(records);

  // Every header in the file, by its signature, for numbers whose record
  // does not lead to one.
  std::map<std::uint32_t, std::vector<std::uint32_t>> byNumber;
  const unsigned char sig[6] = {'J', 'A', 'M', 0, 1, 0};
  for (auto it = jhr_.begin() + kJamBaseHeaderSize;;) {
    it = std::search(it, jhr_.end(), sig, sig + 6);
    if (it == jhr_.end()) break;
    const auto ofs = static_cast<std::uint32_t>(it - jhr_.begin());
    JamMsgHeader h;
    if (headerAt(ofs, &h)) byNumber[h.messageNumber].push_back(ofs);
    ++it;
  }

  std::unordered_map<std::uint32_t, std::uint32_t> named;  // header → number
  // Where the headers the index names lie, with their subfields: bytes
  // there that look like a header are a subfield's, not a message.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  std::uint32_t live = 0;
  for (std::size_t i = 0; i < records; ++i) {
    const JamIndexRecord rec =
        msgbase::DecodeJamIndexRecord(jdx_.data() + i * kJamIndexRecordSize);
    const auto number = static_cast<std::uint32_t>(out->first + i);
    const std::string where = "message " + std::to_string(number);
    if (rec.hdrOffset == kJamNone) continue;
    JamMsgHeader h;
    std::uint32_t ofs = rec.hdrOffset;
    if (!headerAt(ofs, &h)) {
      const bool inside = ofs >= kJamBaseHeaderSize &&
                          std::uint64_t{ofs} + kJamMsgHeaderSize <= jhr_.size();
      find(inside ? "index-no-header" : "index-past-headers", where,
           "the index names " + Hex(ofs) +
               (inside ? ", where no header starts"
                       : ", outside the header file"));
      // A header that says it is this number, not deleted, stands in.
      bool stand = false;
      const auto it = byNumber.find(number);
      if (it != byNumber.end())
        for (std::uint32_t o : it->second)
          if (named.count(o) == 0 && headerAt(o, &h) &&
              (h.attribute & msgbase::kJamAttrDeleted) == 0) {
            ofs = o;
            stand = true;
          }
      if (!stand) {
        if (inside && lost_ != nullptr)
          lost_->add(where + ": index names " + Hex(ofs), jhr_.data() + ofs,
                     kJamMsgHeaderSize);
        continue;
      }
      find("header-found", where, "its header is at " + Hex(ofs));
    }
    if (named.count(ofs) != 0) {
      find("index-duplicate-header", where,
           "names the header of message " + std::to_string(named[ofs]));
      continue;
    }
    named[ofs] = number;
    extents.push_back(
        {ofs, std::min<std::uint64_t>(
                  jhr_.size(),
                  std::uint64_t{ofs} + kJamMsgHeaderSize + h.subfieldLen)});
    // Deleted through the header alone: a form peers write.
    if ((h.attribute & msgbase::kJamAttrDeleted) != 0) continue;
    Live m;
    if (!take(number, ofs, h, where, &m)) continue;
    const std::string* to =
        msgbase::FirstJamSubfield(m.subfields, msgbase::kJamReceiverName);
    if (rec.userCrc != msgbase::JamCrc(to == nullptr ? "" : *to))
      find("index-crc", where, "the index CRC of the addressee is wrong");
    out->live.push_back(std::move(m));
    ++live;
  }
  // Live headers no record names. Numbers the index has are killed ones
  // whose kill stopped after the index record; numbers past its end are
  // the index's loss (cut short, or gone), and the index is rebuilt from
  // them: the last header of a number wins, as a moved header is appended.
  // Sorted by start, each with the farthest end of those up to it: a byte
  // lies inside one when the farthest end before it reaches past it.
  std::sort(extents.begin(), extents.end());
  for (std::size_t i = 1; i < extents.size(); ++i)
    extents[i].second = std::max(extents[i].second, extents[i - 1].second);
  const auto insideNamed = [&](std::uint32_t o) {
    const auto it =
        std::lower_bound(extents.begin(), extents.end(),
                         std::pair<std::uint64_t, std::uint64_t>{o, 0});
    return it != extents.begin() && std::prev(it)->second > o;
  };
  const std::uint64_t indexEnd = last;
  std::uint64_t bound = indexEnd;
  for (const auto& [number, offsets] : byNumber) bound += offsets.size();
  for (const auto& [number, offsets] : byNumber) {
    std::uint32_t restore = 0;
    for (std::uint32_t o : offsets) {
      JamMsgHeader h;
      if (named.count(o) != 0 || insideNamed(o) || !headerAt(o, &h) ||
          (h.attribute & msgbase::kJamAttrDeleted) != 0)
        continue;
      const bool past = number >= indexEnd && number < bound;
      find("header-unindexed", "jhr " + Hex(o),
           "a live header (number " + std::to_string(number) +
               ") that no index record names" +
               (past ? ", past the end of the index" : ""));
      if (past) restore = o;
    }
    if (restore == 0) continue;
    JamMsgHeader h;
    headerAt(restore, &h);
    Live m;
    if (!take(number, restore, h, "message " + std::to_string(number), &m))
      continue;
    out->live.push_back(std::move(m));
    out->records = number - out->first + 1;
    ++live;
  }
  if (out->base.activeMsgs != live)
    find("header-active", "jhr header",
         "ActiveMsgs is " + std::to_string(out->base.activeMsgs) + ", " +
             std::to_string(live) + " messages are live");
  const std::uint64_t top = std::uint64_t{out->first} + out->records;
  const std::uint64_t highest = top == out->first ? 0 : top - 1;
  for (const Live& m : out->live) {
    const std::string where = "message " + std::to_string(m.number);
    for (std::uint32_t link :
         {m.header.replyTo, m.header.reply1st, m.header.replyNext})
      if (link > highest)
        find("reply-link", where,
             "a reply link names " + std::to_string(link) +
                 ", a number the base never had");
  }
  for (std::size_t i = 0; i + msgbase::kJamLastreadSize <= jlr_.size();
       i += msgbase::kJamLastreadSize) {
    const auto lr = msgbase::DecodeJamLastread(jlr_.data() + i);
    if (msgbase::JamLastreadDeleted(lr)) continue;
    if (lr.lastReadMsg > highest || lr.highReadMsg > highest)
      find("lastread-past-end",
           "jlr record " + std::to_string(i / msgbase::kJamLastreadSize),
           "names message " +
               std::to_string(std::max(lr.lastReadMsg, lr.highReadMsg)) +
               ", past the last (" + std::to_string(highest) + ")");
  }
  out->damaged = damaged_;
  return true;
}

struct Read {
  Bytes jhr, jdt, jdx, jlr;
};

bool ReadBase(platform::FileSystem& fs, const Files& files, File& jhr, Read* b,
              Result* r) {
  if (!ReadAll(jhr, &b->jhr)) {
    r->error = "cannot read " + files.jhr;
    return false;
  }
  for (auto [path, bytes] :
       {std::pair{&files.jdt, &b->jdt}, std::pair{&files.jdx, &b->jdx}}) {
    const Error e = ReadPath(fs, *path, bytes);
    if (e == Error::kNotFound) {
      Add(r, "file-missing", *path, "the file is missing");
    } else if (e != Error::kOk) {
      r->error = "cannot read " + *path;
      return false;
    }
  }
  if (ReadPath(fs, files.jlr, &b->jlr) != Error::kOk) b->jlr.clear();
  r->bytesBefore = b->jhr.size() + b->jdt.size() + b->jdx.size();
  return true;
}

}  // namespace

Result CheckJam(platform::FileSystem& fs, const std::string& path,
                const Options& options) {
  Result r;
  const Files files = FilesOf(fs, path);
  std::unique_ptr<File> jhr =
      LockForCheck(fs, path, files.jhr,
                   msgbase::JamSwapFiles(files.jdt, files.jdx, files.jhr), &r);
  if (!jhr) return r;
  if (options.progress) options.progress("reading", 0, 1);
  Read b;
  if (!ReadBase(fs, files, *jhr, &b, &r)) return r;
  jhr->unlock(0, 1);
  Analysis a;
  Analyser(b.jhr, b.jdt, b.jdx, b.jlr, &r, nullptr).run(&a);
  if (options.progress) options.progress("reading", 1, 1);
  r.messages = static_cast<std::uint32_t>(a.live.size());
  r.ok = true;
  return r;
}

Result RepairJam(platform::FileSystem& fs, const std::string& path,
                 const Options& options, bool pack) {
  Result r;
  const Files files = FilesOf(fs, path);
  const std::vector<std::string> finals =
      msgbase::JamSwapFiles(files.jdt, files.jdx, files.jhr);
  // Whoever holds the old header file finds no JAM signature there.
  constexpr std::size_t kDead = msgbase::kJamDeadBytes;
  std::unique_ptr<File> jhr =
      LockForRebuild(fs, path, files.jhr, finals, kDead, &r);
  if (!jhr) return r;
  if (options.progress) options.progress("reading", 0, 1);
  Read b;
  if (!ReadBase(fs, files, *jhr, &b, &r)) return r;
  LostFile lost(fs, path + ".lost");
  Analysis a;
  if (!Analyser(b.jhr, b.jdt, b.jdx, b.jlr, &r, &lost).run(&a)) {
    r.error = "not a JAM base that can be rebuilt";
    return r;
  }
  if (options.progress) options.progress("reading", 1, 1);
  std::vector<bool> keep(a.live.size(), true);
  if (pack) {
    std::vector<std::int64_t> dates;
    for (const Live& m : a.live)
      dates.push_back(m.header.dateProcessed != 0 ? m.header.dateProcessed
                                                  : m.header.dateWritten);
    Limits limits = options.limits;
    limits.skipMsgs = 0;
    keep =
        SelectKept(dates, limits, options.now != 0 ? options.now : LocalNow());
  }
  // Every finding is something the rebuild mends (a missing file too).
  if (r.findings.empty() && !pack && lost.count() == 0) {
    r.messages = static_cast<std::uint32_t>(a.live.size());
    r.bytesAfter = r.bytesBefore;
    r.actions.push_back("nothing to repair");
    r.ok = true;
    return r;
  }

  // Numbers stay; pack starts the index at the first kept message.
  const std::uint64_t end = std::uint64_t{a.first} + a.records;
  std::uint32_t first = a.first;
  if (pack) {
    first = static_cast<std::uint32_t>(end);
    for (std::size_t i = 0; i < a.live.size(); ++i)
      if (keep[i]) {
        first = a.live[i].number;
        break;
      }
  }
  std::string jhrOut(kJamBaseHeaderSize, '\0');
  std::string jdtOut, jdxOut;
  jdxOut.assign(static_cast<std::size_t>(end - first) * kJamIndexRecordSize,
                '\xFF');
  std::uint32_t kept = 0;
  for (std::size_t i = 0; i < a.live.size(); ++i) {
    if (options.progress && (i % 1024) == 0)
      options.progress("writing", i, a.live.size());
    if (!keep[i]) {
      ++r.purged;
      continue;
    }
    const Live& m = a.live[i];
    JamMsgHeader h = m.header;
    const std::string sub = msgbase::EncodeJamSubfields(m.subfields);
    h.subfieldLen = static_cast<std::uint32_t>(sub.size());
    h.messageNumber = m.number;
    // A link to a number the base never gave leads nowhere.
    const std::uint64_t top = end == a.first ? 0 : end - 1;
    for (std::uint32_t* link : {&h.replyTo, &h.reply1st, &h.replyNext})
      if (*link > top) *link = 0;
    h.txtOffset = m.txtLen == 0 ? 0 : static_cast<std::uint32_t>(jdtOut.size());
    h.txtLen = m.txtLen;
    const auto crcOf = [&](std::uint16_t id) {
      const std::string* s = msgbase::FirstJamSubfield(m.subfields, id);
      return s == nullptr ? kJamNone : msgbase::JamCrc(*s);
    };
    h.msgIdCrc = crcOf(msgbase::kJamMsgId);
    h.replyCrc = crcOf(msgbase::kJamReplyId);
    if (jhrOut.size() + kJamMsgHeaderSize + sub.size() > 0xFFFFFFF0u ||
        jdtOut.size() + m.txtLen > 0xFFFFFFF0u) {
      r.error = "the rebuilt base would be larger than a JAM base can be";
      return r;
    }
    jdtOut.append(reinterpret_cast<const char*>(b.jdt.data()) + m.txtOffset,
                  m.txtLen);
    const auto ofs = static_cast<std::uint32_t>(jhrOut.size());
    unsigned char raw[kJamMsgHeaderSize];
    msgbase::EncodeJamMsgHeader(h, raw);
    jhrOut.append(reinterpret_cast<const char*>(raw), sizeof raw);
    jhrOut += sub;
    const std::string* to =
        msgbase::FirstJamSubfield(m.subfields, msgbase::kJamReceiverName);
    unsigned char rec[kJamIndexRecordSize];
    msgbase::EncodeJamIndexRecord(
        {msgbase::JamCrc(to == nullptr ? "" : *to), ofs}, rec);
    std::memcpy(
        jdxOut.data() + std::size_t{m.number - first} * kJamIndexRecordSize,
        rec, sizeof rec);
    ++kept;
  }
  JamBaseHeader base = a.base;
  base.activeMsgs = kept;
  base.modCounter = base.modCounter + 1;
  base.baseMsgNum = first;
  msgbase::EncodeJamBaseHeader(&base);
  std::memcpy(jhrOut.data(), base.raw.data(), kJamBaseHeaderSize);
  if (options.progress)
    options.progress("writing", a.live.size(), a.live.size());

  if (!lost.write()) {
    r.error = "cannot write " + lost.path();
    return r;
  }
  Swap swap(fs, path);
  if (!swap.stage(files.jdt, jdtOut) || !swap.stage(files.jdx, jdxOut) ||
      !swap.stage(files.jhr, jhrOut, true)) {
    swap.abandon();
    r.error = "cannot write the new files beside " + files.jhr;
    return r;
  }
  if (!swap.commit(*jhr, b.jhr.data(), kJamBaseHeaderSize, kDead)) {
    r.error = "cannot put the new files of " + path +
              " in place; run repair again to finish";
    return r;
  }
  jhr.reset();

  const std::uint64_t highest = end == a.first ? 0 : end - 1;
  if (!b.jlr.empty()) {
    std::unique_ptr<File> jlr;
    if (fs.open(files.jlr, {true, platform::Create::kNever}, &jlr) ==
        Error::kOk) {
      for (std::size_t i = 0; i + msgbase::kJamLastreadSize <= b.jlr.size();
           i += msgbase::kJamLastreadSize) {
        auto lr = msgbase::DecodeJamLastread(b.jlr.data() + i);
        if (msgbase::JamLastreadDeleted(lr) ||
            (lr.lastReadMsg <= highest && lr.highReadMsg <= highest))
          continue;
        lr.lastReadMsg = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(lr.lastReadMsg, highest));
        lr.highReadMsg = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(lr.highReadMsg, highest));
        unsigned char raw[msgbase::kJamLastreadSize];
        msgbase::EncodeJamLastread(lr, raw);
        if (jlr->writeAt(i, raw, sizeof raw) == Error::kOk)
          r.actions.push_back("set lastread record " +
                              std::to_string(i / msgbase::kJamLastreadSize) +
                              " to the last message, " +
                              std::to_string(highest));
      }
    }
  }
  r.messages = kept;
  r.lost = static_cast<std::uint32_t>(lost.count());
  if (r.lost != 0) r.lostPath = lost.path();
  r.bytesAfter = jhrOut.size() + jdtOut.size() + jdxOut.size();
  r.actions.push_back("rebuilt " + files.jhr + ", " + files.jdt + " and " +
                      files.jdx + ": " + std::to_string(kept) +
                      " messages kept with their numbers");
  if (r.purged != 0)
    r.actions.push_back("purged " + std::to_string(r.purged) +
                        " messages by the area's limits");
  if (r.lost != 0)
    r.actions.push_back("wrote " + std::to_string(r.lost) +
                        " unreadable items to " + lost.path());
  r.ok = true;
  return r;
}

}  // namespace ftnmsg_maint
