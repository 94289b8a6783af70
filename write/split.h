// Cutting a long message text into parts that FTN software takes as one
// message each, and what ties the parts together: the SPLIT kludge value,
// its date text and the numbered subjects of the later parts. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"

namespace writing {

// Characters of text per part (a carried line not counted).
inline constexpr std::size_t kPartLimit = 12000;
// Parts one message may have; the SPLIT kludge counts them in two digits.
inline constexpr std::size_t kMaxParts = 100;
// Characters of the first line carried to the top of every later part.
inline constexpr std::size_t kMaxCarriedLine = 80;

// The line a gateway reads its addressee from: when text starts with "TO:"
// in any letter case, its first line (without the line feed) cut to 80
// characters; otherwise empty.
std::string CarriedLine(std::string_view text);

// Longest run of head control lines carried to every later part.
inline constexpr std::size_t kMaxHeadLines = 2048;

// The control lines the text begins with (each a ^A, its line and the line
// feed), as the front ends put a message's charset and time zone there:
// every part of a split message needs them to be read right. Only whole
// lines, at most kMaxHeadLines characters together; empty when the text
// starts otherwise.
std::string HeadLines(std::string_view text);

// What every part after the first starts with, before its line feed: the
// head control lines and the gateway addressee line that follows them
// (CarriedLine of the text after the head); empty when there is neither.
std::string CarriedHead(std::string_view text);

// Cuts text into parts of at most limit characters: at the last line feed
// among positions 1 to limit of the rest, else at the last blank there
// (either one is dropped), else hard at limit. Every part after the first
// starts with carried and a line feed when carried is not empty. An empty
// text gives one empty part. False, with *parts empty, when more than
// maxParts parts would be needed: then no part is made at all.
bool SplitText(std::string_view text, std::string_view carried,
               std::size_t limit, std::size_t maxParts,
               std::vector<std::string>* parts);

// "DD Mon YY HH:MM:SS" (one blank before the time, the seconds field
// doubled back), or "???" for a stamp that is not a valid date and time.
std::string SplitDate(const Stamp& stamp);

// The SPLIT kludge value of part (from 1) of total, for a message written
// at written from origin into an area that held number messages.
std::string SplitValue(const Stamp& written, const NetAddr& origin,
                       std::uint32_t number, std::size_t part,
                       std::size_t total);

// The subject of part (2 and on): subject cut so that it and " (nn)" fit
// into the 71 characters of the subject field, then the suffix.
std::string PartSubject(std::string_view subject, std::size_t part);

}  // namespace writing
