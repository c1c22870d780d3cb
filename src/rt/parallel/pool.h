// Work split into parts that run side by side on a pool of threads.
#ifndef QEM_RT_PARALLEL_POOL_H_
#define QEM_RT_PARALLEL_POOL_H_

#include <algorithm>
#include <cstddef>
#include <thread>

namespace rt {

// Threads a piece of work may use at most.
constexpr size_t kMaxThreads = 8;

// How many parts `items` make, at least `per_part` each and no more than
// there are processors (up to kMaxThreads).
// (The count is read once: the system reads it from a file each time.)
inline size_t PartsFor(size_t items, size_t per_part) {
  static const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  return std::clamp<size_t>(items / std::max<size_t>(per_part, 1), 1, threads);
}

// The same for work whose parts need not be one a thread: up to four a
// thread, taken by each thread as it is free, so that a thread the system
// holds up for a while leaves its share to the others.
inline size_t SharesFor(size_t items, size_t per_part) {
  return std::clamp<size_t>(items / std::max<size_t>(per_part, 1), 1, 4 * PartsFor(items, 1));
}

// A piece of work run once for each of its parts.
class PartFn {
 public:
  virtual void operator()(size_t part) = 0;

 protected:
  ~PartFn() = default;
};

// Runs fn(part) for every part of 0 .. parts-1, on this thread and on the
// pool's, which are started once and then wait for work. Without threads
// (none could be started) every part runs here. fn must not throw on the
// pool's threads; what it throws on this one is passed on once the pool's
// threads are done. Parts are not to be run from within a part.
void RunParts(size_t parts, PartFn& fn);

template <class Fn>
void InParts(size_t parts, Fn fn) {
  struct Holder final : PartFn {
    explicit Holder(Fn& fn_in) : f(fn_in) {}
    void operator()(size_t part) override { f(part); }
    Fn& f;
  } holder(fn);
  RunParts(parts, holder);
}

// Faults in the pages of [p, p + n) side by side, a stretch of 2 MB a part
// (FaultIn), ahead of parts that write all over them.
void FaultInParts(void* p, size_t n);

// Parts started on the pool's threads while this thread goes on with other
// work. Wait (or the destructor) runs here the parts not yet begun and waits
// for the others, so fn and what it uses must outlive it. fn must not throw.
// While parts are in flight, parts run by RunParts run on this thread alone.
class PartsInFlight {
 public:
  PartsInFlight() = default;
  ~PartsInFlight() { Wait(); }
  PartsInFlight(const PartsInFlight&) = delete;
  PartsInFlight& operator=(const PartsInFlight&) = delete;
  void Start(size_t parts, PartFn& fn);
  void Wait();

 private:
  bool started_ = false;
};

}  // namespace rt

#endif  // QEM_RT_PARALLEL_POOL_H_
