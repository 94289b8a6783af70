/* ftnmsg: message library for FTN mail readers and editors.
 *
 * The whole exported interface: the byte-packed records shared with the
 * caller, the result codes and the 35 exported functions. Valid C (C99 and
 * later) and C++. Every function may be called from any thread of the caller;
 * calls into the message bases are serialised inside the library.
 *
 * Ownership, in short: the caller owns every record it passes. The library
 * owns, inside the caller's records, the heap buffers `text` and `ctrl` of an
 * FtnMessage (each reader or composer releases the previous ones before it
 * sets new ones; the caller frees them with free() when it gives the record
 * up) and the `msgNumbers` table of an open area (released at its last close).
 */
#ifndef FTNMSG_H
#define FTNMSG_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__OS2__)
#define MSG_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define MSG_EXPORT __attribute__((visibility("default")))
#else
#define MSG_EXPORT
#endif

/* The platform's standard calling convention; on x86-64 it is the only one. */
#define MSG_CALL

#ifdef __cplusplus
#define MSG_NOEXCEPT noexcept
extern "C" {
#else
#define MSG_NOEXCEPT
#endif

/* ---- Result codes -------------------------------------------------------- */

enum {
  MSG_OK = 0,           /* success, also where there is nothing to do */
  MSG_E_API = 1,        /* message bases cannot be opened or closed; wrong
                           storage type (renumbering, Squish limits, which
                           also report a failed positioning so); tag not in
                           the list (MSG_ReadNext, MSG_ReadPrev) */
  MSG_E_NOMEM = 2,      /* a work buffer cannot be allocated */
  MSG_E_OPEN_TAG = 3,   /* the tag is not in the list (MSG_OpenArea) */
  MSG_E_TAG = 4,        /* the tag is not in the list (other functions) */
  MSG_E_AREA_OPEN = 5,  /* the area cannot be opened; the Squish data file
                           cannot be opened */
  MSG_E_AREA_CLOSE = 6, /* the area cannot be closed */
  MSG_E_EMPTY = 7,      /* the area holds no messages (killing: nothing to
                           kill, or the last message was killed) */
  MSG_E_NO_PREV = 8,    /* there is no previous message */
  MSG_E_NO_NEXT = 9,    /* there is no next message */
  MSG_E_CREATE = 10,    /* a message cannot be created or opened to write */
  MSG_E_READ = 11,      /* a message or its header cannot be read */
  MSG_E_WRITE = 12,     /* the message base refused a write */
  MSG_E_KILL = 13,      /* the message base refused to kill a message */
  MSG_E_TOO_LONG = 14   /* a text would need more than 100 parts: nothing
                           was stored (MSG_AddMessage) */
};

/* ---- Storage kinds, area flags, attribute bits --------------------------- */

enum {
  MSG_STORAGE_MSG = 1,    /* a *.MSG directory */
  MSG_STORAGE_SQUISH = 2, /* a Squish base (.SQD/.SQI) */
  MSG_STORAGE_JAM = 3     /* a JAM base (.JHR/.JDT/.JDX, lastreads in .JLR) */
};

/* AreaEntry.areaFlags */
enum {
  echoArea = 0x01,   /* echo area: *.MSG echo areas open with type 0x81,
                        JAM echo areas with 0x83 */
  localArea = 0x02,  /* local area: neither netmail nor echomail; messages
                        get no FMPT, TOPT or INTL and no destination */
  defPrivate = 0x10, /* new messages get the private attribute */
  defCrash = 0x20,   /* new messages get the crash attribute */
  defHold = 0x40,    /* new messages get the hold attribute */
  defKillSent = 0x80 /* new messages get the kill-sent attribute */
};

/* MsgHeader.attr: the low 16 bits are the FTS-0001 attribute word. */
#define MSG_ATTR_PRIVATE 0x00000001u
#define MSG_ATTR_CRASH 0x00000002u
#define MSG_ATTR_RECEIVED 0x00000004u
#define MSG_ATTR_SENT 0x00000008u
#define MSG_ATTR_FILE_ATTACHED 0x00000010u
#define MSG_ATTR_IN_TRANSIT 0x00000020u
#define MSG_ATTR_ORPHAN 0x00000040u
#define MSG_ATTR_KILL_SENT 0x00000080u
#define MSG_ATTR_LOCAL 0x00000100u
#define MSG_ATTR_HOLD 0x00000200u
#define MSG_ATTR_READ 0x00000400u /* the user's read mark, not RECEIVED */
#define MSG_ATTR_FILE_REQUEST 0x00000800u
#define MSG_ATTR_RETURN_RECEIPT_REQ 0x00001000u
#define MSG_ATTR_IS_RETURN_RECEIPT 0x00002000u
#define MSG_ATTR_AUDIT_REQUEST 0x00004000u
#define MSG_ATTR_FILE_UPDATE_REQ 0x00008000u
#define MSG_ATTR_SCANNED 0x00010000u /* exported by a tosser */

/* Window messages posted while renumbering (message, first, second param). */
#define WM_RENUMBER_PHASE 0x1021u /* phase: 0 links, 1 files; 0 */
#define WM_RENUMBER_STEP 0x1022u  /* position from 1; msgCount */

/* ---- Records (byte-packed) ----------------------------------------------- */

#pragma pack(push, 1)

/* An FTN address zone:net/node.point; point 0 is the node itself. */
typedef struct NetAddr {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
} NetAddr;

/* Packed DOS date and time. date: day bits 0-4, month 5-8, year-1980 9-15;
 * time: seconds field (seconds / 2) bits 0-4, minutes 5-10, hours 11-15. */
typedef struct Stamp {
  uint16_t date;
  uint16_t time;
} Stamp;

/* One element of the caller's area list. The caller fills everything up to
 * and including areaFlags and hands the entry over with the rest zeroed; the
 * library keeps the remaining fields while the area is open. */
typedef struct AreaEntry {
  struct AreaEntry* next;
  char tag[51];
  char description[41];
  char address[41]; /* the area's own address as text */
  char userName[36];
  char origin[62];
  char path[260]; /* *.MSG directory, or Squish or JAM base without
                     extension */
  uint16_t storageType;
  uint16_t areaFlags;
  uint32_t msgCount;    /* library: messages while open */
  uint32_t currentMsg;  /* library: current position, 0 = none */
  int32_t wasOpened;    /* library: set by every successful open */
  void* areaHandle;     /* library: open area, NULL while closed */
  int32_t reserved;     /* neither read nor written by the library */
  uint32_t homeUid;     /* library: first nonzero lastread value found */
  uint32_t* msgNumbers; /* library: *.MSG file numbers, ascending */
  int32_t openCount;    /* library: opens not yet matched by a close */
} AreaEntry;

/* The 238-byte message header. */
typedef struct MsgHeader {
  uint32_t attr;
  char from[36];
  char to[36];
  char subject[72];
  NetAddr orig;
  NetAddr dest;
  Stamp dateWritten;
  Stamp dateArrived;
  int16_t utcOffset; /* carried unchanged */
  uint32_t replyTo;
  uint32_t replies[10]; /* used entries first; a 0 ends the list */
  char dateText[20];    /* FTS-0001 date text */
} MsgHeader;

/* The thirteen known kludge values, each at most 99 characters; an empty
 * slot means the kludge is absent. */
typedef struct KludgeFields {
  char msgid[100];
  char reply[100];
  char fmpt[100];
  char topt[100];
  char intl[100];
  char replyTo[100];
  char replyAddr[100];
  char flags[100];
  char split[100];
  char pid[100];
  char area[100];
  char append[100];
  char realAddress[100];
} KludgeFields;

/* Message contents. text and ctrl are heap buffers owned by the record (hand
 * a record to its first read with both NULL, free() them when done); seenBy
 * points into text. Lengths count the terminating NUL. */
typedef struct FtnMessage {
  char* text;
  char* ctrl;
  char* seenBy;
  int32_t textLen;
  int32_t ctrlLen;
  int32_t seenByLen;
  KludgeFields kludges;
} FtnMessage;

/* The caller's settings; the library reads only the fields named. The
 * caller's record may continue beyond defaultOrigin. */
typedef struct UserSettings {
  char callerSettings[1800];
  char ownAddresses[50][41]; /* an empty text ends the list */
  char defaultOrigin[62];
} UserSettings;

typedef struct ComposeOptions {
  int32_t callerOption; /* not read by the library */
  int32_t nonEchoOrigin;
  int32_t usePid;
  int32_t nonEchoTear;
} ComposeOptions;

/* Quoting options and templates; the caller's record may continue. */
typedef struct TemplateSet {
  int16_t quoteWidth;
  int16_t joinLength;
  int32_t useInitials;
  int32_t forwardFirst;
  const char* greeting;
  const char* closing;
  const char* quoteHeader;
  const char* areaNotice;
  const char* forwardHeader;
  const char* forwardFooter;
  const char* crossPost;
  const char* carbonCopy;
} TemplateSet;

typedef struct CarbonCopyEntry {
  char name[77];
  int32_t include;
  struct CarbonCopyEntry* next;
} CarbonCopyEntry;

/* Purge limits kept in a Squish base header. */
typedef struct SquishParams {
  uint32_t skipMsgs;
  uint32_t maxMsgs;
  uint16_t keepDays;
} SquishParams;

#pragma pack(pop)

/* The caller's window for progress messages. The library calls post() for
 * each message and never waits for the window; post() must not block (it
 * should only queue the message). */
typedef void(MSG_CALL* MsgPostFunction)(void* context, uint32_t message,
                                        uint32_t param1, uint32_t param2);
typedef struct MsgWindow {
  MsgPostFunction post;
  void* context;
} MsgWindow;

/* ---- Addresses and stamps ------------------------------------------------ */

/* Parses text ("zone:net/node.point", parts may be left out) into out; parts
 * the text leaves out come from defaultText when given (never its point),
 * else 0. A syntax error gives 0:0/0.0. Returns out; never fails. */
MSG_EXPORT NetAddr* MSG_CALL StringToNetAddr(
    const char* text, NetAddr* out, const char* defaultText) MSG_NOEXCEPT;

/* Prints addr as "z:n/f" or "z:n/f.p" into buffer (at least 24 bytes).
 * Returns buffer. */
MSG_EXPORT char* MSG_CALL NetAddrToString(char* buffer,
                                          NetAddr addr) MSG_NOEXCEPT;

/* Prints stamp as "DD Mon YY  HH:MM:SS" (19 characters), or "???" when it is
 * not a valid date and time, into buffer (at least 20 bytes). Returns
 * buffer. */
MSG_EXPORT char* MSG_CALL StampToString(char* buffer, Stamp stamp) MSG_NOEXCEPT;

/* ---- API and areas ------------------------------------------------------- */

/* Opens the library with the caller's main address (its zone is the default
 * zone of *.MSG and JAM areas). 0 opened (a second call while open changes
 * nothing); 1 it cannot be opened.
 * The environment variable FTNMSG_SYNC is read here: set to "0", stored
 * messages are no longer synced to disk before a call returns (much faster
 * bulk imports; the writes keep their order, so a killed process still
 * leaves bases that open with every completed message, but a power cut may
 * lose recent ones). Unset or any other value: every change is synced. */
MSG_EXPORT int32_t MSG_CALL MSG_OpenApi(const char* address) MSG_NOEXCEPT;

/* The first entry whose tag equals tag without regard to ASCII case, or
 * NULL (also for a NULL list). */
MSG_EXPORT AreaEntry* MSG_CALL MSG_FindArea(AreaEntry* list,
                                            const char* tag) MSG_NOEXCEPT;

/* Opens (or counts another open of) an area and, at its first open, loads
 * the user's lastread position. 0 opened; 3 tag not in the list; 5 the area
 * cannot be opened. */
MSG_EXPORT int32_t MSG_CALL MSG_OpenArea(AreaEntry* list, const char* tag,
                                         int32_t userIndex) MSG_NOEXCEPT;

/* Saves the lastread position when save is nonzero, and closes the area at
 * its last close. 0 closed (also for an unknown tag or an area that is not
 * open); 6 the area cannot be closed. */
MSG_EXPORT int32_t MSG_CALL MSG_CloseArea(AreaEntry* list, const char* tag,
                                          int32_t save,
                                          int32_t userIndex) MSG_NOEXCEPT;

/* Closes every area still open once (saving user 0's lastread), then the
 * library. 0 closed; 1 the message bases cannot be closed. */
MSG_EXPORT int32_t MSG_CALL MSG_CloseApi(AreaEntry* list) MSG_NOEXCEPT;

/* ---- Message numbers and UIDs -------------------------------------------- */

/* The position of the message with uid; when absent and exact is 0, of the
 * nearest message with a lower UID. 0 for none, an unknown tag, a closed or
 * an empty area. */
MSG_EXPORT uint32_t MSG_CALL MSG_UidToMsgn(AreaEntry* list, const char* tag,
                                           uint32_t uid,
                                           int32_t exact) MSG_NOEXCEPT;

/* The UID of position msgn; 0 for none, an unknown tag, a closed or an
 * empty area. */
MSG_EXPORT uint32_t MSG_CALL MSG_MsgnToUid(AreaEntry* list, const char* tag,
                                           uint32_t msgn) MSG_NOEXCEPT;

/* The position of the message the lastread file held at the area's first
 * load (or the nearest lower one); 0 for none. */
MSG_EXPORT uint32_t MSG_CALL MSG_QueryHomeMsg(AreaEntry* list,
                                              const char* tag) MSG_NOEXCEPT;

/* ---- Squish purge limits ------------------------------------------------- */

/* Read or write the three purge limits in a Squish base's data file; the
 * area need not be open. 0 done; 1 not a Squish area, or positioning failed;
 * 4 tag not in the list; 5 the data file cannot be opened. */
MSG_EXPORT int32_t MSG_CALL MSG_ReadSquishParams(SquishParams* params,
                                                 AreaEntry* list,
                                                 const char* tag) MSG_NOEXCEPT;
MSG_EXPORT int32_t MSG_CALL MSG_WriteSquishParams(const SquishParams* params,
                                                  AreaEntry* list,
                                                  const char* tag) MSG_NOEXCEPT;

/* ---- Headers ------------------------------------------------------------- */

/* msgn is a position; 0 means the current message. */

/* 0 read; 4 tag not in the list; 7 empty area (names, subject and addresses
 * of header emptied); 11 the message cannot be opened. */
MSG_EXPORT int32_t MSG_CALL MSG_ReadHeader(MsgHeader* header, AreaEntry* list,
                                           const char* tag,
                                           uint32_t msgn) MSG_NOEXCEPT;

/* Rewrites the stored header alone. 0 written; 4 tag not in the list; 10 the
 * message cannot be opened; 12 the write was refused. */
MSG_EXPORT int32_t MSG_CALL MSG_WriteHeader(const MsgHeader* header,
                                            AreaEntry* list, const char* tag,
                                            uint32_t msgn) MSG_NOEXCEPT;

/* Sets the read bit (MSG_ATTR_READ) in the stored header. 0 marked or
 * already marked; 4 tag not in the list; 7 empty area; 11 the header cannot
 * be read; 12 it cannot be written. */
MSG_EXPORT int32_t MSG_CALL MSG_MarkRead(AreaEntry* list, const char* tag,
                                         uint32_t msgn) MSG_NOEXCEPT;

/* ---- Reading ------------------------------------------------------------- */

/* Each read releases message->text and message->ctrl first and fills the
 * record anew: text with line feeds, control lines moved to ctrl, the
 * SEEN-BY (echo) or Via block cut off into seenBy. Reader results: 0 read;
 * 7 empty area; 11 the message cannot be opened. */

/* The current message (the first when there is none). 4: tag not in list. */
MSG_EXPORT int32_t MSG_CALL MSG_ReadAct(FtnMessage* message, MsgHeader* header,
                                        AreaEntry* list,
                                        const char* tag) MSG_NOEXCEPT;
/* Message msgn (0: the first) without moving. 4: tag not in list. */
MSG_EXPORT int32_t MSG_CALL MSG_ReadNum(FtnMessage* message, MsgHeader* header,
                                        AreaEntry* list, const char* tag,
                                        uint32_t msgn) MSG_NOEXCEPT;
/* Steps forward and reads. 1: tag not in list; 9: no next message. */
MSG_EXPORT int32_t MSG_CALL MSG_ReadNext(FtnMessage* message, MsgHeader* header,
                                         AreaEntry* list,
                                         const char* tag) MSG_NOEXCEPT;
/* Steps back and reads. 1: tag not in list; 8: no previous message. */
MSG_EXPORT int32_t MSG_CALL MSG_ReadPrev(FtnMessage* message, MsgHeader* header,
                                         AreaEntry* list,
                                         const char* tag) MSG_NOEXCEPT;

/* ---- Storing ------------------------------------------------------------- */

/* Stores message (cut into parts of at most 12000 characters, each with its
 * kludges, tear and origin lines) in the open area tag. 0 stored; 4 tag not
 * in the list; 10 a message cannot be created, or the area is not open; 12
 * a write was refused; 14 the text would need more than 100 parts (nothing
 * stored, records unchanged); 2 memory ran out. After 10, 12 or 2 the parts
 * before the failing one stay stored as complete messages. The record's
 * text is not changed; its ctrl is replaced by the last part's control
 * information (a malloc()ed buffer the record owns). The product named in
 * the PID kludge (usePid) or else the tear line is the text the caller put
 * in message->kludges.pid, or the library's own name when that is empty. */
MSG_EXPORT int32_t MSG_CALL MSG_AddMessage(
    FtnMessage* message, MsgHeader* header, AreaEntry* list, const char* tag,
    const UserSettings* settings, const ComposeOptions* options) MSG_NOEXCEPT;

/* Replaces the current message with the edited one, keeping the record's
 * control information byte for byte; sets the local attribute in header. A
 * tear line it adds names the product as MSG_AddMessage does.
 * 0 replaced; 4 tag not in the list; 10 the message cannot be opened, the
 * area is not open or has no current message (nothing changed); 12 the
 * write was refused; 2 memory ran out. */
MSG_EXPORT int32_t MSG_CALL
MSG_ChangeMessage(const FtnMessage* message, MsgHeader* header, AreaEntry* list,
                  const char* tag, const UserSettings* settings,
                  const ComposeOptions* options) MSG_NOEXCEPT;

/* Prepares an empty message (previous text and ctrl released; a text
 * buffer of at least 50001 bytes holding the empty text; kludges cleared)
 * and a header with the defaults of a new message; *cursor = 0. 0 done; 2
 * no memory (the record holds no text, the header is unchanged); 4 tag not
 * in the list. */
MSG_EXPORT int32_t MSG_CALL MSG_NewMessage(FtnMessage* message,
                                           MsgHeader* header, AreaEntry* list,
                                           const char* tag,
                                           const char* senderName,
                                           const char* ownAddress,
                                           int32_t* cursor) MSG_NOEXCEPT;

/* Writes greeting (for header->to) and closing (for header->from) into the
 * prepared message, in a buffer of at least 50001 bytes that grows for
 * longer expansions; *cursor = where the closing starts. 0 done; 2 no
 * memory (the record is unchanged). */
MSG_EXPORT int32_t MSG_CALL MSG_NewMessageStep2(const TemplateSet* templates,
                                                FtnMessage* message,
                                                const MsgHeader* header,
                                                int32_t* cursor) MSG_NOEXCEPT;

/* Stores file-request netmail for the blank-separated files, as many
 * messages as 71-character subjects need (a single name longer than a
 * subject is left out), each between an open and a saving close of the
 * area. 0 done (also for an empty list; failures to store a request are
 * not reported); 2 no memory; 4 tag not in the list. */
MSG_EXPORT int32_t MSG_CALL
MSG_RequestFiles(AreaEntry* list, const char* tag, const char* destination,
                 const char* toName, const char* files, const char* fromName,
                 const char* ownAddress, const UserSettings* settings,
                 const ComposeOptions* options, int32_t userIndex) MSG_NOEXCEPT;

/* ---- Message operations -------------------------------------------------- */

/* Kills message msgn (0: the current one), then repairs the reply links
 * that named it (its answers no longer answer it, its parent no longer
 * lists it; only after the kill succeeded) and reads the message now
 * current into message and header. 0 killed and read; 4 tag not in the
 * list; 7 nothing to kill (record and header untouched), or the last
 * message was killed (record emptied); 11 killed, the next cannot be read;
 * 13 the kill was refused (nothing changed, record and header untouched). */
MSG_EXPORT int32_t MSG_CALL MSG_KillMessage(FtnMessage* message,
                                            MsgHeader* header, AreaEntry* list,
                                            const char* tag,
                                            uint32_t msgn) MSG_NOEXCEPT;

/* Stores a copy of the message as read (text, control lines; no SEEN-BY or
 * Via block) as a new local message of the open area destTag: without
 * reply links, the scanned mark cleared, and the sent mark too in an echo
 * area (outside echo areas it stays as header has it). The caller's records are
 * only read. 0 copied; 2 no memory; 4 tag not in the list; 10 the area is
 * not open or no message can be created; 12 the write was refused. After
 * 10 or 12 the destination holds no part of the message. */
MSG_EXPORT int32_t MSG_CALL MSG_CopyMessage(const FtnMessage* message,
                                            const MsgHeader* header,
                                            AreaEntry* list,
                                            const char* destTag) MSG_NOEXCEPT;

/* Copies message msgn of sourceTag (0: its current one; message and header
 * hold it as read), then kills it there, which refills message and header
 * with the source's message now current. Tags equal without regard to case:
 * 0, nothing changes. 0 moved (also when the source is empty now); 2 no
 * memory; 4 a tag not in the list (nothing stored); 10, 12 as for copying,
 * the source message kept; otherwise the kill's result (11 killed, the next
 * cannot be read; 13 the kill was refused: the message is in both areas). */
MSG_EXPORT int32_t MSG_CALL MSG_MoveMessage(FtnMessage* message,
                                            MsgHeader* header, AreaEntry* list,
                                            const char* sourceTag,
                                            const char* destTag,
                                            uint32_t msgn) MSG_NOEXCEPT;

/* Renumbers a *.MSG area without gaps, keeping the order, posting progress
 * to window (may be NULL; see WM_RENUMBER_PHASE and WM_RENUMBER_STEP): an
 * area with n messages gets PHASE(0,0), STEP(1,n)..STEP(n,n), PHASE(1,0),
 * STEP(1,n)..STEP(n,n). 1.MSG is never created (tossers keep their
 * high-water mark there): an area with a 1.MSG keeps it as message 1 and
 * numbers the others from 2, one without it is numbered from 2. Reply
 * links, the number table, every user's LASTREAD record and a tosser's
 * high-water mark in 1.MSG follow the new numbers; positions (msgCount,
 * currentMsg) stay. No file is ever renamed over another. An area that is
 * not open is opened for the run with userIndex and closed again, saving
 * that user's lastread record.
 * 0 done (also for an empty area); 1 not a *.MSG area; 4 tag not in the
 * list; 5 the area cannot be opened; 11 the directory cannot be listed
 * (or its files change under the run, nothing renamed);
 * 12 the run stopped: a rename's target was taken or a rename, a header or
 * a lastread record could not be written (or two files name one number).
 * After 12, and after a crash at any point, every message is still one
 * file under one number and every link names the right message or none;
 * running the renumbering again finishes the work. */
MSG_EXPORT int32_t MSG_CALL MSG_RenumberArea(AreaEntry* list, const char* tag,
                                             const MsgWindow* window,
                                             int32_t userIndex) MSG_NOEXCEPT;

/* ---- Replies, forwards, carbon copies ------------------------------------ */

/* These work on the caller's records only and never touch a message base.
 * Each replaces message->text with a new buffer of the record (the old one
 * is released); a result other than 0 leaves message, header and cursor as
 * they were. */

/* Turns a message as read (from area sourceTag) into the reply to be
 * edited for area replyTag: the text becomes the quote header and the
 * quoted text (when quote is nonzero; keepBreaks nonzero keeps every line
 * break), the MSGID becomes the REPLY kludge, the header goes back to the
 * sender (toAddressee nonzero: stays on the addressee; outside echo areas a
 * REPLYTO kludge names address and addressee) and gets the new-message
 * defaults of userName at userAddress. cursor receives the length of the
 * quote header. 0 done; 2 no memory; 4 a tag not in the list. */
MSG_EXPORT int32_t MSG_CALL
MSG_QuoteMessage(const TemplateSet* templates, FtnMessage* message,
                 MsgHeader* header, AreaEntry* list, const char* sourceTag,
                 const char* replyTag, int32_t toAddressee, int32_t quote,
                 int32_t keepBreaks, const char* userName,
                 const char* userAddress, int32_t* cursor) MSG_NOEXCEPT;

/* Puts a "To:" line for a REPLYADDR kludge (and empties it), the area
 * notice (when areaNotice is nonzero), the greeting of header->to above the
 * reply and the closing of userName below it; adds the length of what went
 * above to cursor. 0 done; 2 no memory; 4 tag not in the list. */
MSG_EXPORT int32_t MSG_CALL MSG_QuoteMessageStep2(
    const TemplateSet* templates, FtnMessage* message, MsgHeader* header,
    AreaEntry* list, const char* tag, int32_t areaNotice, const char* userName,
    int32_t* cursor) MSG_NOEXCEPT;

/* Wraps a message as read (from area sourceTag) between the forward header
 * and footer and makes the header that of a new message from the target
 * area's user at its address, with an empty addressee and destination 0:0/0.
 * The control information and the kludge fields are emptied. 0 done; 2 no
 * memory; 4 a tag not in the list. */
MSG_EXPORT int32_t MSG_CALL
MSG_ForwardMessage(const TemplateSet* templates, FtnMessage* message,
                   MsgHeader* header, AreaEntry* list, const char* sourceTag,
                   const char* targetTag, const char* userName) MSG_NOEXCEPT;

/* Adds the greeting of header->to and the closing of userName: greeting,
 * two empty lines, forwarded text, closing; or, with forwardFirst set,
 * forwarded text, greeting, closing. cursor receives the offset just after
 * the greeting. 0 done; 2 no memory; 4 tag not in the list. */
MSG_EXPORT int32_t MSG_CALL
MSG_ForwardMessageStep2(const TemplateSet* templates, FtnMessage* message,
                        MsgHeader* header, AreaEntry* list, const char* tag,
                        const char* userName, int32_t* cursor) MSG_NOEXCEPT;

/* Expand the carbon-copy template (%C: the names of the entries of list
 * with include set, except leaveOut, compared without regard to case,
 * separated by ", " and wrapped before a name that would make its line
 * longer than 80 characters; two line feeds end it) and the cross-post
 * template (%A: text; one line feed ends it) at out, an area of outSize
 * bytes. The text is cut to fit and always NUL-terminated (nothing is
 * written when outSize is 0). Each returns the position of the NUL it
 * wrote (out when outSize is 0). */
MSG_EXPORT char* MSG_CALL TplCCopy(const TemplateSet* templates, char* out,
                                   const CarbonCopyEntry* list,
                                   const char* leaveOut,
                                   size_t outSize) MSG_NOEXCEPT;
MSG_EXPORT char* MSG_CALL TplXPost(const TemplateSet* templates, char* out,
                                   const char* text,
                                   size_t outSize) MSG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FTNMSG_H */
