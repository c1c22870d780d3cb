// The index facilities.
#include <vector>

#include "rt/ntx/build.h"
#include "rt/runtime.h"
#include "rt/runtime/context.h"
#include "rt/runtime/import.h"
#include "rt/runtime/raise.h"

namespace rt {

void DBCREATEINDEX(const std::string& bag, std::string_view key_text, std::initializer_list<std::string_view> key_fields,
                   bool /*unique*/, SL loc) {
  Call c("DBCREATEINDEX", loc);
  Runtime& rt = c.rt();
  WorkArea& area = rt.area;
  if (!area.has_table()) return NoTable(rt, "DBCREATEINDEX");
  FinishImport(rt);
  std::string path = rt.set.defext ? WithDefaultExt(bag, ".ntx") : bag;
  // The bag of that name is closed and rebuilt; so is any other order.
  area.CloseOrder();
  std::vector<int> fields;
  for (std::string_view f : key_fields) fields.push_back(FieldOrRaise(rt, f));
  if (!rt.Resolve(Site::kIndexCreate, path, [&] { return area.CreateOrder(path); }))
    return;  // no order: the table stays where it was
  Table& table = area.table();
  TableIo(rt, Site::kTableWrite, [&] { return table.ReleaseWindows(); });
  // The table is only read from here on, most likely: its records start
  // going to disk while the index is built.
  if (rt.set.hardcommit) TableIo(rt, Site::kTableWrite, [&] { return table.SyncSoon(); });
  IndexBuild build(table, std::move(fields), rt.memory_budget());
  TableIo(rt, Site::kTableRead, [&] { return build.ReadKeys([&] { rt.CheckSignal(); }); });
  // A full batch is sorted out to $TMPDIR; a spill that fails is a write
  // error of that temporary file.
  if (int e = build.Sort()) rt.Raise(Site::kSortWrite, TemporaryDirectory(), e);
  rt.CheckSignal();
  // The sorted keys are read once: a failed write is reported, not retried.
  if (int e = area.WriteOrder(build, key_text)) {
    if (e == EFBIG) TooLarge(rt, Site::kIndexTooLarge, path);
    rt.Raise(Site::kIndexWrite, path, e);
  }
  rt.Resolve(Site::kIndexRead, path, [&] { return area.OpenCursor(); });
  area.StartWalk();
}

void ORDLISTCLEAR(SL loc) {
  Call c("ORDLISTCLEAR", loc);
  c.rt().area.CloseOrder();
}

void DELETEFILE(const std::string& name, SL loc) {
  Call c("DELETEFILE", loc);
  // Deliberately not reported: a file left behind is emptied and rebuilt
  // by the next run. A file another program holds is not ours to remove.
  (void)RemoveFile(c.rt().fs, name);
}

}  // namespace rt
