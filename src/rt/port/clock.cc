/*
 * Takes the date and the stamp from the system's wall clock in local time, and intervals from the
 * steady clock, whose starting point is arbitrary, so NowMs values mean something only as
 * differences.
 */
#include "rt/port/clock.h"

#include <chrono>
#include <ctime>

namespace rt {
namespace {

class SystemClock : public Clock {
 public:
  Date Today() const override {
    std::tm tm = Local();
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  }
  int64_t NowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::string Stamp() const override {
    std::tm tm = Local();
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    return when;
  }

 private:
  static std::tm Local() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
  }
};

}  // namespace

const Clock& Clock::System() {
  static const SystemClock clock;
  return clock;
}

}  // namespace rt
