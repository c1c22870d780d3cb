#include "rt/runtime/closing.h"

#include "rt/runtime.h"
#include "rt/runtime/import.h"

namespace rt {

void FlushAlternate(Runtime& rt, bool behind) {
  if (!rt.Resolve(Site::kListingWrite, rt.alt_file.path(), [&] { return rt.alt_file.Flush(behind); }))
    rt.alt_file.Drop();
}

void CloseAlternate(Runtime& rt) {
  if (!rt.alt_file.is_open()) return;
  FlushAlternate(rt);
  // The end mark on its own: bytes dropped by Default do not take it along.
  if (rt.set.eof_byte) rt.Resolve(Site::kListingWrite, rt.alt_file.path(), [&] { return rt.alt_file.EndMark(); });
  rt.alt_file.Close();
}

void CloseTable(Runtime& rt) {
  Table& table = rt.area.table();
  if (!table.is_open()) return;
  if (!rt.Resolve(Site::kTableWrite, table.path(), [&] { return table.Close(rt.set.hardcommit); })) table.Abandon();
}

void Runtime::CloseAll(bool interactive, int* status, std::string* report) {
  // A run that ends well brings its import in whole; one that ends on an
  // error or a signal keeps what came in.
  if (interactive) FinishImport(*this);
  if (importing) {
    importing.reset();
    area.table().set_growing(false);
  }
  area.CloseOrder();  // closed without writing
  if (interactive) {
    CloseTable(*this);
    CloseAlternate(*this);
    return;
  }
  // Past Quit: no more questions; what fails is reported and fails the run.
  auto fail = [&](Site site, const std::string& file, int err) {
    *report += QuitReport(SiteError(site, file, DosError(err)), {{"__QUIT", 0}});
    if (*status == 0) *status = 1;
  };
  Table& table = area.table();
  if (table.is_open()) {
    if (int err = table.Close(set.hardcommit)) {
      fail(Site::kTableWrite, table.path(), err);
      // What is wholly on disk stays a well-formed table.
      table.Abandon();
    }
  }
  if (alt_file.is_open()) {
    int err = alt_file.Flush();
    if (err) alt_file.Drop();
    if (set.eof_byte) {
      if (int mark = alt_file.EndMark(true); mark && !err) err = mark;
    }
    std::string path = alt_file.path();
    alt_file.Close();
    if (err) fail(Site::kListingWrite, path, err);
  }
  // The listings stay held to the very end: another copy started now
  // finds them held and leaves them alone.
  std::string path;
  if (int err = alt_file.ReleaseAll(&path)) fail(Site::kListingWrite, path, err);
}

void QUIT(SL loc) {
  Call c("__QUIT", loc);
  Runtime& rt = c.rt();
  int status = 0;
  std::string report;
  rt.CloseAll(true, &status, &report);
  throw Stop{0, ""};
}

}  // namespace rt
