// Console drivers: "TERM" draws the screen model on the terminal (its
// alternate screen, through ncurses on /dev/tty), "NONE" draws nothing.
#ifndef QEM_RT_CONSOLE_DRIVER_H_
#define QEM_RT_CONSOLE_DRIVER_H_

#include <functional>
#include <memory>
#include <string>

#include "rt/console/keys.h"
#include "rt/console/screen.h"

namespace rt {

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const char* name() const = 0;
  // Whether the error box can be shown and answered.
  virtual bool interactive() const = 0;
  // The largest screen the display holds (at most 25 by 80).
  virtual int max_rows() const { return Screen::kMaxRows; }
  virtual int max_cols() const { return Screen::kMaxCols; }
  // Draws the model.
  virtual void Present(const Screen& screen) = 0;
  // Whether it ever draws the model; one that never does (NONE) leaves the
  // lines put out unnoted on it, since nothing could show them.
  virtual bool shows() const { return true; }
  // A key if one is waiting, else kKeyNone.
  virtual int PollKey() { return kKeyNone; }
  // Waits up to timeout_ms for a key; kKeyNone when none came.
  virtual int WaitKey(int /*timeout_ms*/) { return kKeyNone; }
  // Gives the terminal back as it was; safe to call more than once.
  virtual void Restore() {}
  // Whether the last drawing stays in view once the terminal is given back:
  // not where the model is drawn on an alternate screen that it then leaves.
  virtual bool drawing_outlasts_restore() const { return true; }
};

// Names of the drivers built in, for the build information.
const char* DriverNames();

// Drivers of a program's own (the test programs'): one for a name it
// knows, else nullptr.
using DriverFactory = std::function<std::unique_ptr<Driver>(const std::string& name)>;

enum class DriverResult { kOk, kNoConsole, kUnknown };
// Opens the driver named (upper case): one of `extra`'s, else a built-in
// one. A TERM that cannot open a terminal gives kNoConsole.
DriverResult OpenDriver(const std::string& name, std::unique_ptr<Driver>* out, const DriverFactory& extra = {});

// Whether this process may take the terminal: it has one (/dev/tty) and
// is in its foreground process group. A run started in the background
// would be stopped by the terminal, or wait in a box nobody answers.
bool TerminalInForeground();

}  // namespace rt

#endif  // QEM_RT_CONSOLE_DRIVER_H_
