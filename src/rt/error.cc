/*
 * Turns an error record into what the user meets: an answer given without asking, text for a
 * report, or a box with buttons. MessageLine and DosLine make the wording that both the Quit
 * report and the box use, with the description looked up from the general code. The box keeps its
 * lines, its buttons and the index of the current one. Key moves that index or returns an answer,
 * and a moved index shows only at the next Draw.
 */
#include "rt/error.h"

#include <algorithm>
#include <cctype>

namespace rt {

std::string_view Describe(int gencode) {
  struct Entry {
    int code;
    std::string_view text;
  };
  static constexpr Entry kTable[] = {
      {1, "Argument error"},         {2, "Bound error"},
      {3, "String overflow"},        {4, "Numeric overflow"},
      {kZeroDiv, "Zero divisor"},    {6, "Numeric error"},
      {7, "Syntax error"},           {8, "Operation too complex"},
      {11, "Memory low"},            {12, "Undefined function"},
      {13, "No exported method"},    {kNoVar, "Variable does not exist"},
      {15, "Alias does not exist"},  {16, "No exported variable"},
      {17, "Illegal characters in alias"}, {18, "Alias already in use"},
      {kCreate, "Create error"},     {kOpen, "Open error"},
      {22, "Close error"},           {23, "Read error"},
      {kWrite, "Write error"},       {25, "Print error"},
      {30, "Operation not supported"}, {31, "Limit exceeded"},
      {kCorruption, "Corruption detected"}, {kDataType, "Data type error"},
      {34, "Data width error"},      {kUnlocked, "Workarea not in use"},
      {36, "Workarea not indexed"},  {37, "Exclusive required"},
      {38, "Lock required"},         {39, "Write not allowed"},
      {kAppendLock, "Append lock failed"}, {kLock, "Lock Failure"},
  };
  for (const Entry& e : kTable)
    if (e.code == gencode) return e.text;
  return "Unknown error";
}

// The flag is cleared first, so that it is true only beside the two kDefault answers; a retry or a
// substitute leaves it false.
std::optional<Answer> SilentAnswer(const ErrorRecord& e, bool* set_neterr) {
  *set_neterr = false;
  if (e.gencode == kOpen && e.oscode == 32 && e.can_default && e.subsystem != "DELIM") {
    *set_neterr = true;
    return Answer::kDefault;
  }
  if (e.gencode == kAppendLock && e.can_default) {
    *set_neterr = true;
    return Answer::kDefault;
  }
  if (e.gencode == kLock && e.can_retry) return Answer::kRetry;
  if (e.gencode == kZeroDiv && e.can_substitute) return Answer::kSubstitute;
  return std::nullopt;
}

std::string MessageLine(const ErrorRecord& e) {
  std::string m = e.severity < Severity::kError ? "Warning " : "Error ";
  m += e.subsystem;
  m += '/';
  m += std::to_string(e.subcode);
  m += "  ";
  m += Describe(e.gencode);
  // The operation shows only when there is no file name; with neither, the line ends at the
  // description.
  if (!e.filename.empty()) {
    m += ": " + e.filename;
  } else if (!e.operation.empty()) {
    m += ": " + e.operation;
  }
  return m;
}

std::string DosLine(const ErrorRecord& e) {
  return e.oscode ? "(DOS Error " + std::to_string(e.oscode) + ")" : std::string();
}

static std::string LevelText(const Level& l) {
  return l.name + "(" + std::to_string(l.line) + ")";
}

std::string QuitReport(const ErrorRecord& e, const CallStack& levels) {
  std::string r = "\r\n" + MessageLine(e);
  if (e.oscode) r += " " + DosLine(e);
  for (const Level& l : levels) r += "\r\nCalled from " + LevelText(l) + "  ";
  return r;
}

std::string CancelReport(const CallStack& levels) {
  std::string r = "\r\nCancelled at: ";
  // The first level shares the line of the heading, and later ones each start their own. An empty
  // stack leaves the heading alone.
  for (size_t i = 0; i < levels.size(); ++i)
    r += i == 0 ? LevelText(levels[i]) : "\r\nCalled from " + LevelText(levels[i]) + "  ";
  return r;
}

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
  // Quit is added for each error, so buttons_ is never empty: Draw's subtraction and Key's modulo
  // depend on that. Substitution gets no button even when the error allows it.
  buttons_.push_back(Answer::kQuit);
  if (e.can_retry) buttons_.push_back(Answer::kRetry);
  if (e.can_default) buttons_.push_back(Answer::kDefault);
}

void ErrorBox::Draw(Screen& screen) const {
  // Buttons on one row: " Quit " "  Retry " ...
  size_t buttons_width = 0;
  for (Answer a : buttons_) buttons_width += ButtonLabel(a).size() + 2 + 2;
  // Each button takes its label, two blanks and a gap of two, less the gap after the last: Quit,
  // Retry and Default take 8 + 9 + 11 - 2 = 26 columns.
  buttons_width -= 2;
  size_t inner = buttons_width;
  for (const std::string& l : lines_) inner = std::max(inner, l.size());
  int cols = screen.cols(), rows = screen.rows();
  int width = static_cast<int>(std::min<size_t>(inner + 4, static_cast<size_t>(cols)));
  // Two frame rows, an empty row and the button row are added to the text: one line gives a height
  // of 5, which on 25 rows starts at row 10.
  int height = static_cast<int>(lines_.size()) + 4;
  int top = std::max(0, (rows - height) / 2);
  int left = std::max(0, (cols - width) / 2);
  auto put = [&](int r, int c, std::string_view s, Colour colour) {
    // Cells past the right or bottom edge are skipped, so a box too large for the screen is cut
    // off there.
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
      current_ = (current_ + n - 1) % n;
      // n is added before 1 is taken away since the index is unsigned: from 0 of 3 buttons this
      // gives 2.
      return std::nullopt;
    case kKeyEscape:
      current_ = 0;  // the box is closed and shown again as new
      return std::nullopt;
    default:
      break;
  }
  // isalpha is defined only for byte values and EOF, so the key codes from 0x100 up must not reach
  // it. A letter answers at once, whichever button is current.
  if (key > 0 && key < 0x100 && std::isalpha(key)) {
    for (Answer a : buttons_)
      if (std::toupper(key) == ButtonLabel(a)[0]) return a;
  }
  return std::nullopt;
}

}  // namespace rt
