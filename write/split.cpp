#include "write/split.h"

#include <cstdio>

#include "core/address.h"

namespace writing {
namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the rest is cut: the last line feed among positions 1 to limit,
// else the last blank there, else limit itself. *dropped tells whether the
// character at the cut goes with neither part.
std::size_t CutPosition(std::string_view rest, std::size_t limit,
                        bool* dropped) {
  const std::string_view window = rest.substr(1, limit);
  std::size_t at = window.rfind('\n');
  if (at == std::string_view::npos) at = window.rfind(' ');
  *dropped = at != std::string_view::npos;
  return *dropped ? at + 1 : limit;
}

}  // namespace

std::string CarriedLine(std::string_view text) {
  if (text.size() < 3 || LowerAscii(text[0]) != 't' ||
      LowerAscii(text[1]) != 'o' || text[2] != ':')
    return {};
  const std::string_view line = text.substr(0, text.find('\n'));
  return std::string(line.substr(0, kMaxCarriedLine));
}

std::string HeadLines(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] == '\x01') {
    const std::size_t feed = text.find('\n', end);
    if (feed == std::string_view::npos || feed + 1 > kMaxHeadLines) break;
    end = feed + 1;
  }
  return std::string(text.substr(0, end));
}

std::string CarriedHead(std::string_view text) {
  std::string carried = HeadLines(text);
  const std::string gateway = CarriedLine(text.substr(carried.size()));
  if (gateway.empty()) {
    if (!carried.empty()) carried.pop_back();  // SplitText adds it back
  } else {
    carried += gateway;
  }
  return carried;
}

bool SplitText(std::string_view text, std::string_view carried,
               std::size_t limit, std::size_t maxParts,
               std::vector<std::string>* parts) {
  parts->clear();
  if (limit == 0) limit = 1;
  // The count first, so that a text that needs too many parts costs no
  // copies and leaves nothing behind.
  struct Piece {
    std::size_t begin, length;
  };
  std::vector<Piece> pieces;
  std::size_t begin = 0;
  while (text.size() - begin > limit) {
    if (pieces.size() == maxParts) return false;
    bool dropped = false;
    const std::size_t cut = CutPosition(text.substr(begin), limit, &dropped);
    pieces.push_back(Piece{begin, cut});
    begin += cut + (dropped ? 1 : 0);
  }
  if (begin < text.size() || pieces.empty()) {
    if (pieces.size() == maxParts) return false;
    pieces.push_back(Piece{begin, text.size() - begin});
  }
  parts->reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string part;
    if (i != 0 && !carried.empty()) {
      part.reserve(carried.size() + 1 + pieces[i].length);
      part.append(carried);
      part.push_back('\n');
    }
    part.append(text.substr(pieces[i].begin, pieces[i].length));
    parts->push_back(std::move(part));
  }
  return true;
}

std::string SplitDate(const Stamp& stamp) {
  // The stamp printer's text ("DD Mon YY  HH:MM:SS", or "???") with one of
  // the two blanks before the time taken out.
  char text[core::kStampTextSize];
  core::FormatStamp(text, stamp);
  std::string date(text);
  constexpr std::size_t kTimeGap = 9;
  if (date.size() > kTimeGap + 1 && date[kTimeGap] == ' ' &&
      date[kTimeGap + 1] == ' ')
    date.erase(kTimeGap, 1);
  return date;
}

std::string SplitValue(const Stamp& written, const NetAddr& origin,
                       std::uint32_t number, std::size_t part,
                       std::size_t total) {
  char netNode[16];
  std::snprintf(netNode, sizeof netNode, "%u/%u",
                static_cast<unsigned>(origin.net),
                static_cast<unsigned>(origin.node));
  char text[96];
  std::snprintf(text, sizeof text, "%-18s @%-11s %-5u %02u/%02u ++++++++++++",
                SplitDate(written).c_str(), netNode,
                static_cast<unsigned>(number), static_cast<unsigned>(part),
                static_cast<unsigned>(total));
  return text;
}

std::string PartSubject(std::string_view subject, std::size_t part) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " (%2u)", static_cast<unsigned>(part));
  const std::string_view s(suffix);
  constexpr std::size_t kSubjectChars = 71;
  const std::size_t room =
      kSubjectChars > s.size() ? kSubjectChars - s.size() : 0;
  std::string out(subject.substr(0, room));
  out += s;
  return out;
}

}  // namespace writing
