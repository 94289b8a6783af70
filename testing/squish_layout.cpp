/*
 * Decodes a Squish base from its raw bytes, prints the result and lists what is inconsistent in
 * it. ReadSquishLayout loads both files whole and finds the frames twice: by stepping through the
 * file by length, and by following the next links from the header's pointers. The printer and the
 * checker work on the resulting struct alone, and the checker holds the two walks and the index
 * against each other. Damaged input does not stop the reading; it shows up as zeros, short chains
 * or a cleared physicalWalkOk.
 */
#include "testing/squish_layout.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "platform/fields.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

using platform::LoadLe16;
using platform::LoadLe32;

constexpr std::uint32_t kId = 0xAFAE4453u;

// A field past the end reads as 0, so a truncated file still yields a layout. The 64-bit offset
// keeps o + 4 from wrapping for offsets near the 32-bit limit.
std::uint32_t At32(const std::vector<unsigned char>& b, std::uint64_t o) {
  return o + 4 <= b.size() ? LoadLe32(b.data() + o) : 0;
}
std::uint16_t At16(const std::vector<unsigned char>& b, std::uint64_t o) {
  return o + 2 <= b.size() ? LoadLe16(b.data() + o) : 0;
}

// Fails only when the 28-byte frame header does not fit. A wrong id is just noted in idOk: the
// physical walk stops there, while WalkChain goes on.
bool ReadFrame(const std::vector<unsigned char>& sqd, std::uint32_t ofs,
               SquishLayout::Frame* f) {
  if (std::uint64_t{ofs} + 28 > sqd.size()) return false;
  f->ofs = ofs;
  f->idOk = At32(sqd, ofs) == kId;
  f->next = At32(sqd, ofs + 4);
  f->prev = At32(sqd, ofs + 8);
  f->frameLength = At32(sqd, ofs + 12);
  f->msgLength = At32(sqd, ofs + 16);
  f->clen = At32(sqd, ofs + 20);
  f->type = At16(sqd, ofs + 24);
  // Only a message frame whose 238-byte header fits has these two; elsewhere they stay 0. For a
  // frame at 256 they lie at 284 and 498.
  if (f->type == 0 && std::uint64_t{ofs} + 28 + 238 <= sqd.size()) {
    f->attr = At32(sqd, ofs + 28);
    f->umsgid = At32(sqd, ofs + 28 + 214);
  }
  return true;
}

// Stops at 0, at an unreadable frame or at an offset already visited, which keeps a looped chain
// finite: 256, 584 and back to 256 gives {256, 584}.
std::vector<std::uint32_t> WalkChain(const std::vector<unsigned char>& sqd,
                                     std::uint32_t first) {
  std::vector<std::uint32_t> chain;
  std::set<std::uint32_t> seen;
  for (std::uint32_t ofs = first; ofs != 0;) {
    SquishLayout::Frame f;
    if (!seen.insert(ofs).second || !ReadFrame(sqd, ofs, &f)) break;
    chain.push_back(ofs);
    ofs = f.next;
  }
  return chain;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string ChainText(const std::vector<std::uint32_t>& chain) {
  std::string s;
  for (std::size_t i = 0; i < chain.size() && i < 20; ++i)
    s += std::to_string(chain[i]) + " ";
  if (chain.size() > 20) s += "... ";
  return s + "(" + std::to_string(chain.size()) + " frames)";
}

}  // namespace

SquishLayout ReadSquishLayout(const std::string& base) {
  const std::vector<unsigned char> sqd = ReadFileBytes(base + ".sqd");
  const std::vector<unsigned char> sqi = ReadFileBytes(base + ".sqi");
  SquishLayout l;
  l.size = sqd.size();
  l.len = At16(sqd, 0);
  l.numMsg = At32(sqd, 4);
  l.highMsg = At32(sqd, 8);
  l.skipMsg = At32(sqd, 12);
  l.highWater = At32(sqd, 16);
  l.uid = At32(sqd, 20);
  if (sqd.size() >= 104) {
    const char* name = reinterpret_cast<const char*>(sqd.data() + 24);
    l.baseName.assign(name, platform::BoundedLength(name, 80));
  }
  l.beginFrame = At32(sqd, 104);
  l.lastFrame = At32(sqd, 108);
  l.freeFrame = At32(sqd, 112);
  l.lastFreeFrame = At32(sqd, 116);
  l.endFrame = At32(sqd, 120);
  l.maxMsg = At32(sqd, 124);
  l.keepDays = At16(sqd, 128);
  l.szSqhdr = At16(sqd, 130);

  l.physicalWalkOk = true;
  // Each frame takes 28 bytes plus its frameLength, so one at 256 with length 300 puts the next at
  // 584. The 64-bit sum cannot wrap on a huge length; it passes endFrame, which ends the loop and
  // clears the flag. Landing exactly on endFrame is the good end.
  for (std::uint64_t ofs = 256; ofs < l.endFrame;) {
    SquishLayout::Frame f;
    if (!ReadFrame(sqd, static_cast<std::uint32_t>(ofs), &f) || !f.idOk) {
      l.physicalWalkOk = false;
      break;
    }
    l.frames.push_back(f);
    ofs += 28 + std::uint64_t{f.frameLength};
    if (ofs > l.endFrame) l.physicalWalkOk = false;
  }
  l.messageChain = WalkChain(sqd, l.beginFrame);
  l.freeChain = WalkChain(sqd, l.freeFrame);
  // Whole 12-byte records only: 30 bytes of index give two, and the odd tail is dropped.
  for (std::size_t o = 0; o + 12 <= sqi.size(); o += 12)
    l.index.push_back({At32(sqi, o), At32(sqi, o + 4), At32(sqi, o + 8)});
  return l;
}

std::string SquishLayoutText(const SquishLayout& l) {
  std::ostringstream out;
  out << "sqd: size=" << l.size << " len=" << l.len << " num_msg=" << l.numMsg
      << " high_msg=" << l.highMsg << " skip_msg=" << l.skipMsg
      << " high_water=" << l.highWater << " uid=" << l.uid << "\n";
  out << "sqd: base=\"" << l.baseName << "\" begin_frame=" << l.beginFrame
      << " last_frame=" << l.lastFrame << " free_frame=" << l.freeFrame
      << " last_free_frame=" << l.lastFreeFrame << " end_frame=" << l.endFrame
      << " max_msg=" << l.maxMsg << " keep_days=" << l.keepDays
      << " sz_sqhdr=" << l.szSqhdr << "\n";
  out << "frames in file order:\n";
  for (const auto& f : l.frames) {
    out << "  @" << f.ofs << " id=" << (f.idOk ? "ok" : "bad")
        << " next=" << f.next << " prev=" << f.prev
        << " frame_len=" << f.frameLength << " msg_len=" << f.msgLength
        << " clen=" << f.clen << " type=";
    if (f.type == 0)
      out << "normal umsgid=" << f.umsgid << " attr=" << Hex(f.attr);
    else if (f.type == 1)
      out << "free";
    else
      out << f.type;
    out << "\n";
  }
  out << "  (" << l.frames.size() << " frames)\n";
  out << "message chain: " << ChainText(l.messageChain) << "\n";
  out << "free chain: " << ChainText(l.freeChain) << "\n";
  out << "index:\n";
  for (std::size_t i = 0; i < l.index.size(); ++i)
    out << "  #" << i + 1 << " ofs=" << l.index[i].ofs
        << " umsgid=" << l.index[i].uid << " hash=" << Hex(l.index[i].hash)
        << "\n";
  out << "  (" << l.index.size() << " entries)\n";
  return out.str();
}

std::vector<std::string> SquishLayoutProblems(const SquishLayout& l,
                                              bool allowLeaks) {
  std::vector<std::string> p;
  auto fail = [&p](const std::string& what) { p.push_back(what); };
  if (l.len != 256) fail("len");
  if (l.szSqhdr != 28) fail("sz_sqhdr");
  if (l.numMsg != l.highMsg) fail("num_msg != high_msg");
  // UIDs start at 1, rise strictly and stay below the header's uid, so three messages need a uid
  // of at least 4.
  if (l.numMsg >= l.uid) fail("num_msg >= uid");
  if (l.endFrame > l.size) fail("end_frame past the file");
  if (!l.physicalWalkOk) fail("frames do not cover [256, end_frame)");
  if ((l.beginFrame == 0) != (l.numMsg == 0)) fail("begin_frame vs count");
  if ((l.freeFrame == 0) != (l.lastFreeFrame == 0)) fail("free pointers");

  std::set<std::uint32_t> physical;
  for (const auto& f : l.frames) physical.insert(f.ofs);
  auto frameAt = [&l](std::uint32_t ofs) -> const SquishLayout::Frame* {
    for (const auto& f : l.frames)
      if (f.ofs == ofs) return &f;
    return nullptr;
  };
  // Each frame's prev must name the frame before it, and the first must have 0. An empty chain
  // leaves prev at 0, so last must be 0 too. An offset with no frame ends the check; a wrong prev
  // does not, as the comparison goes on from the chain's own offset.
  auto checkChain = [&](const std::vector<std::uint32_t>& chain,
                        std::uint16_t type, std::uint32_t last,
                        const std::string& name) {
    std::uint32_t prev = 0;
    for (std::uint32_t ofs : chain) {
      const auto* f = frameAt(ofs);
      if (f == nullptr) {
        fail(name + ": " + std::to_string(ofs) + " is not a frame");
        return;
      }
      if (f->type != type) fail(name + ": type at " + std::to_string(ofs));
      if (f->prev != prev) fail(name + ": prev at " + std::to_string(ofs));
      prev = ofs;
    }
    if (prev != last) fail(name + ": does not end at its last frame");
  };
  checkChain(l.messageChain, 0, l.lastFrame, "message chain");
  checkChain(l.freeChain, 1, l.lastFreeFrame, "free chain");
  if (l.messageChain.size() != l.numMsg) fail("message chain length");
  for (const auto& f : l.frames) {
    if (f.type == 1 && (f.msgLength != 0 || f.clen != 0))
      fail("free frame with lengths at " + std::to_string(f.ofs));
    // Header and control text must fit in the message, and the message in its frame, which may be
    // larger: clen 50, msgLength 400 and frameLength 512 pass as 288 <= 400 <= 512.
    if (f.type == 0 && (238 + std::uint64_t{f.clen} > f.msgLength ||
                        f.msgLength > f.frameLength))
      fail("message lengths at " + std::to_string(f.ofs));
  }
  if (!allowLeaks) {
    std::set<std::uint32_t> linked(l.messageChain.begin(),
                                   l.messageChain.end());
    linked.insert(l.freeChain.begin(), l.freeChain.end());
    if (linked != physical) fail("frames outside both chains");
  }

  // The loop below indexes up to numMsg, so a short index must end the checks here. Surplus
  // records are accepted.
  if (l.index.size() < l.numMsg) {
    fail("fewer index records than messages");
    return p;
  }
  for (std::uint32_t i = 0; i < l.numMsg; ++i) {
    const auto& r = l.index[i];
    const std::string at = "index #" + std::to_string(i + 1);
    if (i < l.messageChain.size() && r.ofs != l.messageChain[i])
      fail(at + ": not the chain's frame");
    if (r.uid == 0 || r.uid >= l.uid) fail(at + ": uid");
    if (i > 0 && r.uid <= l.index[i - 1].uid) fail(at + ": uid order");
    const auto* f = frameAt(r.ofs);
    if (f == nullptr || f->type != 0) {
      fail(at + ": no message frame");
      continue;
    }
    // The uid in the message's own header is compared only when this attribute bit is set.
    if ((f->attr & 0x00020000u) != 0 && f->umsgid != r.uid)
      fail(at + ": XMSG uid differs");
  }
  return p;
}

}  // namespace testing_support
