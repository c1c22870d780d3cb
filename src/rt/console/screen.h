// The text screen: a grid of cells (a byte and a colour) with a cursor.
// Pure: drivers draw it, nothing here does I/O.
#ifndef QEM_RT_CONSOLE_SCREEN_H_
#define QEM_RT_CONSOLE_SCREEN_H_

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rt/base/bytes.h"
#include "rt/console/colour.h"

namespace rt {

struct Cell {
  uint8_t ch = ' ';
  Colour colour = kColourWN;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kMaxRows = 25, kMaxCols = 80;

  // limit_rows/limit_cols: the largest size the display can hold.
  Screen(int limit_rows = kMaxRows, int limit_cols = kMaxCols);

  // Sets the size, within the display's limits; returns false when it had
  // to give less. The content is cleared.
  bool SetMode(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Fills the rectangle with blanks in the colour.
  void Scroll(int top, int left, int bottom, int right, Colour colour);
  void Clear(Colour colour) { Scroll(0, 0, rows_ - 1, cols_ - 1, colour); }
  void SetPos(int row, int col);
  int row() const { return row_; }
  int col() const { return col_; }

  // Writes bytes at the cursor, one cell each; the cursor wraps to the next
  // row at the right edge, and a row past the bottom scrolls the screen up
  // with a new row blank in `blank`.
  void Write(std::string_view bytes, Colour colour, Colour blank);
  // Carriage return and line feed: start of the next row, scrolling at the
  // bottom.
  void NewLine(Colour blank);
  // NewLine, then Write. A line shorter than a row put on the bottom row
  // is only noted: of many such lines in a row only the last screenful can
  // show, so the cells are brought up to date with those when next looked
  // at or changed.
  [[gnu::always_inline]] void Line(std::string_view bytes, Colour colour, Colour blank) {
    if (row_ != rows_ - 1 || bytes.size() >= static_cast<size_t>(cols_)) return LineSlowly(bytes, colour, blank);
    NotedLine& l = lines_[noted_ % kNotedRing];
    l.colour = colour;
    l.blank = blank;
    l.size = static_cast<uint8_t>(bytes.size());
    CopyOver(l.bytes, bytes.data(), bytes.size());
    ++noted_;
    col_ = static_cast<int>(bytes.size());
    ++version_;
  }

  const Cell& at(int row, int col) const {
    Settle();
    return cells_[Index(row, col)];
  }
  Cell& at(int row, int col) {
    Settle();
    return cells_[Index(row, col)];
  }
  // Bumped on every change, so drivers know when to draw.
  uint64_t version() const { return version_; }

 private:
  size_t Index(int row, int col) const {
    int physical = row + top_;  // both below rows_ as a rule: no division
    if (physical >= rows_) physical = physical - rows_ < rows_ ? physical - rows_ : physical % rows_;
    return static_cast<size_t>(physical) * kMaxCols + static_cast<size_t>(col);
  }
  void ScrollUp(Colour blank) const;
  void Settle() const {
    if (noted_ != 0) PutNotedLines();
  }
  void PutNotedLines() const;
  // Not a line that only scrolls the screen up by one.
  void LineSlowly(std::string_view bytes, Colour colour, Colour blank);

  int limit_rows_, limit_cols_;
  int rows_, cols_;
  // The cells (and the rotation) are brought up to date with noted lines
  // whenever they are looked at, which changes nothing one can see.
  mutable int top_ = 0;  // the physical row shown as row 0: scrolling rotates rows
  int row_ = 0, col_ = 0;
  uint64_t version_ = 0;
  mutable std::vector<Cell> cells_;
  mutable std::array<Cell, kMaxCols> blank_row_{};  // a new bottom row, copied in
  // Lines noted by Line and not yet in the cells: the last of them in a
  // ring of a power of two at least a screenful, so that finding a line's
  // place takes no division, and how many there were in all.
  struct NotedLine {
    Colour colour, blank;
    uint8_t size;
    char bytes[kMaxCols + kCopySlack];  // room for CopyOver
  };
  static constexpr size_t kNotedRing = std::bit_ceil(static_cast<size_t>(kMaxRows));
  mutable std::array<NotedLine, kNotedRing> lines_;
  mutable uint64_t noted_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_CONSOLE_SCREEN_H_
