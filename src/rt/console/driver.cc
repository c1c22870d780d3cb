/*
 * Finds the driver for a name: the caller's factory is asked first, so it can replace even a
 * built-in name, and then NONE and TERM are tried.
 */
#include "rt/console/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include "rt/console/term_driver.h"

namespace rt {
namespace {

class NoneDriver : public Driver {
 public:
  const char* name() const override { return "NONE"; }
  bool interactive() const override { return false; }
  void Present(const Screen&) override {}
  bool shows() const override { return false; }
};

}  // namespace

const char* DriverNames() { return "TERM NONE"; }

bool TerminalInForeground() {
  // O_NOCTTY keeps the open from giving the process a controlling terminal it did not have.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  pid_t foreground = ::tcgetpgrp(fd);
  ::close(fd);
  // A failed tcgetpgrp gives -1, which equals no process group, so the answer is then false.
  return foreground == ::getpgrp();
}

DriverResult OpenDriver(const std::string& name, std::unique_ptr<Driver>* out, const DriverFactory& extra) {
  if (extra) {
    if (auto d = extra(name)) {
      *out = std::move(d);
      return DriverResult::kOk;
    }
  }
  if (name == "NONE") {
    *out = std::make_unique<NoneDriver>();
    return DriverResult::kOk;
  }
  if (name == "TERM") {
    auto t = OpenTermDriver();
    if (!t) return DriverResult::kNoConsole;
    *out = std::move(t);
    return DriverResult::kOk;
  }
  return DriverResult::kUnknown;
}

}  // namespace rt
