// The terminal driver: the screen model drawn through ncurses on
// /dev/tty, in the terminal's alternate screen.
#ifndef QEM_RT_CONSOLE_TERM_DRIVER_H_
#define QEM_RT_CONSOLE_TERM_DRIVER_H_

#include <memory>

#include "rt/console/driver.h"

namespace rt {

// The driver on this process's terminal; nullptr when there is none.
std::unique_ptr<Driver> OpenTermDriver();

}  // namespace rt

#endif  // QEM_RT_CONSOLE_TERM_DRIVER_H_
