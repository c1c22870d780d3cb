// Runtime switches: from the command line and QEM_SWITCHES. Pure.
#ifndef QEM_RT_PROGRAM_SWITCHES_H_
#define QEM_RT_PROGRAM_SWITCHES_H_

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

}  // namespace rt

#endif  // QEM_RT_PROGRAM_SWITCHES_H_
