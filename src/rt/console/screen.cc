#include "rt/console/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace rt {

Screen::Screen(int limit_rows, int limit_cols)
    : limit_rows_(std::clamp(limit_rows, 1, kMaxRows)),
      limit_cols_(std::clamp(limit_cols, 1, kMaxCols)),
      rows_(limit_rows_),
      cols_(limit_cols_),
      cells_(static_cast<size_t>(kMaxRows) * kMaxCols) {}

bool Screen::SetMode(int rows, int cols) {
  Settle();
  rows_ = std::clamp(rows, 1, limit_rows_);
  cols_ = std::clamp(cols, 1, limit_cols_);
  top_ = 0;
  std::fill(cells_.begin(), cells_.end(), Cell{});
  row_ = col_ = 0;
  ++version_;
  return rows_ == rows && cols_ == cols;
}

void Screen::Scroll(int top, int left, int bottom, int right, Colour colour) {
  Settle();
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) at(r, c) = Cell{' ', colour};
  ++version_;
}

void Screen::SetPos(int row, int col) {
  Settle();
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
  ++version_;
}

void Screen::ScrollUp(Colour blank) const {
  if (++top_ == rows_) top_ = 0;
  Cell* row = &cells_[Index(rows_ - 1, 0)];
  if (blank_row_[0].colour != blank || blank_row_[0].ch != ' ') blank_row_.fill(Cell{' ', blank});
  std::memcpy(static_cast<void*>(row), blank_row_.data(), sizeof(Cell) * static_cast<size_t>(cols_));
}

void Screen::NewLine(Colour blank) {
  Settle();
  col_ = 0;
  if (row_ + 1 >= rows_) ScrollUp(blank);
  else ++row_;
  ++version_;
}

void Screen::Write(std::string_view bytes, Colour colour, Colour blank) {
  Settle();
  size_t i = 0;
  while (i < bytes.size()) {
    if (col_ >= cols_) NewLine(blank);  // cursor left past the edge by a full row
    // As much as fits on the row, in one go.
    size_t n = std::min(bytes.size() - i, static_cast<size_t>(cols_ - col_));
    // Cells are built as 16-bit words (byte, then colour) and copied in.
    static_assert(sizeof(Cell) == 2 && offsetof(Cell, colour) == 1);
    uint16_t words[kMaxCols];
    for (size_t k = 0; k < n; ++k)
      words[k] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[i + k]) | colour << 8);
    std::memcpy(static_cast<void*>(&at(row_, col_)), words, n * sizeof(Cell));
    i += n;
    col_ += static_cast<int>(n);
    if (col_ >= cols_) NewLine(blank);
  }
  ++version_;
}

void Screen::LineSlowly(std::string_view bytes, Colour colour, Colour blank) {
  NewLine(blank);
  Write(bytes, colour, blank);
}

void Screen::PutNotedLines() const {
  // Each noted line scrolled the screen up by one and filled the new
  // bottom row: after a screenful of them nothing older shows, so only the
  // last screenful is put in.
  uint64_t shown = std::min<uint64_t>(noted_, static_cast<uint64_t>(rows_));
  for (uint64_t i = noted_ - shown; i < noted_; ++i) {
    const NotedLine& l = lines_[i % kNotedRing];
    ScrollUp(l.blank);
    Cell* row = &cells_[Index(rows_ - 1, 0)];
    for (size_t k = 0; k < l.size; ++k) row[k] = Cell{static_cast<uint8_t>(l.bytes[k]), l.colour};
  }
  noted_ = 0;
}

}  // namespace rt
