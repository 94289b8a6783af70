// One open Squish base: its two files, the base header and index as last
// read, the free frames known to fit new messages, and every update under the
// byte-0 lock in an order that a crash cannot turn into a damaged base.
// Used by one thread at a time (the core serialises calls); other processes
// may update the same base at any moment.
//
// Map: opening, keeping the header and index current and reading a message
// in squish_base.cpp; the locked Update (squish_update.h) and the steps the
// updates share in squish_update.cpp; appending and the free frames it reuses
// in squish_append.cpp; replacing and header rewrites in squish_replace.cpp;
// killing, freeing a frame and ending a cut kill in squish_kill.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftnmsg.h"
#include "msgbase/squish_format.h"
#include "msgbase/update_journal.h"
#include "platform/file_system.h"

namespace msgbase {

// Leaves the elements a vector grows by as they are, for tables that are
// read over at once: a large index costs its read and nothing more.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using SquishRecords =
    std::vector<SquishRecord, UninitializedAllocator<SquishRecord>>;
// Bytes read from a file: not cleared before the read overwrites them.
using ReadBuffer = std::vector<char, UninitializedAllocator<char>>;

// A part of a message (control block or text) as it goes into a frame: its
// bytes, then one NUL when nul is set.
struct SquishPart {
  std::string_view bytes;
  bool nul = false;
  std::size_t size() const { return bytes.size() + (nul ? 1 : 0); }
};

// A message located and checked through the index: what openMsg hands out.
struct SquishStored {
  std::uint32_t uid = 0;
  std::uint32_t ofs = 0;
  SquishFrame frame;
  std::uint32_t frameHeaderSize = kSquishFrameHeaderSize;
  unsigned char xmsg[kSquishXmsgSize] = {};
  // The frame as read when it was located, from its header on: when it
  // holds the whole message, control block and body come from here and
  // are not read again.
  ReadBuffer bytes;
  // Which opening of the base's files it was read from: what it did not
  // read yet comes only from those (see SquishBase::followReplaced).
  std::uint32_t files = 0;
};

class SquishBase {
 public:
  // Opens the base at path (without extension); with create, makes a new
  // empty base when there is none. Null when the base header is unusable.
  // A repair or pack cut short after it began to put its files in place
  // is finished first.
  static std::shared_ptr<SquishBase> Open(platform::FileSystem& fs,
                                          const std::string& path, bool create);

  // The lastread file's path as the open's listing found or named it.
  const std::string& openedLastreadPath() const { return lastreadPath_; }

  SquishBase(const SquishBase&) = delete;
  SquishBase& operator=(const SquishBase&) = delete;
  ~SquishBase();

  // The number of messages as the base header says now.
  std::uint32_t count();
  // UID of message number (1-based), 0 when there is none.
  std::uint32_t uidOf(std::uint32_t number);
  // Number of the message with uid; with previous, of the last one with a
  // lower UID when it is absent. 0 when none.
  std::uint32_t numberOf(std::uint32_t uid, bool previous);

  // Whether updates may be tried now: files open for writing, a base of
  // the known version whose header and index leave a safe place to write.
  bool canUpdate();

  // Locates message number and checks its record and frame. False when it
  // is unreadable.
  bool load(std::uint32_t number, SquishStored* out);
  // Reads the control block and body of a located message: both as stored,
  // the control block cut at its first NUL; they point into m's bytes, or
  // into storage when those do not hold them. False on a read error.
  bool loadContent(const SquishStored& m, std::string_view* ctrl,
                   std::string_view* body, ReadBuffer* storage);

  // The updates. Each holds the byte-0 lock, re-reads what other writers
  // changed and leaves the base as it was when it reports failure.
  bool append(const MsgHeader& header, SquishPart ctrl, SquishPart body,
              std::uint32_t* newUid = nullptr);
  bool replace(std::uint32_t uid, const MsgHeader& header, SquishPart ctrl,
               SquishPart body);
  bool rewriteHeader(std::uint32_t uid, const MsgHeader& header);
  bool kill(std::uint32_t number);

 private:
  static std::shared_ptr<SquishBase> OpenFiles(platform::FileSystem& fs,
                                               const std::string& path,
                                               bool create);
  class Update;
  // The updates themselves; the public ones run them on the files the
  // base's names hold.
  bool appendHere(const MsgHeader& header, SquishPart ctrl, SquishPart body,
                  std::uint32_t* newUid);
  bool replaceHere(std::uint32_t uid, const MsgHeader& header, SquishPart ctrl,
                   SquishPart body);
  bool rewriteHeaderHere(std::uint32_t uid, const MsgHeader& header);
  bool killHere(std::uint32_t number);
  // Where the files held are no longer the ones the base's names hold (a
  // repair or pack put new ones in place, or is finished now from its
  // marker, their header closed to writers), opens those and forgets the
  // tables, as after any other writer's change: UIDs stay what they were.
  // Messages located before read nothing more from the new files. False,
  // the files kept, when nothing was replaced, inside an update, or when
  // the new files cannot be opened.
  bool followReplaced();
  // Runs update; where it failed on files since replaced, once more on
  // the new ones (a failed update leaves the base as it was).
  template <typename F>
  bool onCurrentFiles(F update) {
    return update() || (followReplaced() && update());
  }
  struct FreeFrame {
    std::uint32_t ofs;
    std::uint32_t capacity;
  };
  enum class FreeState { kUnknown, kKnown, kUnusable };
  enum class Take { kNone, kTaken, kFailed };
  // Where a new frame goes: a reused free frame (with its header as it was)
  // or end_frame.
  struct Placement {
    std::uint32_t ofs = 0;
    std::uint32_t capacity = 0;
    bool reused = false;
    unsigned char oldHeader[kSquishFrameHeaderSize] = {};
  };

  SquishBase(std::unique_ptr<platform::File> sqd,
             std::unique_ptr<platform::File> sqi, bool writable);

  // Brings header and index up to what the files hold: within the exported
  // call that last looked, that look serves; else the base header is read
  // again and, when another writer changed the layout, the index. With
  // measure, the data file's size too (only a writer needs it). False when
  // the header cannot be read or used.
  bool refresh(bool measure = false);
  // Reads the base header now (under the lock: whatever this call saw
  // before), with measure the size after it, and takes them.
  bool look(bool measure);
  // Whether header_ and records_ were looked at (or written) in the
  // current thread's exported call.
  bool looked() const;
  // Whether fileSize_ is known to reach the end the header names: measured
  // under this very header, or grown there by this process's own write.
  // Writers that follow the format grow the data file before a header
  // names the new end and never shrink it under an unchanged header.
  bool sizeKnown() const;
  void noteSize();
  // Takes a header just read (and the size measured after it, when given)
  // as the base's current one.
  bool adopt(const SquishHeader& fresh, const std::uint64_t* size);
  bool readHeaderOnly(SquishHeader* header);
  // The count without a blank tail (see withoutBlankTail), of header_ as
  // looked at: checked once per exported call.
  std::uint32_t countedTail();
  bool reloadIndex(const SquishHeader& fresh);
  bool readRecords(std::uint32_t first, std::uint32_t n, SquishRecords* out);
  bool readRecord(std::uint32_t pos, SquishRecord* out);
  std::uint64_t indexRecordsOnDisk();
  void forget();

  // Reads one frame header and checks that it lies inside the base.
  bool readFrame(std::uint32_t ofs, std::uint64_t limit, SquishFrame* out);
  // Checks record and the message frame it points to. With readAhead, the
  // frame is read in one go with up to that many bytes of what follows its
  // header, and the file is measured only when that read cannot show that
  // the frame lies inside it; without, limit bounds the frame.
  bool locate(const SquishRecord& record, std::uint64_t limit,
              SquishStored* out, std::uint32_t readAhead = 0);
  // How much of the frame at index position pos to read with its header:
  // up to where the next frame in the file begins, as frames are usually
  // laid out, within bounds.
  std::uint32_t readAheadFor(std::uint32_t pos) const;
  // Position of uid in the index held in memory, or -1.
  std::int64_t find(std::uint32_t uid) const;

  // Under the lock: re-reads the base and checks that it may be written.
  bool prepare(Update& u);
  // prepare() for an update that appends or moves index records (an add,
  // a kill), emplaced in *u. Another writer may have reserved a record at
  // the end of the count (a UID, no offset yet) that it links under a
  // second hold of the lock and fills without the lock: while one is
  // there the lock goes back and is asked for again a moment later, a
  // bounded number of times. Once none is pending under our lock, no
  // unlocked write of theirs can be on its way.
  bool prepareBesidePending(std::optional<Update>* u);
  // Whether a record near the end of the count is pending, each such one
  // read again (it fills without the header changing).
  bool pendingAtEnd();
  std::uint32_t withoutBlankTail(std::uint32_t n);
  bool finishCutKill(Update& u);
  // Under the lock: the message uid, its record re-read from disk.
  bool recordForUpdate(std::uint32_t uid, std::uint32_t* pos,
                       SquishStored* out);
  bool writeHeader(SquishHeader* header, Update& u);
  // Sets a link field of the frame at frameOfs (of the given type) to
  // value when it holds expected; leaves it alone otherwise. False only when
  // the write fails.
  bool setLink(std::uint32_t frameOfs, std::uint32_t field, std::uint16_t type,
               std::uint32_t expected, std::uint32_t value, Update& u);
  // Sets the forward link of the last frame at frameOfs to value: without
  // a look at the frame when ours says that this process wrote it as the
  // last one and the base header has not changed since.
  bool linkForward(std::uint32_t frameOfs, std::uint32_t value, bool ours,
                   Update& u);
  bool buildFreeList(std::uint64_t limit);
  // Whether a message the index names, or another free frame, starts
  // inside the free frame.
  bool coversMessage(const FreeFrame& frame);
  // The records' offsets no longer match byOffset_.
  void offsetsChanged();
  Take takeFreeFrame(std::uint64_t need, SquishHeader* h, Update& u,
                     FreeFrame* taken, SquishFrame* before);
  bool placeFrame(std::uint64_t need, SquishHeader* h, Update& u,
                  Placement* place);
  bool writeFrame(const Placement& place, const SquishFrame& frame,
                  const MsgHeader& header, std::uint32_t uid, SquishPart ctrl,
                  SquishPart body, Update& u);
  // Puts a frame that no record or chain link reaches any more on the tail
  // of the free chain; h is updated, the caller writes it.
  bool releaseFrame(std::uint32_t ofs, const SquishFrame& frame,
                    SquishHeader* h, Update& u);

  std::unique_ptr<platform::File> sqd_;
  // Turns at the update lock with other writers.
  LockTurns turns_;
  std::unique_ptr<platform::File> sqi_;
  bool writable_;
  std::string lastreadPath_;
  platform::FileSystem* fs_ = nullptr;
  std::string basePath_, sqdPath_, sqiPath_;
  // Counts the openings of the files (followReplaced).
  std::uint32_t files_ = 0;
  // An Update holds the lock on sqd_: the files stay.
  bool updating_ = false;

  bool known_ = false;  // header_ and records_ reflect the files
  SquishHeader header_;
  // The data file's size as last measured: current under the lock only.
  std::uint64_t fileSize_ = 0;
  // The header under which fileSize_ was seen to reach its end frame.
  std::array<unsigned char, kSquishHeaderSize> sizedHeader_{};
  bool sized_ = false;
  // The exported call (CurrentCallEpoch) whose look header_ and
  // records_ are; 0: none.
  std::uint64_t lookEpoch_ = 0;
  // The count's check of the index tail in call tailEpoch_, for a header
  // count of tailFor_.
  std::uint64_t tailEpoch_ = 0;
  std::uint32_t tailFor_ = 0;
  std::uint32_t tailCount_ = 0;
  SquishRecords records_;
  // The header the last append wrote and that append's frame (0: none
  // known), so that the next one links to it without reading it first.
  std::array<unsigned char, kSquishHeaderSize> appendedHeader_{};
  std::uint32_t appendedFrame_ = 0;
  FreeState freeState_ = FreeState::kUnknown;
  std::vector<FreeFrame> freeFrames_;
  // The frame offsets of the records under the count, in file order, when
  // valid; passes counts the whole-table looks since they last changed.
  struct {
    std::vector<std::uint32_t> sorted;
    bool valid = false;
    int passes = 0;
  } byOffset_;
  // A kill's index tail as read, kept between kills so that a large index
  // costs no fresh memory each time.
  std::vector<unsigned char, UninitializedAllocator<unsigned char>> killTail_;
};

}  // namespace msgbase
