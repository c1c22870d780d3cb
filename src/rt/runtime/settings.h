// The SET state the job relies on, and the rules that follow from it.
#ifndef QEM_RT_RUNTIME_SETTINGS_H_
#define QEM_RT_RUNTIME_SETTINGS_H_

#include <string>
#include <string_view>

namespace rt {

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

// Adds ext (".txt") to a name that has no extension.
std::string WithDefaultExt(const std::string& name, std::string_view ext);

}  // namespace rt

#endif  // QEM_RT_RUNTIME_SETTINGS_H_
