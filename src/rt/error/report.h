// What an error says: its message line, its DOS line, and the reports that
// go to standard error. Pure.
#ifndef QEM_RT_ERROR_REPORT_H_
#define QEM_RT_ERROR_REPORT_H_

#include <string>
#include <vector>

#include "rt/error/record.h"

namespace rt {

// "Error DBFNTX/1001  Open error: qem_rota.dbf"
std::string MessageLine(const ErrorRecord& e);
// "(DOS Error 2)", or empty without a system error code.
std::string DosLine(const ErrorRecord& e);

// A calling level for "Called from" lines: a name and a source line.
struct Level {
  std::string name;
  unsigned line = 0;
};
// Innermost level first.
using CallStack = std::vector<Level>;

// The Quit report: CR LF, the message (with " (DOS Error N)"), and a
// "Called from NAME(line)  " line per level.
std::string QuitReport(const ErrorRecord& e, const CallStack& levels);
// The keyboard-cancel report: CR LF, "Cancelled at: " and a line per level.
std::string CancelReport(const CallStack& levels);

// Thrown to end the run: Quit, cancel, a signal or the end of MAIN. The
// report goes to standard error once the terminal is back.
struct Stop {
  int status;
  std::string report;
};

}  // namespace rt

#endif  // QEM_RT_ERROR_REPORT_H_
