// Start-up and the one exit path: switches, the console driver, signals,
// the job, then tables and files closed, the terminal restored and the
// reports written to standard error.
#ifndef QEM_RT_PROGRAM_PROGRAM_H_
#define QEM_RT_PROGRAM_PROGRAM_H_

#include <string_view>

#include "rt/console/driver.h"
#include "rt/port/clock.h"
#include "rt/port/fs.h"

namespace rt {

// What a run stands on: its file system, its clock, and drivers of the
// program's own beside the built-in ones. The real ones by default; the
// test programs hand in theirs.
struct Platform {
  Fs* fs = &Fs::Posix();
  const Clock* clock = &Clock::System();
  DriverFactory drivers;
};

// Runs the job and returns the exit status: 0 after a normal end or a
// keyboard cancel, 1 after Quit or an unrecoverable error, 128 plus the
// signal number after SIGINT, SIGTERM or SIGHUP. An argument "--help" or
// "-h" prints `usage`, and "--version" the version, on standard output
// instead, and the job does not run (status 0).
int RunProgram(int argc, char** argv, void (*job)(), std::string_view usage = "", const Platform& platform = {});

// The version of this build, "1.0.0".
std::string_view Version();

}  // namespace rt

#endif  // QEM_RT_PROGRAM_PROGRAM_H_
