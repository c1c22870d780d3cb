// The screen and settings facilities.
#include "rt/runtime.h"
#include "rt/runtime/context.h"

namespace rt {

// The size is clamped to the driver's limits and applied even then; false says the job did not get
// exactly what it asked for.
bool SETMODE(int rows, int cols, SL loc) {
  Call c("SETMODE", loc);
  return c.rt().screen.SetMode(rows, cols);
}

void SCROLL(SL loc) {
  Call c("SCROLL", loc);
  c.rt().screen.Clear(c.rt().colours[0]);
}

void SETPOS(int row, int col, SL loc) {
  Call c("SETPOS", loc);
  c.rt().screen.SetPos(row, col);
}

void READKILL(SL loc) { Call c("READKILL", loc); }

void DEVPOS(int row, int col, SL loc) {
  Call c("DEVPOS", loc);
  c.rt().screen.SetPos(row, col);
}

void DEVOUT(std::string_view text, SL loc) {
  Call c("DEVOUT", loc);
  Runtime& rt = c.rt();
  rt.screen.Write(text, rt.colours[0], rt.colours[0]);
}

// Stored with the century setting applied: while it is off, "dd/mm/yyyy" is kept as "dd/mm/yy".
void SET_DATEFORMAT(std::string_view format, SL loc) {
  Call c("SET DATE FORMAT", loc);
  c.rt().set.date_format = WithCentury(format, c.rt().set.century);
}

void SET_BELL(bool on, SL loc) {
  Call c("SET BELL", loc);
  c.rt().set.bell = on;
}

// The flag is kept for later formats, and the current one is rewritten at once.
void SET_CENTURY(bool on, SL loc) {
  Call c("SET CENTURY", loc);
  Runtime& rt = c.rt();
  rt.set.century = on;
  rt.set.date_format = WithCentury(rt.set.date_format, on);
}

std::string SETCOLOR(std::string_view text, SL loc) {
  Call c("SETCOLOR", loc);
  Runtime& rt = c.rt();
  std::string old;
  char buf[8];
  for (size_t i = 0; i < rt.colours.size(); ++i) {
    if (i) old += ',';
    old += ColourName(rt.colours[i], buf);
  }
  // Comes after the old colours are spelled out, since it overwrites the slots they are read from.
  ApplyColourString(text, &rt.colours);
  return old;
}

}  // namespace rt
