// Runtime switches and the SET state.
#ifndef QEM_RT_SWITCHES_H_
#define QEM_RT_SWITCHES_H_

#include <string>
#include <string_view>
#include <vector>

namespace rt {

struct Switches {
  bool noalert = false;
  bool info = false;
  bool build = false;
  std::string gt;                     // driver asked for by a switch, upper case
  size_t memory_mb = 256;             // memory for index builds ("MEMORY:<MB>")
  std::vector<std::string> job_args;  // arguments that are not switches
};

// Arguments beginning with "//" or "--rt:" are switches; so are the words
// of env_switches (separated by blanks, the prefix optional). Command-line
// switches win over the environment. Words are case-insensitive; "GT" is
// followed by a driver name ("//GTNONE", "//GT:TERM"). Unknown switches are
// ignored. "MEMORY:<MB>" sets the memory budget of index builds.
Switches ParseSwitches(const std::vector<std::string>& args, std::string_view env_switches);

// ASCII upper case, as switch words and driver names are compared.
std::string Upper(std::string_view s);

// The SET state the job relies on, with the runtime's defaults.
struct Settings {
  bool exact = false;          // exact text comparison
  bool exclusive = true;       // tables opened exclusively
  bool console = true;         // line output echoed on screen
  bool deleted = false;        // no deletion filter
  bool defext = true;          // ".txt" and ".ntx" added to names without one
  bool eof_byte = true;        // 0x1A written when a text file is closed
  bool hardcommit = true;      // tables flushed to disk at close
  std::string date_format = "mm/dd/yy";
  bool bell = false;
  bool century = false;
  bool cancel = true;          // keyboard cancel
};

// Date format with the century on or off: the year part widened to four
// digits or narrowed to two.
std::string WithCentury(std::string_view format, bool century);

}  // namespace rt

#endif  // QEM_RT_SWITCHES_H_
