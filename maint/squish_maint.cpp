// Squish bases: the check reads the header, every frame in file order (a
// walk that scans for the next frame id where it breaks), both chains and
// the index, and says what disagrees. Repair and pack rebuild the base from
// the messages found: in UID order, one frame each, no free frames, a new
// index, the header's other fields (purge limits, high-water mark, base
// name) kept.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "maint/maint_internal.h"
#include "msgbase/file_names.h"
#include "msgbase/jam_format.h"
#include "msgbase/squish_format.h"
#include "platform/fields.h"

namespace ftnmsg_maint {

using msgbase::kSquishFrameHeaderSize;
using msgbase::kSquishFrameId;
using msgbase::kSquishHeaderSize;
using msgbase::kSquishRecordSize;
using msgbase::kSquishXmsgSize;
using msgbase::SquishFrame;
using msgbase::SquishHeader;
using msgbase::SquishRecord;
using platform::Error;
using platform::File;
using platform::LoadLe32;

namespace {

// The rebuild writes the UID here when the message carries one that differs from the UID it is
// kept under.
constexpr std::uint32_t kUidOffset = 214;  // the XMSG's own UID
// Each date is two 16-bit words, the day and then the time, counted from the start of the XMSG.
constexpr std::uint32_t kWrittenOffset = 164;
constexpr std::uint32_t kArrivedOffset = 168;

struct Files {
  std::string sqd, sqi, sql;
};

Files FilesOf(platform::FileSystem& fs, const std::string& path) {
  const auto p = msgbase::SquishFilePaths(fs, path, {"sqd", "sqi", "sql"});
  return {p[0], p[1], p[2]};
}

// A message found, to keep: where its frame is and what it holds.
struct Found {
  std::uint32_t uid = 0;
  // Offset of the frame header in the old data file; the XMSG starts one frame header later.
  std::uint32_t ofs = 0;
  // Bytes from the start of the XMSG to the end of the text, without the unused room an old frame
  // may have after it.
  std::uint32_t msgLength = 0;
  std::uint32_t clen = 0;
  bool named = false;  // through a valid index record
};

struct Analysis {
  std::vector<Found> kept;  // ascending UID, one per UID
  std::uint32_t nextUid = 1;
  bool damaged = false;  // something a rebuild mends
};

// Finds out which messages a base still holds and what is wrong with it. It works on bytes in
// memory that the caller must keep alive, and is built for one run. Repair passes a LostFile to
// collect what cannot be kept; check passes null, and nothing is collected.
class Analyser {
 public:
  Analyser(const Bytes& sqd, const Bytes& sqi, const Bytes& sql, Result* r,
           LostFile* lost)
      : sqd_(sqd), sqi_(sqi), sql_(sql), r_(r), lost_(lost) {}

  // Returns false only for a base whose frame headers have another size. A damaged base still
  // gives true, with out->damaged set.
  bool run(Analysis* out);

 private:
  // Tests the place and the id, not the type or the lengths, so callers must still use fits or
  // message before reading the body. The 64-bit offset keeps the sum from wrapping near 4 GiB.
  bool frameAt(std::uint64_t ofs, SquishFrame* f) const {
    if (ofs < kSquishHeaderSize || ofs + hdr_ > sqd_.size()) return false;
    if (LoadLe32(sqd_.data() + ofs) != kSquishFrameId) return false;
    *f = msgbase::DecodeSquishFrame(sqd_.data() + ofs);
    return true;
  }
  bool fits(std::uint64_t ofs, const SquishFrame& f) const {
    return ofs + hdr_ + f.frameLength <= sqd_.size();
  }
  // Gets the UID the message itself carries. False means it says nothing usable, not that the
  // frame is bad.
  bool claims(std::uint32_t ofs, const SquishFrame& f, std::uint32_t* uid) {
    if (!fits(ofs, f) || f.msgLength < kSquishXmsgSize) return false;
    // 0 and the blank UID are no UIDs, whatever the bit says.
    return msgbase::XmsgUid(sqd_.data() + ofs + hdr_, uid) && *uid != 0 &&
           *uid != msgbase::kSquishBlankUid;
  }
  // The lengths must nest: XMSG plus control information within the message, the message within
  // the frame, the frame within the file. A frame left in the update state still passes if they
  // do.
  bool message(std::uint32_t ofs, const SquishFrame& f) const {
    if (f.type != msgbase::kSquishFrameMessage &&
        f.type != msgbase::kSquishFrameUpdate)
      return false;
    const std::uint64_t used = std::uint64_t{kSquishXmsgSize} + f.clen;
    return used <= f.msgLength && f.msgLength <= f.frameLength && fits(ofs, f);
  }
  // Goes through here rather than straight to Add so that each finding also marks the base as
  // damaged.
  void find(const char* code, std::string where, std::string detail) {
    Add(r_, code, std::move(where), std::move(detail));
    damaged_ = true;
  }
  // Collects the frame with its header, stopping at the end of the file. The offset must already
  // be in frames_, or the lookup would make an empty entry and the length would be 0.
  void loseFrame(std::uint32_t ofs, const std::string& why) {
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(
        sqd_.size(), ofs + hdr_ + frames_[ofs].frameLength));
    if (ofs < end && lost_ != nullptr)
      lost_->add("frame " + Hex(ofs) + ": " + why, sqd_.data() + ofs,
                 end - ofs);
  }
  void walkFrames();
  void readIndex();
  std::vector<std::uint32_t> walkChain(std::uint32_t first, std::uint32_t last,
                                       bool free, const char* name);

  const Bytes& sqd_;
  const Bytes& sqi_;
  const Bytes& sql_;
  Result* r_;
  LostFile* lost_;
  SquishHeader h_;
  std::uint32_t hdr_ = kSquishFrameHeaderSize;
  bool damaged_ = false;
  // Keyed by offset. The walk fills it first; the index and the chains then add frames the walk
  // missed.
  std::unordered_map<std::uint32_t, SquishFrame> frames_;
  std::vector<std::uint32_t> order_;  // frame offsets in file order
  std::vector<Found> found_;
  std::unordered_set<std::uint32_t> named_;  // frames valid records name
  // Frames of the accepted records in index order, which run compares with the order of the
  // message chain.
  std::vector<std::uint32_t> indexOrder_;
  std::unordered_set<std::uint32_t> pending_;  // UIDs of records without frame
  // Set when the message chain ends in a dead link or a loop. The chain then proves nothing about
  // the frames it did not reach, so run accepts unlinked frames more readily and skips the
  // comparisons of count and order.
  bool chainBroken_ = false;
};

void Analyser::walkFrames() {
  std::uint64_t o = kSquishHeaderSize;
  // The frame id as it lies in the file, low byte first, for the byte search below.
  const unsigned char id[4] = {0x53, 0x44, 0xAE, 0xAF};
  while (o + hdr_ <= sqd_.size()) {
    SquishFrame f;
    // An id followed by an unknown type is not taken as a frame, because its length would then
    // decide where the walk goes next.
    if (frameAt(o, &f) && f.type <= msgbase::kSquishFrameUpdate) {
      frames_[static_cast<std::uint32_t>(o)] = f;
      order_.push_back(static_cast<std::uint32_t>(o));
      // The cut frame is recorded before the walk stops, so later steps can still look it up.
      if (!fits(o, f)) {
        find("frame-cut", "sqd " + Hex(o),
             "the frame runs past the end of the file (" +
                 std::to_string(sqd_.size()) + " bytes): its tail is cut off");
        break;
      }
      o += hdr_ + f.frameLength;
      continue;
    }
    // Where the walk breaks, the next frame starts at the next frame id.
    const auto* from = sqd_.data() + o + 1;
    const auto* end = sqd_.data() + sqd_.size();
    // The search starts one byte past the break, so the walk moves forward even if the id at this
    // place was the one refused.
    const auto* next = std::search(from, end, id, id + 4);
    // Bytes from end_frame on need not hold frames, so a break there is no finding. The search
    // goes on all the same and may find frames beyond it.
    if (o < h_.endFrame)
      find("frame-walk", "sqd " + Hex(o),
           next == end
               ? "no frame here, and none after it"
               : "no frame here; the next frame id is at " +
                     Hex(static_cast<std::uint64_t>(next - sqd_.data())));
    if (next == end) break;
    o = static_cast<std::uint64_t>(next - sqd_.data());
  }
}

// Takes each record through a row of tests. A record that passes them gives an entry in found_,
// while one that names no usable frame is reported and dropped.
void Analyser::readIndex() {
  const std::size_t records = sqi_.size() / kSquishRecordSize;
  if (sqi_.size() % kSquishRecordSize != 0)
    find("index-partial", "sqi " + Hex(records * kSquishRecordSize),
         "a partial record at the end of the index");
  // Bounded by both counts: with 5 in the header and 3 records in the file, 3 are read; with 3 in
  // the header and 5 in the file, the last two are ignored.
  const std::size_t count = std::min<std::size_t>(h_.numMsg, records);
  if (h_.numMsg > records)
    find("index-short", "sqi",
         "the header counts " + std::to_string(h_.numMsg) +
             " messages, the index has " + std::to_string(records) +
             " records");
  std::unordered_map<std::uint32_t, std::size_t> byFrame;
  std::uint32_t lastUid = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const SquishRecord rec =
        msgbase::DecodeSquishRecord(sqi_.data() + i * kSquishRecordSize);
    const std::string where = "sqi record " + std::to_string(i + 1);
    if (rec.ofs == 0) {
      find("index-pending", where,
           "UID " + std::to_string(rec.uid) +
               " names no frame: an add that never finished");
      // Remembered because the frame may have been written before the add stopped; run then looks
      // for an unlinked frame that claims this UID.
      pending_.insert(rec.uid);
      continue;
    }
    if (rec.uid == 0 || rec.uid == msgbase::kSquishBlankUid) {
      find("index-uid", where, "UID " + Hex(rec.uid) + " is not a UID");
      continue;
    }
    // Reported, but the record is still used, as the sort in run puts the messages in order. For
    // UIDs 1, 9, 3, 4 both 3 and 4 are reported, since lastUid stays at 9.
    if (rec.uid <= lastUid)
      find("index-order", where,
           "UID " + std::to_string(rec.uid) + " does not follow UID " +
               std::to_string(lastUid));
    lastUid = std::max(lastUid, rec.uid);
    SquishFrame f;
    if (!frameAt(rec.ofs, &f)) {
      find("index-no-frame", where,
           "names " + Hex(rec.ofs) + ", where no frame starts");
      // The bytes there may still be the message, under a damaged id.
      if (lost_ != nullptr && rec.ofs >= kSquishHeaderSize &&
          std::uint64_t{rec.ofs} + hdr_ <= sqd_.size()) {
        // The frame length is read from its field at byte 12 although the id is wrong, so it may
        // be any number. The 64-bit sum and the file size keep the copy within the data.
        const std::uint64_t end = std::min<std::uint64_t>(
            sqd_.size(), std::uint64_t{rec.ofs} + hdr_ +
                             LoadLe32(sqd_.data() + rec.ofs + 12));
        lost_->add("UID " + std::to_string(rec.uid) + " at " + Hex(rec.ofs) +
                       ": no frame id",
                   sqd_.data() + rec.ofs,
                   static_cast<std::size_t>(end - rec.ofs));
      }
      continue;
    }
    // Adds a frame the walk did not reach and leaves a known one as it is. loseFrame below depends
    // on the entry.
    frames_.emplace(rec.ofs, f);
    if (f.type == msgbase::kSquishFrameFree) {
      find("index-free-frame", where, "names the free frame " + Hex(rec.ofs));
      continue;
    }
    if (!message(rec.ofs, f)) {
      find("index-frame-damaged", where,
           "the frame at " + Hex(rec.ofs) +
               (fits(rec.ofs, f) ? " has lengths that do not fit"
                                 : " is cut off by the end of the file"));
      loseFrame(rec.ofs, "UID " + std::to_string(rec.uid) + ", damaged");
      continue;
    }
    std::uint32_t claimed = 0;
    const bool claim = claims(rec.ofs, f, &claimed);
    // The index wins this disagreement: the message is kept under the record's UID, and the
    // rebuild writes that UID into it.
    if (claim && claimed != rec.uid)
      find("index-uid-mismatch", where,
           "says UID " + std::to_string(rec.uid) + ", its frame " +
               Hex(rec.ofs) + " says " + std::to_string(claimed));
    // A frame gives one message however many records name it. If records 2 (UID 7) and 5 (UID 9)
    // name one frame and the frame says 9, the entry made for record 2 is changed to UID 9 and no
    // second one is added.
    const auto twice = byFrame.find(rec.ofs);
    if (twice != byFrame.end()) {
      find("index-duplicate-frame", where,
           "names the frame " + Hex(rec.ofs) + " that record " +
               std::to_string(twice->second + 1) + " names too");
      // The frame's own UID says which of the two records is right.
      if (claim && claimed == rec.uid)
        for (Found& x : found_)
          if (x.ofs == rec.ofs) x.uid = rec.uid;
      continue;
    }
    byFrame[rec.ofs] = i;
    // The message is kept all the same, and the rebuild writes it as an ordinary message frame.
    if (f.type == msgbase::kSquishFrameUpdate)
      find("frame-busy", "sqd " + Hex(rec.ofs),
           "marked as being rewritten by a writer that never finished");
    const MsgHeader header =
        msgbase::XmsgToHeader(sqd_.data() + rec.ofs + hdr_);
    // A wrong hash does not cost the message its place, since the rebuild works the hash out again
    // from the header.
    if (msgbase::SquishIndexHash(header) != rec.hash)
      find("index-hash", where, "the hash of the addressee is wrong");
    found_.push_back({rec.uid, rec.ofs, f.msgLength, f.clen, true});
    named_.insert(rec.ofs);
    indexOrder_.push_back(rec.ofs);
  }
}

// Follows the forward links from first and returns the frames reached before the end or a break.
// Wrong back links and types are reported but do not stop it, so one bad field does not hide the
// rest of the chain.
std::vector<std::uint32_t> Analyser::walkChain(std::uint32_t first,
                                               std::uint32_t last, bool free,
                                               const char* name) {
  std::vector<std::uint32_t> chain;
  std::unordered_set<std::uint32_t> seen;
  // The first frame must link back to 0, which this start value tests without a special case. It
  // also makes an empty chain end at 0, as the header should say.
  std::uint32_t prev = 0;
  std::uint32_t o = first;
  const std::string chainName = name;
  bool broken = false;
  while (o != 0) {
    SquishFrame f;
    if (!frameAt(o, &f)) {
      find(free ? "free-broken" : "chain-broken", "sqd " + Hex(prev),
           "the " + chainName + " links to " + Hex(o) +
               ", where no frame starts");
      broken = true;
      break;
    }
    // Without this set a chain that links back into itself would never end. The frame reached
    // again is not added a second time.
    if (!seen.insert(o).second) {
      find(free ? "free-loop" : "chain-loop", "sqd " + Hex(o),
           "the " + chainName + " reaches this frame twice");
      broken = true;
      break;
    }
    if (f.prev != prev)
      find(free ? "free-back-link" : "chain-back-link", "sqd " + Hex(o),
           "links back to " + Hex(f.prev) + ", not to " + Hex(prev));
    const std::uint16_t want =
        free ? msgbase::kSquishFrameFree : msgbase::kSquishFrameMessage;
    // A frame being rewritten may stay on the message chain, so the update type is accepted there,
    // but not on the free chain.
    if (f.type != want && !(!free && f.type == msgbase::kSquishFrameUpdate))
      find(
          free ? "free-type" : "chain-type", "sqd " + Hex(o),
          "a frame of type " + std::to_string(f.type) + " on the " + chainName);
    frames_.emplace(o, f);
    chain.push_back(o);
    prev = o;
    o = f.next;
  }
  // After a break the last frame reached is not the end of the chain, so comparing it with the
  // header would add a misleading finding.
  if (!broken && prev != last)
    find(free ? "free-end" : "chain-end", "sqd header",
         "the " + chainName + " ends at " + Hex(prev) + ", the header says " +
             Hex(last));
  // The free chain is walked second and must not overwrite what the message chain set.
  if (!free) chainBroken_ = broken;
  return chain;
}

// Judges the header, gathers frames and index records, follows both chains, then adds messages
// that the index lacks and leaves one per UID. Findings go to the result as they are made, so
// their order follows these steps.
bool Analyser::run(Analysis* out) {
  if (sqd_.size() < kSquishHeaderSize) {
    find("header-short", "sqd", "the data file is shorter than its header");
    out->damaged = true;
    return true;
  }
  h_ = msgbase::DecodeSquishHeader(sqd_.data());
  const auto bad = [&](const char* code, const std::string& detail) {
    find(code, "sqd header", detail);
  };
  if (h_.len < kSquishHeaderSize || h_.len >= 1024)
    bad("header-len", "header length " + std::to_string(h_.len));
  // The offsets below are worked out with one fixed frame header size, so with another size each
  // of them would miss and sound messages would look damaged.
  if (h_.frameHeaderSize != kSquishFrameHeaderSize) {
    bad("header-version", "frame header size " +
                              std::to_string(h_.frameHeaderSize) +
                              ": a base of another version");
    return false;
  }
  if (h_.numMsg != h_.highMsg)
    bad("header-count", "num_msg " + std::to_string(h_.numMsg) +
                            " and high_msg " + std::to_string(h_.highMsg) +
                            " differ");
  if (h_.endFrame < kSquishHeaderSize)
    bad("header-end", "end_frame " + Hex(h_.endFrame));
  if (h_.endFrame > sqd_.size())
    bad("data-cut", "end_frame is " + Hex(h_.endFrame) +
                        " but the data file ends at " + Hex(sqd_.size()) +
                        ": its tail is cut off");
  // The first frame, the last frame and the count must be zero together or non-zero together.
  if ((h_.beginFrame == 0) != (h_.numMsg == 0) ||
      (h_.lastFrame == 0) != (h_.numMsg == 0))
    bad("header-chain", "first and last frame disagree with the count " +
                            std::to_string(h_.numMsg));
  if ((h_.freeFrame == 0) != (h_.lastFreeFrame == 0))
    bad("header-free", "the ends of the free chain disagree");

  // The order matters: the index pass fills named_ and indexOrder_, and the comparisons with the
  // chains below need both.
  walkFrames();
  readIndex();
  const auto chain =
      walkChain(h_.beginFrame, h_.lastFrame, false, "message chain");
  const auto free =
      walkChain(h_.freeFrame, h_.lastFreeFrame, true, "free chain");
  if (!chainBroken_ && chain.size() != h_.numMsg)
    find("chain-count", "sqd header",
         "the message chain has " + std::to_string(chain.size()) +
             " frames, the header counts " + std::to_string(h_.numMsg));
  // Compared only for equal lengths; a chain longer or shorter than the index would differ in any
  // case.
  if (!chainBroken_ && chain.size() == indexOrder_.size() &&
      chain != indexOrder_)
    find("chain-order", "sqd",
         "the message chain and the index list the messages in another order");

  // Messages the chain has and the index lacks.
  std::unordered_set<std::uint32_t> onChain(chain.begin(), chain.end());
  std::unordered_set<std::uint32_t> onFree(free.begin(), free.end());
  for (std::uint32_t o : chain) {
    if (named_.count(o) != 0) continue;
    const SquishFrame& f = frames_[o];
    std::uint32_t uid = 0;
    // No record gives this message a UID, so it must carry a valid one itself to be kept.
    if (!message(o, f) || !claims(o, f, &uid)) continue;
    find("chain-not-indexed", "sqd " + Hex(o),
         "UID " + std::to_string(uid) +
             " is on the message chain but in no index record");
    found_.push_back({uid, o, f.msgLength, f.clen, false});
    // Keeps the scan below from taking up the same frame again.
    named_.insert(o);
  }
  for (std::uint32_t o : order_) {
    const SquishFrame& f = frames_[o];
    if (onChain.count(o) != 0 || onFree.count(o) != 0 || named_.count(o) != 0)
      continue;
    std::uint32_t uid = 0;
    // A frame outside both chains may be a leftover, so a sound message in it is not enough. It is
    // kept when an unfinished index record waits for its UID, or when the broken chain may have
    // been what led to it.
    if (message(o, f) && claims(o, f, &uid) &&
        (pending_.count(uid) != 0 || chainBroken_)) {
      find("frame-unlinked", "sqd " + Hex(o),
           "UID " + std::to_string(uid) +
               " is in no chain and no index record: found by the scan");
      found_.push_back({uid, o, f.msgLength, f.clen, false});
      continue;
    }
    find("frame-leaked", "sqd " + Hex(o),
         "a frame in neither chain: its space is lost until a pack");
  }
  for (std::uint32_t o : order_)
    if (o >= h_.endFrame && o >= kSquishHeaderSize)
      find("frame-past-end", "sqd " + Hex(o),
           "a frame past the end the header names (" + Hex(h_.endFrame) + ")");

  // One message per UID: a second frame with the same UID is an old copy.
  std::stable_sort(found_.begin(), found_.end(),
                   [](const Found& a, const Found& b) {
                     // Among frames with the same UID the one an index record names comes first
                     // and is kept. The stable sort leaves the others in the order they were
                     // found.
                     if (a.uid != b.uid) return a.uid < b.uid;
                     return a.named && !b.named;
                   });
  std::uint32_t maxUid = 0;
  for (std::size_t i = 0; i < found_.size(); ++i) {
    // Comparing with the neighbour, kept or not, drops a third copy as well as a second.
    if (i > 0 && found_[i].uid == found_[i - 1].uid) {
      find("frame-duplicate-uid", "sqd " + Hex(found_[i].ofs),
           "a second frame of UID " + std::to_string(found_[i].uid));
      loseFrame(found_[i].ofs,
                "second copy of UID " + std::to_string(found_[i].uid));
      continue;
    }
    out->kept.push_back(found_[i]);
    // The list is in ascending order, so the last UID kept is the highest.
    maxUid = found_[i].uid;
  }
  if (h_.uid <= maxUid || h_.uid == msgbase::kSquishBlankUid)
    bad("header-uid", "the next UID " + std::to_string(h_.uid) +
                          " is not past the highest, " +
                          std::to_string(maxUid));
  // A header that is ahead is respected, so UIDs already given out are not used again: with 20 in
  // the header and 9 the highest, the next stays 20. With 5 in the header it becomes 10.
  out->nextUid = std::max<std::uint32_t>(h_.uid, maxUid + 1);
  if (out->nextUid == msgbase::kSquishBlankUid) out->nextUid = maxUid + 1;

  for (std::size_t i = 0; i + 4 <= sql_.size(); i += 4) {
    const std::uint32_t v = LoadLe32(sql_.data() + i);
    // An entry of 0 names no message and is left out.
    if (v > maxUid && v != 0)
      find("lastread-past-end", "sql entry " + std::to_string(i / 4),
           "names UID " + std::to_string(v) + ", past the last message (" +
               std::to_string(maxUid) + ")");
  }
  out->damaged = damaged_;
  return true;
}

// A missing index is a finding and not an error, since the messages can still be found through the
// chains and their own UIDs. Other failures on the data or index file stop the work.
bool ReadBase(platform::FileSystem& fs, const Files& files, File& sqd,
              Bytes* sqdBytes, Bytes* sqi, Bytes* sql, Result* r) {
  if (!ReadAll(sqd, sqdBytes)) {
    r->error = "cannot read " + files.sqd;
    return false;
  }
  const Error e = ReadPath(fs, files.sqi, sqi);
  if (e != Error::kOk && e != Error::kNotFound) {
    r->error = "cannot read " + files.sqi;
    return false;
  }
  if (e == Error::kNotFound)
    Add(r, "index-missing", files.sqi, "the index file is missing");
  const Error l = ReadPath(fs, files.sql, sql);
  // Lastread trouble does not stop check or repair: the file is treated as empty, so its entries
  // are neither judged nor changed.
  if (l != Error::kOk && l != Error::kNotFound) sql->clear();
  r->bytesBefore = sqdBytes->size() + sqi->size();
  return true;
}

// The same rule as for *.MSG files: the arrival date, or the written date where arrival converts
// to 0. The caller passes the start of an XMSG, not of its frame.
std::int64_t AgeDate(const unsigned char* xmsg) {
  Stamp arrived{platform::LoadLe16(xmsg + kArrivedOffset),
                platform::LoadLe16(xmsg + kArrivedOffset + 2)};
  Stamp written{platform::LoadLe16(xmsg + kWrittenOffset),
                platform::LoadLe16(xmsg + kWrittenOffset + 2)};
  std::uint32_t d = msgbase::StampToJamDate(arrived);
  if (d == 0) d = msgbase::StampToJamDate(written);
  return d;
}

}  // namespace

Result CheckSquish(platform::FileSystem& fs, const std::string& path,
                   const Options& options) {
  Result r;
  const Files files = FilesOf(fs, path);
  std::unique_ptr<File> sqd = LockForCheck(
      fs, path, files.sqd, msgbase::SquishSwapFiles(files.sqi, files.sqd), &r);
  if (!sqd) return r;
  if (options.progress) options.progress("reading", 0, 1);
  Bytes data, sqi, sql;
  if (!ReadBase(fs, files, *sqd, &data, &sqi, &sql, &r)) return r;
  // The analysis works on the copies in memory, so writers need not wait until it is done.
  sqd->unlock(0, 1);
  Analysis a;
  // The return value is not needed: for a base of another version the result is ok with no
  // messages, and the header-version finding says why.
  Analyser(data, sqi, sql, &r, nullptr).run(&a);
  if (options.progress) options.progress("reading", 1, 1);
  r.messages = static_cast<std::uint32_t>(a.kept.size());
  r.ok = true;
  return r;
}

// Repair and pack share one way: analyse the base under its write lock, choose the messages, build
// both files in memory, save the lost items, swap the files in, then lower lastread entries. Up to
// the swap a failure leaves the old data and index files in use.
Result RepairSquish(platform::FileSystem& fs, const std::string& path,
                    const Options& options, bool pack) {
  Result r;
  const Files files = FilesOf(fs, path);
  // Whoever holds the old data file finds its header length 0: a header
  // no reader or writer takes.
  constexpr std::size_t kDead = msgbase::kSquishDeadBytes;
  std::unique_ptr<File> sqd =
      LockForRebuild(fs, path, files.sqd,
                     msgbase::SquishSwapFiles(files.sqi, files.sqd), kDead, &r);
  if (!sqd) return r;
  if (options.progress) options.progress("reading", 0, 1);
  Bytes data, sqi, sql;
  if (!ReadBase(fs, files, *sqd, &data, &sqi, &sql, &r)) return r;
  LostFile lost(fs, path + ".lost");
  Analysis a;
  if (!Analyser(data, sqi, sql, &r, &lost).run(&a)) {
    r.error = "a Squish base of a version this program does not write";
    return r;
  }
  // run gives true for a file this short, so it has to be refused here, before the header is
  // decoded.
  if (data.size() < kSquishHeaderSize) {
    r.error = "the data file has no header left to rebuild from";
    return r;
  }
  if (options.progress) options.progress("reading", 1, 1);

  SquishHeader old = msgbase::DecodeSquishHeader(data.data());
  std::vector<bool> keep(a.kept.size(), true);
  if (pack) {
    // Pack takes its limits from the base's own header and not from options.limits, which it uses
    // for *.MSG areas.
    Limits limits;
    limits.maxMsgs = LoadLe32(data.data() + 124);
    limits.skipMsgs = LoadLe32(data.data() + 12);
    limits.keepDays = platform::LoadLe16(data.data() + 128);
    std::vector<std::int64_t> dates;
    // One date per kept message, in UID order, so that the flags SelectKept returns line up with
    // a.kept.
    for (const Found& f : a.kept)
      dates.push_back(AgeDate(data.data() + f.ofs + old.frameHeaderSize));
    keep =
        SelectKept(dates, limits, options.now != 0 ? options.now : LocalNow());
  }
  std::size_t kept = 0;
  for (bool k : keep) kept += k ? 1 : 0;
  r.purged = static_cast<std::uint32_t>(a.kept.size() - kept);
  // Every finding is something the rebuild mends (a missing file too).
  if (r.findings.empty() && !pack && lost.count() == 0) {
    r.messages = static_cast<std::uint32_t>(a.kept.size());
    r.ok = true;
    r.bytesAfter = r.bytesBefore;
    r.actions.push_back("nothing to repair");
    return r;
  }

  // The new base: header, then one frame per kept message, in UID order.
  std::string out(kSquishHeaderSize, '\0');
  std::string index;
  index.reserve(kept * kSquishRecordSize);
  std::uint32_t prev = 0;
  std::uint32_t n = 0;
  std::uint32_t first = 0;
  for (std::size_t i = 0; i < a.kept.size(); ++i) {
    if (options.progress && (i % 1024) == 0)
      options.progress("writing", i, a.kept.size());
    if (!keep[i]) continue;
    const Found& f = a.kept[i];
    // Offsets in a Squish base are 32 bits wide, so this must be tested before the offset is
    // narrowed below.
    if (out.size() + kSquishFrameHeaderSize + f.msgLength > 0xFFFFFFF0u) {
      r.error = "the rebuilt base would be larger than a Squish base can be";
      return r;
    }
    const auto ofs = static_cast<std::uint32_t>(out.size());
    // A frame is written with next as 0 and gets its link when the following frame's offset is
    // known. The last frame keeps the 0 that ends the chain.
    if (prev != 0)  // the previous frame's forward link
      platform::StoreLe32(out.data() + prev + msgbase::kSquishNextField, ofs);
    SquishFrame frame;
    frame.next = 0;
    frame.prev = prev;
    // The frame is made as long as its message: one of 500 bytes that holds 320 shrinks to 320.
    frame.frameLength = f.msgLength;
    frame.msgLength = f.msgLength;
    frame.clen = f.clen;
    frame.type = msgbase::kSquishFrameMessage;
    unsigned char fh[kSquishFrameHeaderSize];
    msgbase::EncodeSquishFrame(frame, fh);
    out.append(reinterpret_cast<const char*>(fh), sizeof fh);
    const std::size_t body = out.size();
    out.append(reinterpret_cast<const char*>(data.data()) + f.ofs +
                   old.frameHeaderSize,
               f.msgLength);
    // Taken after the append, which may move the string's memory; the pointer is good only until
    // the next append.
    auto* xmsg = reinterpret_cast<unsigned char*>(out.data() + body);
    std::uint32_t claimed = 0;
    // A message that carries no UID of its own is left without one; the index record alone then
    // holds it.
    if (msgbase::XmsgUid(xmsg, &claimed) && claimed != f.uid)
      platform::StoreLe32(xmsg + kUidOffset, f.uid);
    unsigned char rec[kSquishRecordSize];
    msgbase::EncodeSquishRecord(
        {ofs, f.uid, msgbase::SquishIndexHash(msgbase::XmsgToHeader(xmsg))},
        rec);
    index.append(reinterpret_cast<const char*>(rec), sizeof rec);
    if (first == 0) first = ofs;
    prev = ofs;
    ++n;
  }
  // Starting from the old header keeps the fields not set below, such as the purge limits.
  SquishHeader h = old;
  h.len = static_cast<std::uint16_t>(kSquishHeaderSize);
  h.numMsg = n;
  h.highMsg = n;
  h.uid = a.nextUid;
  h.beginFrame = first;
  h.lastFrame = prev;
  h.freeFrame = 0;
  h.lastFreeFrame = 0;
  h.endFrame = static_cast<std::uint32_t>(out.size());
  h.frameHeaderSize = static_cast<std::uint16_t>(kSquishFrameHeaderSize);
  // Brings the fields set above into h.raw, which the next line copies, so it has to come after
  // the last of them.
  msgbase::EncodeSquishHeader(&h);
  std::memcpy(out.data(), h.raw.data(), kSquishHeaderSize);
  if (options.progress)
    options.progress("writing", a.kept.size(), a.kept.size());

  // Lost messages are safe before the base that lacks them is in place.
  if (!lost.write()) {
    r.error = "cannot write " + lost.path();
    return r;
  }
  Swap swap(fs, path);
  // Both files are written beside the old ones before either is replaced, so a full disk ends here
  // with the old base untouched.
  if (!swap.stage(files.sqi, index) || !swap.stage(files.sqd, out, true)) {
    swap.abandon();
    r.error = "cannot write the new files beside " + files.sqd;
    return r;
  }
  // A failure here may leave the swap half done, so it is not abandoned as above. The next run
  // finishes or drops it in LockForRebuild.
  if (!swap.commit(*sqd, data.data(), kSquishHeaderSize, kDead)) {
    r.error = "cannot put the new files of " + path +
              " in place; run repair again to finish";
    return r;
  }
  // Closes the old data file, which was kept open and locked until the new files were in place.
  sqd.reset();

  // Lastread entries past the last message go to the last one.
  const std::uint32_t maxUid = n == 0 ? 0 : a.kept.back().uid;
  if (!sql.empty()) {
    std::unique_ptr<File> sqlFile;
    if (fs.open(files.sql, {true, platform::Create::kNever}, &sqlFile) ==
        Error::kOk) {
      for (std::size_t i = 0; i + 4 <= sql.size(); i += 4) {
        const std::uint32_t v = LoadLe32(sql.data() + i);
        // With 42 the last UID, an entry of 50 becomes 42, and one of 42 or less stays. In a base
        // left empty, entries other than 0 become 0.
        if (v == 0 || v <= maxUid) continue;
        unsigned char now[4];
        platform::StoreLe32(now, maxUid);
        if (sqlFile->writeAt(i, now, 4) == Error::kOk)
          r.actions.push_back("set lastread entry " + std::to_string(i / 4) +
                              " from UID " + std::to_string(v) + " to " +
                              std::to_string(maxUid));
      }
    }
  }
  r.messages = n;
  r.lost = static_cast<std::uint32_t>(lost.count());
  if (r.lost != 0) r.lostPath = lost.path();
  r.bytesAfter = out.size() + index.size();
  r.actions.push_back("rebuilt " + files.sqd + " and " + files.sqi + ": " +
                      std::to_string(n) + " messages kept with their UIDs");
  if (r.purged != 0)
    r.actions.push_back("purged " + std::to_string(r.purged) +
                        " messages by the base's limits");
  if (r.lost != 0)
    r.actions.push_back("wrote " + std::to_string(r.lost) +
                        " unreadable items to " + lost.path());
  r.ok = true;
  return r;
}

}  // namespace ftnmsg_maint
