// Compile-time pins of every shared record's size and field offsets. Fields
// after a pointer are written as fixed part + k * sizeof(void*), so the pins
// hold on any target; a mismatch here means the caller and the library
// would read each other's records differently.
#include <cstddef>

#include "ftnmsg.h"

// Four 2-byte fields with nothing between them: 4 * 2 = 8. NetAddrToString takes this record by
// value, so its size affects the call itself as well as stored data.
static_assert(sizeof(NetAddr) == 8, "NetAddr size");
static_assert(offsetof(NetAddr, zone) == 0, "NetAddr.zone");
static_assert(offsetof(NetAddr, net) == 2, "NetAddr.net");
static_assert(offsetof(NetAddr, node) == 4, "NetAddr.node");
static_assert(offsetof(NetAddr, point) == 6, "NetAddr.point");
// Two 2-byte halves, date first. This record too crosses the C interface by value, in
// StampToString.
static_assert(sizeof(Stamp) == 4, "Stamp size");
static_assert(offsetof(Stamp, date) == 0, "Stamp.date");
static_assert(offsetof(Stamp, time) == 2, "Stamp.time");
// The three pointers are next, areaHandle and msgNumbers; the other fields take 519 bytes. That
// makes 543 bytes with 8-byte pointers and 531 with 4-byte ones. Neither is a multiple of the
// pointer size, so the record must stay packed, without padding at its end.
static_assert(sizeof(AreaEntry) == 3 * sizeof(void*) + 519, "AreaEntry size");
static_assert(offsetof(AreaEntry, next) == 0, "AreaEntry.next");
// From here up to areaHandle one pointer precedes the fields, so k is 1. The gap to the next
// offset is a field's room: tag has 51 bytes, from 0 to 51 after the pointer.
static_assert(offsetof(AreaEntry, tag) == sizeof(void*), "AreaEntry.tag");
static_assert(offsetof(AreaEntry, description) == sizeof(void*) + 51,
              "AreaEntry.description");
static_assert(offsetof(AreaEntry, address) == sizeof(void*) + 92,
              "AreaEntry.address");
static_assert(offsetof(AreaEntry, userName) == sizeof(void*) + 133,
              "AreaEntry.userName");
static_assert(offsetof(AreaEntry, origin) == sizeof(void*) + 169,
              "AreaEntry.origin");
// The largest field of the entry, 491 - 231 = 260 bytes. Lengthening it would shift all the fields
// pinned after it.
static_assert(offsetof(AreaEntry, path) == sizeof(void*) + 231,
              "AreaEntry.path");
static_assert(offsetof(AreaEntry, storageType) == sizeof(void*) + 491,
              "AreaEntry.storageType");
static_assert(offsetof(AreaEntry, areaFlags) == sizeof(void*) + 493,
              "AreaEntry.areaFlags");
// Begins at an odd distance from the pointer, so the 4-byte counter is unaligned on common
// targets. Binding an ordinary reference or pointer to it is not allowed for; work on a copy.
static_assert(offsetof(AreaEntry, msgCount) == sizeof(void*) + 495,
              "AreaEntry.msgCount");
static_assert(offsetof(AreaEntry, currentMsg) == sizeof(void*) + 499,
              "AreaEntry.currentMsg");
static_assert(offsetof(AreaEntry, wasOpened) == sizeof(void*) + 503,
              "AreaEntry.wasOpened");
static_assert(offsetof(AreaEntry, areaHandle) == sizeof(void*) + 507,
              "AreaEntry.areaHandle");
// areaHandle has now passed, so k rises to 2 while the fixed part stays at 507: a pointer adds to
// k and not to the constant.
static_assert(offsetof(AreaEntry, reserved) == 2 * sizeof(void*) + 507,
              "AreaEntry.reserved");
static_assert(offsetof(AreaEntry, homeUid) == 2 * sizeof(void*) + 511,
              "AreaEntry.homeUid");
static_assert(offsetof(AreaEntry, msgNumbers) == 2 * sizeof(void*) + 515,
              "AreaEntry.msgNumbers");
// msgNumbers is the third pointer, hence k = 3. The remaining 519 - 515 = 4 bytes are this last
// field.
static_assert(offsetof(AreaEntry, openCount) == 3 * sizeof(void*) + 515,
              "AreaEntry.openCount");
// Holds no pointer, so its offsets are plain numbers and the same on any target.
static_assert(sizeof(MsgHeader) == 238, "MsgHeader size");
static_assert(offsetof(MsgHeader, attr) == 0, "MsgHeader.attr");
// from and to have 36 bytes each (4 to 40, 40 to 76) and subject has 72 (76 to 148); terminators
// have to fit inside these.
static_assert(offsetof(MsgHeader, from) == 4, "MsgHeader.from");
static_assert(offsetof(MsgHeader, to) == 40, "MsgHeader.to");
static_assert(offsetof(MsgHeader, subject) == 76, "MsgHeader.subject");
static_assert(offsetof(MsgHeader, orig) == 148, "MsgHeader.orig");
static_assert(offsetof(MsgHeader, dest) == 156, "MsgHeader.dest");
static_assert(offsetof(MsgHeader, dateWritten) == 164, "MsgHeader.dateWritten");
static_assert(offsetof(MsgHeader, dateArrived) == 168, "MsgHeader.dateArrived");
static_assert(offsetof(MsgHeader, utcOffset) == 172, "MsgHeader.utcOffset");
// utcOffset takes only 2 bytes, which puts this field at 174, not a multiple of 4. Natural
// alignment would move it to 176 and break the pin.
static_assert(offsetof(MsgHeader, replyTo) == 174, "MsgHeader.replyTo");
static_assert(offsetof(MsgHeader, replies) == 178, "MsgHeader.replies");
// The last 238 - 218 = 20 bytes. A text like "05 Mar 24  13:07:22" has 19 characters and fills
// them exactly with its terminator.
static_assert(offsetof(MsgHeader, dateText) == 218, "MsgHeader.dateText");
// Thirteen fields of 100 bytes each, so a field's offset is its position times 100; a new one in
// the middle would shift the rest.
static_assert(sizeof(KludgeFields) == 1300, "KludgeFields size");
static_assert(offsetof(KludgeFields, msgid) == 0, "KludgeFields.msgid");
static_assert(offsetof(KludgeFields, reply) == 100, "KludgeFields.reply");
static_assert(offsetof(KludgeFields, fmpt) == 200, "KludgeFields.fmpt");
static_assert(offsetof(KludgeFields, topt) == 300, "KludgeFields.topt");
static_assert(offsetof(KludgeFields, intl) == 400, "KludgeFields.intl");
static_assert(offsetof(KludgeFields, replyTo) == 500, "KludgeFields.replyTo");
static_assert(offsetof(KludgeFields, replyAddr) == 600,
              "KludgeFields.replyAddr");
static_assert(offsetof(KludgeFields, flags) == 700, "KludgeFields.flags");
static_assert(offsetof(KludgeFields, split) == 800, "KludgeFields.split");
static_assert(offsetof(KludgeFields, pid) == 900, "KludgeFields.pid");
static_assert(offsetof(KludgeFields, area) == 1000, "KludgeFields.area");
static_assert(offsetof(KludgeFields, append) == 1100, "KludgeFields.append");
static_assert(offsetof(KludgeFields, realAddress) == 1200,
              "KludgeFields.realAddress");
// Three pointers, three 4-byte lengths and the 1300 bytes of KludgeFields: 12 + 1300 = 1312. With
// 8-byte pointers the record takes 1336 bytes.
static_assert(sizeof(FtnMessage) == 3 * sizeof(void*) + 1312,
              "FtnMessage size");
static_assert(offsetof(FtnMessage, text) == 0, "FtnMessage.text");
static_assert(offsetof(FtnMessage, ctrl) == sizeof(void*), "FtnMessage.ctrl");
static_assert(offsetof(FtnMessage, seenBy) == 2 * sizeof(void*),
              "FtnMessage.seenBy");
// The lengths follow in the same order as the pointers they belong to: text, ctrl, seenBy.
static_assert(offsetof(FtnMessage, textLen) == 3 * sizeof(void*),
              "FtnMessage.textLen");
static_assert(offsetof(FtnMessage, ctrlLen) == 3 * sizeof(void*) + 4,
              "FtnMessage.ctrlLen");
static_assert(offsetof(FtnMessage, seenByLen) == 3 * sizeof(void*) + 8,
              "FtnMessage.seenByLen");
// KludgeFields is embedded, not pointed to, so any change in its size changes this record's size
// as well.
static_assert(offsetof(FtnMessage, kludges) == 3 * sizeof(void*) + 12,
              "FtnMessage.kludges");
// Ends with 3912 - 3850 = 62 bytes for defaultOrigin, the same room AreaEntry.origin has (231 -
// 169).
static_assert(sizeof(UserSettings) == 3912, "UserSettings size");
static_assert(offsetof(UserSettings, callerSettings) == 0,
              "UserSettings.callerSettings");
static_assert(offsetof(UserSettings, ownAddresses) == 1800,
              "UserSettings.ownAddresses");
static_assert(offsetof(UserSettings, defaultOrigin) == 3850,
              "UserSettings.defaultOrigin");
// Four 4-byte fields, 4 * 4 = 16.
static_assert(sizeof(ComposeOptions) == 16, "ComposeOptions size");
static_assert(offsetof(ComposeOptions, callerOption) == 0,
              "ComposeOptions.callerOption");
static_assert(offsetof(ComposeOptions, nonEchoOrigin) == 4,
              "ComposeOptions.nonEchoOrigin");
static_assert(offsetof(ComposeOptions, usePid) == 8, "ComposeOptions.usePid");
static_assert(offsetof(ComposeOptions, nonEchoTear) == 12,
              "ComposeOptions.nonEchoTear");
// A fixed part of 12 bytes and then eight pointers: 76 bytes on a 64-bit target, 44 on a 32-bit
// one.
static_assert(sizeof(TemplateSet) == 12 + 8 * sizeof(void*),
              "TemplateSet size");
static_assert(offsetof(TemplateSet, quoteWidth) == 0, "TemplateSet.quoteWidth");
static_assert(offsetof(TemplateSet, joinLength) == 2, "TemplateSet.joinLength");
static_assert(offsetof(TemplateSet, useInitials) == 4,
              "TemplateSet.useInitials");
static_assert(offsetof(TemplateSet, forwardFirst) == 8,
              "TemplateSet.forwardFirst");
// The first pointer sits at 12, which is not a multiple of 8, so packing matters here too; with
// natural alignment on a 64-bit target it would move to 16.
static_assert(offsetof(TemplateSet, greeting) == 12, "TemplateSet.greeting");
static_assert(offsetof(TemplateSet, closing) == 12 + 1 * sizeof(void*),
              "TemplateSet.closing");
static_assert(offsetof(TemplateSet, quoteHeader) == 12 + 2 * sizeof(void*),
              "TemplateSet.quoteHeader");
static_assert(offsetof(TemplateSet, areaNotice) == 12 + 3 * sizeof(void*),
              "TemplateSet.areaNotice");
static_assert(offsetof(TemplateSet, forwardHeader) == 12 + 4 * sizeof(void*),
              "TemplateSet.forwardHeader");
static_assert(offsetof(TemplateSet, forwardFooter) == 12 + 5 * sizeof(void*),
              "TemplateSet.forwardFooter");
static_assert(offsetof(TemplateSet, crossPost) == 12 + 6 * sizeof(void*),
              "TemplateSet.crossPost");
static_assert(offsetof(TemplateSet, carbonCopy) == 12 + 7 * sizeof(void*),
              "TemplateSet.carbonCopy");
// 77 bytes of name, 4 of include, then the link at 81. The size is 89 bytes with 8-byte pointers,
// and the list pointer itself is unaligned.
static_assert(sizeof(CarbonCopyEntry) == 81 + sizeof(void*),
              "CarbonCopyEntry size");
static_assert(offsetof(CarbonCopyEntry, name) == 0, "CarbonCopyEntry.name");
static_assert(offsetof(CarbonCopyEntry, include) == 77,
              "CarbonCopyEntry.include");
static_assert(offsetof(CarbonCopyEntry, next) == 81, "CarbonCopyEntry.next");
// 4 + 4 + 2 = 10 bytes; an unpacked struct with two 4-byte members would be rounded up to 12.
static_assert(sizeof(SquishParams) == 10, "SquishParams size");
static_assert(offsetof(SquishParams, skipMsgs) == 0, "SquishParams.skipMsgs");
static_assert(offsetof(SquishParams, maxMsgs) == 4, "SquishParams.maxMsgs");
static_assert(offsetof(SquishParams, keepDays) == 8, "SquishParams.keepDays");
// Two pointer-sized fields and nothing else, so the second starts at sizeof(void*) whatever the
// target.
static_assert(sizeof(MsgWindow) == 2 * sizeof(void*), "MsgWindow size");
static_assert(offsetof(MsgWindow, post) == 0, "MsgWindow.post");
static_assert(offsetof(MsgWindow, context) == sizeof(void*),
              "MsgWindow.context");
