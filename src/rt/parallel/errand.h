// Pieces of work on a few threads of their own, one at a time each, beside
// the pool.
#ifndef QEM_RT_PARALLEL_ERRAND_H_
#define QEM_RT_PARALLEL_ERRAND_H_

#include <atomic>

#include "rt/parallel/pool.h"

namespace rt {

// Threads that run errands, one at a time each: the export read ahead, the
// table's window written, the next one brought, and a listing written can
// all go on at once.
constexpr size_t kErrandThreads = 4;

// Start runs fn(0) on an errand thread that is free (whose work does not
// wait for the pool's threads, which may all be busy with parts), or here
// at once when all are busy or could not be started; Wait (or the
// destructor) waits for it, and for nothing else: the thread may be on
// another errand's work by then. Work the thread has not begun when Wait
// is called runs there, on the caller's thread, rather than wait for the
// thread to wake. fn must not throw.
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
  size_t runner_ = 0;
  PartFn* fn_ = nullptr;  // the work started, while it may be taken back
  std::atomic<bool> done_{true};  // set by the thread once fn returned
};

}  // namespace rt

#endif  // QEM_RT_PARALLEL_ERRAND_H_
