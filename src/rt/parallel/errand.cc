#include "rt/parallel/errand.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "rt/parallel/thread.h"

namespace rt {
namespace {

// The thread of the errands, started when first needed.
class Runner {
 public:
  Runner() { started_ = StartThread(&Runner::Main, this, &thread_); }
  ~Runner() {
    {
      std::lock_guard<std::mutex> hold(m_);
      stop_ = true;
    }
    wake_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
  }
  // False when the thread is busy or missing.
  bool Start(PartFn& fn) {
    std::lock_guard<std::mutex> hold(m_);
    if (!started_ || busy_) return false;
    job_ = &fn;
    busy_ = true;
    wake_.notify_all();
    return true;
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(m_);
    done_.wait(hold, [this] { return !busy_; });
  }

 private:
  static void* Main(void* self) {
    static_cast<Runner*>(self)->Loop();
    return nullptr;
  }
  void Loop() {
    std::unique_lock<std::mutex> hold(m_);
    while (true) {
      wake_.wait(hold, [this] { return stop_ || job_; });
      if (!job_) return;
      PartFn* fn = std::exchange(job_, nullptr);
      hold.unlock();
      (*fn)(0);
      hold.lock();
      busy_ = false;
      done_.notify_all();
    }
  }

  pthread_t thread_{};
  bool started_ = false, busy_ = false, stop_ = false;
  PartFn* job_ = nullptr;
  std::mutex m_;
  std::condition_variable wake_, done_;
};

Runner& TheRunner() {
  static Runner runner;
  return runner;
}

}  // namespace

void Errand::Start(PartFn& fn) {
  Wait();
  started_ = TheRunner().Start(fn);
  if (!started_) fn(0);
}

void Errand::Wait() {
  if (started_) TheRunner().Wait();
  started_ = false;
}

}  // namespace rt
