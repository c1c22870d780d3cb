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
#include "rt/port/big_buffer.h"

namespace rt {
namespace {

// A job's parts are claimed one at a time from state_, which holds the
// job's generation (high half) and its next part (low half). A job ends when
// every part claimed is done, not when every thread has looked in: on a
// virtual machine a thread can wake milliseconds late, and the parts it
// would have run are run by the others meanwhile. A thread that wakes after
// its job ended finds it closed and claims nothing.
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
    // The pool's threads still use fn when a part here fails: the parts
    // they claimed finish before the failure goes on.
    std::exception_ptr failed;
    try {
      Work(fn);
    } catch (...) {
      failed = std::current_exception();
      done_.fetch_add(1);  // the part that failed
    }
    Finish();
    if (failed) std::rethrow_exception(failed);
  }
  // False when the parts ran here at once (no threads, a job in flight, or
  // too many parts to count in state_).
  bool Begin(size_t parts, PartFn& fn) {
    if (threads_.empty() || parts >= kClosed || taken_.exchange(true)) {
      for (size_t i = 0; i < parts; ++i) fn(i);
      return false;
    }
    Start(parts, fn);
    return true;
  }
  // Runs here what is left of the job in flight and waits for the rest.
  void End() {
    Work(*job_.load(std::memory_order_relaxed));
    Finish();
  }

 private:
  static constexpr uint32_t kClosed = UINT32_MAX;  // a job's next part once it ends
  static void* Main(void* self) {
    static_cast<Pool*>(self)->Loop();
    return nullptr;
  }
  static uint64_t GenerationOf(uint64_t state) { return state >> 32; }

  void Start(size_t parts, PartFn& fn) {
    generation_ = GenerationOf(state_.load(std::memory_order_relaxed)) + 1;
    job_.store(&fn, std::memory_order_release);
    parts_.store(parts, std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    bool sleeping;
    {
      std::lock_guard<std::mutex> hold(m_);
      state_.store(generation_ << 32, std::memory_order_release);
      sleeping = sleepers_ > 0;
    }
    // One is woken here, and each thread woken wakes two more while parts
    // are left: a wake-up costs its caller some 25 microseconds here, and
    // this thread has its own part to run.
    if (sleeping) wake_.notify_one();
  }
  // The next part of job `generation` into *part; false when none is left.
  // A job's parts_ and job_ are set before its state_ and changed only after
  // it is closed, so a claim that succeeds read the job's own.
  bool Claim(uint64_t generation, size_t* part) {
    uint64_t s = state_.load(std::memory_order_acquire);
    while (GenerationOf(s) == generation && static_cast<uint32_t>(s) < parts_.load(std::memory_order_acquire)) {
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        *part = static_cast<uint32_t>(s);
        return true;
      }
    }
    return false;
  }
  void Work(PartFn& fn) {
    size_t i;
    while (Claim(generation_, &i)) {
      fn(i);
      done_.fetch_add(1);
    }
  }
  // Closes the job and waits for the parts claimed to be done.
  void Finish() {
    uint64_t s = state_.exchange(generation_ << 32 | kClosed, std::memory_order_acq_rel);
    size_t claimed = std::min<size_t>(static_cast<uint32_t>(s), parts_.load(std::memory_order_relaxed));
    // (The count and finishing_ are read and written in one total order, so
    // that the last part's thread sees finishing_ or this one sees the count.)
    auto all_done = [&] { return done_.load() == claimed; };
    if (!(spin_ && SpinUntil(all_done))) {
      std::unique_lock<std::mutex> hold(m_);
      finishing_.store(true);
      done_cv_.wait(hold, all_done);
      finishing_.store(false);
    }
    taken_.store(false, std::memory_order_release);
  }
  void Loop() {
    uint64_t seen = 0;
    auto news = [&] {
      return stop_.load() || GenerationOf(state_.load(std::memory_order_acquire)) != seen;
    };
    while (true) {
      // The next job is looked for a while before the thread sleeps.
      bool pass_on = false;
      if (!(spin_ && SpinUntil(news))) {
        std::unique_lock<std::mutex> hold(m_);
        ++sleepers_;
        wake_.wait(hold, news);
        --sleepers_;
        pass_on = sleepers_ > 0;
      }
      if (stop_.load()) return;
      uint64_t s = state_.load(std::memory_order_acquire);
      seen = GenerationOf(s);
      // (A closed job's next part, kClosed, is past any count of parts.)
      if (pass_on && size_t{static_cast<uint32_t>(s)} + 1 < parts_.load(std::memory_order_acquire)) {
        wake_.notify_one();
        wake_.notify_one();
      }
      size_t i;
      while (Claim(seen, &i)) {
        (*job_.load(std::memory_order_acquire))(i);
        done_.fetch_add(1);
        if (finishing_.load()) {
          std::lock_guard<std::mutex> hold(m_);
          done_cv_.notify_one();
        }
      }
    }
  }

  std::vector<pthread_t> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_cv_;
  std::atomic<uint64_t> state_{0};
  // The job and its parts, set before its state_ (and read after it).
  std::atomic<PartFn*> job_{nullptr};
  std::atomic<size_t> parts_{0};
  std::atomic<size_t> done_{0};         // parts of the job done
  std::atomic<bool> taken_{false};      // a job is running or in flight
  std::atomic<bool> stop_{false};
  std::atomic<bool> finishing_{false};  // the caller sleeps until the job is done
  uint64_t generation_ = 0;             // the caller's job
  size_t sleepers_ = 0;                 // threads asleep for the next job (under m_)
  bool spin_ = SpinningPays(kMaxThreads);
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

void RunParts(size_t parts, PartFn& fn) { ThePool().Run(parts, fn); }

void FaultInParts(void* p, size_t n) {
  uintptr_t base = reinterpret_cast<uintptr_t>(p);
  size_t stretches = (n >> 21) + 1;
  // Cut at pages, so that no page lies across two stretches.
  auto cut = [&](size_t t) { return t == stretches ? base + n : (base + n * t / stretches) & ~uintptr_t{4095}; };
  InParts(stretches, [&](size_t t) {
    uintptr_t from = std::max(cut(t), base);
    FaultIn(reinterpret_cast<void*>(from), cut(t + 1) - from);
  });
}

void PartsInFlight::Start(size_t parts, PartFn& fn) {
  Wait();
  started_ = ThePool().Begin(parts, fn);
}

void PartsInFlight::Wait() {
  if (started_) ThePool().End();
  started_ = false;
}

}  // namespace rt
