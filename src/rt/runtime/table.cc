// The work area's facilities: the table, the import and the walk.
#include <vector>

#include "rt/delim/import.h"
#include "rt/delim/reader.h"
#include "rt/runtime.h"
#include "rt/runtime/closing.h"
#include "rt/runtime/context.h"
#include "rt/runtime/per_record.h"
#include "rt/runtime/raise.h"

namespace rt {
namespace {

[[gnu::noinline]] std::string_view FieldGetFully(const FieldName& name, SL loc) {
  Call c("FIELDGET", loc);
  Runtime& rt = c.rt();
  int i = FieldOrRaise(rt, name);
  std::string_view v;
  TableIo(rt, Site::kTableRead, [&] { return rt.area.Field(i, &v); });
  return v;
}

[[gnu::noinline]] void ReplaceFully(const FieldValue* first, const FieldValue* last, SL loc) {
  Call c("REPLACE", loc);
  Runtime& rt = c.rt();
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
  for (long i = 0; i < n && !area.eof(); ++i) {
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
  rt.area.CloseOrder();
  TableIo(rt, Site::kTableWrite, [&] { return rt.area.table().Zap(); });
}

void DBDELIM_IMPORT(const std::string& file, std::string_view delim, SL loc) {
  Call c("__DBDELIM", loc);
  Runtime& rt = c.rt();
  if (!rt.area.has_table()) return NoTable(rt, "__DBDELIM");
  std::string path = rt.set.defext ? WithDefaultExt(file, ".txt") : file;
  File in;
  if (!rt.Resolve(Site::kImportOpen, path, [&] { return in.OpenExisting(rt.fs, path, false); })) return;
  rt.area.CloseOrder();
  Table& t = rt.area.table();
  DelimImport import(
      t.header().fields, t.header().record_len,
      [&](ByteBuffer& compact, size_t n) {
        size_t done = 0;
        TableIo(rt, Site::kTableWrite, [&] { return t.AppendCompact(&compact, n, &done); });
      },
      delim.empty() ? '"' : delim[0], ',');
  BlockReader reader(in, import.block_size());
  while (true) {
    rt.CheckSignal();
    const char* data = nullptr;
    size_t got = 0;
    rt.Resolve(Site::kImportRead, path, [&] { return reader.Next(&data, &got); });
    if (got == 0) break;
    import.Feed(data, got);
  }
  import.Finish();
  TableIo(rt, Site::kTableWrite, [&] { return t.EndAppends(); });
}

void DBGOTOP(SL loc) {
  Call c("DBGOTOP", loc);
  Runtime& rt = c.rt();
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
