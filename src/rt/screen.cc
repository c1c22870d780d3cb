/*
 * Keeps the text screen in memory as cells of a byte and a colour, and converts colour codes to
 * and from text. Writing goes through the cursor, wrapping at the right edge and scrolling at the
 * bottom. Rows form a ring, so that a scroll blanks one row and moves none. Lines may also be
 * noted first and put into the cells later by PutNotedLines, which is why the public changes
 * settle the screen before they touch it. Each change raises the version, by which the run knows
 * there is something to draw.
 */
#include "rt/screen.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "rt/bytes.h"

namespace rt {

// Letters combine as bits, in any order, before or after the slash. The signs '+' and '*' count
// wherever they stand: the first brightens the foreground, the second sets the blink bit.
Colour ParseColour(std::string_view spec) {
  int fg = 0, bg = 0;
  bool background = false, bright = false, blink = false;
  for (char raw : spec) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    int bits = -1;
    switch (c) {
      case 'N': bits = 0; break;
      case 'B': bits = 1; break;
      case 'G': bits = 2; break;
      case 'R': bits = 4; break;
      case 'W': bits = 7; break;
      case '+': bright = true; break;
      case '*': blink = true; break;
      case '/': background = true; break;
      default: break;  // not part of a colour code
    }
    if (bits >= 0) (background ? bg : fg) |= bits;
  }
  // Foreground in the low four bits, background in the high four: "W+/B" gives 7 | 8 and 1, so
  // 0x1F.
  return static_cast<Colour>((fg | (bright ? 8 : 0)) | ((bg | (blink ? 8 : 0)) << 4));
}

// A blank part leaves its slot as it was: ",W/B" changes the second slot alone. Parts beyond the
// last slot are ignored.
void ApplyColourString(std::string_view text, ColourSlots* slots) {
  size_t slot = 0;
  while (slot < slots->size()) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    if (part.find_first_not_of(' ') != std::string_view::npos) (*slots)[slot] = ParseColour(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    ++slot;
  }
}

// The result points into buf8 and has no terminating null, so it lasts only as long as the buffer.
std::string_view ColourName(Colour c, char* buf8) {
  static const char* const kNames[] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  char* p = buf8;
  for (const char* s = kNames[c & 7]; *s;) *p++ = *s++;
  if (c & 0x08) *p++ = '+';
  if (c & 0x80) *p++ = '*';
  *p++ = '/';
  for (const char* s = kNames[(c >> 4) & 7]; *s;) *p++ = *s++;
  return std::string_view(buf8, static_cast<size_t>(p - buf8));
}

// Cells are set aside for the largest screen, so a later mode change never reallocates them.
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

// Blanks the rectangle and shifts nothing. One that lies wholly outside the screen changes no
// cell, as its clipped bounds cross.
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

// The old top row becomes the new bottom one. With 25 rows, top_ goes from 24 back to 0.
void Screen::ScrollUp(Colour blank) const {
  if (++top_ == rows_) top_ = 0;
  Cell* row = &cells_[Index(rows_ - 1, 0)];
  // The row is always filled whole, so its first cell tells whether it can be used again.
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

// Bytes are stored as they are, control codes included. On 80 columns, 100 bytes fill one row from
// its start and leave the cursor at column 20 of the next.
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
    // Wraps at once, so a text that just fills the row leaves the cursor at the start of the next.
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
  // With 30 lines noted and 25 rows, i runs from 5 to 29, oldest first; the slots of lines_ are
  // reused in turn.
  for (uint64_t i = noted_ - shown; i < noted_; ++i) {
    const NotedLine& l = lines_[i % kMaxRows];
    ScrollUp(l.blank);
    Cell* row = &cells_[Index(rows_ - 1, 0)];
    for (size_t k = 0; k < l.size; ++k) row[k] = Cell{static_cast<uint8_t>(l.bytes[k]), l.colour};
  }
  noted_ = 0;
}

}  // namespace rt
