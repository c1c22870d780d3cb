// The work area's facilities: the table, the import and the walk.
#include <vector>

#include "rt/delim/import.h"
#include "rt/delim/reader.h"
#include "rt/runtime.h"
#include "rt/runtime/closing.h"
#include "rt/runtime/context.h"
#include "rt/runtime/import.h"
#include "rt/runtime/per_record.h"
#include "rt/runtime/raise.h"

namespace rt {
namespace {

// The last record of an import still going on is known once it is over.
void ReachEnd(Runtime& rt) {
  if (rt.importing && rt.area.table().at_end_to_come()) FinishImport(rt);
}

[[gnu::noinline]] std::string_view FieldGetFully(const FieldName& name, SL loc) {
  Call c("FIELDGET", loc);
  Runtime& rt = c.rt();
  ReachEnd(rt);
  int i = FieldOrRaise(rt, name);
  std::string_view v;
  TableIo(rt, Site::kTableRead, [&] { return rt.area.Field(i, &v); });
  return v;
}

[[gnu::noinline]] void ReplaceFully(const FieldValue* first, const FieldValue* last, SL loc) {
  Call c("REPLACE", loc);
  Runtime& rt = c.rt();
  ReachEnd(rt);
  for (const FieldValue* v = first; v != last; ++v) {
    const auto& [name, value] = *v;
    int i = FieldOrRaise(rt, name);
    if (rt.area.table().header().fields[static_cast<size_t>(i)].type != 'C') {
      rt.Raise(Site::kFieldType, name.text());  // Default leaves the field unchanged
      continue;
    }
    TableIo(rt, Site::kTableWrite, [&] { return rt.area.Put(i, value); });
  }
}

[[gnu::noinline]] void SkipFully(long n, SL loc) {
  Call c("DBSKIP", loc);
  Runtime& rt = c.rt();
  WorkArea& area = rt.area;
  if (!area.has_table()) return NoTable(rt, "DBSKIP");
  ReachEnd(rt);
  for (long i = 0; i < n && !area.eof(); ++i) {
    // Past the growing mark, the next block's records come in, and at the
    // last record imported so far, all that the skip needs.
    if (area.table().AtGrowingMark()) {
      PumpImport(rt);
      ImportUpTo(rt, area.table().recno() + 1);
    }
    // Only a skip in index order reads, and fails.
    if (int e = area.Skip()) rt.Retry(Site::kIndexRead, area.order_path(), e, [&] { return area.Skip(); });
  }
}

}  // namespace

void DBUSEAREA(bool /*new_area*/, std::string_view /*rdd*/, const std::string& file, std::string_view /*alias*/,
               std::optional<bool> shared, bool /*readonly*/, SL loc) {
  Call c("DBUSEAREA", loc);
  Runtime& rt = c.rt();
  bool exclusive = shared ? !*shared : rt.set.exclusive;
  (void)exclusive;  // tables are always held exclusively: the job changes them
  FinishImport(rt);
  rt.area.CloseOrder();
  CloseTable(rt);
  while (true) {
    Table::OpenResult r;
    bool opened = rt.Resolve(Site::kTableOpen, file, [&] {
      r = rt.area.Open(file);
      return r.err;
    });
    if (!opened || r.corrupt.empty()) return;
    // Not a table we can make sense of: it is left exactly as it was.
    rt.Raise(Site::kTableCorrupt, file);
  }
}

void DBZAP(SL loc) {
  Call c("__DBZAP", loc);
  Runtime& rt = c.rt();
  if (!rt.area.has_table()) return NoTable(rt, "__DBZAP");
  FinishImport(rt);
  rt.area.CloseOrder();
  TableIo(rt, Site::kTableWrite, [&] { return rt.area.table().Zap(); });
}

void DBDELIM_IMPORT(const std::string& file, std::string_view delim, SL loc) {
  Call c("__DBDELIM", loc);
  Runtime& rt = c.rt();
  if (!rt.area.has_table()) return NoTable(rt, "__DBDELIM");
  FinishImport(rt);  // one started before comes in whole first
  auto p = std::make_unique<PendingImport>();
  p->path = rt.set.defext ? WithDefaultExt(file, ".txt") : file;
  if (!rt.Resolve(Site::kImportOpen, p->path, [&] { return p->in.OpenExisting(rt.fs, p->path, false); })) return;
  rt.area.CloseOrder();
  Table& t = rt.area.table();
  p->import = std::make_unique<DelimImport>(
      t.header().fields, t.header().record_len,
      [&rt](ByteBuffer& compact, size_t n) {
        Table& table = rt.area.table();
        size_t done = 0;
        TableIo(rt, Site::kTableWrite, [&] { return table.AppendCompact(&compact, n, &done); });
      },
      delim.empty() ? '"' : delim[0], ',');
  p->reader = std::make_unique<BlockReader>(p->in, p->import->block_size());
  rt.importing = std::move(p);
  t.set_growing(true);
  // The rest goes on as the job walks the table (import.h). The table is
  // at the last record, as after a whole import, once one has come in.
  t.GoToEndToCome();
  ImportUpTo(rt, 1);
}

bool PumpImport(Runtime& rt) {
  if (!rt.importing) return false;
  PendingImport& p = *rt.importing;
  Table& t = rt.area.table();
  uint32_t at = t.recno(), had = t.count();
  bool end_to_come = t.at_end_to_come();
  rt.CheckSignal();
  // The block in parse is done with before the reader reuses its bytes.
  p.import->Wait();
  const char* data = nullptr;
  size_t got = 0;
  rt.Resolve(Site::kImportRead, p.path, [&] { return p.reader->Next(&data, &got); });
  if (got > 0) p.import->FeedAhead(data, got);
  else p.import->Finish();
  // Appending moved the table to the last record: it goes back, and the
  // records just come in start to be brought beside the walk. The walk
  // asks for the next block once it reaches them.
  if (got > 0) {
    t.set_growing(true, t.count() > had ? had + 1 : t.count());
    if (end_to_come) t.GoToEndToCome();
    else t.GoTo(at);
    t.BringNextAhead();
    return true;
  }
  t.set_growing(false);
  t.GoTo(end_to_come ? t.count() : at);
  rt.importing.reset();
  return false;
}

void ImportUpTo(Runtime& rt, uint32_t recno) {
  while (rt.importing && rt.area.table().count() < recno && PumpImport(rt)) {
  }
}

void FinishImport(Runtime& rt) {
  while (PumpImport(rt)) {
  }
}

void DBGOTOP(SL loc) {
  Call c("DBGOTOP", loc);
  Runtime& rt = c.rt();
  ImportUpTo(rt, 1);
  if (int e = rt.area.GoTop()) rt.Retry(Site::kIndexRead, rt.area.order_path(), e, [&] { return rt.area.GoTop(); });
}

// The calls made for every record do their common case at once, with no
// calling level to set up, and go the full way for anything else.

QEM_PER_RECORD void DBSKIP(long n, SL loc) {
  Runtime& rt = Runtime::Current();
  if (!(n == 1 && rt.Tick() && rt.area.SkipAtHand())) SkipFully(n, loc);
}

QEM_PER_RECORD bool DBEOF(SL loc) {
  Runtime& rt = Runtime::Current();
  if (rt.Tick()) return rt.area.eof();
  Call c("EOF", loc);
  return rt.area.eof();
}

QEM_PER_RECORD std::string_view FIELDGET(const FieldName& name, SL loc) {
  Runtime& rt = Runtime::Current();
  int i = rt.area.FieldIndex(name);
  std::string_view v;
  if (i >= 0 && rt.area.FieldAtHand(i, &v) && rt.Tick()) return v;
  return FieldGetFully(name, loc);
}

QEM_PER_RECORD void REPLACE(std::initializer_list<FieldValue> values, SL loc) {
  Runtime& rt = Runtime::Current();
  const FieldValue* v = values.begin();
  if (rt.area.has_table() && rt.Tick()) {
    // The record is found once for all the values. Stores are repeated
    // safely: the full way takes over from any value.
    if (char* rec = rt.area.RecordAtHand()) {
      for (; v != values.end(); ++v) {
        int i = rt.area.FieldIndex(v->name);
        if (i < 0 || !rt.area.PutAtHand(rec, i, v->value)) break;
      }
      if (v == values.end()) return;
    }
  }
  ReplaceFully(v, values.end(), loc);
}

}  // namespace rt
