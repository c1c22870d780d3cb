// The runtime facilities the job calls: screen, SET state, alternate
// output, the work area's table, the delimited import and the index. Every
// failure becomes an error record for the default handler; Retry and
// Default are loops at the place where the error is raised. Quit, keyboard
// cancel and signals unwind as Stop to the program's one exit path.
#ifndef QEM_RT_RUNTIME_H_
#define QEM_RT_RUNTIME_H_

#include <csignal>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/alternate.h"
#include "rt/dbf.h"
#include "rt/delim.h"
#include "rt/error.h"
#include "rt/ntx.h"
#include "rt/screen.h"
#include "rt/switches.h"
#include "rt/terminal.h"

namespace rt {

using SL = std::source_location;

// Set by the signal handler; checked at every facility call and in the
// long runtime operations.
extern volatile std::sig_atomic_t g_signal;

class Runtime {
 public:
  Runtime(Switches sw, std::unique_ptr<Driver> driver);

  Switches switches;
  Settings set;
  std::unique_ptr<Driver> driver;
  Screen screen;
  ColourSlots colours = kDefaultSlots;
  bool neterr = false;  // the network-error flag: an open failed quietly

  // --- error system ---
  // Hands an error to the default handler: returns Retry, Default or
  // Substitute, or throws Stop for Quit.
  Answer Raise(const ErrorRecord& e);
  // What an error raised by an attempt will say; the record itself is
  // only made when the attempt fails.
  struct ErrSpec {
    const char* subsystem;
    int gencode, subcode;
    std::string_view filename, operation;
    bool retry, dflt;
    ErrorRecord Make(int oscode) const;
  };
  // Repeats attempt (returning errno, 0 for success) while the handler
  // answers Retry; false when it answered Default.
  template <class Attempt>
  bool Resolve(const ErrSpec& spec, Attempt attempt) {
    int err = attempt();
    return err == 0 || Retry(spec, err, attempt);
  }
  // The same after a first attempt failed with err. Calls made for every
  // record try first and describe the error only when there is one.
  template <class Attempt>
  bool Retry(const ErrSpec& spec, int err, Attempt attempt) {
    while (true) {
      if (Raise(spec.Make(DosError(err))) != Answer::kRetry) return false;
      if ((err = attempt()) == 0) return true;
    }
  }
  // The calling levels, innermost first.
  CallStack Levels() const;
  // Enters a facility: a calling level, the keyboard and signal checks
  // (the clock and the keyboard only every so many calls).
  void Enter(const char* name, const SL& loc) {
    facility_ = name;
    caller_ = loc;
    if (g_signal != 0 || ++tick_ == 0) EnterSlowly();
  }
  void Leave() { facility_ = nullptr; }
  // Counts a call that needs no calling level, as Enter does: true when no
  // look at the clock or keyboard is due. Such a call raises nothing; any
  // other goes the full way, through Enter.
  [[gnu::always_inline]] bool Quick() {
    // A signal is seen at the next look at the clock, a few hundred calls on.
    if (++tick_ == 0) [[unlikely]] {
      tick_ = kLastTick;  // counted again by the full way's Enter
      return false;
    }
    return true;
  }
  [[noreturn]] void Cancel();
  void CheckSignal() const;

  // --- walks in index order ---
  // From the positioning of an order to its first skip, the fields the job
  // reads are noted; the first skip keeps them in memory for the walk.
  void LearnFields() {
    learning_ = true;
    walk_fields_.clear();
  }
  void NoteField(int index) {
    if (learning_) NoteWalkField(index);
  }
  void ProjectLearnedFields() {
    if (learning_) ProjectWalkFields();
  }
  bool learning() const { return learning_; }
  // Memory the index build and the walk may hold, in bytes.
  size_t memory_budget() const { return switches.memory_mb * size_t{1} << 20; }

  // --- screen ---
  // Draws now, or when ~1/30 s has passed since the last drawing.
  void Present(bool force);

  // --- shutdown ---
  // Closes the index, the table and the alternate file. Interactive closes
  // go through the handler; otherwise failures are added to the report and
  // make the status 1.
  void CloseAll(bool interactive, int* status, std::string* report);

  // --- state of the facilities ---
  TextOutput alt_file;
  bool alt_on = false;
  Table table;
  // The open index: one bag, one order, the controlling one.
  struct Order {
    File file;
    NtxCursor cursor;
    // The walk order, when it was kept in memory as the index was written
    // (it lays out the projection too): the walk then follows it and reads
    // no page of the file. Otherwise the cursor walks the file.
    std::vector<uint32_t> recnos;
    uint64_t position = 0;  // of the current record in the walk
    bool in_memory() const { return !recnos.empty(); }
    // The record at the position; 0 past the last.
    uint32_t recno() const {
      if (!in_memory()) return cursor.recno();
      return position < recnos.size() ? recnos[position] : 0;
    }
  };
  std::optional<Order> order;
  // Moves the table to the record the controlling order points at.
  [[gnu::always_inline]] void FollowOrder() {
    uint32_t r = order->recno();
    table.GoTo(r == 0 ? table.count() + 1 : r);
    table.SetRow(order->position);
  }
  // A skip by one that reads no page and raises nothing: in record order,
  // or within a leaf of the order once the walk's fields are known. False
  // (and nothing moved) otherwise.
  [[gnu::always_inline]] bool SkipQuickly() {
    if (!table.is_open() || table.eof()) return false;
    if (!order) {
      table.Skip();
      return true;
    }
    if (learning_ || (!order->in_memory() && !order->cursor.NextInLeaf())) return false;
    ++order->position;
    FollowOrder();
    return true;
  }
  // A line whose bytes all fit the alternate file's buffer: put on the
  // screen and into the buffer. False (and nothing done) otherwise.
  [[gnu::always_inline]] bool QoutQuickly(std::string_view text) {
    bool to_file = alt_on && alt_file.is_open();
    if (to_file && !alt_file.fits(2 + text.size())) return false;
    if (set.console) screen.Line(text, colours[0], colours[0]);
    if (to_file) {
      alt_file.Write("\r\n");
      alt_file.Write(text);
    }
    return true;
  }

 private:
  bool learning_ = false;
  std::vector<int> walk_fields_;
  const char* facility_ = nullptr;
  // The clock is looked at every 256 calls, when the tick wraps; the
  // keyboard at every 256th look.
  static constexpr uint8_t kLastTick = 255;
  static constexpr uint32_t kLooksPerKeyboard = 256;
  void EnterSlowly();
  void NoteWalkField(int index);
  void ProjectWalkFields();
  SL caller_;  // where MAIN called the facility
  uint8_t tick_ = 0;     // calls since the last look at the clock
  uint32_t looks_ = 0;   // looks at the clock
  uint64_t drawn_version_ = ~0ull;
  long long drawn_at_ms_ = 0;
};

extern Runtime* g_runtime;
inline Runtime& RT() { return *g_runtime; }
void SetRuntime(Runtime* rt);

// Marks a facility call as a calling level for the length of the call.
class Call {
 public:
  Call(const char* name, const SL& loc) { RT().Enter(name, loc); }
  ~Call() { RT().Leave(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
};

// ---- The facilities, as the job calls them ----

// Screen size (the display's largest within it); false when reduced.
bool SETMODE(int rows, int cols, SL loc = SL::current());
// Blanks the whole screen in the standard colour.
void SCROLL(SL loc = SL::current());
void SETPOS(int row, int col, SL loc = SL::current());
// Drops pending input fields.
void READKILL(SL loc = SL::current());
void DEVPOS(int row, int col, SL loc = SL::current());
void DEVOUT(std::string_view text, SL loc = SL::current());
// CR LF, then the text, to the screen and (flag on, file set) the alternate
// file.
void QOUT(SL loc = SL::current());
void QoutFully(std::string_view text, SL loc);
[[gnu::always_inline]] inline void QOUT(std::string_view text, SL loc = SL::current()) {
  Runtime& rt = RT();
  if (!(rt.Quick() && rt.QoutQuickly(text))) QoutFully(text, loc);
}

void SET_DATEFORMAT(std::string_view format, SL loc = SL::current());
void SET_BELL(bool on, SL loc = SL::current());
void SET_CENTURY(bool on, SL loc = SL::current());
// Sets the colour slots from a colour string; returns the old string.
std::string SETCOLOR(std::string_view text, SL loc = SL::current());

// The alternate file: a name creates or empties it, held exclusively
// (".txt" added to a name without extension); "" closes it after one 0x1A.
// Create error TERM/2013 (Quit, Retry, Default: no file); write error
// TERM/2014 (Retry writes again, Default drops the bytes).
void SET_ALTERNATE_TO(const std::string& name, bool additive = false, SL loc = SL::current());
void SET_ALTERNATE(bool on, SL loc = SL::current());

// Opens a table in the current work area, exclusively by default. Open
// error DBFNTX/1001 (Quit, Retry, Default: no table; a held table is
// answered Default silently); corruption DBFNTX/1012 (Quit, Retry).
void DBUSEAREA(bool new_area, std::string_view rdd, const std::string& file,
               std::string_view alias = "", std::optional<bool> shared = std::nullopt,
               bool readonly = false, SL loc = SL::current());
// Removes all records. Without a table: DBCMD/2001 (Quit only).
void DBZAP(SL loc = SL::current());
// Imports delimited text: file (".txt" added), enclosing character `delim`,
// all fields. Missing or held export: DELIM/1001 (Quit, Retry, Default:
// nothing appended).
void DBDELIM_IMPORT(const std::string& file, std::string_view delim, SL loc = SL::current());
void DBGOTOP(SL loc = SL::current());
// The calls made for every record do their common case here, inline, and
// go the full way (the ...Fully functions) for anything else.
void SkipFully(long n, SL loc);
[[gnu::always_inline]] inline void DBSKIP(long n = 1, SL loc = SL::current()) {
  Runtime& rt = RT();
  if (!(n == 1 && rt.Quick() && rt.SkipQuickly())) SkipFully(n, loc);
}
bool EofFully(SL loc);
[[gnu::always_inline]] inline bool DBEOF(SL loc = SL::current()) {
  Runtime& rt = RT();
  return rt.Quick() ? !rt.table.is_open() || rt.table.eof() : EofFully(loc);
}
// A field of the current record, whole with its blank fill; valid until
// the next table call. A field the table lacks: BASE/1003 (Quit, Retry).
std::string_view FieldGetFully(const FieldName& name, SL loc);
[[gnu::always_inline]] inline std::string_view FIELDGET(const FieldName& name, SL loc = SL::current()) {
  Runtime& rt = RT();
  int i = rt.table.is_open() && !rt.learning() ? rt.table.KnownLiteral(name) : -1;
  std::string_view v;
  if (i >= 0 && rt.table.FieldAtHand(i, &v) && rt.Quick()) return v;
  return FieldGetFully(name, loc);
}
// Replaces fields of the current record in one step, each value cut or
// blank filled. A field not of type character: DBFNTX/1020 (Default leaves
// it unchanged).
struct FieldValue {
  FieldName name;
  std::string_view value;
};
void ReplaceFully(const FieldValue* first, const FieldValue* last, SL loc);
[[gnu::always_inline]] inline void REPLACE(std::initializer_list<FieldValue> values, SL loc = SL::current()) {
  Runtime& rt = RT();
  const FieldValue* v = values.begin();
  if (rt.table.is_open() && rt.Quick()) {
    // The record is found once for all the values. Stores are repeated
    // safely: the full way takes over from any value.
    if (char* rec = rt.table.RecordAtHand()) {
      for (; v != values.end(); ++v) {
        int i = rt.table.KnownLiteral(v->name);
        if (i < 0) break;
        const FieldDesc& f = rt.table.header().fields[static_cast<size_t>(i)];
        if (f.type != 'C') break;
        StoreValue(f, v->value, rec + f.offset);
      }
      if (v == values.end()) return;
    }
  }
  ReplaceFully(v, values.end(), loc);
}

// Builds an index on the fields' bytes joined (at most 256) in the bag
// (".ntx" added) and makes it the controlling order, on its first record.
// An open bag of the same name is closed and rebuilt. Create error
// DBFNTX/1006 (Quit, Retry, Default: no order); write error DBFNTX/1011.
void DBCREATEINDEX(const std::string& bag, std::string_view key_text,
                   std::initializer_list<std::string_view> key_fields, bool unique = false,
                   SL loc = SL::current());
// Closes every index file without writing to it.
void ORDLISTCLEAR(SL loc = SL::current());
// Removes a file by name, unless another process holds it. Not reported
// when it fails.
void DELETEFILE(const std::string& name, SL loc = SL::current());

// Ends the run: closes the tables (header update, end mark, flush to disk)
// and the alternate file, status 0.
[[noreturn]] void QUIT(SL loc = SL::current());

}  // namespace rt

#endif  // QEM_RT_RUNTIME_H_
