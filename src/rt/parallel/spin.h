// Waiting by spinning a little before sleeping: on a virtual machine a
// sleeping thread's wake-up can cost a hundred microseconds, more than
// most of the pieces of work handed over. A thread that spins sees the
// hand-off at once, and the one handing over needs no system call.
#ifndef QEM_RT_PARALLEL_SPIN_H_
#define QEM_RT_PARALLEL_SPIN_H_

#include <chrono>
#include <thread>

namespace rt {

// Whether spinning pays here: only with processors to spare beside the
// threads that may spin, or a spinning thread takes one that has work.
inline bool SpinningPays(size_t spinners) {
  static const size_t cores = std::thread::hardware_concurrency();
  return cores >= spinners + 4;
}

// Spins until done() holds, for some tens of microseconds at most (by the
// clock: a pause takes a few cycles on some processors and over a hundred
// on others); true when it held. Spinning longer costs more than it
// saves where the host shares its processors: the threads spinning take
// time from the ones at work.
template <class Done>
bool SpinUntil(Done done) {
  constexpr auto kSpinFor = std::chrono::microseconds(30);
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  do {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  return done();
}

}  // namespace rt

#endif  // QEM_RT_PARALLEL_SPIN_H_
