#include "rt/parallel/pool.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "rt/parallel/thread.h"

namespace rt {
namespace {

class Pool {
 public:
  Pool() {
#ifdef __GLIBC__
    // The threads share the process's heap: a heap of their own each would
    // reserve 64 MB of address space, which a memory limit (ulimit -v)
    // counts in full.
    mallopt(M_ARENA_MAX, 1);
#endif
    size_t want = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads) - 1;
    for (size_t i = 0; i < want; ++i) {
      pthread_t t;
      if (!StartThread(&Pool::Main, this, &t)) break;  // fewer threads, then
      threads_.push_back(t);
    }
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
  }

  void Run(size_t parts, PartFn& fn) {
    if (parts <= 1) {
      for (size_t i = 0; i < parts; ++i) fn(i);
      return;
    }
    if (!Begin(parts, fn)) return;  // they ran here
    // The pool's threads still use fn when a part here fails: they finish
    // before the failure goes on.
    std::exception_ptr failed;
    try {
      Work(fn, parts);
    } catch (...) {
      failed = std::current_exception();
    }
    Finish();
    if (failed) std::rethrow_exception(failed);
  }
  // False when the parts ran here at once (no threads, or a job in flight).
  bool Begin(size_t parts, PartFn& fn) {
    if (threads_.empty() || job_) {
      for (size_t i = 0; i < parts; ++i) fn(i);
      return false;
    }
    Start(parts, fn);
    return true;
  }
  // Runs here what is left of the job in flight and waits for the rest.
  void End() {
    Work(*job_, parts_);
    Finish();
  }

 private:
  static void* Main(void* self) {
    static_cast<Pool*>(self)->Loop();
    return nullptr;
  }
  void Start(size_t parts, PartFn& fn) {
    {
      std::lock_guard<std::mutex> hold(m_);
      job_ = &fn;
      parts_ = parts;
      next_.store(0);
      busy_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
  }
  void Finish() {
    std::unique_lock<std::mutex> hold(m_);
    done_.wait(hold, [this] { return busy_ == 0; });
    job_ = nullptr;
  }
  void Work(PartFn& fn, size_t parts) {
    for (size_t i; (i = next_.fetch_add(1)) < parts;) fn(i);
  }
  void Loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(m_);
    while (true) {
      wake_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      PartFn* fn = job_;
      size_t parts = parts_;
      hold.unlock();
      Work(*fn, parts);
      hold.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<pthread_t> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  PartFn* job_ = nullptr;
  size_t parts_ = 0, busy_ = 0;
  std::atomic<size_t> next_{0};
  uint64_t generation_ = 0;
  bool stop_ = false;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

void RunParts(size_t parts, PartFn& fn) { ThePool().Run(parts, fn); }

void PartsInFlight::Start(size_t parts, PartFn& fn) {
  Wait();
  started_ = ThePool().Begin(parts, fn);
}

void PartsInFlight::Wait() {
  if (started_) ThePool().End();
  started_ = false;
}

}  // namespace rt
