#include "rt/runtime.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace rt {

volatile std::sig_atomic_t g_signal = 0;
Runtime* g_runtime = nullptr;

namespace {

constexpr long long kFrameMs = 33;          // at most ~30 drawings a second

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ErrorRecord Err(const char* subsystem, int gencode, int subcode, std::string filename,
                std::string operation, bool retry, bool dflt) {
  ErrorRecord e;
  e.subsystem = subsystem;
  e.gencode = gencode;
  e.subcode = subcode;
  e.filename = std::move(filename);
  e.operation = std::move(operation);
  e.can_retry = retry;
  e.can_default = dflt;
  return e;
}

// A table or index that would outgrow what its format can address: the
// run stops before anything is written past the limit.
[[noreturn]] void LimitExceeded(Runtime& rt, const std::string& file) {
  ErrorRecord e = Err("DBFNTX", 31, 1021, file, "", false, false);
  rt.Raise(e);
  throw Stop{1, ""};  // not reached: Quit is the only answer
}

// Table read and write failures: DBFNTX read error or write error (Quit,
// Retry), with the table's name.
template <class Op>
void TableIo(Runtime& rt, bool writes, Op op) {
  auto attempt = [&] {
    int e = op();
    if (e == EFBIG) LimitExceeded(rt, rt.table.path());
    return e;
  };
  if (int e = attempt(); e != 0)
    rt.Retry({"DBFNTX", writes ? kWrite : 23, writes ? 1011 : 1010, rt.table.path(), "", true, false}, e, attempt);
}

void NoTable(Runtime& rt, const char* operation) {
  rt.Raise(Err("DBCMD", kUnlocked, 2001, "", operation, false, false));
}

// Writes the alternate file's pending bytes (while the output goes on,
// beside it); Default drops the bytes that failed.
void FlushAlt(Runtime& rt, bool behind = false) {
  if (!rt.Resolve({"TERM", kWrite, 2014, rt.alt_file.path(), "", true, true},
                  [&] { return rt.alt_file.Flush(behind); }))
    rt.alt_file.Drop();
}

void CloseAlt(Runtime& rt) {
  if (!rt.alt_file.is_open()) return;
  FlushAlt(rt);
  // The end mark on its own: bytes dropped by Default do not take it along.
  if (rt.set.eof_byte)
    rt.Resolve({"TERM", kWrite, 2014, rt.alt_file.path(), "", true, true}, [&] { return rt.alt_file.EndMark(); });
  rt.alt_file.Close();
}

void CloseTable(Runtime& rt) {
  if (!rt.table.is_open()) return;
  if (!rt.Resolve({"DBFNTX", kWrite, 1011, rt.table.path(), "", true, false},
                  [&] { return rt.table.Close(rt.set.hardcommit); }))
    rt.table.Abandon();
}

[[gnu::noinline]] int FieldOrRaiseSlowly(Runtime& rt, const FieldName& name) {
  while (true) {
    int i = rt.table.is_open() ? rt.table.FieldIndex(name) : -1;
    if (i >= 0) return i;
    rt.Raise(Err("BASE", kNoVar, 1003, "", std::string(name.text()), true, false));
  }
}

// The index of a field of the table; BASE/1003 (Quit, Retry) when it has
// none of that name.
inline int FieldOrRaise(Runtime& rt, const FieldName& name) {
  int i = rt.table.is_open() ? rt.table.FieldIndex(name) : -1;
  return i >= 0 ? i : FieldOrRaiseSlowly(rt, name);
}

}  // namespace

ErrorRecord Runtime::ErrSpec::Make(int oscode) const {
  ErrorRecord e = Err(subsystem, gencode, subcode, std::string(filename), std::string(operation), retry, dflt);
  e.oscode = oscode;
  return e;
}

void Runtime::NoteWalkField(int index) {
  for (int f : walk_fields_)
    if (f == index) return;
  walk_fields_.push_back(index);
}

void Runtime::ProjectWalkFields() {
  learning_ = false;
  // The fields read on the first record of a walk in index order are kept
  // in memory for the rest of it, so the walk never reads the table in
  // that order.
  if (!walk_fields_.empty() && order) {
    std::vector<uint32_t>* walk = order->recnos.empty() ? nullptr : &order->recnos;
    table.Project(walk_fields_, memory_budget(), walk);
  }
}

void SetRuntime(Runtime* rt) { g_runtime = rt; }

Runtime::Runtime(Switches sw, std::unique_ptr<Driver> drv)
    : switches(std::move(sw)), driver(std::move(drv)), screen(driver->max_rows(), driver->max_cols()) {}

CallStack Runtime::Levels() const {
  CallStack levels;
  if (facility_) levels.push_back({facility_, 0});
  levels.push_back({"MAIN", caller_.line()});
  return levels;
}

void Runtime::CheckSignal() const {
  if (g_signal) throw Stop{128 + g_signal, ""};
}

void Runtime::Cancel() { throw Stop{0, CancelReport(Levels())}; }

void Runtime::EnterSlowly() {
  CheckSignal();
  if (tick_ != 0) return;  // a signal came, not the clock's turn
  Present(false);
  if (++looks_ % kLooksPerKeyboard == 0 && set.cancel) {
    for (int k; (k = driver->PollKey()) != kKeyNone;)
      if (k == kKeyAltC) Cancel();
  }
}

void Runtime::Present(bool force) {
  if (!force && screen.version() == drawn_version_) return;
  long long now = NowMs();
  if (!force && now - drawn_at_ms_ < kFrameMs) return;
  driver->Present(screen);
  drawn_version_ = screen.version();
  drawn_at_ms_ = now;
}

Answer Runtime::Raise(const ErrorRecord& e) {
  bool set_neterr = false;
  if (std::optional<Answer> a = SilentAnswer(e, &set_neterr)) {
    if (set_neterr) neterr = true;
    return *a;
  }
  if (switches.noalert || !driver->interactive()) throw Stop{1, QuitReport(e, Levels())};
  Screen under = screen;
  ErrorBox box(e);
  std::optional<Answer> answer;
  while (!answer) {
    screen = under;
    box.Draw(screen);
    Present(true);
    int key = kKeyNone;
    while (key == kKeyNone) {
      CheckSignal();
      key = driver->WaitKey(100);
    }
    if (key == kKeyAltC && set.cancel) {
      screen = under;
      Cancel();
    }
    answer = box.Key(key);
  }
  screen = under;
  Present(true);
  if (*answer == Answer::kQuit) throw Stop{1, QuitReport(e, Levels())};
  return *answer;
}

void Runtime::CloseAll(bool interactive, int* status, std::string* report) {
  if (order) order.reset();  // closed without writing
  if (interactive) {
    CloseTable(*this);
    CloseAlt(*this);
    return;
  }
  // Past Quit: no more questions; what fails is reported and fails the run.
  auto fail = [&](const char* subsystem, int subcode, const std::string& file, int err) {
    ErrorRecord e = Err(subsystem, kWrite, subcode, file, "", false, false);
    e.oscode = DosError(err);
    *report += QuitReport(e, {{"__QUIT", 0}});
    if (*status == 0) *status = 1;
  };
  if (table.is_open()) {
    if (int err = table.Close(set.hardcommit)) {
      fail("DBFNTX", 1011, table.path(), err);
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
    if (err) fail("TERM", 2014, path, err);
  }
  // The listings stay held to the very end: another copy started now
  // finds them held and leaves them alone.
  std::string path;
  if (int err = alt_file.ReleaseAll(&path)) fail("TERM", 2014, path, err);
}

// ---- screen and settings ----

bool SETMODE(int rows, int cols, SL loc) {
  Call c("SETMODE", loc);
  return RT().screen.SetMode(rows, cols);
}

void SCROLL(SL loc) {
  Call c("SCROLL", loc);
  RT().screen.Clear(RT().colours[0]);
}

void SETPOS(int row, int col, SL loc) {
  Call c("SETPOS", loc);
  RT().screen.SetPos(row, col);
}

void READKILL(SL loc) { Call c("READKILL", loc); }

void DEVPOS(int row, int col, SL loc) {
  Call c("DEVPOS", loc);
  RT().screen.SetPos(row, col);
}

void DEVOUT(std::string_view text, SL loc) {
  Call c("DEVOUT", loc);
  Runtime& rt = RT();
  rt.screen.Write(text, rt.colours[0], rt.colours[0]);
}

void QOUT(SL loc) { QOUT(std::string_view(), loc); }

void QoutFully(std::string_view text, SL loc) {
  Call c("QOUT", loc);
  Runtime& rt = RT();
  if (rt.set.console) {
    rt.screen.Line(text, rt.colours[0], rt.colours[0]);
  }
  if (rt.alt_on && rt.alt_file.is_open()) {
    rt.alt_file.Write("\r\n");
    rt.alt_file.Write(text);
    if (rt.alt_file.full()) FlushAlt(rt, true);
  }
}

void SET_DATEFORMAT(std::string_view format, SL loc) {
  Call c("SET DATE FORMAT", loc);
  RT().set.date_format = WithCentury(format, RT().set.century);
}

void SET_BELL(bool on, SL loc) {
  Call c("SET BELL", loc);
  RT().set.bell = on;
}

void SET_CENTURY(bool on, SL loc) {
  Call c("SET CENTURY", loc);
  Runtime& rt = RT();
  rt.set.century = on;
  rt.set.date_format = WithCentury(rt.set.date_format, on);
}

std::string SETCOLOR(std::string_view text, SL loc) {
  Call c("SETCOLOR", loc);
  Runtime& rt = RT();
  std::string old;
  char buf[8];
  for (size_t i = 0; i < rt.colours.size(); ++i) {
    if (i) old += ',';
    old += ColourName(rt.colours[i], buf);
  }
  ApplyColourString(text, &rt.colours);
  return old;
}

// ---- alternate output ----

void SET_ALTERNATE_TO(const std::string& name, bool /*additive*/, SL loc) {
  Call c("SET ALTERNATE TO", loc);
  Runtime& rt = RT();
  CloseAlt(rt);
  if (name.empty()) return;
  std::string path = rt.set.defext ? WithDefaultExt(name, ".txt") : name;
  rt.Resolve({"TERM", kCreate, 2013, path, "", true, true}, [&] { return rt.alt_file.Create(path); });
}

void SET_ALTERNATE(bool on, SL loc) {
  Call c("SET ALTERNATE", loc);
  RT().alt_on = on;
}

// ---- the work area ----

void DBUSEAREA(bool /*new_area*/, std::string_view /*rdd*/, const std::string& file,
               std::string_view /*alias*/, std::optional<bool> shared, bool /*readonly*/, SL loc) {
  Call c("DBUSEAREA", loc);
  Runtime& rt = RT();
  bool exclusive = shared ? !*shared : rt.set.exclusive;
  (void)exclusive;  // tables are always held exclusively: the job changes them
  rt.order.reset();
  CloseTable(rt);
  while (true) {
    Table::OpenResult r;
    bool opened = rt.Resolve({"DBFNTX", kOpen, 1001, file, "", true, true}, [&] {
      r = rt.table.Open(file);
      return r.err;
    });
    if (!opened || r.corrupt.empty()) return;
    // Not a table we can make sense of: it is left exactly as it was.
    rt.Raise(Err("DBFNTX", kCorruption, 1012, file, "", true, false));
  }
}

void DBZAP(SL loc) {
  Call c("__DBZAP", loc);
  Runtime& rt = RT();
  if (!rt.table.is_open()) return NoTable(rt, "__DBZAP");
  rt.order.reset();
  TableIo(rt, true, [&] { return rt.table.Zap(); });
}

void DBDELIM_IMPORT(const std::string& file, std::string_view delim, SL loc) {
  Call c("__DBDELIM", loc);
  Runtime& rt = RT();
  if (!rt.table.is_open()) return NoTable(rt, "__DBDELIM");
  std::string path = rt.set.defext ? WithDefaultExt(file, ".txt") : file;
  File in;
  if (!rt.Resolve({"DELIM", kOpen, 1001, path, "", true, true}, [&] { return in.OpenExisting(path, false); }))
    return;
  rt.order.reset();
  Table& t = rt.table;
  DelimImport import(t.header().fields, t.header().record_len, [&](const char* records, size_t n) {
    size_t done = 0;
    TableIo(rt, true, [&] { return t.AppendRecords(records, n, &done); });
  }, delim.empty() ? '"' : delim[0], ',');
  std::vector<char> buf(import.block_size());
  uint64_t offset = 0;
  while (true) {
    rt.CheckSignal();
    size_t got = 0;
    rt.Resolve({"DELIM", 23, 1010, path, "", true, false}, [&] { return in.Read(buf.data(), buf.size(), offset, &got); });
    if (got == 0) break;
    import.Feed(buf.data(), got);
    offset += got;
  }
  import.Finish();
  TableIo(rt, true, [&] { return t.EndAppends(); });
}

void DBGOTOP(SL loc) {
  Call c("DBGOTOP", loc);
  Runtime& rt = RT();
  if (!rt.table.is_open()) return;
  if (rt.order) {
    if (!rt.order->in_memory())
      rt.Resolve({"DBFNTX", 23, 1010, rt.order->file.path(), "", true, false}, [&] { return rt.order->cursor.First(); });
    rt.order->position = 0;
    rt.FollowOrder();
    rt.LearnFields();
    return;
  }
  rt.table.GoTop();
}

void SkipFully(long n, SL loc) {
  Call c("DBSKIP", loc);
  Runtime& rt = RT();
  if (!rt.table.is_open()) return NoTable(rt, "DBSKIP");
  for (long i = 0; i < n && !rt.table.eof(); ++i) {
    if (rt.order) {
      rt.ProjectLearnedFields();
      auto next = [&] { return rt.order->in_memory() ? 0 : rt.order->cursor.Next(); };
      if (int e = next(); e != 0) rt.Retry({"DBFNTX", 23, 1010, rt.order->file.path(), "", true, false}, e, next);
      ++rt.order->position;
      rt.FollowOrder();
    } else {
      rt.table.Skip();
    }
  }
}

bool EofFully(SL loc) {
  Call c("EOF", loc);
  return !RT().table.is_open() || RT().table.eof();
}

std::string_view FieldGetFully(const FieldName& name, SL loc) {
  Call c("FIELDGET", loc);
  Runtime& rt = RT();
  int i = FieldOrRaise(rt, name);
  rt.NoteField(i);
  std::string_view v;
  TableIo(rt, false, [&] { return rt.table.Field(i, &v); });
  return v;
}

void ReplaceFully(const FieldValue* first, const FieldValue* last, SL loc) {
  Call c("REPLACE", loc);
  Runtime& rt = RT();
  for (const FieldValue* v = first; v != last; ++v) {
    const auto& [name, value] = *v;
    int i = FieldOrRaise(rt, name);
    if (rt.table.header().fields[static_cast<size_t>(i)].type != 'C') {
      // Default leaves the field unchanged.
      rt.Raise(Err("DBFNTX", kDataType, 1020, "", std::string(name.text()), false, true));
      continue;
    }
    TableIo(rt, true, [&] { return rt.table.Put(i, value); });
  }
}

// ---- the index ----

void DBCREATEINDEX(const std::string& bag, std::string_view key_text,
                   std::initializer_list<std::string_view> key_fields, bool /*unique*/, SL loc) {
  Call c("DBCREATEINDEX", loc);
  Runtime& rt = RT();
  if (!rt.table.is_open()) return NoTable(rt, "DBCREATEINDEX");
  std::string path = rt.set.defext ? WithDefaultExt(bag, ".ntx") : bag;
  // The bag of that name is closed and rebuilt; so is any other order.
  rt.order.reset();
  std::vector<int> fields;
  size_t width = 0;
  for (std::string_view f : key_fields) {
    fields.push_back(FieldOrRaise(rt, f));
    width += rt.table.header().fields[static_cast<size_t>(fields.back())].width;
  }
  size_t key_size = std::min(std::max<size_t>(width, 1), kNtxMaxKey);
  rt.order.emplace();
  Runtime::Order& order = *rt.order;
  if (!rt.Resolve({"DBFNTX", kCreate, 1006, path, "", true, true}, [&] { return order.file.OpenForWrite(path); })) {
    rt.order.reset();
    return;  // no order: the table stays where it was
  }
  rt.table.DropProjection();  // its memory goes to the keys
  TableIo(rt, true, [&] { return rt.table.ReleaseWindows(); });
  // The table is only read from here on, most likely: its records start
  // going to disk while the index is built.
  if (rt.set.hardcommit) TableIo(rt, true, [&] { return rt.table.SyncSoon(); });
  KeySet keys(key_size, rt.memory_budget());
  const std::vector<FieldDesc>& desc = rt.table.header().fields;
  // Keys are read in batches that the budget holds, each record's key into
  // its own place, the table read in parts side by side; a full batch is
  // sorted out to $TMPDIR, and a spill that fails is a write error of that
  // temporary file.
  int spill = 0;
  TableIo(rt, false, [&] {
    keys.Clear();
    spill = 0;
    uint32_t count = rt.table.count();
    for (uint32_t first = 1; first <= count && spill == 0;) {
      rt.CheckSignal();
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(keys.room(), count - first + 1));
      size_t base = keys.Slots(n);
      int e = rt.table.ScanInParts(first, first + n - 1, [&](uint32_t r, const char* rec) {
        size_t i = base + (r - first);
        char* k = keys.KeyAt(i);
        size_t w = 0;
        for (int f : fields) {
          const FieldDesc& d = desc[static_cast<size_t>(f)];
          size_t take = std::min<size_t>(d.width, key_size - w);
          CopyShort(k + w, rec + d.offset, take);
          w += take;
        }
        keys.FinishAt(i, w, r);
      });
      if (e != 0) return e;
      first += n;
      if (first <= count) spill = keys.Spill();
    }
    return 0;
  });
  if (spill == 0) spill = keys.Sort();
  if (spill != 0) {
    ErrorRecord e = Err("DBFNTX", kWrite, 1011, TemporaryDirectory(), "", false, false);
    e.oscode = DosError(spill);
    rt.Raise(e);
  }
  rt.CheckSignal();
  // The sorted keys are read once: a failed write is reported, not retried.
  // The walk order is kept when it is small beside the budget: the
  // projection lays its rows out in it, and the walk follows it.
  std::vector<uint32_t>* walk = keys.size() * 4 <= rt.memory_budget() / 4 ? &order.recnos : nullptr;
  int written = WriteNtx(order.file, key_text, keys, walk);
  if (written != 0) order.recnos.clear();  // the walk reads what the file holds
  if (written == EFBIG) LimitExceeded(rt, path);
  if (int e = written) {
    ErrorRecord err = Err("DBFNTX", kWrite, 1011, path, "", false, false);
    err.oscode = DosError(e);
    rt.Raise(err);
  }
  rt.Resolve({"DBFNTX", 23, 1010, path, "", true, false}, [&] {
    int e = order.cursor.Open(&order.file);
    return e == 0 ? order.cursor.First() : e;
  });
  rt.FollowOrder();
  rt.LearnFields();
}

void ORDLISTCLEAR(SL loc) {
  Call c("ORDLISTCLEAR", loc);
  RT().order.reset();
  RT().table.DropProjection();
}

void DELETEFILE(const std::string& name, SL loc) {
  Call c("DELETEFILE", loc);
  // Deliberately not reported: a file left behind is emptied and rebuilt
  // by the next run. A file another program holds is not ours to remove.
  (void)RemoveFile(name);
}

void QUIT(SL loc) {
  Call c("__QUIT", loc);
  Runtime& rt = RT();
  int status = 0;
  std::string report;
  rt.CloseAll(true, &status, &report);
  throw Stop{0, ""};
}

}  // namespace rt
