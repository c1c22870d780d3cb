// Threads of the pool and the errand: small stacks.
#ifndef QEM_RT_PARALLEL_THREAD_H_
#define QEM_RT_PARALLEL_THREAD_H_

#include <pthread.h>

namespace rt {

// Starts a thread with a small stack; false when none could be had.
bool StartThread(void* (*main)(void*), void* arg, pthread_t* thread);

}  // namespace rt

#endif  // QEM_RT_PARALLEL_THREAD_H_
