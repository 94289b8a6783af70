/*
 * Opens JAM bases through the engine and, apart from it, decodes their files straight from disk.
 * ReadIndexedHeader joins the raw readers: an index record supplies the .jhr offset at which the
 * header is decoded. Every read loads the files afresh, so results show what is on disk at that
 * moment.
 */
#include "testing/jam_layout.h"

#include <algorithm>

#include "msgbase/jam_engine.h"
#include "platform/fields.h"
#include "testing/failing_area.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

FixedClock& TestClock() {
  static FixedClock clock;
  return clock;
}

}  // namespace

std::unique_ptr<msgbase::Area> OpenJamBase(const std::string& base, bool create,
                                           platform::FileSystem* fs,
                                           bool echo) {
  return msgbase::OpenJamArea(fs ? *fs : platform::RealFileSystem(),
                              TestClock(), base, create, echo, 2);
}

JamLayout ReadJamLayout(const std::string& base) {
  JamLayout l;
  const auto jhr = ReadFileBytes(base + ".jhr");
  const auto jdx = ReadFileBytes(base + ".jdx");
  l.jhrSize = jhr.size();
  l.jdxSize = jdx.size();
  l.jdtSize = ReadFileBytes(base + ".jdt").size();
  if (jhr.size() >= msgbase::kJamBaseHeaderSize)
    l.header = msgbase::DecodeJamBaseHeader(jhr.data());
  // Takes whole 8-byte records only: a 20-byte .jdx gives two entries, while jdxSize still says
  // 20.
  for (std::size_t i = 0; i + 8 <= jdx.size(); i += 8)
    l.index.push_back(msgbase::DecodeJamIndexRecord(jdx.data() + i));
  return l;
}

JamHeaderAt ReadJamHeader(const std::string& base, std::uint32_t offset) {
  JamHeaderAt h;
  const auto jhr = ReadFileBytes(base + ".jhr");
  // Added in 64 bits, since a 32-bit sum could wrap for a large offset and pass the check.
  if (std::uint64_t{offset} + msgbase::kJamMsgHeaderSize > jhr.size()) return h;
  h.header = msgbase::DecodeJamMsgHeader(jhr.data() + offset);
  const std::size_t start = offset + msgbase::kJamMsgHeaderSize;
  // subfieldLen comes from the file, so it is cut to the bytes left after the header.
  const std::size_t n =
      std::min<std::size_t>(h.header.subfieldLen, jhr.size() - start);
  h.subfields = msgbase::DecodeJamSubfields(jhr.data() + start, n);
  return h;
}

JamHeaderAt ReadIndexedHeader(const std::string& base, std::uint32_t pos) {
  const JamLayout l = ReadJamLayout(base);
  if (pos >= l.index.size()) return {};
  return ReadJamHeader(base, l.index[pos].hdrOffset);
}

}  // namespace testing_support
