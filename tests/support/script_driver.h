// A scripted console for runs inside a test: it answers the error box from
// a list of keys and keeps the screen it was last given.
#ifndef QEM_TESTS_SUPPORT_SCRIPT_DRIVER_H_
#define QEM_TESTS_SUPPORT_SCRIPT_DRIVER_H_

#include <deque>
#include <functional>

#include "rt/console/driver.h"
#include "rt/console/keys.h"
#include "rt/console/screen.h"

namespace qt {

// An interactive driver: keys come from a script; a hook runs before each
// key is handed over (to change the world between box and answer).
class ScriptDriver : public rt::Driver {
 public:
  const char* name() const override { return "SCRIPT"; }
  bool interactive() const override { return true; }
  void Present(const rt::Screen& s) override {
    ++presents;
    last = s;
  }
  int WaitKey(int) override {
    if (keys.empty()) return rt::kKeyEnter;  // Quit, the current button
    if (hook) hook();
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  std::deque<int> keys;
  std::function<void()> hook;
  int presents = 0;
  rt::Screen last;
};

}  // namespace qt

#endif  // QEM_TESTS_SUPPORT_SCRIPT_DRIVER_H_
