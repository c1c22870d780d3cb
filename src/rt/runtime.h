// The runtime facilities the job calls: the screen, the SET state,
// alternate output, the work area's table, the delimited import and the
// index. Every failure becomes an error for the default handler; Retry and
// Default are loops at the place where the error is raised. Quit, keyboard
// cancel and signals end the run through the program's one exit path.
#ifndef QEM_RT_RUNTIME_H_
#define QEM_RT_RUNTIME_H_

#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "rt/dbf/field_name.h"

namespace rt {

using SL = std::source_location;

// ---- screen and settings ----

// Screen size (the display's largest within it); false when reduced.
bool SETMODE(int rows, int cols, SL loc = SL::current());
// Blanks the whole screen in the standard colour.
void SCROLL(SL loc = SL::current());
void SETPOS(int row, int col, SL loc = SL::current());
// Drops pending input fields.
void READKILL(SL loc = SL::current());
void DEVPOS(int row, int col, SL loc = SL::current());
void DEVOUT(std::string_view text, SL loc = SL::current());
void SET_DATEFORMAT(std::string_view format, SL loc = SL::current());
void SET_BELL(bool on, SL loc = SL::current());
void SET_CENTURY(bool on, SL loc = SL::current());
// Sets the colour slots from a colour string; returns the old string.
std::string SETCOLOR(std::string_view text, SL loc = SL::current());

// ---- line output and the alternate file ----

// CR LF, then the text, to the screen and (flag on, file set) the alternate
// file. Write error TERM/2014 (Retry writes again, Default drops the bytes).
void QOUT(SL loc = SL::current());
void QOUT(std::string_view text, SL loc = SL::current());
// The alternate file: a name creates or empties it, held exclusively
// (".txt" added to a name without extension); "" closes it after one 0x1A.
// Create error TERM/2013 (Quit, Retry, Default: no file).
void SET_ALTERNATE_TO(const std::string& name, bool additive = false, SL loc = SL::current());
void SET_ALTERNATE(bool on, SL loc = SL::current());

// ---- the work area ----

// Opens a table in the current work area, exclusively by default. Open
// error DBFNTX/1001 (Quit, Retry, Default: no table; a held table is
// answered Default silently); corruption DBFNTX/1012 (Quit, Retry).
void DBUSEAREA(bool new_area, std::string_view rdd, const std::string& file, std::string_view alias = "",
               std::optional<bool> shared = std::nullopt, bool readonly = false, SL loc = SL::current());
// Removes all records. Without a table: DBCMD/2001 (Quit only).
void DBZAP(SL loc = SL::current());
// Imports delimited text: file (".txt" added), enclosing character `delim`,
// all fields. Missing or held export: DELIM/1001 (Quit, Retry, Default:
// nothing appended).
void DBDELIM_IMPORT(const std::string& file, std::string_view delim, SL loc = SL::current());
void DBGOTOP(SL loc = SL::current());
void DBSKIP(long n = 1, SL loc = SL::current());
bool DBEOF(SL loc = SL::current());
// A field of the current record, whole with its blank fill; valid until
// the next table call. A field the table lacks: BASE/1003 (Quit, Retry).
std::string_view FIELDGET(const FieldName& name, SL loc = SL::current());
// Replaces fields of the current record in one step, each value cut or
// blank filled. A field not of type character: DBFNTX/1020 (Default leaves
// it unchanged).
struct FieldValue {
  FieldName name;
  std::string_view value;
};
void REPLACE(std::initializer_list<FieldValue> values, SL loc = SL::current());

// ---- the index ----

// Builds an index on the fields' bytes joined (at most 256) in the bag
// (".ntx" added) and makes it the controlling order, on its first record.
// An open bag of the same name is closed and rebuilt. Create error
// DBFNTX/1006 (Quit, Retry, Default: no order); write error DBFNTX/1011.
void DBCREATEINDEX(const std::string& bag, std::string_view key_text, std::initializer_list<std::string_view> key_fields,
                   bool unique = false, SL loc = SL::current());
// Closes every index file without writing to it.
void ORDLISTCLEAR(SL loc = SL::current());
// Removes a file by name, unless another process holds it. Not reported
// when it fails.
void DELETEFILE(const std::string& name, SL loc = SL::current());

// ---- the end ----

// Ends the run: closes the tables (header update, end mark, flush to disk)
// and the alternate file, status 0.
[[noreturn]] void QUIT(SL loc = SL::current());

}  // namespace rt

#endif  // QEM_RT_RUNTIME_H_
