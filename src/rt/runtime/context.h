// Everything one run of the job holds: its switches, settings and console,
// its work area and alternate output, and the error handler's state. The
// facilities reach the run's through Runtime::Current(): a Runtime is the
// current one for as long as it lives.
#ifndef QEM_RT_RUNTIME_CONTEXT_H_
#define QEM_RT_RUNTIME_CONTEXT_H_

#include <csignal>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "rt/alternate/text_output.h"
#include "rt/console/colour.h"
#include "rt/console/driver.h"
#include "rt/console/screen.h"
#include "rt/error/record.h"
#include "rt/error/report.h"
#include "rt/error/sites.h"
#include "rt/port/clock.h"
#include "rt/port/dos.h"
#include "rt/port/fs.h"
#include "rt/program/switches.h"
#include "rt/runtime/settings.h"
#include "rt/workarea/workarea.h"

namespace rt {

using SL = std::source_location;

// Set by the signal handler; looked at with the clock and in the long
// runtime operations.
extern volatile std::sig_atomic_t g_signal;

struct PendingImport;

class Runtime {
 public:
  // Files through fs, dates and the screen's pace from clock.
  Runtime(Switches sw, std::unique_ptr<Driver> driver, Fs& fs = Fs::Posix(), const Clock& clock = Clock::System());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // The run the facilities act on.
  static Runtime& Current() { return *current_; }

  Switches switches;
  Settings set;
  std::unique_ptr<Driver> driver;
  Fs& fs;
  const Clock& clock;
  Screen screen;
  // The screen is drawn: with a driver that draws nothing, QOUT's lines,
  // one a record in a listing, are not noted on it (nothing could show them).
  const bool screen_shown;
  ColourSlots colours = kDefaultSlots;
  bool neterr = false;  // the network-error flag: an open failed quietly
  WorkArea area;
  // The import going on beside the job (import.h); after the area, so that
  // it goes first.
  std::unique_ptr<PendingImport> importing;
  TextOutput alt_file;
  bool alt_on = false;

  // --- the error system ---
  // Hands an error to the default handler: returns Retry, Default or
  // Substitute, or throws Stop for Quit.
  Answer Raise(const ErrorRecord& e);
  // Raises the site's error, about the file or name given, for errno err.
  Answer Raise(Site site, std::string_view about, int err = 0) { return Raise(SiteError(site, about, DosError(err))); }
  // Repeats attempt (returning errno, 0 for success) while the handler
  // answers Retry; false when it answered Default.
  template <class Attempt>
  bool Resolve(Site site, std::string_view about, Attempt attempt) {
    int err = attempt();
    return err == 0 || Retry(site, about, err, attempt);
  }
  // The same after a first attempt failed with err.
  template <class Attempt>
  bool Retry(Site site, std::string_view about, int err, Attempt attempt) {
    while (true) {
      if (Raise(site, about, err) != Answer::kRetry) return false;
      if ((err = attempt()) == 0) return true;
    }
  }
  // The calling levels, innermost first.
  CallStack Levels() const;
  [[noreturn]] void Cancel();
  // The terminal is gone: the run ends as on SIGHUP.
  [[noreturn]] void HangUp();
  void CheckSignal() const;

  // --- calling levels and the keyboard ---
  // Enters a facility: a calling level, and the keyboard and signal checks
  // (the clock and the keyboard only every so many calls).
  void Enter(const char* name, const SL& loc) {
    facility_ = name;
    caller_ = loc;
    if (g_signal != 0 || ++tick_ == 0) EnterSlowly();
  }
  void Leave() { facility_ = nullptr; }
  // Counts a call that needs no calling level, as Enter does: true when no
  // look at the clock or keyboard is due. Such a call raises nothing; any
  // other goes through Enter.
  [[gnu::always_inline]] bool Tick() {
    // A signal is seen at the next look at the clock, a few hundred calls on.
    if (++tick_ == 0) [[unlikely]] {
      tick_ = kLastTick;  // counted again by Enter
      return false;
    }
    return true;
  }
  // Memory the index build and the walk may hold, in bytes.
  size_t memory_budget() const { return switches.memory_mb * size_t{1} << 20; }

  // --- the screen ---
  // Draws now, or when ~1/30 s has passed since the last drawing (or since
  // the run began).
  void Present(bool force);

  // --- the end of the run ---
  // Closes the index, the table and the alternate file. Interactive closes
  // go through the handler; otherwise failures are added to the report and
  // make the status 1. The listings stay held to the very end.
  void CloseAll(bool interactive, int* status, std::string* report);

 private:
  static Runtime* current_;
  // The clock is looked at every 256 calls, when the tick wraps; the
  // keyboard at every 256th look.
  static constexpr uint8_t kLastTick = 255;
  static constexpr uint32_t kLooksPerKeyboard = 256;
  void EnterSlowly();
  Runtime* previous_ = nullptr;
  const char* facility_ = nullptr;
  SL caller_;            // where MAIN called the facility
  uint8_t tick_ = 0;     // calls since the last look at the clock
  uint32_t looks_ = 0;   // looks at the clock
  uint64_t drawn_version_ = ~0ull;
  int64_t drawn_at_ms_ = 0;
};

// Marks a facility call as a calling level for the length of the call.
class Call {
 public:
  Call(const char* name, const SL& loc) : rt_(Runtime::Current()) { rt_.Enter(name, loc); }
  ~Call() { rt_.Leave(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  Runtime& rt() const { return rt_; }

 private:
  Runtime& rt_;
};

}  // namespace rt

#endif  // QEM_RT_RUNTIME_CONTEXT_H_
