// New messages: the header defaults of a message a user starts in an area
// (also used by replies and file requests), and the call that prepares an
// empty message record (templates/new_message_text.h puts greeting and
// closing into it). Any thread; nothing here reaches a message base.
//
// The namespace is `writing`, as read/ uses `reading`: POSIX declares a
// global function write(), and a namespace of that name cannot coexist
// with <unistd.h> in one translation unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"

namespace writing {

// Gives header the defaults of a new message from senderName (at most 35
// characters kept) at ownAddress in area: sender, origin address, both
// dates and the date text from the local clock, reply links cleared, and
// the attributes local and read plus the area's default bits. The
// addressee, subject and destination are left as they are.
void InitNewHeader(MsgHeader& header, const AreaEntry& area,
                   const char* senderName, const char* ownAddress);

// Room the text buffer of a new message has at least, its NUL counted:
// callers edit the text in place from the cursor on.
inline constexpr std::size_t kNewTextRoom = 50001;

// Empties message (its previous text and control information released,
// every kludge slot cleared, a text buffer of kNewTextRoom bytes holding
// the empty text) and gives header the defaults of a new message in the
// area tag: InitNewHeader, then no addressee, subject or destination.
// *cursor becomes 0. 0 done; 4 the tag is not in the list (nothing
// changed); 2 the buffer cannot be allocated (the record is left without
// text and control information, the header unchanged).
std::int32_t NewMessage(FtnMessage* message, MsgHeader* header, AreaEntry* list,
                        const char* tag, const char* senderName,
                        const char* ownAddress, std::int32_t* cursor);

// Stores file-request netmail in the area tag asking destination for the
// blank-separated names of files, as many messages as the subjects need.
// Each is stored between an open and a saving close of the area for the
// user userIndex. 0 done (also for an empty list; failures to store a
// request are not reported); 4 the tag is not in the list.
std::int32_t RequestFiles(AreaEntry* list, const char* tag,
                          const char* destination, const char* toName,
                          const char* files, const char* fromName,
                          const char* ownAddress, const UserSettings* settings,
                          const ComposeOptions* options,
                          std::int32_t userIndex);

// The subjects a file list is spread over: each at most 71 characters,
// cut at blanks, never at the one between a name and its "!password". A
// single name (with its password) longer than a subject cannot be
// requested in one and is left out.
std::vector<std::string> RequestSubjects(std::string_view files);

}  // namespace writing
