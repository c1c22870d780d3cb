#include "rt/workarea/workarea.h"

#include <algorithm>
#include <cstring>

namespace rt {

Table::OpenResult WorkArea::Open(const std::string& path) {
  CloseOrder();
  Table::OpenResult r = table_.Open(path);
  // Appended records are held compactly, not written, until a walk in
  // record order (or the file) needs them: most of an import is then
  // written once, as the walk leaves it. The budget leaves room for the
  // import's own buffers beside them.
  table_.set_hold_budget(budget_ / 4 * 3);
  SetHands();
  return r;
}

void WorkArea::SetHands() {
  const std::vector<FieldDesc>& fields = table_.header().fields;
  for (size_t i = 0; i < fields.size() && i < hands_.size(); ++i)
    hands_[i] = {rows_.OffsetOf(static_cast<int>(i)), static_cast<uint16_t>(fields[i].offset), fields[i].width,
                 fields[i].type == 'C'};
}

int WorkArea::GoTop() {
  if (!table_.is_open()) return 0;
  if (!order_) {
    table_.GoTop();
    return 0;
  }
  if (!order_->in_memory())
    if (int e = order_->cursor.First()) return e;
  StartWalk();
  return 0;
}

void WorkArea::StartWalk() {
  order_->position = 0;
  Follow();
  learning_ = true;
  walk_fields_.clear();
}

void WorkArea::LayRows() {
  learning_ = false;
  if (!walk_fields_.empty() && order_)
    rows_.Lay(table_, walk_fields_, budget_, order_->in_memory() ? &order_->recnos : nullptr);
  SetHands();
  row_ = rows_.RowAt(order_->position, table_.recno());
}

int WorkArea::Skip() {
  if (eof()) return 0;
  if (!order_) {
    table_.Skip();
    return 0;
  }
  if (learning_) LayRows();
  if (!order_->in_memory())
    if (int e = order_->cursor.Next()) return e;
  ++order_->position;
  Follow();
  return 0;
}

int WorkArea::Field(int index, std::string_view* out) {
  if (learning_ && std::find(walk_fields_.begin(), walk_fields_.end(), index) == walk_fields_.end())
    walk_fields_.push_back(index);
  int32_t at = rows_.OffsetOf(index);
  if (at >= 0 && !table_.eof()) {
    // A walk that has moved past the rows in memory brings in the next part.
    if (!row_ && rows_.by_order()) {
      if (int e = rows_.Bring(table_, order_->position)) return e;
      row_ = rows_.RowAt(order_->position, table_.recno());
    }
    if (row_) {
      *out = std::string_view(row_ + at, table_.Width(index));
      return 0;
    }
  }
  return table_.Field(index, out);
}

int WorkArea::Put(int index, std::string_view value) {
  if (int e = table_.Put(index, value)) return e;
  // The row follows the record, where it is in memory; a part brought in
  // later reads the record as the table has it then.
  if (int32_t at = rows_.OffsetOf(index); at >= 0 && row_) {
    std::string_view now;
    if (int e = table_.Field(index, &now)) return e;
    std::memcpy(row_ + at, now.data(), now.size());
  }
  return 0;
}

void WorkArea::CloseOrder() {
  order_.reset();
  if (rows_.active()) {
    rows_.Drop();
    SetHands();
  }
  row_ = nullptr;
  learning_ = false;
  walk_fields_.clear();
}

int WorkArea::CreateOrder(const std::string& path) {
  CloseOrder();
  order_.emplace();
  int e = order_->file.OpenForWrite(fs_, path);
  if (e != 0) order_.reset();
  return e;
}

int WorkArea::WriteOrder(IndexBuild& build, std::string_view key_text) {
  bool keep = build.size() * 4 <= budget_ / 4;
  // A walk that follows the order in memory reads no page of the file. A
  // small one stays cached whole, and is mostly removed before it is ever
  // written out.
  order_->file.SetUncachedFrom(keep ? cached_output() : File::kAllCached);
  int e = build.Write(order_->file, key_text, keep ? &order_->recnos : nullptr);
  if (e != 0) order_->recnos.clear();  // the walk reads what the file holds
  return e;
}

int WorkArea::OpenCursor() {
  int e = order_->cursor.Open(&order_->file);
  return e == 0 ? order_->cursor.First() : e;
}

}  // namespace rt
