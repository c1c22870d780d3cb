// Fields of a table's records kept in memory for a walk in another order
// than the table's, so that the walk reads them without going back to the
// file. Each record's kept fields lie side by side in its row.
#ifndef QEM_RT_DBF_ROWS_H_
#define QEM_RT_DBF_ROWS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "rt/base/unset.h"
#include "rt/dbf/table.h"
#include "rt/parallel/pool.h"
#include "rt/port/big_buffer.h"

namespace rt {

class WalkRows {
 public:
  WalkRows() = default;
  ~WalkRows() { Drop(); }
  WalkRows(const WalkRows&) = delete;
  WalkRows& operator=(const WalkRows&) = delete;

  // Lays out the fields of every record of the table in memory, within
  // budget bytes. With order (every record number once, in walk order) the
  // rows follow it: all of them when the budget holds them beside each
  // record's place in the walk (4 bytes a record), or else a part at a
  // time, each filled by one pass over the table, in two halves of what
  // the budget holds: while the walk reads one part, the next is brought
  // into the other half beside it. Without an order, they are laid out by
  // record number, all of them or none. False, with nothing kept, when the
  // budget holds too little or the table cannot be read. The table stays
  // open while rows are kept (Drop waits for what is brought beside).
  bool Lay(Table& table, const std::vector<int>& fields, size_t budget, const RecnoList* order);
  void Drop();
  bool active() const { return width_ > 0; }
  bool by_order() const { return by_order_; }

  // Where a field lies in a row; -1 when it is not kept.
  [[gnu::always_inline]] int32_t OffsetOf(int field) const {
    return offsets_.empty() ? -1 : offsets_[static_cast<size_t>(field)];
  }
  // The row of the record at walk position pos (rows in walk order) or of
  // record recno (rows by record number); nullptr when it is not in memory.
  // Rows in walk order are read one after the other: the one some way
  // ahead is asked for as each is, since they were laid by other threads
  // and lie in their caches or in memory.
  [[gnu::always_inline]] char* RowAt(uint64_t pos, uint32_t recno) const {
    if (width_ == 0) return nullptr;
    if (by_order_) {
      if (pos - start_ >= len_) return nullptr;
      char* row = cur_ + static_cast<size_t>(pos - start_) * width_;
      __builtin_prefetch(row + kRowsAhead * width_);  // never faults, past the end too
      return row;
    }
    return recno >= 1 && recno <= count_ ? rows_.data() + static_cast<size_t>(recno - 1) * width_ : nullptr;
  }
  // Brings the part of the rows holding walk position pos into memory, in
  // one pass over the table (which writes its pending records first), or
  // takes it from beside the walk where it was brought while the table did
  // not change; then starts bringing the part after it.
  int Bring(Table& table, uint64_t pos);

 private:
  // Copies that lay a record's kept fields into its row.
  struct Copy {
    uint32_t offset, row, width;
  };
  // Lays record r into the rows from walk position start on, len of them
  // at `rows`, if its place is among them.
  void Fill(char* rows, uint64_t start, uint64_t len, uint32_t r, const char* rec) const {
    uint64_t at = place_[r - 1] - start;
    if (at >= len) return;
    char* dst = rows + static_cast<size_t>(at) * width_;
    for (const Copy& c : copies_) CopyShort(dst + c.row, rec + c.offset, c.width);
  }
  // The part after the one in memory, brought into the other half of the
  // rows by the pool's threads while the walk goes on.
  struct Ahead final : PartFn {
    explicit Ahead(const WalkRows* of) : rows(of) {}
    void operator()(size_t p) override {
      auto fill = [this](uint32_t r, const char* rec) { rows->Fill(at, start, len, r, rec); };
      errs[p] = table->ScanPart(p, errs.size(), 1, rows->count_, fill);
    }
    const WalkRows* const rows;
    const Table* table = nullptr;
    char* at = nullptr;  // the half it goes to; nullptr when the rows are not in halves
    uint64_t start = 0, len = 0;
    uint64_t changes = 0;  // the table's when it began
    std::vector<int> errs;
    PartsInFlight flight;
    bool on = false;
  };
  void StartAhead(Table& table);
  // Waits for the part brought beside; errno of its reads.
  int WaitAhead();

  static constexpr size_t kRowsAhead = 16;
  std::vector<int32_t> offsets_;  // of each field of the table in a row, -1 if not kept
  std::vector<Copy> copies_;
  size_t width_ = 0;       // bytes a row
  uint32_t count_ = 0;     // records of the table
  bool by_order_ = false;  // rows in walk order rather than by record number
  BigBuffer rows_;
  char* cur_ = nullptr;                      // the part in memory (rows in walk order)
  std::unique_ptr<uint32_t[]> place_;        // each record's position in the walk
  uint64_t start_ = 0, len_ = 0, part_ = 0;  // the rows in memory, and how many a part
  Ahead ahead_{this};
};

}  // namespace rt

#endif  // QEM_RT_DBF_ROWS_H_
