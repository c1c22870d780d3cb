// Start-up and the one exit path: switches, the console driver, signals,
// the job, then tables and files closed, the terminal restored and the
// reports written to standard error.
#ifndef QEM_RT_PROGRAM_H_
#define QEM_RT_PROGRAM_H_

namespace rt {

// Runs the job and returns the exit status: 0 after a normal end or a
// keyboard cancel, 1 after Quit or an unrecoverable error, 128 plus the
// signal number after SIGINT, SIGTERM or SIGHUP.
int RunProgram(int argc, char** argv, void (*job)());

}  // namespace rt

#endif  // QEM_RT_PROGRAM_H_
