// How the work area's facilities turn a failed engine call into an error.
#ifndef QEM_RT_RUNTIME_RAISE_H_
#define QEM_RT_RUNTIME_RAISE_H_

#include <cerrno>
#include <string>

#include "rt/runtime/context.h"

namespace rt {

// A table or index that would outgrow what its format can address: the
// run stops before anything is written past the limit.
[[noreturn]] void TooLarge(Runtime& rt, Site site, const std::string& file);

// A table read or write at the site (Quit, Retry), with the table's name;
// EFBIG is the table outgrowing its format.
template <class Op>
void TableIo(Runtime& rt, Site site, Op op) {
  Table& table = rt.area.table();
  auto attempt = [&] {
    int e = op();
    if (e == EFBIG) TooLarge(rt, Site::kTableTooLarge, table.path());
    return e;
  };
  if (int e = attempt(); e != 0) rt.Retry(site, table.path(), e, attempt);
}

// The step needs a table, and the work area has none: DBCMD/2001.
void NoTable(Runtime& rt, const char* operation);

// The index of a field of the table; BASE/1003 (Quit, Retry) when it has
// none of that name.
int FieldOrRaise(Runtime& rt, const FieldName& name);

}  // namespace rt

#endif  // QEM_RT_RUNTIME_RAISE_H_
