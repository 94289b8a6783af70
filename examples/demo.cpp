// The main job until the command-line front end exists: opens the library
// and shows address and date conversions through the exported functions.
#include <cstdint>
#include <cstdio>

#include "ftnmsg.h"

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "2:5020/1.7";
  if (MSG_OpenApi(address) != MSG_OK) {
    std::fprintf(stderr, "cannot open the message library\n");
    return 1;
  }
  NetAddr a{};
  StringToNetAddr(address, &a, nullptr);
  char text[24];
  NetAddrToString(text, &a);
  std::printf("main address %s: zone %u net %u node %u point %u -> %s\n",
              address, a.zone, a.net, a.node, a.point, text);
  Stamp s{static_cast<std::uint16_t>((44u << 9) | (3u << 5) | 5u),
          static_cast<std::uint16_t>((13u << 11) | (7u << 5) | 22u)};
  char date[20];
  std::printf("stamp %04x:%04x -> %s\n", s.date, s.time,
              StampToString(date, &s));
  return 0;
}
