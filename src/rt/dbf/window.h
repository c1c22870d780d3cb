// The records a table holds in memory: a window of consecutive records,
// read and written in large blocks, and the appended records held compactly
// beyond it (HeldRecords), which have not been written yet. A walk in
// record order has the next window read (or expanded from the held ones)
// beside it, and the window it leaves, if changed, written beside it; full
// windows of appended records are written beside the caller. Held records
// go to the file in record order, so that the file always holds the
// table's records up to some point. A write made beside that fails is
// reported once, by the next call that needs the window, and made again if
// that call is tried again; a read made beside that fails is simply made
// again here.
#ifndef QEM_RT_DBF_WINDOW_H_
#define QEM_RT_DBF_WINDOW_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "rt/dbf/held.h"
#include "rt/parallel/errand.h"
#include "rt/parallel/write_beside.h"
#include "rt/port/file.h"

namespace rt {

class RecordWindow {
 public:
  // Bytes of records held in the window at most. A walk hands each window
  // over to be written and the next to be brought, each a thread's
  // wake-up: large windows make those few.
  static constexpr size_t kBytes = 4 << 20;

  // Starts afresh for a table whose records (record_len bytes each) begin
  // at header_len in file.
  void Reset(const File* file, uint64_t header_len, size_t record_len);
  // Holds nothing from here on; what was being written beside is forgotten.
  void Clear();

  [[gnu::always_inline]] bool Holds(uint32_t recno) const { return recno >= first_ && recno < first_ + n_; }
  // A record the window holds.
  [[gnu::always_inline]] char* At(uint32_t recno) {
    return bytes_.data() + static_cast<size_t>(recno - first_) * record_len_;
  }
  [[gnu::always_inline]] const char* At(uint32_t recno) const {
    return bytes_.data() + static_cast<size_t>(recno - first_) * record_len_;
  }
  // The records held are to be written.
  void Changed() { dirty_ = true; }

  // Brings record recno of a table of `count` records into the window: a
  // walk in record order reads ever larger blocks, up to the window, and
  // has the next one read beside it; a jump reads the one record. A held
  // record comes to the window a whole window at a time, after the held
  // records before it have gone to the file.
  int Bring(uint32_t recno, uint32_t count);
  // Starts bringing the window after this one beside the caller, unless
  // one is being brought already: for records appended after the walk's
  // window, which no read ahead saw.
  void BringNextAhead(uint32_t count) {
    if (!ahead_valid_) StartAhead(count);
  }

  // Holds the n compact records a buffer holds (taking it over), the
  // table's records from recno on, the next after those held already (or
  // after the last).
  void Hold(uint32_t recno, ByteBuffer&& compact, size_t n);
  // Writes the oldest held records out (beside the caller) until those
  // left take at most keep_bytes; WriteOutHeld(0) writes them all out, the
  // last of them staying in the window, still to be written.
  int WriteOutHeld(size_t keep_bytes);
  bool holds_records() const { return held_first_ != 0; }
  // Memory of the held records; while some are expanded ahead, what they
  // took when that began.
  size_t held_bytes() const {
    return (ahead_valid_ && beside_.held ? held_bytes_ahead_ : held_.bytes()) + incoming_bytes_;
  }

  // Room for new records from recno on, which follows the last record the
  // window holds or starts a window afresh there. A window that recno does
  // not follow, or that is full, is written first (beside the caller when
  // behind). *at gets where they go, *room how many fit.
  int MakeRoom(uint32_t recno, bool behind, char** at, size_t* room);
  // The first n places MakeRoom gave hold records now.
  void Took(size_t n);

  // Writes the changed records of the window.
  int Flush();
  // Writes every record not yet in the file, held ones too.
  int FlushAll();
  // Waits for what is written beside; a write that failed is reported
  // once, and made again here when the caller tries again.
  int WaitWrites();
  // Waits for what runs beside and forgets it, written or not.
  void DropWrites();
  // WaitWrites, then gives up the windows kept beside this one (for
  // writing and reading beside the caller).
  int Release();

  size_t capacity() const { return cap_; }
  ~RecordWindow() { WaitBeside(); }

 private:
  uint64_t OffsetOf(uint32_t recno) const { return header_len_ + static_cast<uint64_t>(recno - 1) * record_len_; }
  // Hands the window to be written beside; the window starts afresh.
  int WriteBehind();
  // Starts reading the window after this one beside the walk; taken by the
  // next Bring, which leaves the window it replaces, if changed, to be
  // written beside.
  void StartAhead(uint32_t count);
  int TakeAhead(uint32_t recno, uint32_t n, uint32_t count, bool* taken);
  // Waits for a read ahead and forgets it: the file may change from here.
  void ForgetAhead();
  // The records held while others were expanded ahead join the held ones.
  void TakeIncoming();

  // The last record on disk (or on its way there) of a table of count.
  uint32_t OnDiskEnd(uint32_t count) const { return held_first_ != 0 ? held_first_ - 1 : count; }
  // Brings held record recno to the window (see Bring).
  int BringHeld(uint32_t recno, uint32_t count, bool next);
  // Expands the first n held records into the window, once the window has
  // gone to the file (beside the caller).
  int ExpandHeld(size_t n);

  // Work beside the caller, each on an errand thread of its own: the
  // window left behind written (the WriteBeside part), and the next read
  // ahead or expanded from the held records (read_ahead), which touch
  // none of each other's fields.
  struct Beside final : WriteBeside {
    Beside() { writeback = true; }
    BlockBytes ahead;
    uint64_t ahead_at = 0;
    size_t ahead_n = 0;  // bytes read ahead; 0 for none
    int ahead_err = 0;
    HeldRecords* held = nullptr;  // expanded from these, when set
    size_t record_len = 0;
    struct ReadAhead final : PartFn {
      explicit ReadAhead(Beside* beside) : b(beside) {}
      void operator()(size_t) override {
        if (b->ahead_n == 0) return;
        if (b->held) b->held->Take(b->ahead_n / b->record_len, b->ahead.data(), b->record_len);
        else b->ahead_err = b->file->ReadExact(b->ahead.data(), b->ahead_n, b->ahead_at);
      }
      Beside* b;
    } read_ahead{this};
  };
  void WaitBeside() {
    reading_.Wait();
    writing_.Wait();
  }

  const File* file_ = nullptr;
  uint64_t header_len_ = 0;
  size_t record_len_ = 1;
  size_t cap_ = 1;            // records the window holds at most
  BlockBytes bytes_;          // records first_ .. first_ + n_ - 1
  uint32_t first_ = 1, n_ = 0;
  bool dirty_ = false;
  uint32_t last_loaded_ = 0;  // the last record of the last read or append
  uint32_t streak_ = 0;       // sequential reads in a row: the block grows
  bool ahead_valid_ = false;
  // Appended records not written yet, from held_first_ on (0 for none); a
  // window expanded ahead from them still counts as held.
  HeldRecords held_;
  uint32_t held_first_ = 0;
  // Records held while the next window is expanded from held_ beside the
  // caller, which has held_ to itself until then: they follow held_.
  std::vector<std::pair<ByteBuffer, size_t>> incoming_;
  size_t incoming_bytes_ = 0;
  size_t held_bytes_ahead_ = 0;
  Beside beside_;
  Errand writing_, reading_;  // after beside_, so that they are waited for first
};

}  // namespace rt

#endif  // QEM_RT_DBF_WINDOW_H_
