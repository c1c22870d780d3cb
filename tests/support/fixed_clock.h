// A clock that always says the same: the table's update date is then known.
#ifndef QEM_TESTS_SUPPORT_FIXED_CLOCK_H_
#define QEM_TESTS_SUPPORT_FIXED_CLOCK_H_

#include <string>

#include "rt/port/clock.h"

namespace qt {

class FixedClock : public rt::Clock {
 public:
  explicit FixedClock(rt::Date today) : today_(today) {}
  rt::Date Today() const override { return today_; }
  int64_t NowMs() const override { return 0; }
  std::string Stamp() const override { return "2026-12-20 02:30:00"; }

 private:
  rt::Date today_;
};

}  // namespace qt

#endif  // QEM_TESTS_SUPPORT_FIXED_CLOCK_H_
