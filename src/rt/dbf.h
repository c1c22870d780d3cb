// dBase III tables: the header codec (pure) and an open table with a record
// window, so that records are read and written in large blocks.
#ifndef QEM_RT_DBF_H_
#define QEM_RT_DBF_H_

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rt/bytes.h"
#include "rt/parallel.h"
#include "rt/port.h"

namespace rt {

struct FieldDesc {
  std::string name;  // as stored, up to 10 characters
  char type = 'C';   // C N L D M
  uint8_t width = 0;
  uint8_t decimals = 0;
  uint32_t offset = 0;  // within the record; byte 0 is the deletion flag
};

struct DbfHeader {
  uint8_t version = 0x03;
  Date last_update{1900, 1, 1};
  uint32_t count = 0;
  uint16_t header_len = 0;
  uint16_t record_len = 0;
  std::vector<FieldDesc> fields;
};

constexpr size_t kDbfPrefix = 32;

// Header length from the first 32 bytes.
inline uint16_t StoredHeaderLength(const uint8_t* first32) {
  return static_cast<uint16_t>(first32[8] | (first32[9] << 8));
}

// Parses a header from its first header_len bytes and checks it against the
// file size. Returns an empty text when well formed, else what is wrong.
std::string ParseHeader(const uint8_t* data, size_t n, uint64_t file_size, DbfHeader* h);

// The bytes of a new header (with 0x0D terminator) for the fields given;
// offsets and lengths are computed.
std::string EncodeHeader(DbfHeader* h);

// Stores a value into a field's bytes: C cut or blank filled; N parsed and
// right-aligned with the field's decimals (0 when empty); L T for a value
// starting with T t Y y, else F; D only an exact valid YYYYMMDD, else
// blanks; M takes no value.
void StoreOtherValue(const FieldDesc& f, std::string_view value, char* dst);
[[gnu::always_inline]] inline void StoreValue(const FieldDesc& f, std::string_view value, char* dst) {
  if (f.type != 'C') return StoreOtherValue(f, value, dst);
  size_t n = std::min<size_t>(value.size(), f.width);
  CopyShort(dst, value.data(), n);
  FillBlanks(dst + n, f.width - n);
}

// Whether a table of `count` records fits the format: a 32-bit record
// count, and a file that 32-bit readers can still address (under 4 GiB).
constexpr bool TableFits(uint64_t header_len, uint64_t record_len, uint64_t count) {
  return count <= UINT32_MAX && header_len + count * record_len + 1 <= UINT32_MAX;
}

// A field's name as the program gives it. A name written as a literal is
// known when the program is compiled: its bytes as two words, and its place
// in the table's cache of literal names, are worked out then.
class FieldName {
 public:
  static constexpr size_t kWordBytes = 16;  // longer names are not cached so
  // A literal holding a NUL byte is not cached: the words of a name
  // without one tell it from every other.
  template <size_t N>
  consteval FieldName(const char (&text)[N])
      : text_(text, N - 1), literal_(N - 1 <= kWordBytes && text_.find('\0') == std::string_view::npos) {
    if (literal_) {
      Words(text_, &head_, &tail_);
      slot_ = SlotOf(head_, tail_, text_.size());
    }
  }
  FieldName(std::string_view text) : text_(text) {}
  FieldName(const std::string& text) : text_(text) {}
  std::string_view text() const { return text_; }
  bool literal() const { return literal_; }
  uint64_t head() const { return head_; }
  uint64_t tail() const { return tail_; }
  size_t slot() const { return slot_; }

  // The bytes of a name of up to kWordBytes as two words, zero filled.
  static constexpr void Words(std::string_view s, uint64_t* head, uint64_t* tail) {
    uint64_t w[2] = {0, 0};
    for (size_t i = 0; i < s.size() && i < kWordBytes; ++i)
      w[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * (i % 8));
    *head = w[0];
    *tail = w[1];
  }
  static constexpr size_t kSlots = 256;
  static constexpr size_t SlotOf(uint64_t head, uint64_t tail, size_t size) {
    return static_cast<size_t>(((head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ size) >> 56);
  }

 private:
  std::string_view text_;
  bool literal_ = false;
  uint64_t head_ = 0, tail_ = 0;
  size_t slot_ = 0;
};

// An open table, held exclusively. Calls return errno values (0 = success).
// Moving to a record only sets the position; the record is read when a
// field is first needed, a whole window at a time while the walk is
// sequential and one record at a time after a jump.
class Table {
 public:
  // Bytes of records held in the window at most.
  static constexpr size_t kWindowBytes = 1 << 20;
  // Bytes of records each part of a scan reads at once.
  static constexpr size_t kScanBytes = 128 << 10;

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

  // Index of the field named (case-insensitive), -1 when none. Names the
  // program passes again and again (literals) are found from a small cache.
  int FieldIndex(const FieldName& name) const {
    int i = KnownLiteral(name);
    return i >= 0 ? i : FieldByText(name.text(), name.literal());
  }
  // The index of a literal name found before; -1 when it is not known yet
  // (or not a field). Its place and words are constants of the program.
  [[gnu::always_inline]] int KnownLiteral(const FieldName& name) const {
    if (!name.literal()) return -1;
    const LiteralCache& c = literal_cache_[name.slot()];
    return c.head == name.head() && c.tail == name.tail() ? c.index : -1;
  }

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
  // After a failure the call can be repeated for the records not done.
  int AppendRecords(const char* records, size_t n, size_t* done);
  // Moves to a record; past the last one is end of file (the blank record).
  void GoTo(uint32_t recno) {
    if (recno < 1 || recno > h_.count) {
      recno_ = h_.count + 1;
      eof_ = true;
      row_at_ = nullptr;
      return;
    }
    recno_ = recno;
    eof_ = false;
    row_known_ = false;
    row_at_ = nullptr;
  }
  void GoTop() { GoTo(1); }
  void Skip() { GoTo(recno_ + 1); }

  // A field of the current record, blank filled (blank at end of file);
  // valid until the next call that moves or changes the table.
  int Field(int index, std::string_view* out) { return FieldAtHand(index, out) ? 0 : FieldSlowly(index, out); }
  // The same when the field is at hand, in the window or in a walk's rows
  // in memory; false when it has to be read.
  [[gnu::always_inline]] bool FieldAtHand(int index, std::string_view* out) const {
    const Hand& h = hand_[static_cast<size_t>(index)];
    // A walk in index order, on its row in memory (kept in step with the
    // window by every change).
    if (row_at_ && h.row >= 0) {
      *out = std::string_view(row_at_ + h.row, h.width);
      return true;
    }
    if (eof_ || !InWindow(recno_)) return false;
    *out = std::string_view(WindowRecord(recno_) + h.offset, h.width);
    return true;
  }
  // Writes a value into a field of the current record (nothing at EOF).
  int Put(int index, std::string_view value) { return PutAtHand(index, value) ? 0 : PutSlowly(index, value); }
  // The same when the record is in the window and no copy of it must
  // follow; false when it has to be read first.
  [[gnu::always_inline]] bool PutAtHand(int index, std::string_view value) {
    char* rec = RecordAtHand();
    if (!rec) return false;
    const FieldDesc& f = h_.fields[static_cast<size_t>(index)];
    StoreValue(f, value, rec + f.offset);
    return true;
  }
  // The current record's bytes, to be changed in place: in the window, and
  // no copy of it kept elsewhere that would have to follow. nullptr when it
  // has to be read first. The window counts as changed from here on.
  [[gnu::always_inline]] char* RecordAtHand() {
    if (eof_ || !InWindow(recno_) || !proj_at_.empty()) return nullptr;
    win_dirty_ = true;
    return WindowRecord(recno_);
  }
  int Deleted(bool* deleted);

  // Calls fn with the bytes of every record first .. last, reading the file
  // in large blocks, in parts read side by side on several threads: fn is
  // called from all of them at once, each record once. The position is
  // left alone.
  template <class Fn>
  int ScanInParts(uint32_t first, uint32_t last, Fn&& fn);
  template <class Fn>
  int ScanInParts(Fn&& fn) {
    return ScanInParts(1, h_.count, fn);
  }

  // Keeps the named fields of every record in memory, so that a walk in
  // another order reads them without going back to the file. With `order`
  // (the record numbers in walk order) the rows are laid out in that order
  // and the walk reads them one after the other; it then tells each
  // record's place with SetRow. Rows that do not all fit in `budget` bytes
  // are held a part at a time, each part read in one pass over the table.
  // Refused (false) when not even a part fits.
  bool Project(const std::vector<int>& fields, size_t budget, const std::vector<uint32_t>* order = nullptr);
  void DropProjection();
  // The current record stands at `row` of the walk order.
  void SetRow(uint64_t row) {
    proj_row_ = row;
    row_known_ = true;
    row_at_ = by_order_ && !eof_ && row - seg_start_ < seg_len_
                  ? proj_.data() + static_cast<size_t>(row - seg_start_) * proj_width_
                  : nullptr;
  }

  // Writes the pending records to the file.
  int Flush();
  // Waits for the records written beside the caller by AppendRecords; a
  // write that failed is reported once, and written again here when the
  // caller tries again.
  int WaitWrites();
  // The same, then gives up the windows kept beside the first one (for
  // writing and reading beside the caller): appending in runs, or walking
  // in record order, is over.
  int ReleaseWindows() {
    int e = WaitWrites();
    if (e == 0) {
      std::vector<char>().swap(behind_.bytes);
      std::vector<char>().swap(behind_.ahead);
    }
    return e;
  }
  int EndAppends() { return ReleaseWindows(); }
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

  Table() = default;
  ~Table() {
    errand_.Wait();
    JoinSync();
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

 private:
  int LookUpField(std::string_view name, bool literal) const;
  int FieldByText(std::string_view name, bool literal) const {
    if (name.size() <= kCachedName) {
      uint64_t head, tail;
      FieldName::Words(name, &head, &tail);
      for (size_t slot : {Slot1(name.data()), Slot2(name.data())}) {
        NameCache& c = name_cache_[slot];
        if (c.data == name.data() && c.size == name.size() && c.head == head && c.tail == tail) return c.index;
      }
    }
    return LookUpField(name, literal);
  }
  int FieldSlowly(int index, std::string_view* out);
  int PutSlowly(int index, std::string_view value);
  // Names given at run time, keyed on the address, since the program passes
  // the same ones over and over, with two places a name may stand in. A hit
  // is checked against the text (as two words), as another name
  // may come to stand at the same address.
  static constexpr size_t kCachedName = FieldName::kWordBytes, kNameSlots = 256;
  static size_t Slot1(const char* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >> 56);
  }
  static size_t Slot2(const char* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * 0xC2B2AE3D27D4EB4Full) >> 56);
  }

  struct NameCache {
    const char* data = nullptr;  // where the name was
    size_t size = 0;
    uint64_t head = 0, tail = 0;  // and what it said
    int index = -1;
  };
  mutable NameCache name_cache_[kNameSlots];
  // Literal names by their text: the same name written in two places is
  // one entry. An entry holds its name's words, so it is never mistaken.
  struct LiteralCache {
    uint64_t head = 0, tail = 0;
    int index = -1;  // -1 also for no name
  };
  mutable LiteralCache literal_cache_[FieldName::kSlots];

  uint64_t RecordOffset(uint32_t recno) const {
    return h_.header_len + static_cast<uint64_t>(recno - 1) * h_.record_len;
  }
  bool InWindow(uint32_t recno) const { return recno >= win_first_ && recno < win_first_ + win_n_; }
  char* WindowRecord(uint32_t recno) {
    return window_.data() + static_cast<size_t>(recno - win_first_) * h_.record_len;
  }
  const char* WindowRecord(uint32_t recno) const {
    return window_.data() + static_cast<size_t>(recno - win_first_) * h_.record_len;
  }
  // Reads the current record into the window if it is not there.
  int Ensure();
  int WriteHeader();
  // Counts and ends the records wholly in the file (see Abandon).
  int KeepWholeRecords();
  int ReadBlock(uint64_t offset, size_t bytes, char* into);

  // Waits for an early flush; returns what it failed with, once.
  int JoinSync();

  File file_;
  std::thread syncer_;
  // Work on a thread of its own: a window of records written (full, while
  // the next one fills; or left behind by a walk), and the window after the
  // walk's read ahead.
  struct Behind final : WriteBeside {
    Behind() { writeback = true; }
    std::vector<char> ahead;
    uint64_t ahead_at = 0;
    size_t ahead_n = 0;  // bytes read ahead; 0 for none
    int ahead_err = 0;
    void operator()(size_t) override {
      if (pending) Write();
      if (ahead_n > 0) ahead_err = file->ReadExact(ahead.data(), ahead_n, ahead_at);
    }
  };
  // Hands the window to be written beside the caller; the window starts
  // afresh.
  int WriteBehind();
  // Waits for it and forgets it, written or not.
  void DropWrites();
  // A walk reading whole windows in record order has the next one read
  // beside it. Started after a window is read; taken by the next Ensure,
  // which leaves the window it replaces, if changed, to be written beside.
  void StartAhead();
  int TakeAhead(uint32_t n, bool* taken);
  // Waits for a read ahead and forgets it: the file may change from here.
  void ForgetAhead() {
    if (!ahead_valid_) return;
    errand_.Wait();
    ahead_valid_ = false;
    behind_.ahead_n = 0;
  }
  bool ahead_valid_ = false;
  int AppendBlank(bool behind);
  int sync_err_ = 0;  // written by the syncer, read after joining it
  DbfHeader h_;
  uint8_t first32_[kDbfPrefix] = {};
  uint32_t recno_ = 0;
  bool eof_ = true;
  size_t window_cap_ = 1;     // records the window can hold
  std::vector<char> window_;  // records win_first_ .. win_first_ + win_n_ - 1
  uint32_t win_first_ = 1, win_n_ = 0;
  bool win_dirty_ = false;
  uint32_t last_loaded_ = 0;  // last record of the last read
  uint32_t streak_ = 0;       // sequential reads in a row: the window grows
  std::vector<char> blank_;   // the record shown at end of file
  BigBuffer proj_;            // projected fields, proj_width_ bytes a record
  std::vector<int> proj_at_;  // offset of each field in a projected row, -1 if not kept
  // What a field read needs of each field, side by side: its place in the
  // record and in a projected row (-1 if not kept). A header holds 2046
  // fields at most.
  struct Hand {
    int32_t row = -1;
    uint16_t offset = 0, width = 0;
  };
  std::array<Hand, 2048> hand_{};
  void SetHands();  // from the fields and proj_at_
  // The copies that lay a record's kept fields into its projected row, for
  // the row offsets `at` (one a field, -1 if not kept).
  struct RowCopy {
    uint32_t offset, row, width;
  };
  std::vector<RowCopy> RowCopies(const std::vector<int>& at) const;
  size_t proj_width_ = 0;
  bool by_order_ = false;   // rows in walk order rather than record order
  uint64_t proj_row_ = 0;   // the current record's row in walk order
  bool row_known_ = false;  // SetRow since the last move
  const char* row_at_ = nullptr;  // the current record's row in memory, when SetRow found it there
  std::unique_ptr<uint32_t[]> place_;  // each record's row in walk order
  uint64_t seg_start_ = 0, seg_len_ = 0, seg_cap_ = 0;  // the rows in memory
  char* ProjectedRow() const;
  int LoadSegment(uint64_t row);
  Behind behind_;
  Errand errand_;  // after behind_, so that it is waited for first
};

template <class Fn>
int Table::ScanInParts(uint32_t first, uint32_t last_record, Fn&& fn) {
  if (int e = Flush()) return e;
  if (first < 1 || last_record > h_.count || first > last_record) return 0;
  uint64_t records = uint64_t{last_record} - first + 1;
  size_t parts = PartsFor(static_cast<size_t>(records), 1 << 16);
  std::vector<int> errs(parts, 0);
  InParts(parts, [&](size_t p) {
    uint32_t r = static_cast<uint32_t>(first + records * p / parts);
    uint32_t last = static_cast<uint32_t>(first + records * (p + 1) / parts - 1);
    // Filled by each read before it is looked at: left uninitialised. Small
    // enough to stay in the core's own cache while fn reads it.
    size_t cap = std::max<size_t>(1, kScanBytes / h_.record_len);
    std::unique_ptr<char[]> block(new (std::nothrow) char[cap * h_.record_len]);
    if (!block) {
      errs[p] = ENOMEM;
      return;
    }
    while (r <= last) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cap, last - r + 1));
      if ((errs[p] = ReadBlock(RecordOffset(r), static_cast<size_t>(n) * h_.record_len, block.get()))) return;
      for (uint32_t i = 0; i < n; ++i) fn(r + i, block.get() + static_cast<size_t>(i) * h_.record_len);
      r += n;
    }
  });
  for (int e : errs)
    if (e) return e;
  return 0;
}

}  // namespace rt

#endif  // QEM_RT_DBF_H_
