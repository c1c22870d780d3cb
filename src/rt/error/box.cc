/*
 * Shows an error as a box in the middle of the screen and turns key presses into an answer. The
 * constructor fixes the lines and buttons from the record; after that only Key changes the box, by
 * moving current_, which Draw reads to pick each button's colour. Key returns no answer while the
 * user moves between buttons, so the box has to be drawn again after such a key to show the move.
 */
#include "rt/error/box.h"

#include <algorithm>
#include <cctype>

#include "rt/console/keys.h"
#include "rt/error/report.h"

namespace rt {

std::string_view ButtonLabel(Answer a) {
  switch (a) {
    case Answer::kQuit: return "Quit";
    case Answer::kRetry: return "Retry";
    case Answer::kDefault: return "Default";
    case Answer::kSubstitute: return "Substitute";
  }
  return "";
}

ErrorBox::ErrorBox(const ErrorRecord& e) {
  lines_.push_back(MessageLine(e));
  if (e.oscode) lines_.push_back(DosLine(e));
  buttons_.push_back(Answer::kQuit);
  if (e.can_retry) buttons_.push_back(Answer::kRetry);
  if (e.can_default) buttons_.push_back(Answer::kDefault);
}

void ErrorBox::Draw(Screen& screen) const {
  // Buttons on one row: " Quit " "  Retry " ...
  size_t buttons_width = 0;
  for (Answer a : buttons_) buttons_width += ButtonLabel(a).size() + 2 + 2;
  buttons_width -= 2;
  size_t inner = buttons_width;
  for (const std::string& l : lines_) inner = std::max(inner, l.size());
  int cols = screen.cols(), rows = screen.rows();
  // The 4 leaves room for the frame and a blank on either side of the widest text: 26 columns of
  // buttons and a 40-byte line give 44, or the screen's width if that is less.
  int width = static_cast<int>(std::min<size_t>(inner + 4, static_cast<size_t>(cols)));
  int height = static_cast<int>(lines_.size()) + 4;
  int top = std::max(0, (rows - height) / 2);
  int left = std::max(0, (cols - width) / 2);
  auto put = [&](int r, int c, std::string_view s, Colour colour) {
    for (size_t i = 0; i < s.size() && c + static_cast<int>(i) < cols && r < rows; ++i)
      screen.at(r, c + static_cast<int>(i)) = Cell{static_cast<uint8_t>(s[i]), colour};
  };
  screen.Scroll(top, left, top + height - 1, left + width - 1, kBoxColour);
  // Single-line frame in code page 437 box characters.
  std::string horiz(static_cast<size_t>(std::max(0, width - 2)), '\xC4');
  put(top, left, "\xDA" + horiz + "\xBF", kBoxColour);
  put(top + height - 1, left, "\xC0" + horiz + "\xD9", kBoxColour);
  for (int r = top + 1; r < top + height - 1; ++r) {
    put(r, left, "\xB3", kBoxColour);
    put(r, left + width - 1, "\xB3", kBoxColour);
  }
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    int c = left + std::max(2, (width - static_cast<int>(l.size())) / 2);
    put(top + 1 + static_cast<int>(i), c, l, kBoxColour);
  }
  int c = left + (width - static_cast<int>(buttons_width)) / 2;
  int r = top + height - 2;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    std::string label = " " + std::string(ButtonLabel(buttons_[i])) + " ";
    put(r, c, label, i == current_ ? kButtonColour : kBoxColour);
    c += static_cast<int>(label.size()) + 2;
  }
  // By now c stands two columns past the last button, so the cursor is held to the screen's last
  // column.
  screen.SetPos(r, std::min(cols - 1, c));
}

std::optional<Answer> ErrorBox::Key(int key) {
  size_t n = buttons_.size();
  switch (key) {
    case kKeyEnter:
    case ' ':
      return buttons_[current_];
    case kKeyTab:
    case kKeyRight:
      current_ = (current_ + 1) % n;
      return std::nullopt;
    case kKeyLeft:
    case kKeyBackTab:
      // Adding n first lets the first button wrap to the last.
      current_ = (current_ + n - 1) % n;
      return std::nullopt;
    case kKeyEscape:
      current_ = 0;  // the box is closed and shown again as new
      return std::nullopt;
    default:
      break;
  }
  if (key > 0 && key < 0x100 && std::isalpha(key)) {
    // Only buttons in the box are matched: R gives no answer when the error has no Retry. The
    // initials Q, R and D differ, so the order of the search does not matter.
    for (Answer a : buttons_)
      if (std::toupper(key) == ButtonLabel(a)[0]) return a;
  }
  return std::nullopt;
}

}  // namespace rt
