// One open JAM base: its three files (.JHR headers, .JDT texts, .JDX index),
// the base header and index as last read with the live messages among them,
// and every update under the lock on byte 0 of the .JHR in an order that a
// crash cannot turn into a damaged base. Used by one thread at a time (the
// core serialises calls); other processes may update the same base at any
// moment.
//
// Map: opening, keeping the index current and reading a message in
// jam_base.cpp; the locked Update (jam_update.h) and the steps the updates
// share in jam_update.cpp; then one file per update: jam_append.cpp,
// jam_replace.cpp (replace and header rewrite), jam_kill.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/jam_format.h"
#include "msgbase/update_journal.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace msgbase {

// A message located and checked through the index: what openMsg hands out.
struct JamStored {
  std::uint32_t uid = 0;
  std::uint32_t pos = 0;  // index record
  JamIndexRecord record;
  JamMsgHeader header;
  std::vector<JamSubfield> subfields;
  std::string raw;  // the header and subfield bytes as read
  // Which opening of the base's files it was read from: a text is read
  // only from those (see JamBase::followReplaced).
  std::uint32_t files = 0;
};

class JamBase {
 public:
  // Opens the base at path (without extension); with create, makes a new
  // empty base when there is no header file. echo: the area holds echomail
  // (which decides the stored addresses and the type bit of new messages).
  // Null when one of the three files cannot be opened or the header file
  // is no JAM header. A repair or pack cut short after it began to put its
  // files in place is finished first.
  static std::shared_ptr<JamBase> Open(platform::FileSystem& fs,
                                       platform::Clock& clock,
                                       const std::string& path, bool create,
                                       bool echo);

  JamBase(const JamBase&) = delete;
  JamBase& operator=(const JamBase&) = delete;
  ~JamBase();

  // The number of live messages now.
  std::uint32_t count();
  // UID (JAM message number) of message number (1-based), 0 when none.
  std::uint32_t uidOf(std::uint32_t number);
  // Number of the live message uid; with previous, of the last one with a
  // lower UID when it is absent. 0 when none.
  std::uint32_t numberOf(std::uint32_t uid, bool previous);

  // Whether updates may be tried: all three files open for writing.
  bool canUpdate() const { return writable_; }
  // The lastread file's path as the open's listing found it (or as it
  // would be named if made).
  const std::string& openedLastreadPath() const { return jlrPath_; }

  // Locates message number and reads its header and subfields. False when
  // it is unreadable.
  bool load(std::uint32_t number, JamStored* out);
  // The stored text of a located message (as far as the file goes).
  bool loadText(const JamStored& m, std::string* text);

  // The updates. result, when given, receives the message as it now is
  // (its raw bytes those of the old header). Each holds the byte-0 lock,
  // re-reads what other writers changed and leaves the base as it was when it
  // reports failure. ctrl and text are without their NULs.
  // *uid (when not null) receives the new message's number.
  bool append(const MsgHeader& header, std::string_view ctrl,
              std::string_view text, std::uint32_t* uid);
  bool replace(std::uint32_t uid, const MsgHeader& header,
               std::string_view ctrl, std::string_view text, JamStored* result);
  bool rewriteHeader(std::uint32_t uid, const MsgHeader& header,
                     JamStored* result);
  bool kill(std::uint32_t number);

  // The tables of a closed base, kept for the next open of the same files
  // (jam_base.cpp alone knows them).
  struct Kept;

 private:
  static std::shared_ptr<JamBase> OpenFiles(platform::FileSystem& fs,
                                            platform::Clock& clock,
                                            const std::string& path,
                                            bool create, bool echo);
  class Update;
  // The updates themselves; the public ones run them on the files the
  // base's names hold (onCurrentFiles).
  bool appendHere(const MsgHeader& header, std::string_view ctrl,
                  std::string_view text, std::uint32_t* uid);
  bool replaceHere(std::uint32_t uid, const MsgHeader& header,
                   std::string_view ctrl, std::string_view text,
                   JamStored* result);
  bool rewriteHeaderHere(std::uint32_t uid, const MsgHeader& header,
                         JamStored* result);
  bool killHere(std::uint32_t number);
  // Where the files held are no longer the ones the base's names hold (a
  // repair or pack put new ones in place, or is finished now from its
  // marker, their headers closed to writers), opens those and forgets the
  // tables, as after any other writer's change: UIDs stay what they were.
  // Messages located before read no text from the new files. False, the
  // files kept, when nothing was replaced, inside an update, or when the
  // new files cannot be opened.
  bool followReplaced();
  // Runs update; where it failed on files since replaced, once more on
  // the new ones (a failed update leaves the base as it was).
  template <typename F>
  bool onCurrentFiles(F update) {
    return update() || (followReplaced() && update());
  }
  struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    // The file's identity: a file renamed over the name is another file.
    std::uint64_t device = 0, inode = 0;
    // Compared only for tables kept from a closed base (see adoptTables).
    std::int64_t ctimeNs = 0;
    bool operator==(const FileStamp& o) const {
      return size == o.size && mtimeNs == o.mtimeNs && device == o.device &&
             inode == o.inode;
    }
  };

  JamBase(platform::FileSystem& fs, platform::Clock& clock, bool echo);

  // How far the tables may be trusted while the base header's counter and
  // the files' stamps stay as they were at the last look.
  enum class Trust {
    kSettled,  // read when the stamps were past their tick: fully
    kRacy,     // read within the tick of a change: not at all
    kOwn,      // our own change since: for the rest of its tick
  };

  // Brings the base header, the index and the live list up to the files:
  // reads the index only when the counter or a stamp moved or cannot be
  // trusted yet (force: always). False when the base header cannot be read.
  // Within the exported call that looked last, that look serves (force:
  // never).
  bool refresh(bool force);
  // Looks now, whatever this call saw before (under the lock: what other
  // writers changed since).
  bool look(bool force);
  // Whether the base header as last read or written is the file's now, as
  // far as the header file's stamp jhr (taken now) shows.
  bool headerUntouched(const FileStamp& jhr);
  // Whether the tables are this thread's current exported call's look, or
  // our own updates since.
  bool looked() const;
  // Reads the whole index, looking at the headers of the records that may
  // have changed; jhr and jdx are the stamps taken before.
  bool reread(const JamBaseHeader& fresh, const FileStamp& jhr,
              const FileStamp& jdx);
  bool readBaseHeader(JamBaseHeader* out);
  bool readIndex(std::uint64_t jdxSize, std::vector<JamIndexRecord>* out);
  // Sets the live flag of each record at positions (ascending): pointing at
  // a header inside the file without DELETED.
  void markLive(const std::vector<std::uint32_t>& positions,
                std::uint64_t jhrSize);
  void rebuildLive();
  bool stampOf(platform::File& file, const std::string& path, FileStamp* out);
  // Closing: hands the tables to the process's few kept ones. Opening:
  // takes them back where this path's were kept; the first look then
  // trusts them by the rule every look goes by.
  void keepTables();
  void adoptTables();
  void stampFiles();
  // Whether a change may still land in the tick of stamp unseen.
  bool racy(const FileStamp& stamp);
  // After an update of ours, which the tables already hold.
  void ownChange();
  void forget() {
    known_ = false;
    lookEpoch_ = 0;
  }

  // Reads and checks the message at index position pos through record.
  bool locate(std::uint32_t pos, const JamIndexRecord& record,
              std::uint64_t jhrSize, JamStored* out);
  // Under the lock: the message uid with its record re-read.
  bool locateForUpdate(std::uint32_t uid, JamStored* out, Update& u);
  // Under the lock: checks the record at pos against the file, reading the
  // whole index again where it differs. False when that fails.
  bool confirmRecord(std::uint32_t pos, Update& u);
  // Takes the look under the lock; text: an update that appends a text
  // also needs the text file's size.
  bool prepare(Update& u, bool text);
  std::uint32_t now();
  // Writes the 76 fixed bytes of a located header whose fields changed.
  bool writeFixed(const JamStored& m, const JamMsgHeader& changed, Update& u);
  bool writeRecord(std::uint32_t pos, const JamIndexRecord& now,
                   const JamIndexRecord* was, Update& u);
  // The closing step of every change: ModCounter (and ActiveMsgs by delta)
  // in the base header as it is on disk now.
  bool bumpBaseHeader(int activeDelta, Update& u);
  // Takes message number killed out of its parent's reply chain.
  bool unlinkReply(const JamStored& killed, Update& u);
  // A moved header: the new copy at the end of the .JHR, then the index
  // switched to it; the old copy is marked deleted afterwards.
  bool moveHeader(const JamStored& old, const JamMsgHeader& header,
                  const std::string& subfields, std::uint32_t userCrc,
                  Update& u, std::uint32_t* newOffset);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  bool echo_;
  bool writable_ = true;
  std::string basePath_, jhrPath_, jdtPath_, jdxPath_, jlrPath_;
  std::unique_ptr<platform::File> jhr_, jdt_, jdx_;
  // Counts the openings of the files (followReplaced).
  std::uint32_t files_ = 0;
  // An Update holds the lock on jhr_: the files stay.
  bool updating_ = false;
  // Turns at the update lock with other writers.
  LockTurns turns_;

  bool known_ = false;
  // The tables are a closed base's, not yet looked at by this one.
  bool adopted_ = false;
  // The exported call (CurrentCallEpoch) whose look the tables are;
  // 0: none.
  std::uint64_t lookEpoch_ = 0;
  JamBaseHeader header_;
  FileStamp jhrStamp_, jdxStamp_;
  Trust trust_ = Trust::kRacy;
  // Looks answered on our own change's word since the index was read.
  int trustedLooks_ = 0;
  static constexpr int kTrustedLooks = 512;
  std::vector<JamIndexRecord> records_;
  std::vector<bool> liveFlag_;
  std::vector<std::uint32_t> live_;  // positions of the live records
};

}  // namespace msgbase
