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
    fn_ = std::move(fn);
    try {
      thread_ = std::thread([this] { result_ = fn_(); });
    } catch (const std::system_error&) {
      result_ = fn_();  // no thread to be had: made here
    }
  }
  bool pending() const { return pending_; }
  // Waits for it; its errno, 0 when none was pending.
  int Join() {
    if (thread_.joinable()) thread_.join();
    if (!pending_) return 0;
    pending_ = false;
    fn_ = nullptr;
    return result_;
  }

 private:
  std::thread thread_;
  std::function<int()> fn_;  // kept here, so that it is still at hand when no thread starts
  bool pending_ = false;
  int result_ = 0;  // written by the thread, read after joining it
};

}  // namespace rt

#endif  // QEM_RT_PORT_CHORE_H_
