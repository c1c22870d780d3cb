#include "rt/dbf/rows.h"

#include <algorithm>

#include "rt/base/bytes.h"
#include "rt/parallel/pool.h"

namespace rt {

bool WalkRows::Lay(Table& table, const std::vector<int>& fields, size_t budget, const RecnoList* order) {
  Drop();
  const std::vector<FieldDesc>& desc = table.header().fields;
  std::vector<int32_t> at(desc.size(), -1);
  size_t width = 0;
  for (int f : fields) {
    if (at[static_cast<size_t>(f)] >= 0) continue;
    at[static_cast<size_t>(f)] = static_cast<int32_t>(width);
    width += desc[static_cast<size_t>(f)].width;
  }
  uint32_t count = table.count();
  if (order && order->size() != count) order = nullptr;
  if (width == 0) return false;
  std::vector<Copy> copies;
  for (size_t i = 0; i < at.size(); ++i)
    if (at[i] >= 0) copies.push_back({desc[i].offset, static_cast<uint32_t>(at[i]), desc[i].width});
  if (!order) {
    // By record number: all of it, or nothing.
    if (static_cast<uint64_t>(width) * count > budget || !rows_.Allocate(width * count)) return false;
    char* rows = rows_.data();
    int e = table.ScanInParts([&](uint32_t r, const char* rec) {
      char* row = rows + static_cast<size_t>(r - 1) * width;
      for (const Copy& c : copies) CopyShort(row + c.row, rec + c.offset, c.width);
    });
    if (e != 0) {
      rows_.Free();
      return false;  // the fields are then read from the file
    }
  } else {
    // In walk order: as many rows as the budget holds beside the record
    // places (and the order they come from), one part after the other.
    uint64_t fixed = 8ull * count;
    if (fixed >= budget) return false;
    uint64_t fit = std::min<uint64_t>(count, (budget - fixed) / width);
    // Not all of them: in two halves, one walked while the next part is
    // brought into the other, a gap apart (a field read takes a fixed
    // stretch, which may run past its row).
    bool halves = fit < count;
    size_t gap = halves ? 64 : 0;
    if (fit < std::min<uint64_t>(count, 4096) ||
        !rows_.Allocate(static_cast<size_t>(std::max<uint64_t>(fit, 1)) * width + gap))
      return false;
    part_ = halves ? fit / 2 : std::max<uint64_t>(fit, 1);
    cur_ = rows_.data();
    ahead_.at = halves ? cur_ + static_cast<size_t>(part_) * width + gap : nullptr;
    // The order holds every record once: each place is written, side by
    // side in parts (the writes land all over the table's range), once its
    // pages are faulted in a stretch of 2 MB a part.
    place_.reset(new uint32_t[count]);
    const uint32_t* walk = order->data();
    uint32_t* place = place_.get();
    FaultInParts(place, sizeof(uint32_t) * count);
    size_t n = order->size(), parts = SharesFor(n, 1 << 16);
    InParts(parts, [&](size_t p) {
      for (size_t i = n * p / parts; i < n * (p + 1) / parts; ++i) place[walk[i] - 1] = static_cast<uint32_t>(i);
    });
  }
  offsets_ = std::move(at);
  copies_ = std::move(copies);
  width_ = width;
  count_ = count;
  by_order_ = order != nullptr;
  if (by_order_ && count > 0 && Bring(table, 0) != 0) {
    Drop();
    return false;
  }
  return true;
}

int WalkRows::Bring(Table& table, uint64_t pos) {
  uint64_t start = pos / part_ * part_;
  if (ahead_.on) {
    int e = WaitAhead();
    if (e == 0 && ahead_.start == start && ahead_.changes == table.changes()) {
      std::swap(cur_, ahead_.at);
      start_ = start;
      len_ = ahead_.len;
      StartAhead(table);
      return 0;
    }
  }
  start_ = start;
  len_ = 0;
  uint64_t len = std::min<uint64_t>(part_, count_ - start_);
  int e = table.ScanInParts(1, count_, [&](uint32_t r, const char* rec) { Fill(cur_, start_, len, r, rec); });
  if (e != 0) return e;
  len_ = len;
  StartAhead(table);
  return 0;
}

void WalkRows::StartAhead(Table& table) {
  uint64_t next = start_ + part_;
  // The file must hold the records the parts read.
  if (!ahead_.at || next >= count_ || table.Flush() != 0) return;
  ahead_.table = &table;
  ahead_.start = next;
  ahead_.len = std::min<uint64_t>(part_, count_ - next);
  ahead_.changes = table.changes();
  ahead_.errs.assign(Table::ScanParts(count_), 0);
  ahead_.on = true;
  ahead_.flight.Start(ahead_.errs.size(), ahead_);
}

int WalkRows::WaitAhead() {
  if (!ahead_.on) return 0;
  ahead_.flight.Wait();
  ahead_.on = false;
  for (int e : ahead_.errs)
    if (e) return e;
  return 0;
}

void WalkRows::Drop() {
  WaitAhead();
  ahead_.at = cur_ = nullptr;
  rows_.Free();
  place_.reset();
  start_ = len_ = 0;
  offsets_.clear();
  copies_.clear();
  width_ = 0;
  by_order_ = false;
}

}  // namespace rt
