// Arrays whose elements are left unset as they grow, for those written
// whole right after: a walk order of millions of record numbers is then
// written once, by the threads that work it out, and not zeroed first.
#ifndef QEM_RT_BASE_UNSET_H_
#define QEM_RT_BASE_UNSET_H_

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace rt {

template <class T>
struct LeftUnset : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = LeftUnset<U>;
  };
  LeftUnset() = default;
  template <class U>
  LeftUnset(const LeftUnset<U>&) noexcept {}
  // Made without a value: left as the memory was.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Blocks of bytes written before they are read (a table's window, a
// listing's buffer, a block of the export): the thread that fills a block
// first touches its pages, not the one that sizes it.
using BlockBytes = std::vector<char, LeftUnset<char>>;

// Record numbers in the order of a walk.
using RecnoList = std::vector<uint32_t, LeftUnset<uint32_t>>;

}  // namespace rt

#endif  // QEM_RT_BASE_UNSET_H_
