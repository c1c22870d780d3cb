// Work split into parts that run side by side, one thread each.
#ifndef QEM_RT_PARALLEL_H_
#define QEM_RT_PARALLEL_H_

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace rt {

// How many parts `items` make, at least `per_part` each and no more than
// there are processors (up to 8).
inline size_t PartsFor(size_t items, size_t per_part) {
  size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  return std::clamp<size_t>(items / std::max<size_t>(per_part, 1), 1, threads);
}

// Runs fn(part) for every part, part 0 on this thread; a thread that
// cannot be had leaves its part to this one. fn must not throw.
template <class Fn>
void InParts(size_t parts, Fn fn) {
  std::vector<std::thread> workers;
  std::vector<size_t> here = {0};
  for (size_t i = 1; i < parts; ++i) {
    try {
      workers.emplace_back(fn, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  for (size_t i : here) fn(i);
  for (std::thread& t : workers) t.join();
}

}  // namespace rt

#endif  // QEM_RT_PARALLEL_H_
