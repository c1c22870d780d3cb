// The clock, handed to what reads it: the table's last-update date, the
// screen's pace, the error log's time stamps. A test hands in a fixed one.
#ifndef QEM_RT_PORT_CLOCK_H_
#define QEM_RT_PORT_CLOCK_H_

#include <cstdint>
#include <string>

namespace rt {

// A calendar date in local time.
struct Date {
  int year, month, day;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The operating system's own.
  static const Clock& System();

  virtual Date Today() const = 0;
  // Milliseconds on a clock that never goes back, for measuring intervals.
  virtual int64_t NowMs() const = 0;
  // The local time as "YYYY-MM-DD HH:MM:SS".
  virtual std::string Stamp() const = 0;
};

}  // namespace rt

#endif  // QEM_RT_PORT_CLOCK_H_
