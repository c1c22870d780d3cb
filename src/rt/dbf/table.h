// An open dBase III table, held exclusively. Calls return errno values
// (0 = success). Moving to a record only sets the position; the record is
// read into the window when a field is first needed.
#ifndef QEM_RT_DBF_TABLE_H_
#define QEM_RT_DBF_TABLE_H_

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rt/dbf/field_name.h"
#include "rt/dbf/format.h"
#include "rt/dbf/window.h"
#include "rt/port/chore.h"
#include "rt/parallel/pool.h"
#include "rt/port/clock.h"
#include "rt/port/file.h"
#include "rt/port/fs.h"

namespace rt {

class Table {
 public:
  // Bytes of records each part of a scan reads at once.
  static constexpr size_t kScanBytes = 128 << 10;

  // Files through fs; the last-update date from clock.
  explicit Table(Fs& fs = Fs::Posix(), const Clock& clock = Clock::System()) : fs_(fs), clock_(clock) {}
  ~Table() { JoinSync(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  struct OpenResult {
    int err = 0;          // errno from the file system
    std::string corrupt;  // what is wrong with the header, if anything
  };
  // Opens the table and takes the exclusive lock before anything is read
  // for changing it. A file that is not a well formed table is left as it
  // was.
  OpenResult Open(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }
  const DbfHeader& header() const { return h_; }
  Fs& fs() const { return fs_; }

  // Index of the field named (case-insensitive), -1 when none.
  [[gnu::always_inline]] int FieldIndex(const FieldName& name) const { return names_.Find(name); }

  uint32_t count() const { return h_.count; }
  uint32_t recno() const { return recno_; }
  bool eof() const { return eof_; }

  // Removes all records: count 0, last-update date today, file cut to the
  // header and one 0x1A.
  int Zap();
  // Appends a blank record and moves to it; EFBIG when the table would
  // outgrow its format (nothing is written then).
  int Append();
  // Appends n records given whole (record_len bytes each, one after the
  // other), counting them in *done as they go in, and moves to the last.
  // A full window is written beside the caller. After a failure the call
  // can be repeated for the records not done.
  int AppendRecords(const char* records, size_t n, size_t* done);
  // Appends the n records a buffer holds compactly (compact.h), and moves
  // to the last. Up to the hold budget they are held, not written (the
  // buffer is taken over): the file gets them when a walk reaches them,
  // when the table is read from the file or closed, or when they outgrow
  // the budget (the oldest first, beside the caller). EFBIG, with the
  // records that fit appended, when the table would outgrow its format.
  // After a failure the call can be repeated (*done tells what went in).
  int AppendCompact(ByteBuffer* compact, size_t n, size_t* done);
  // Memory that appended records may be held in, compactly; 0 (the
  // default) writes them at once.
  void set_hold_budget(size_t bytes) { hold_budget_ = bytes; }
  // Moves to a record; past the last one is end of file (the blank record).
  void GoTo(uint32_t recno) {
    eof_ = recno < 1 || recno > h_.count;
    recno_ = eof_ ? h_.count + 1 : recno;
  }
  void GoTop() { GoTo(1); }
  // A skip in record order asks for the record some way ahead in the
  // window, which another thread read or expanded, to be brought close
  // (its first 256 bytes: a walk reads a few fields of a wide record).
  void Skip() {
    GoTo(recno_ + 1);
    if (window_.Holds(recno_ + kRecordsAhead)) {
      const char* ahead = window_.At(recno_ + kRecordsAhead);
      size_t span = std::min<size_t>(h_.record_len, 256);
      for (size_t at = 0; at < span; at += 64) __builtin_prefetch(ahead + at, 1);
      __builtin_prefetch(ahead + span - 1, 1);
    }
  }
  // Records are still being appended beside the job: the last one is not
  // the end yet, and a walk at record ask_at or past it asks for more
  // (AtGrowingMark), some way ahead of the last so that they are in before
  // the walk reaches them. ask_at is at most the last record.
  void set_growing(bool on, uint32_t ask_at = 0) {
    growing_ = on;
    ask_at_ = ask_at;
  }
  [[gnu::always_inline]] bool AtGrowingMark() const { return growing_ && recno_ >= ask_at_; }
  // At the last record of appends still to come, which is not known yet:
  // no record is at hand and the end is not reached (so that what asks
  // for the record brings the appends in first).
  void GoToEndToCome() {
    eof_ = false;
    recno_ = kEndToCome;
  }
  bool at_end_to_come() const { return recno_ == kEndToCome; }

  // A field of the current record, blank filled (blank at end of file);
  // valid until the next call that moves or changes the table.
  int Field(int index, std::string_view* out) { return FieldAtHand(index, out) ? 0 : FieldSlowly(index, out); }
  // The same when the record is in the window; false when it has to be
  // read first.
  [[gnu::always_inline]] bool FieldAtHand(int index, std::string_view* out) const {
    if (eof_ || !window_.Holds(recno_)) return false;
    const Place& p = places_[static_cast<size_t>(index)];
    *out = std::string_view(window_.At(recno_) + p.offset, p.width);
    return true;
  }
  // A field's width in bytes.
  [[gnu::always_inline]] size_t Width(int index) const { return places_[static_cast<size_t>(index)].width; }
  // Writes a value into a field of the current record (nothing at EOF).
  int Put(int index, std::string_view value);
  // The current record's bytes when it is in the window; nullptr when it
  // has to be read first.
  [[gnu::always_inline]] const char* CurrentAtHand() const {
    return eof_ || !window_.Holds(recno_) ? nullptr : window_.At(recno_);
  }
  // The same, to be changed in place: the window counts as changed from
  // here on.
  [[gnu::always_inline]] char* RecordAtHand() {
    if (eof_ || !window_.Holds(recno_)) return nullptr;
    window_.Changed();
    ++changes_;
    return window_.At(recno_);
  }
  // Reads the current record into the window; then RecordAtHand has it.
  int Bring() { return eof_ ? 0 : window_.Bring(recno_, h_.count); }
  // Starts bringing the records after the window beside the caller (see
  // RecordWindow::BringNextAhead).
  void BringNextAhead() { window_.BringNextAhead(h_.count); }
  int Deleted(bool* deleted);

  // Calls fn with the bytes of every record first .. last, reading the file
  // in large blocks, in parts read side by side on several threads: fn is
  // called from all of them at once, each record once. The position is
  // left alone. fn(r, rec) with each record, or fn(part, r, n, block) with
  // each block read, its n records from r on lying one after another, and
  // the part reading it: a part reads a stretch of records in a row, and a
  // scan of n records goes in ScanParts(n) parts.
  template <class Fn>
  int ScanInParts(uint32_t first, uint32_t last, Fn&& fn);
  static size_t ScanParts(uint64_t records) { return SharesFor(static_cast<size_t>(records), 1 << 16); }
  // Part p of such a scan of `records` records from `first`, read from the
  // file as it is, with nothing else of the table touched: parts may run
  // beside the caller (PartsInFlight) once Flush is done, for as long as
  // the table stays open; what they read is still the table's while
  // changes() stays the same.
  template <class Fn>
  int ScanPart(size_t p, size_t parts, uint32_t first, uint64_t records, Fn& fn) const;
  // Counts every change to the records or their number.
  uint64_t changes() const { return changes_; }
  template <class Fn>
  int ScanInParts(Fn&& fn) {
    return ScanInParts(1, h_.count, fn);
  }

  // Writes the pending records to the file, held ones too.
  int Flush() { return window_.FlushAll(); }
  // Waits for the records written beside the caller; a write that failed
  // is reported once, and written again here when the caller tries again.
  int WaitWrites() { return window_.WaitWrites(); }
  // The same, then gives up the windows kept beside the first one:
  // appending in runs, or walking in record order, is over.
  int ReleaseWindows() { return window_.Release(); }
  // Writes the pending records and starts flushing the file to disk on a
  // thread of its own, so that the flush at the close has little left to
  // wait for. Its failure is reported by the close.
  int SyncSoon();
  // Flushes, rewrites count and date, writes the end mark after the last
  // record, cuts the file there and flushes it to disk. Leaves the table
  // open when a write failed, so that the close can be tried again.
  int Close(bool hard_commit = true);
  // Gives up the table after a close that cannot succeed. Pending records
  // are dropped; the records wholly on disk are counted, cut after and
  // closed by the end mark, which needs no new space: the file stays a
  // well-formed table with the right records at its front. Returns errno
  // of a step that failed all the same.
  int Abandon();

 private:
  // Each field's place in a record, side by side for the field reads.
  struct Place {
    uint16_t offset, width;
  };
  uint64_t RecordOffset(uint32_t recno) const {
    return h_.header_len + static_cast<uint64_t>(recno - 1) * h_.record_len;
  }
  int FieldSlowly(int index, std::string_view* out);
  int AppendBlank(bool behind);
  // Writes the date and count into the header on disk.
  int WriteHeader();
  // Counts and ends the records wholly in the file (see Abandon).
  int KeepWholeRecords();
  // Waits for an early flush; returns what it failed with, once.
  int JoinSync();

  Fs& fs_;
  const Clock& clock_;
  File file_;
  DbfHeader h_;
  uint8_t first32_[kDbfPrefix] = {};
  FieldNames names_;
  std::vector<Place> places_;
  std::vector<char> blank_;  // the record shown at end of file
  uint32_t recno_ = 0;
  bool eof_ = true;
  bool growing_ = false;
  uint32_t ask_at_ = 0;
  static constexpr uint32_t kEndToCome = UINT32_MAX;
  static constexpr uint32_t kRecordsAhead = 8;
  size_t hold_budget_ = 0;
  uint64_t changes_ = 0;
  RecordWindow window_;  // after file_, so that its errand is waited for first
  Chore syncer_;  // the early flush to disk
};

template <class Fn>
int Table::ScanPart(size_t p, size_t parts, uint32_t first, uint64_t records, Fn& fn) const {
  uint32_t r = static_cast<uint32_t>(first + records * p / parts);
  uint32_t last = static_cast<uint32_t>(first + records * (p + 1) / parts - 1);
  // Filled by each read before it is looked at: left uninitialised. Small
  // enough to stay in the core's own cache while fn reads it.
  size_t cap = std::max<size_t>(1, kScanBytes / h_.record_len);
  std::unique_ptr<char[]> block(new (std::nothrow) char[cap * h_.record_len]);
  if (!block) return ENOMEM;
  while (r <= last) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cap, last - r + 1));
    if (int e = file_.ReadExact(block.get(), static_cast<size_t>(n) * h_.record_len, RecordOffset(r))) return e;
    if constexpr (std::is_invocable_v<Fn&, size_t, uint32_t, uint32_t, const char*>) {
      fn(p, r, n, static_cast<const char*>(block.get()));
    } else {
      for (uint32_t i = 0; i < n; ++i) fn(r + i, block.get() + static_cast<size_t>(i) * h_.record_len);
    }
    r += n;
  }
  return 0;
}

template <class Fn>
int Table::ScanInParts(uint32_t first, uint32_t last_record, Fn&& fn) {
  if (int e = Flush()) return e;
  if (first < 1 || last_record > h_.count || first > last_record) return 0;
  uint64_t records = uint64_t{last_record} - first + 1;
  size_t parts = ScanParts(records);
  std::vector<int> errs(parts, 0);
  InParts(parts, [&](size_t p) { errs[p] = ScanPart(p, parts, first, records, fn); });
  for (int e : errs)
    if (e) return e;
  return 0;
}

}  // namespace rt

#endif  // QEM_RT_DBF_TABLE_H_
