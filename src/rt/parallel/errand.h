// One piece of work at a time on a thread of its own, beside the pool.
#ifndef QEM_RT_PARALLEL_ERRAND_H_
#define QEM_RT_PARALLEL_ERRAND_H_

#include "rt/parallel/pool.h"

namespace rt {

// Start runs fn(0) on the errand thread (whose work does not wait for the
// pool's threads, which may all be busy with parts), or here at once when
// that thread is busy or could not be started; Wait (or the destructor)
// waits for it. fn must not throw.
class Errand {
 public:
  Errand() = default;
  ~Errand() { Wait(); }
  Errand(const Errand&) = delete;
  Errand& operator=(const Errand&) = delete;
  void Start(PartFn& fn);
  void Wait();
  // Whether work started is still to be waited for (it may be done).
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace rt

#endif  // QEM_RT_PARALLEL_ERRAND_H_
