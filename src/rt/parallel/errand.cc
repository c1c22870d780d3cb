#include "rt/parallel/errand.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "rt/parallel/spin.h"
#include "rt/parallel/thread.h"

namespace rt {
namespace {

// A thread of the errands, started when first needed.
class Runner {
 public:
  Runner() { started_ = StartThread(&Runner::Main, this, &thread_); }
  ~Runner() {
    {
      std::lock_guard<std::mutex> hold(m_);
      stop_.store(true);
    }
    wake_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
  }
  // False when the thread is busy or missing; *done is set once fn returned.
  bool Start(PartFn& fn, std::atomic<bool>* done) {
    bool asleep;
    {
      std::lock_guard<std::mutex> hold(m_);
      if (!started_ || busy_.load()) return false;
      busy_.store(true);
      done->store(false);
      done_flag_ = done;
      job_.store(&fn, std::memory_order_release);
      asleep = asleep_;
    }
    if (asleep) wake_.notify_all();
    return true;
  }
  // Takes back work the thread has not begun, for the caller to run: a
  // thread the system is slow to wake would keep it waiting longer than
  // the work takes. True when it was taken back.
  bool TakeBack(PartFn& fn) {
    PartFn* expected = &fn;
    if (!job_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return false;
    busy_.store(false, std::memory_order_release);
    return true;
  }
  // Waits for the work that set *done_flag at its start.
  void Wait(const std::atomic<bool>& done_flag) {
    auto done = [&] { return done_flag.load(std::memory_order_acquire); };
    if (spin_ && SpinUntil(done)) return;
    std::unique_lock<std::mutex> hold(m_);
    waiting_ = true;
    done_.wait(hold, done);
    waiting_ = false;
  }

 private:
  static void* Main(void* self) {
    static_cast<Runner*>(self)->Loop();
    return nullptr;
  }
  void Loop() {
    auto news = [this] { return stop_.load() || job_.load(std::memory_order_acquire) != nullptr; };
    while (true) {
      // The next errand is looked for a while before the thread sleeps.
      if (!(spin_ && SpinUntil(news))) {
        std::unique_lock<std::mutex> hold(m_);
        asleep_ = true;
        wake_.wait(hold, news);
        asleep_ = false;
      }
      PartFn* fn = job_.exchange(nullptr, std::memory_order_acq_rel);
      if (!fn) {
        if (stop_.load()) return;
        continue;  // taken back by the caller
      }
      (*fn)(0);
      done_flag_->store(true, std::memory_order_release);
      busy_.store(false, std::memory_order_release);
      std::lock_guard<std::mutex> hold(m_);
      if (waiting_) done_.notify_all();
    }
  }

  pthread_t thread_{};
  bool started_ = false;
  std::atomic<bool> busy_{false}, stop_{false};
  std::atomic<PartFn*> job_{nullptr};
  std::atomic<bool>* done_flag_ = nullptr;  // the running errand's, set with job_
  bool asleep_ = false, waiting_ = false;  // under m_
  bool spin_ = SpinningPays(kMaxThreads + kErrandThreads);
  std::mutex m_;
  std::condition_variable wake_, done_;
};

Runner& TheRunner(size_t i) {
  static Runner runners[kErrandThreads];
  return runners[i];
}

}  // namespace

void Errand::Start(PartFn& fn) {
  Wait();
  for (size_t i = 0; i < kErrandThreads && !started_; ++i)
    if (TheRunner(i).Start(fn, &done_)) {
      started_ = true;
      runner_ = i;
      fn_ = &fn;
    }
  if (!started_) fn(0);
}

void Errand::Wait() {
  if (!started_) return;
  started_ = false;
  if (TheRunner(runner_).TakeBack(*fn_)) {
    (*fn_)(0);
    done_.store(true, std::memory_order_release);
  } else {
    TheRunner(runner_).Wait(done_);
  }
}

}  // namespace rt
