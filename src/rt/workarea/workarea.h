// The work area: the open table, its controlling order and the rows a walk
// keeps in memory, between the facilities and the engines. Calls return
// errno values; the facilities turn them into errors.
//
// How a walk reads its rows, the one rule that relies on how a job calls:
//
//   A walk in index order reads, on every record, the fields it read on the
//   walk's first record (from the positioning of the order to its first
//   skip). At that first skip those fields of every record are laid out in
//   memory in walk order, within the memory budget (WalkRows), and the walk
//   reads them there. Any other field, and every field when they could not
//   be laid out, is read from the table. The walk order itself is kept in
//   memory when it is small beside the budget (4 bytes a record in at most
//   a quarter of it), and the walk then follows it without reading the
//   index file.
//
// A job that reads other fields later, or changes fields during the walk,
// stays correct, only slower: changes reach the table and the rows alike.
#ifndef QEM_RT_WORKAREA_WORKAREA_H_
#define QEM_RT_WORKAREA_WORKAREA_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/base/bytes.h"
#include "rt/base/unset.h"
#include "rt/dbf/rows.h"
#include "rt/dbf/table.h"
#include "rt/ntx/build.h"
#include "rt/ntx/cursor.h"
#include "rt/port/clock.h"
#include "rt/port/file.h"
#include "rt/port/fs.h"

namespace rt {

class WorkArea {
 public:
  // Files through fs; memory for index builds and walks up to budget bytes.
  WorkArea(Fs& fs, const Clock& clock, size_t budget) : fs_(fs), table_(fs, clock), budget_(budget) {}

  // Opens the table (see Table::Open) and closes the order. The table is
  // opened here, never through table(): the work area keeps its fields'
  // places.
  Table::OpenResult Open(const std::string& path);
  Table& table() { return table_; }
  const Table& table() const { return table_; }
  bool has_table() const { return table_.is_open(); }
  bool has_order() const { return order_.has_value(); }
  const std::string& order_path() const { return order_->file.path(); }
  size_t budget() const { return budget_; }
  // How much of a file the run writes and does not read back (a listing,
  // an index walked in memory) stays in the system's cache, to be written
  // out later as any program's output is; past it, pages are dropped once
  // on disk, so that a long file takes no fresh memory, which a virtual
  // machine can be slow to give.
  uint64_t cached_output() const { return budget_ / 4; }

  // --- moving ---
  [[gnu::always_inline]] bool eof() const { return !table_.is_open() || table_.eof(); }
  // To the first record, in the controlling order when there is one (a
  // walk in index order starts here); errno of an index read.
  int GoTop();
  // A skip by one that reads no page and lays out nothing: in record
  // order, or within a leaf of the order once the walk's fields are known.
  // False (and nothing moved) otherwise.
  [[gnu::always_inline]] bool SkipAtHand() {
    if (eof()) return false;
    if (!order_) {
      if (table_.AtGrowingMark()) return false;
      table_.Skip();
      return true;
    }
    if (learning_ || (!order_->in_memory() && !order_->cursor.NextInLeaf())) return false;
    ++order_->position;
    Follow();
    return true;
  }
  // A skip by one; errno of an index read, with nothing moved.
  int Skip();

  // --- fields of the current record ---
  [[gnu::always_inline]] int FieldIndex(const FieldName& name) const {
    return table_.is_open() ? table_.FieldIndex(name) : -1;
  }
  // A field at hand, in the walk's rows or in the table's window; false
  // when it must be read (or noted: the walk is learning its fields).
  [[gnu::always_inline]] bool FieldAtHand(int index, std::string_view* out) const {
    if (learning_) return false;
    const Hand& h = hands_[static_cast<size_t>(index)];
    const char* at = row_ && h.row >= 0 ? row_ + h.row : nullptr;
    if (!at) {
      const char* rec = table_.CurrentAtHand();
      if (!rec) return false;
      at = rec + h.offset;
    }
    *out = std::string_view(at, h.width);
    return true;
  }
  // Stores a value into a character field of a record at hand (from
  // RecordAtHand); false, with nothing stored, for a field of another type.
  [[gnu::always_inline]] bool PutAtHand(char* rec, int index, std::string_view value) const {
    const Hand& h = hands_[static_cast<size_t>(index)];
    if (!h.character) return false;
    CopyBlankFilled(rec + h.offset, value.data(), std::min<size_t>(value.size(), h.width), h.width);
    return true;
  }
  // A field, whole with its blank fill; valid until the next call that
  // moves or changes the work area. errno of a read.
  int Field(int index, std::string_view* out);
  // The current record's bytes, to be changed in place, when no copy of
  // them must follow; nullptr when Put must be used.
  [[gnu::always_inline]] char* RecordAtHand() { return rows_.active() ? nullptr : table_.RecordAtHand(); }
  // Writes a value into a field of the current record (and its row).
  int Put(int index, std::string_view value);

  // --- the controlling order ---
  // Closes the order's file without writing to it, and drops the rows.
  void CloseOrder();
  // Opens (or creates) the file of a new order, held exclusively.
  int CreateOrder(const std::string& path);
  // Writes the order's file from the build; keeps the walk order when it
  // is small beside the budget. errno (EFBIG for a file too large).
  int WriteOrder(IndexBuild& build, std::string_view key_text);
  // Opens the order's cursor on its first entry; errno of a read.
  int OpenCursor();
  // Starts a walk on the order's first record.
  void StartWalk();

 private:
  // The open index: one bag, one order, the controlling one.
  struct Order {
    File file;
    NtxCursor cursor;
    // The walk order, when it was kept in memory as the index was written:
    // the walk then follows it and reads no page of the file.
    RecnoList recnos;
    uint64_t position = 0;  // of the current record in the walk
    bool in_memory() const { return !recnos.empty(); }
    // The record at the position; 0 past the last.
    uint32_t recno() const {
      if (!in_memory()) return cursor.recno();
      return position < recnos.size() ? recnos[position] : 0;
    }
  };
  // Moves the table to the record the order points at.
  [[gnu::always_inline]] void Follow() {
    uint32_t r = order_->recno();
    table_.GoTo(r == 0 ? table_.count() + 1 : r);
    row_ = rows_.RowAt(order_->position, table_.recno());
  }
  // The walk's first skip: the fields it read are laid out in memory.
  void LayRows();
  // What a field read or write needs of each field, side by side: its
  // place in the record and in a row of the walk (-1 if not kept). A
  // header holds 2046 fields at most.
  struct Hand {
    int32_t row = -1;
    uint16_t offset = 0;
    uint8_t width = 0;
    bool character = false;
  };
  void SetHands();  // from the table's fields and the rows kept
  std::array<Hand, 2048> hands_{};

  Fs& fs_;
  Table table_;
  size_t budget_;
  std::optional<Order> order_;
  WalkRows rows_;
  char* row_ = nullptr;  // the current record's row, when in memory
  bool learning_ = false;      // noting the fields the walk reads
  std::vector<int> walk_fields_;
};

}  // namespace rt

#endif  // QEM_RT_WORKAREA_WORKAREA_H_
