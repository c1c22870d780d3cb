#include "rt/program/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "rt/program/switches.h"
#include "rt/runtime.h"
#include "rt/runtime/context.h"

#ifndef QEM_VERSION
#define QEM_VERSION "0"
#endif
#ifndef QEM_BUILD_TYPE
#define QEM_BUILD_TYPE "unknown"
#endif

namespace rt {
namespace {

constexpr const char* kErrorLog = "qem_rota_err.log";

void WriteStderr(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(2, s.data() + done, s.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

extern "C" void OnSignal(int sig) { g_signal = sig; }

void InstallSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// An error the run cannot go on from: reported in the error log and on
// standard error.
int Unrecoverable(const Platform& platform, int number, const std::string& text, const CallStack& levels) {
  std::string entry = platform.clock->Stamp() + " Unrecoverable error " + std::to_string(number) + ": " + text + "\n";
  for (const Level& l : levels) entry += "Called from " + l.name + "(" + std::to_string(l.line) + ")\n";
  int fd;
  if (platform.fs->Open(kErrorLog, O_WRONLY | O_APPEND | O_CREAT, 0666, &fd) == 0) {
    platform.fs->Write(fd, entry.data(), entry.size(), -1);
    platform.fs->Close(fd);
  }
  WriteStderr("\r\nUnrecoverable error " + std::to_string(number) + ": " + text + "\r\n");
  return 1;
}

}  // namespace

std::string_view Version() { return QEM_VERSION; }

int RunProgram(int argc, char** argv, void (*job)(), std::string_view usage, const Platform& platform) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Asking what the program is must never run it: a run empties the table.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "--version") {
      std::string text = a == "--version" ? "qem_rota " + std::string(Version()) + "\n" : std::string(usage);
      return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  const char* env_sw = std::getenv("QEM_SWITCHES");
  Switches sw = ParseSwitches(args, env_sw ? env_sw : "");
  InstallSignals();

  // The driver: a switch, then QEM_GT, then the terminal; a terminal that
  // is only the default gives way to NONE when there is none to be had, or
  // when the run is in the background of one.
  std::string name = sw.gt;
  if (name.empty()) {
    const char* env_gt = std::getenv("QEM_GT");
    if (env_gt && *env_gt) name = Upper(env_gt);
  }
  bool by_name = !name.empty();
  if (!by_name) name = TerminalInForeground() ? "TERM" : "NONE";
  std::unique_ptr<Driver> driver;
  DriverResult dr = OpenDriver(name, &driver, platform.drivers);
  if (dr == DriverResult::kNoConsole && !by_name) dr = OpenDriver("NONE", &driver, platform.drivers);
  if (dr == DriverResult::kUnknown)
    return Unrecoverable(platform, 10002, "Unknown console driver " + name, {{"RUNTIME", 0}});
  if (dr != DriverResult::kOk) return Unrecoverable(platform, 10001, "Can't allocate console", {{"RUNTIME", 0}});

  if (sw.build)
    WriteStderr("qem_rota " + std::string(Version()) + "\r\nCompiler: g++ " + __VERSION__ +
                "\r\nBuild type: " + QEM_BUILD_TYPE + "\r\nDrivers: " + DriverNames() + "\r\n");
  if (sw.info)
    WriteStderr("qem_rota " + std::string(Version()) + "\r\nDriver: " + driver->name() +
                "\r\nScreen: " + std::to_string(driver->max_rows()) + "x" +
                std::to_string(driver->max_cols()) + "\r\nAlerts: " + (sw.noalert ? "off" : "on") + "\r\n");

  Runtime rt(std::move(sw), std::move(driver), *platform.fs, *platform.clock);
  int status = 0;
  std::string report;
  try {
    job();
    QUIT();
  } catch (const Stop& stop) {
    status = stop.status;
    report = stop.report;
  } catch (const std::exception& e) {
    // Out of memory or a fault of the runtime itself: the files are still
    // closed properly below.
    rt.CloseAll(false, &status, &report);
    rt.driver->Restore();
    WriteStderr(report);
    return Unrecoverable(platform, 10003, std::string("Internal error: ") + e.what(), rt.Levels());
  }
  rt.CloseAll(false, &status, &report);
  // The last screen is drawn only where it stays in view.
  if (rt.driver->drawing_outlasts_restore()) rt.Present(true);
  rt.driver->Restore();
  // Written once the terminal is back, so the report is not lost with the
  // job's screen.
  WriteStderr(report);
  return status;
}

}  // namespace rt
