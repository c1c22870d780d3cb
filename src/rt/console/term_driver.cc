/*
 * Puts a terminal behind the Driver interface by running curses over /dev/tty, so redirected
 * standard input and output don't matter. OpenTermDriver returns a driver only once Open has a
 * curses screen; from then on Present copies the cell grid out and WaitKey turns curses key codes
 * into the kKey values. open_ gates both, and Restore clears it, after which drawing does nothing
 * and key reads give kKeyNone.
 */
#include "rt/console/term_driver.h"

#define NCURSES_WIDECHAR 1
#include <langinfo.h>
#include <poll.h>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "rt/console/cp437.h"

namespace rt {
namespace {

// Curses colour of each of the eight screen colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class TermDriver : public Driver {
 public:
  ~TermDriver() override { Restore(); }

  bool Open() {
    out_ = std::fopen("/dev/tty", "w");
    in_ = std::fopen("/dev/tty", "r");
    if (!out_ || !in_) return Fail();
    // Has to come before newterm: curses takes its character encoding from the locale, and so does
    // the nl_langinfo test below.
    std::setlocale(LC_CTYPE, "");
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    term_ = newterm(nullptr, out_, in_);
    if (!term_) return Fail();
    set_term(term_);
    open_ = true;
    raw();  // Ctrl+C is an ordinary key
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
      start_color();
      colours_ = true;
      for (int i = 0; i < 64; ++i) {
        int pair = PairOf(i & 7, i >> 3);
        // Pair 0 is the terminal's default and init_pair can't set it, so it is skipped.
        if (pair > 0) init_pair(static_cast<short>(pair), kCursesColour[i & 7], kCursesColour[i >> 3]);
      }
    }
    getmaxyx(stdscr, rows_, cols_);
    // (The entry's string, when it has one: absent is null or -1 cast.)
    alternate_ = exit_ca_mode != nullptr && exit_ca_mode != reinterpret_cast<char*>(-1) && *exit_ca_mode != '\0';
    return true;
  }

  const char* name() const override { return "TERM"; }
  bool interactive() const override { return true; }
  // endwin switches back from an alternate screen and takes the drawing with it; without one the
  // last picture stays.
  bool drawing_outlasts_restore() const override { return !alternate_; }
  int max_rows() const override { return rows_ < Screen::kMaxRows ? rows_ : Screen::kMaxRows; }
  int max_cols() const override { return cols_ < Screen::kMaxCols ? cols_ : Screen::kMaxCols; }

  void Present(const Screen& s) override {
    if (!open_) return;
    cchar_t line[Screen::kMaxCols];
    for (int r = 0; r < s.rows(); ++r) {
      for (int c = 0; c < s.cols(); ++c) {
        const Cell& cell = s.at(r, c);
        wchar_t wc[2] = {0, 0};
        wc[0] = unicode_ ? static_cast<wchar_t>(Cp437(cell.ch))
                         : static_cast<wchar_t>(AsciiGlyph(cell.ch));
        attr_t attr = A_NORMAL;
        // Bits 0-2 are the foreground, 3 bold, 4-6 the background, 7 blink. 0x1E gives foreground
        // 6 (yellow), bold, on background 1 (blue): pair index 6 | 1 << 3 = 14.
        if (cell.colour & 0x08) attr |= A_BOLD;
        if (cell.colour & 0x80) attr |= A_BLINK;
        short pair = 0;
        if (colours_) pair = static_cast<short>(PairOf(cell.colour & 7, (cell.colour >> 4) & 7));
        setcchar(&line[c], wc, attr, pair, nullptr);
      }
      // Neither wraps nor moves the cursor, so filling the bottom right cell can't scroll the
      // terminal.
      mvadd_wchnstr(r, 0, line, s.cols());
    }
    // A column equal to cols() is drawn on the last cell (80 becomes 79), as move refuses a
    // position outside the window.
    move(s.row(), s.col() < s.cols() ? s.col() : s.cols() - 1);
    refresh();
  }

  int PollKey() override { return WaitKey(0); }

  int WaitKey(int timeout_ms) override {
    if (!open_) return kKeyNone;
    timeout(timeout_ms);
    int k = getch();
    // ERR covers a plain timeout too, so the stream itself is asked whether the terminal has gone.
    if (k == ERR) return HungUp() ? kKeyHangup : kKeyNone;
    switch (k) {
      case '\n': case '\r': case KEY_ENTER: return kKeyEnter;
      case '\t': return kKeyTab;
      case KEY_BTAB: return kKeyBackTab;
      case KEY_LEFT: return kKeyLeft;
      case KEY_RIGHT: return kKeyRight;
      // 'c' is 0x63; with the meta bit 0x80 it arrives as 0xE3.
      case 0xE3: return kKeyAltC;  // meta c
      // Ends the wait early, possibly before timeout_ms has passed.
      case KEY_RESIZE: return kKeyNone;
      case 27: {
        // Alt+C may also come as Escape then c, so a follower gets 30 ms; any other key is pushed
        // back for the next call.
        timeout(30);
        int next = getch();
        if (next == 'c' || next == 'C') return kKeyAltC;
        if (next != ERR) ungetch(next);
        return kKeyEscape;
      }
      default:
        return k < 0x100 ? k : kKeyOther;
    }
  }

  // Curses is shut down before its streams are closed. Calling it again is harmless, since open_
  // and the stream pointers are cleared; the destructor relies on that.
  void Restore() override {
    if (open_) {
      endwin();  // leaves the alternate screen
      delscreen(term_);
      term_ = nullptr;
      open_ = false;
    }
    Fail();
  }

 private:
  // A terminal that hung up reads at once as nothing, again and again.
  bool HungUp() const {
    struct pollfd p = {fileno(in_), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  // Pairs 1..64 where the terminal has them; with only 64, black on black
  // falls back to the default pair.
  static int PairOf(int fg, int bg) {
    int idx = fg | (bg << 3);
    // Pair numbers stop at COLOR_PAIRS - 1, so shifting by one to reach 64 needs more than 64
    // pairs.
    if (COLOR_PAIRS > 64) return idx + 1;
    return idx == 0 ? 0 : idx;
  }
  bool Fail() {
    if (out_) std::fclose(out_);
    if (in_) std::fclose(in_);
    out_ = in_ = nullptr;
    return false;
  }

  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* term_ = nullptr;
  bool open_ = false, unicode_ = false, colours_ = false;
  bool alternate_ = false;  // the terminal has a screen of its own for the job, left at the end
  int rows_ = Screen::kMaxRows, cols_ = Screen::kMaxCols;
};

}  // namespace

std::unique_ptr<Driver> OpenTermDriver() {
  auto t = std::make_unique<TermDriver>();
  if (!t->Open()) return nullptr;
  return t;
}

}  // namespace rt
