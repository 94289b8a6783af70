/* The header as a C compiler reads it: the record layouts again (the C
 * compiler's reading of #pragma pack), and a few calls through the shared
 * library. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ftnmsg.h"

/* These offsets are the binary contract with callers of the shared library, so a moved or resized
   field stops the build here. NetAddr is four adjoining 16-bit fields. */
_Static_assert(sizeof(NetAddr) == 8, "NetAddr size");
_Static_assert(offsetof(NetAddr, zone) == 0, "NetAddr.zone");
_Static_assert(offsetof(NetAddr, net) == 2, "NetAddr.net");
_Static_assert(offsetof(NetAddr, node) == 4, "NetAddr.node");
_Static_assert(offsetof(NetAddr, point) == 6, "NetAddr.point");
_Static_assert(sizeof(Stamp) == 4, "Stamp size");
_Static_assert(offsetof(Stamp, date) == 0, "Stamp.date");
_Static_assert(offsetof(Stamp, time) == 2, "Stamp.time");
/* Sizes are written in terms of sizeof(void*) so that one set of checks serves 32-bit and 64-bit
   builds: 531 bytes with 4-byte pointers, 543 with 8-byte ones. */
_Static_assert(sizeof(AreaEntry) == 3 * sizeof(void*) + 519, "AreaEntry size");
_Static_assert(offsetof(AreaEntry, next) == 0, "AreaEntry.next");
_Static_assert(offsetof(AreaEntry, tag) == sizeof(void*), "AreaEntry.tag");
/* The distance to the next offset gives a field's room: tag has 51 bytes, description 92 - 51 =
   41. */
_Static_assert(offsetof(AreaEntry, description) == sizeof(void*) + 51,
               "AreaEntry.description");
_Static_assert(offsetof(AreaEntry, address) == sizeof(void*) + 92,
               "AreaEntry.address");
_Static_assert(offsetof(AreaEntry, userName) == sizeof(void*) + 133,
               "AreaEntry.userName");
_Static_assert(offsetof(AreaEntry, origin) == sizeof(void*) + 169,
               "AreaEntry.origin");
_Static_assert(offsetof(AreaEntry, path) == sizeof(void*) + 231,
               "AreaEntry.path");
_Static_assert(offsetof(AreaEntry, storageType) == sizeof(void*) + 491,
               "AreaEntry.storageType");
_Static_assert(offsetof(AreaEntry, areaFlags) == sizeof(void*) + 493,
               "AreaEntry.areaFlags");
_Static_assert(offsetof(AreaEntry, msgCount) == sizeof(void*) + 495,
               "AreaEntry.msgCount");
_Static_assert(offsetof(AreaEntry, currentMsg) == sizeof(void*) + 499,
               "AreaEntry.currentMsg");
_Static_assert(offsetof(AreaEntry, wasOpened) == sizeof(void*) + 503,
               "AreaEntry.wasOpened");
/* With 8-byte pointers this is offset 515, an odd address that only packing allows; natural
   alignment would move the handle to 520. */
_Static_assert(offsetof(AreaEntry, areaHandle) == sizeof(void*) + 507,
               "AreaEntry.areaHandle");
/* From here on a second pointer lies in front, hence the factor 2, and after msgNumbers a third. */
_Static_assert(offsetof(AreaEntry, reserved) == 2 * sizeof(void*) + 507,
               "AreaEntry.reserved");
_Static_assert(offsetof(AreaEntry, homeUid) == 2 * sizeof(void*) + 511,
               "AreaEntry.homeUid");
_Static_assert(offsetof(AreaEntry, msgNumbers) == 2 * sizeof(void*) + 515,
               "AreaEntry.msgNumbers");
_Static_assert(offsetof(AreaEntry, openCount) == 3 * sizeof(void*) + 515,
               "AreaEntry.openCount");
/* No pointers inside, so the size is the same on every target. The C99 check relies on the same
   238. */
_Static_assert(sizeof(MsgHeader) == 238, "MsgHeader size");
_Static_assert(offsetof(MsgHeader, attr) == 0, "MsgHeader.attr");
_Static_assert(offsetof(MsgHeader, from) == 4, "MsgHeader.from");
_Static_assert(offsetof(MsgHeader, to) == 40, "MsgHeader.to");
_Static_assert(offsetof(MsgHeader, subject) == 76, "MsgHeader.subject");
_Static_assert(offsetof(MsgHeader, orig) == 148, "MsgHeader.orig");
_Static_assert(offsetof(MsgHeader, dest) == 156, "MsgHeader.dest");
_Static_assert(offsetof(MsgHeader, dateWritten) == 164,
               "MsgHeader.dateWritten");
_Static_assert(offsetof(MsgHeader, dateArrived) == 168,
               "MsgHeader.dateArrived");
_Static_assert(offsetof(MsgHeader, utcOffset) == 172, "MsgHeader.utcOffset");
/* Offset 174 is not a multiple of four, so this field too depends on the packing. */
_Static_assert(offsetof(MsgHeader, replyTo) == 174, "MsgHeader.replyTo");
_Static_assert(offsetof(MsgHeader, replies) == 178, "MsgHeader.replies");
/* The remaining 238 - 218 = 20 bytes hold a date such as "05 Mar 94  13:07:44", 19 characters and
   the NUL. */
_Static_assert(offsetof(MsgHeader, dateText) == 218, "MsgHeader.dateText");
/* Thirteen slots of 100 bytes each, so every offset is a multiple of 100. */
_Static_assert(sizeof(KludgeFields) == 1300, "KludgeFields size");
_Static_assert(offsetof(KludgeFields, msgid) == 0, "KludgeFields.msgid");
_Static_assert(offsetof(KludgeFields, reply) == 100, "KludgeFields.reply");
_Static_assert(offsetof(KludgeFields, fmpt) == 200, "KludgeFields.fmpt");
_Static_assert(offsetof(KludgeFields, topt) == 300, "KludgeFields.topt");
_Static_assert(offsetof(KludgeFields, intl) == 400, "KludgeFields.intl");
_Static_assert(offsetof(KludgeFields, replyTo) == 500, "KludgeFields.replyTo");
_Static_assert(offsetof(KludgeFields, replyAddr) == 600,
               "KludgeFields.replyAddr");
_Static_assert(offsetof(KludgeFields, flags) == 700, "KludgeFields.flags");
_Static_assert(offsetof(KludgeFields, split) == 800, "KludgeFields.split");
_Static_assert(offsetof(KludgeFields, pid) == 900, "KludgeFields.pid");
_Static_assert(offsetof(KludgeFields, area) == 1000, "KludgeFields.area");
_Static_assert(offsetof(KludgeFields, append) == 1100, "KludgeFields.append");
_Static_assert(offsetof(KludgeFields, realAddress) == 1200,
               "KludgeFields.realAddress");
/* Three pointers, three 4-byte lengths and the 1300 bytes of KludgeFields: 12 + 1300 = 1312. */
_Static_assert(sizeof(FtnMessage) == 3 * sizeof(void*) + 1312,
               "FtnMessage size");
_Static_assert(offsetof(FtnMessage, text) == 0, "FtnMessage.text");
_Static_assert(offsetof(FtnMessage, ctrl) == sizeof(void*), "FtnMessage.ctrl");
_Static_assert(offsetof(FtnMessage, seenBy) == 2 * sizeof(void*),
               "FtnMessage.seenBy");
_Static_assert(offsetof(FtnMessage, textLen) == 3 * sizeof(void*),
               "FtnMessage.textLen");
_Static_assert(offsetof(FtnMessage, ctrlLen) == 3 * sizeof(void*) + 4,
               "FtnMessage.ctrlLen");
_Static_assert(offsetof(FtnMessage, seenByLen) == 3 * sizeof(void*) + 8,
               "FtnMessage.seenByLen");
_Static_assert(offsetof(FtnMessage, kludges) == 3 * sizeof(void*) + 12,
               "FtnMessage.kludges");
/* Three blocks of 1800, 2050 and 62 bytes; the last is as wide as the origin field of AreaEntry. */
_Static_assert(sizeof(UserSettings) == 3912, "UserSettings size");
_Static_assert(offsetof(UserSettings, callerSettings) == 0,
               "UserSettings.callerSettings");
_Static_assert(offsetof(UserSettings, ownAddresses) == 1800,
               "UserSettings.ownAddresses");
_Static_assert(offsetof(UserSettings, defaultOrigin) == 3850,
               "UserSettings.defaultOrigin");
/* Four 4-byte options without gaps. */
_Static_assert(sizeof(ComposeOptions) == 16, "ComposeOptions size");
_Static_assert(offsetof(ComposeOptions, callerOption) == 0,
               "ComposeOptions.callerOption");
_Static_assert(offsetof(ComposeOptions, nonEchoOrigin) == 4,
               "ComposeOptions.nonEchoOrigin");
_Static_assert(offsetof(ComposeOptions, usePid) == 8, "ComposeOptions.usePid");
_Static_assert(offsetof(ComposeOptions, nonEchoTear) == 12,
               "ComposeOptions.nonEchoTear");
/* The numeric settings take 12 bytes, then eight template pointers follow directly. With 8-byte
   pointers natural alignment would start them at 16, so code must not take the address of a member
   as an ordinary pointer. */
_Static_assert(sizeof(TemplateSet) == 12 + 8 * sizeof(void*),
               "TemplateSet size");
_Static_assert(offsetof(TemplateSet, quoteWidth) == 0,
               "TemplateSet.quoteWidth");
_Static_assert(offsetof(TemplateSet, joinLength) == 2,
               "TemplateSet.joinLength");
_Static_assert(offsetof(TemplateSet, useInitials) == 4,
               "TemplateSet.useInitials");
_Static_assert(offsetof(TemplateSet, forwardFirst) == 8,
               "TemplateSet.forwardFirst");
_Static_assert(offsetof(TemplateSet, greeting) == 12, "TemplateSet.greeting");
_Static_assert(offsetof(TemplateSet, closing) == 12 + 1 * sizeof(void*),
               "TemplateSet.closing");
_Static_assert(offsetof(TemplateSet, quoteHeader) == 12 + 2 * sizeof(void*),
               "TemplateSet.quoteHeader");
_Static_assert(offsetof(TemplateSet, areaNotice) == 12 + 3 * sizeof(void*),
               "TemplateSet.areaNotice");
_Static_assert(offsetof(TemplateSet, forwardHeader) == 12 + 4 * sizeof(void*),
               "TemplateSet.forwardHeader");
_Static_assert(offsetof(TemplateSet, forwardFooter) == 12 + 5 * sizeof(void*),
               "TemplateSet.forwardFooter");
_Static_assert(offsetof(TemplateSet, crossPost) == 12 + 6 * sizeof(void*),
               "TemplateSet.crossPost");
_Static_assert(offsetof(TemplateSet, carbonCopy) == 12 + 7 * sizeof(void*),
               "TemplateSet.carbonCopy");
/* The name takes 77 bytes, which leaves include and next unaligned. With 8-byte pointers the entry
   is 89 bytes long, and a caller that builds its list without the packing would have its links
   misread. */
_Static_assert(sizeof(CarbonCopyEntry) == 81 + sizeof(void*),
               "CarbonCopyEntry size");
_Static_assert(offsetof(CarbonCopyEntry, name) == 0, "CarbonCopyEntry.name");
_Static_assert(offsetof(CarbonCopyEntry, include) == 77,
               "CarbonCopyEntry.include");
_Static_assert(offsetof(CarbonCopyEntry, next) == 81, "CarbonCopyEntry.next");
/* 4 + 4 + 2 bytes; padding to a multiple of four would make it 12. */
_Static_assert(sizeof(SquishParams) == 10, "SquishParams size");
_Static_assert(offsetof(SquishParams, skipMsgs) == 0, "SquishParams.skipMsgs");
_Static_assert(offsetof(SquishParams, maxMsgs) == 4, "SquishParams.maxMsgs");
_Static_assert(offsetof(SquishParams, keepDays) == 8, "SquishParams.keepDays");
_Static_assert(sizeof(MsgWindow) == 2 * sizeof(void*), "MsgWindow size");
_Static_assert(offsetof(MsgWindow, context) == sizeof(void*),
               "MsgWindow.context");

/* Runs the calls in sequence and returns 1 at the first mismatch, without a message; only a
   complete run prints the ok line and returns 0. Later steps build on earlier ones, as the same
   area and templates are reused throughout. */
int main(void) {
  NetAddr a;
  /* Holds the longest address: four 5-digit numbers, three separators and the NUL make 24. */
  char text[24];
  Stamp s;
  char date[20];
  AreaEntry area;
  TemplateSet templates;
  CarbonCopyEntry cc[2];
  char line[16];
  StringToNetAddr("2:240/10.5", &a, NULL);
  /* The address was not initialized, so all four numbers must come from the call. */
  if (a.zone != 2 || a.net != 240 || a.node != 10 || a.point != 5) return 1;
  NetAddrToString(text, a);
  if (strcmp(text, "2:240/10.5") != 0) return 1;
  /* Year field 14 counts from 1980 and gives 94; the 22 in the time below counts two-second units
     and gives 44. */
  s.date = (uint16_t)((14u << 9) | (3u << 5) | 5u);
  s.time = (uint16_t)((13u << 11) | (7u << 5) | 22u);
  StampToString(date, s);
  if (strcmp(date, "05 Mar 94  13:07:44") != 0) return 1;
  /* Zeroing leaves the other template pointers null, so only the slot set next has a text. */
  memset(&templates, 0, sizeof templates);
  templates.crossPost = "XP: %A";
  /* The return value points at the NUL: "XP: ECHO" and a line feed are 9 characters. */
  if (TplXPost(&templates, line, "ECHO", sizeof line) != line + 9) return 1;
  if (strcmp(line, "XP: ECHO\n") != 0) return 1;
  /* Also ends the list, since next of the second entry stays null. */
  memset(cc, 0, sizeof cc);
  strcpy(cc[0].name, "Anne Smith");
  cc[0].include = 1;
  cc[0].next = &cc[1];
  strcpy(cc[1].name, "Bob Jones");
  cc[1].include = 1;
  templates.carbonCopy = "CC: %C";
  /* "CC: Anne Smith, Bob Jones\n\n" does not fit: cut at 15 characters. */
  if (TplCCopy(&templates, line, cc, "nobody", sizeof line) != line + 15)
    return 1;
  if (strcmp(line, "CC: Anne Smith,") != 0) return 1;
  /* A zeroed entry is a complete list of one: next is null, and the area counts as not open and
     has no storage kind set. */
  memset(&area, 0, sizeof area);
  strcpy(area.tag, "NETMAIL");
  /* Tags match without regard to case, and the result is the caller's own entry, not a copy. */
  if (MSG_FindArea(&area, "netmail") != &area) return 1;
  if (MSG_FindArea(NULL, "netmail") != NULL) return 1;
  /* The API is opened before the area calls below and closed after the last of them. */
  if (MSG_OpenApi("2:240/10") != MSG_OK) return 1;
  /* An unknown tag is reported with a code of its own here, while the message calls below answer
     MSG_E_TAG. */
  if (MSG_OpenArea(&area, "nosuch", 0) != MSG_E_OPEN_TAG) return 1;
  if (MSG_CloseArea(&area, "netmail", 1, 0) != MSG_OK) return 1; /* not open */
  if (MSG_QueryHomeMsg(NULL, NULL) != 0) return 1;
  {
    FtnMessage msg;
    MsgHeader hdr;
    /* Starts at -1 so that the 0 expected after a successful call must have been written by it. */
    int32_t cursor = -1;
    /* Zeroed so that the pointers are null before the library fills in the message. */
    memset(&msg, 0, sizeof msg);
    memset(&hdr, 0, sizeof hdr);
    if (MSG_NewMessage(&msg, &hdr, &area, "nosuch", "A", "2:240/10", &cursor) !=
        MSG_E_TAG)
      return 1;
    /* The same arguments with a known tag succeed. The new message has a text length of 1 and the
       cursor at 0. */
    if (MSG_NewMessage(&msg, &hdr, &area, "NETMAIL", "A", "2:240/10",
                       &cursor) != MSG_OK ||
        cursor != 0 || msg.textLen != 1)
      return 1;
    /* not open: nothing is stored */
    if (MSG_AddMessage(&msg, &hdr, &area, "NETMAIL", NULL, NULL) !=
        MSG_E_CREATE)
      return 1;
    /* an area of no known storage kind: nothing to store, kill, renumber */
    if (MSG_CopyMessage(&msg, &hdr, &area, "NETMAIL") != MSG_OK) return 1;
    /* The source tag is valid, so the error comes from the unknown target. */
    if (MSG_MoveMessage(&msg, &hdr, &area, "NETMAIL", "nosuch", 0) != MSG_E_TAG)
      return 1;
    if (MSG_KillMessage(&msg, &hdr, &area, "NETMAIL", 0) != MSG_E_EMPTY)
      return 1;
    if (MSG_RenumberArea(&area, "NETMAIL", NULL, 0) != MSG_E_API) return 1;
    /* The caller owns these buffers after MSG_NewMessage and releases them with free. */
    free(msg.text);
    free(msg.ctrl);
  }
  if (MSG_CloseApi(&area) != MSG_OK) return 1;
  puts("abi_c_test: ok");
  return 0;
}
