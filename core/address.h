// FTN addresses and packed date stamps as text. Pure functions; any thread.
#pragma once

#include <cstddef>

#include "ftnmsg.h"

namespace core {

// Capacities the callers of the two printers guarantee.
inline constexpr std::size_t kAddressTextSize = 24;
inline constexpr std::size_t kStampTextSize = 20;

// The marker of an address part that the text does not give.
inline constexpr unsigned kNotGiven = 60000;

void ParseNetAddr(const char* text, NetAddr* out, const char* defaultText);
void FormatNetAddr(char* buffer, const NetAddr& addr);
void FormatStamp(char* buffer, const Stamp& stamp);

}  // namespace core
