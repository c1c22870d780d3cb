#include "rt/parallel/pool.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "rt/parallel/spin.h"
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
      stop_.store(true);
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
    job_ = &fn;
    parts_ = parts;
    next_.store(0);
    busy_.store(threads_.size());
    bool sleeping;
    {
      std::lock_guard<std::mutex> hold(m_);
      generation_.fetch_add(1, std::memory_order_release);
      sleeping = sleepers_ > 0;
    }
    if (sleeping) wake_.notify_all();
  }
  void Finish() {
    if (!(spin_ && SpinUntil([this] { return busy_.load(std::memory_order_acquire) == 0; }))) {
      std::unique_lock<std::mutex> hold(m_);
      finishing_ = true;
      done_.wait(hold, [this] { return busy_.load(std::memory_order_acquire) == 0; });
      finishing_ = false;
    }
    job_ = nullptr;
  }
  void Work(PartFn& fn, size_t parts) {
    for (size_t i; (i = next_.fetch_add(1)) < parts;) fn(i);
  }
  void Loop() {
    uint64_t seen = 0;
    auto news = [&] { return stop_.load() || generation_.load(std::memory_order_acquire) != seen; };
    while (true) {
      // The next job is looked for a while before the thread sleeps.
      if (!(spin_ && SpinUntil(news))) {
        std::unique_lock<std::mutex> hold(m_);
        ++sleepers_;
        wake_.wait(hold, news);
        --sleepers_;
      }
      if (stop_.load()) return;
      seen = generation_.load(std::memory_order_acquire);
      Work(*job_, parts_);
      if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> hold(m_);
        if (finishing_) done_.notify_one();
      }
    }
  }

  std::vector<pthread_t> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  // The job, set before generation_ moves on (and read after it moved).
  PartFn* job_ = nullptr;
  size_t parts_ = 0;
  std::atomic<size_t> busy_{0};
  std::atomic<size_t> next_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> stop_{false};
  size_t sleepers_ = 0;     // threads asleep for the next job (under m_)
  bool finishing_ = false;  // the caller sleeps until the job is done (under m_)
  bool spin_ = SpinningPays(kMaxThreads);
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
