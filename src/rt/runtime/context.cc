#include "rt/runtime/context.h"

#include <optional>

#include "rt/console/keys.h"
#include "rt/error/box.h"
#include "rt/error/handler.h"
#include "rt/runtime/import.h"

namespace rt {

volatile std::sig_atomic_t g_signal = 0;
Runtime* Runtime::current_ = nullptr;

namespace {

constexpr int64_t kFrameMs = 33;  // at most ~30 drawings a second

}  // namespace

Runtime::Runtime(Switches sw, std::unique_ptr<Driver> drv, Fs& file_system, const Clock& time)
    : switches(std::move(sw)),
      driver(std::move(drv)),
      fs(file_system),
      clock(time),
      screen(driver->max_rows(), driver->max_cols()),
      screen_shown(driver->shows()),
      area(file_system, time, memory_budget()),
      alt_file(file_system),
      previous_(current_) {
  current_ = this;
  // The first drawing waits a frame like any other: a run shorter than
  // that draws only at its end.
  drawn_at_ms_ = clock.NowMs();
}

Runtime::~Runtime() { current_ = previous_; }

CallStack Runtime::Levels() const {
  CallStack levels;
  if (facility_) levels.push_back({facility_, 0});
  levels.push_back({"MAIN", caller_.line()});
  return levels;
}

void Runtime::CheckSignal() const {
  if (g_signal) throw Stop{128 + g_signal, ""};
}

void Runtime::Cancel() { throw Stop{0, CancelReport(Levels())}; }

void Runtime::HangUp() {
  // As if the terminal's hang-up signal had come: a run in the background
  // of a terminal is not sent it.
  g_signal = SIGHUP;
  throw Stop{128 + SIGHUP, ""};
}

void Runtime::EnterSlowly() {
  CheckSignal();
  if (tick_ != 0) return;  // a signal came, not the clock's turn
  Present(false);
  // At 256 calls a look and 256 looks a poll, the keys are read once in about 65,536 calls.
  if (++looks_ % kLooksPerKeyboard == 0 && set.cancel) {
    for (int k; (k = driver->PollKey()) != kKeyNone;) {
      if (k == kKeyAltC) Cancel();
      if (k == kKeyHangup) HangUp();
    }
  }
}

void Runtime::Present(bool force) {
  if (!force && screen.version() == drawn_version_) return;
  int64_t now = clock.NowMs();
  if (!force && now - drawn_at_ms_ < kFrameMs) return;
  driver->Present(screen);
  drawn_version_ = screen.version();
  drawn_at_ms_ = now;
}

Answer Runtime::Raise(const ErrorRecord& e) {
  bool set_neterr = false;
  if (std::optional<Answer> a = SilentAnswer(e, &set_neterr)) {
    if (set_neterr) neterr = true;
    return *a;
  }
  if (switches.noalert || !driver->interactive()) throw Stop{1, QuitReport(e, Levels())};
  Screen under = screen;
  ErrorBox box(e);
  std::optional<Answer> answer;
  while (!answer) {
    screen = under;
    box.Draw(screen);
    Present(true);
    int key = kKeyNone;
    while (key == kKeyNone) {
      CheckSignal();
      // A bounded wait, so that a signal is noticed while no key comes.
      key = driver->WaitKey(100);
    }
    if (key == kKeyHangup) HangUp();
    if (key == kKeyAltC && set.cancel) {
      // Put back before the throw, so that the box does not stay on the job's screen.
      screen = under;
      Cancel();
    }
    answer = box.Key(key);
  }
  screen = under;
  Present(true);
  if (*answer == Answer::kQuit) throw Stop{1, QuitReport(e, Levels())};
  return *answer;
}

}  // namespace rt
