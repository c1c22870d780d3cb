// Line output and the alternate file.
#include "rt/runtime.h"
#include "rt/runtime/closing.h"
#include "rt/runtime/context.h"
#include "rt/runtime/per_record.h"

namespace rt {
namespace {

// The whole of QOUT: the screen, then the alternate file, whose full
// buffer goes out beside the output.
[[gnu::noinline]] void QoutFully(std::string_view text, SL loc) {
  Call c("QOUT", loc);
  Runtime& rt = c.rt();
  if (rt.set.console && rt.screen_shown) rt.screen.Line(text, rt.colours[0], rt.colours[0]);
  if (rt.alt_on && rt.alt_file.is_open()) {
    rt.alt_file.Write("\r\n");
    rt.alt_file.Write(text);
    if (rt.alt_file.full()) FlushAlternate(rt, true);
  }
}

}  // namespace

void QOUT(SL loc) { QOUT(std::string_view(), loc); }

QEM_PER_RECORD void QOUT(std::string_view text, SL loc) {
  Runtime& rt = Runtime::Current();
  // A line whose bytes leave the alternate file's buffer short of full
  // needs no calling level and raises nothing.
  bool to_file = rt.alt_on && rt.alt_file.is_open();
  if (!rt.Tick() || (to_file && !rt.alt_file.fits(2 + text.size()))) return QoutFully(text, loc);
  if (rt.set.console && rt.screen_shown) rt.screen.Line(text, rt.colours[0], rt.colours[0]);
  if (to_file) {
    rt.alt_file.Write("\r\n");
    rt.alt_file.Write(text);
  }
}

void SET_ALTERNATE_TO(const std::string& name, bool /*additive*/, SL loc) {
  Call c("SET ALTERNATE TO", loc);
  Runtime& rt = c.rt();
  CloseAlternate(rt);
  if (name.empty()) return;
  std::string path = rt.set.defext ? WithDefaultExt(name, ".txt") : name;
  rt.Resolve(Site::kListingCreate, path, [&] { return rt.alt_file.Create(path, rt.area.cached_output()); });
}

void SET_ALTERNATE(bool on, SL loc) {
  Call c("SET ALTERNATE", loc);
  c.rt().alt_on = on;
}

}  // namespace rt
