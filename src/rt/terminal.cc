#include "rt/terminal.h"

// Must come before the curses header, which declares cchar_t, setcchar and mvadd_wchnstr only with
// it.
#define NCURSES_WIDECHAR 1
#include <langinfo.h>
#include <ncursesw/curses.h>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "rt/error.h"

namespace rt {
namespace {

// Indexed by the byte itself. Byte 0 maps to a blank, not to NUL, which would end the
// one-character string Present builds.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
    0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
    0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
    0x00B2, 0x25A0, 0x00A0};

// ASCII stand-ins where the terminal cannot show Unicode.
char AsciiGlyph(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
  switch (b) {
    // Single and double lines look alike here, and all eight corners become '+'. Tees and
    // crossings, such as 0xC5, fall to '?'.
    case 0xB3: case 0xBA: return '|';
    case 0xC4: case 0xCD: return '-';
    case 0xDA: case 0xBF: case 0xC0: case 0xD9: case 0xC9: case 0xBB: case 0xC8: case 0xBC:
      return '+';
    case 0x00: return ' ';
    default: return '?';
  }
}

// Curses colour of each of the eight screen colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class NoneDriver : public Driver {
 public:
  const char* name() const override { return "NONE"; }
  bool interactive() const override { return false; }
  void Present(const Screen&) override {}
};

// Owns both streams and the curses screen built on them.
class TermDriver : public Driver {
 public:
  ~TermDriver() override { Restore(); }

  // Goes to /dev/tty, so redirected standard input or output does not matter. On failure no stream
  // stays open.
  bool Open() {
    out_ = std::fopen("/dev/tty", "w");
    in_ = std::fopen("/dev/tty", "r");
    if (!out_ || !in_) return Fail();
    // Has to precede nl_langinfo and newterm, which go by the current locale. Only LC_CTYPE is
    // set, so number formats stay as they were.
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
    // Keeps the eighth bit of input, without which WaitKey could not see 0xE3.
    meta(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
      start_color();
      colours_ = true;
      for (int i = 0; i < 64; ++i) {
        int pair = PairOf(i & 7, i >> 3);
        // Pair 0 is the terminal's default and cannot be set by init_pair.
        if (pair > 0) init_pair(static_cast<short>(pair), kCursesColour[i & 7], kCursesColour[i >> 3]);
      }
    }
    getmaxyx(stdscr, rows_, cols_);
    return true;
  }

  const char* name() const override { return "TERM"; }
  bool interactive() const override { return true; }
  // Capped because Present's line buffer holds kMaxCols cells.
  int max_rows() const override { return rows_ < Screen::kMaxRows ? rows_ : Screen::kMaxRows; }
  int max_cols() const override { return cols_ < Screen::kMaxCols ? cols_ : Screen::kMaxCols; }

  void Present(const Screen& s) override {
    if (!open_) return;
    cchar_t line[Screen::kMaxCols];
    for (int r = 0; r < s.rows(); ++r) {
      for (int c = 0; c < s.cols(); ++c) {
        const Cell& cell = s.at(r, c);
        wchar_t wc[2] = {0, 0};
        wc[0] = unicode_ ? static_cast<wchar_t>(kCp437[cell.ch])
                         : static_cast<wchar_t>(AsciiGlyph(cell.ch));
        attr_t attr = A_NORMAL;
        // Bits 0-2 are the foreground, 3 bold, 4-6 the background, 7 blink. 0x1E gives bold,
        // foreground 6 on background 1.
        if (cell.colour & 0x08) attr |= A_BOLD;
        if (cell.colour & 0x80) attr |= A_BLINK;
        short pair = 0;
        if (colours_) pair = static_cast<short>(PairOf(cell.colour & 7, (cell.colour >> 4) & 7));
        setcchar(&line[c], wc, attr, pair, nullptr);
      }
      // Writes cells without moving the cursor or wrapping, so a full bottom line does not scroll
      // the screen.
      mvadd_wchnstr(r, 0, line, s.cols());
    }
    // A cursor past the last column is shown on it, since move fails outside the window.
    move(s.row(), s.col() < s.cols() ? s.col() : s.cols() - 1);
    refresh();
  }

  int PollKey() override { return WaitKey(0); }

  // A timeout of 0 returns at once and a negative one waits without limit. kKeyNone stands for no
  // key in time, a closed driver and a resize alike.
  int WaitKey(int timeout_ms) override {
    if (!open_) return kKeyNone;
    timeout(timeout_ms);
    int k = getch();
    if (k == ERR) return kKeyNone;
    switch (k) {
      case '\n': case '\r': case KEY_ENTER: return kKeyEnter;
      case '\t': return kKeyTab;
      case KEY_BTAB: return kKeyBackTab;
      case KEY_LEFT: return kKeyLeft;
      case KEY_RIGHT: return kKeyRight;
      case 0xE3: return kKeyAltC;  // meta c
      case KEY_RESIZE: return kKeyNone;
      // Alt+C may also arrive as Escape and then c. Another key following within 30 ms is pushed
      // back for the next call, which sets its own timeout again.
      case 27: {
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

  // Can be called repeatedly. The streams are closed last, because endwin still writes to the
  // terminal through them.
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
  // Pairs 1..64 where the terminal has them; with only 64, black on black
  // falls back to the default pair.
  static int PairOf(int fg, int bg) {
    // Foreground 7 on background 1 gives 15, hence pair 16, or pair 15 when only numbers 0 to 63
    // exist. COLOR_PAIRS is set by start_color, so that must have run.
    int idx = fg | (bg << 3);
    if (COLOR_PAIRS > 64) return idx + 1;
    return idx == 0 ? 0 : idx;
  }
  // Closes what is open and clears the pointers, so a second call does nothing. The constant false
  // lets Open return it directly.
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
  int rows_ = Screen::kMaxRows, cols_ = Screen::kMaxCols;
};

}  // namespace

const char* DriverNames() { return "TERM NONE"; }

// False without a controlling terminal, as the open then fails. A failed tcgetpgrp gives -1, which
// equals no process group.
bool TerminalInForeground() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  pid_t foreground = ::tcgetpgrp(fd);
  ::close(fd);
  return foreground == ::getpgrp();
}

char32_t Cp437(uint8_t byte) { return kCp437[byte]; }

namespace {
std::unique_ptr<Driver> (*g_extra_driver)(const std::string&) = nullptr;
}  // namespace

void SetExtraDriver(std::unique_ptr<Driver> (*factory)(const std::string& name)) { g_extra_driver = factory; }

// The extra factory is asked first, so it can replace a built-in driver; a null result passes the
// name on. Names must match exactly, in upper case. *out is assigned only with kOk.
DriverResult OpenDriver(const std::string& name, std::unique_ptr<Driver>* out) {
  if (g_extra_driver) {
    if (auto d = g_extra_driver(name)) {
      *out = std::move(d);
      return DriverResult::kOk;
    }
  }
  if (name == "NONE") {
    *out = std::make_unique<NoneDriver>();
    return DriverResult::kOk;
  }
  if (name == "TERM") {
    auto t = std::make_unique<TermDriver>();
    if (!t->Open()) return DriverResult::kNoConsole;
    *out = std::move(t);
    return DriverResult::kOk;
  }
  return DriverResult::kUnknown;
}

}  // namespace rt
