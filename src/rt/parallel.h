// Work split into parts that run side by side on a pool of threads.
#ifndef QEM_RT_PARALLEL_H_
#define QEM_RT_PARALLEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "rt/port.h"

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

// Runs fn(part) for every part of 0 .. parts-1, on this thread and on the
// pool's, which are started once and then wait for work. Without threads
// (none could be started) every part runs here. fn must not throw on the
// pool's threads; what it throws on this one is passed on once the pool's
// threads are done. Parts are not to be run from within a part.
class PartFn {
 public:
  virtual void operator()(size_t part) = 0;

 protected:
  ~PartFn() = default;
};
void RunParts(size_t parts, PartFn& fn);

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

// One piece of work at a time on a thread of its own, beside the pool
// (whose threads may all be busy with parts): Start runs fn(0) there, or
// here at once when that thread is busy or could not be started; Wait (or
// the destructor) waits for it. fn must not throw.
class Errand {
 public:
  Errand() = default;
  ~Errand() { Wait(); }
  Errand(const Errand&) = delete;
  Errand& operator=(const Errand&) = delete;
  void Start(PartFn& fn);
  void Wait();

 private:
  bool started_ = false;
};

// Bytes written at an offset on another thread (an errand). Settle, once
// that thread is done with it, returns its failure once; called again
// after that, it writes the bytes again here.
struct WriteBeside : PartFn {
  const File* file = nullptr;
  std::vector<char> bytes;
  size_t n = 0;
  uint64_t at = 0;
  int err = 0;
  bool writeback = false;  // start writing them to disk once written
  bool pending = false;    // not known to be written yet
  bool reported = false;   // its failure was returned once
  void Write() {
    err = file->Write(bytes.data(), n, at);
    if (err == 0 && writeback) file->StartWriteback(at, n);
  }
  void operator()(size_t) override { Write(); }
  int Settle() {
    if (!pending) return 0;
    if (err != 0) {
      if (!reported) {
        reported = true;
        return err;
      }
      Write();
      if (err != 0) return err;
    }
    pending = reported = false;
    return 0;
  }
};

template <class Fn>
void InParts(size_t parts, Fn fn) {
  struct Holder final : PartFn {
    explicit Holder(Fn& fn_in) : f(fn_in) {}
    void operator()(size_t part) override { f(part); }
    Fn& f;
  } holder(fn);
  RunParts(parts, holder);
}

}  // namespace rt

#endif  // QEM_RT_PARALLEL_H_
