/* A program built against an installed ftnmsg, as a user would build one:
 * it includes the installed header and calls into the installed library. */
#include <ftnmsg.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  NetAddr addr;
  char text[24];
  StringToNetAddr("2:5020/1.7", &addr, NULL);
  NetAddrToString(text, addr);
  if (strcmp(text, "2:5020/1.7") != 0) {
    fprintf(stderr, "address came back as %s\n", text);
    return 1;
  }
  if (MSG_OpenApi("2:5020/1") != MSG_OK || MSG_CloseApi(NULL) != MSG_OK) {
    fprintf(stderr, "the library did not open and close\n");
    return 1;
  }
  return 0;
}
