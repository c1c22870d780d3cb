// One slow system call made on a thread of its own, started as soon as it
// can be and joined only when its result is needed.
#ifndef QEM_RT_PORT_CHORE_H_
#define QEM_RT_PORT_CHORE_H_

#include <functional>
#include <thread>

namespace rt {

class Chore {
 public:
  Chore() = default;
  ~Chore() { Join(); }
  Chore(const Chore&) = delete;
  Chore& operator=(const Chore&) = delete;

  // Runs fn beside the caller, or here at once when no thread can be had;
  // one chore at a time (an earlier one is joined first). fn returns errno.
  void Start(std::function<int()> fn) {
    Join();
    pending_ = true;
    try {
      thread_ = std::thread([this, f = std::move(fn)] { result_ = f(); });
    } catch (const std::system_error&) {
      result_ = fn ? fn() : 0;
    }
  }
  bool pending() const { return pending_; }
  // Waits for it; its errno, 0 when none was pending.
  int Join() {
    if (thread_.joinable()) thread_.join();
    if (!pending_) return 0;
    pending_ = false;
    return result_;
  }

 private:
  std::thread thread_;
  bool pending_ = false;
  int result_ = 0;  // written by the thread, read after joining it
};

}  // namespace rt

#endif  // QEM_RT_PORT_CHORE_H_
