#include "rt/parallel/thread.h"

#include <cstddef>

namespace rt {

// Parts are small pieces of sorting, parsing and copying: a small stack
// keeps the pool's address space small under a memory limit.
constexpr size_t kStackBytes = size_t{512} << 10;

bool StartThread(void* (*main)(void*), void* arg, pthread_t* thread) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  bool started = pthread_create(thread, &attr, main, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace rt
