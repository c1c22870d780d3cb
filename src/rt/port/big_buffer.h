// Large blocks of memory for keys and rows.
#ifndef QEM_RT_PORT_BIG_BUFFER_H_
#define QEM_RT_PORT_BIG_BUFFER_H_

#include <cstddef>

namespace rt {

// A large block of memory, mapped on its own. Its bytes are undefined until
// written. A freed block is kept for the next one, so that the phases of a
// run reuse the same pages instead of faulting in new ones: a larger one
// grows it, a smaller one takes its front and leaves the rest kept, and a
// block given back next to that rest joins it again.
//
// No huge pages are asked for: a fresh one takes a free 2 MB block, and a
// virtual machine's host takes such blocks back once they have been free a
// moment, and gives them again only a small page at a time (5 ms a MB
// here, against 0.1 for a huge page the guest has). Small pages come from
// what was just freed: the index of 1M lines built in 24 ms rather than
// 54, its walk in 56 rather than 101, each run after a pause.
class BigBuffer {
 public:
  BigBuffer() = default;
  ~BigBuffer() { Free(); }
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  // False when the memory cannot be had.
  bool Allocate(size_t bytes);
  // Grows or shrinks the block, keeping its bytes; false when it cannot.
  bool Resize(size_t bytes);
  // Gives the block up; with keep, it may be kept for the next one.
  void Free(bool keep = true);
  // Gives the pages from byte `from` on back to the system; the block stays
  // (those pages read as zeros when touched again).
  void Drop(size_t from);
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, mapped_ = 0;
};

// Faults in the whole pages within [p, p + n) for writing, their bytes
// kept, ahead of threads that write all over the range side by side: those
// would fault its pages in at the same moments, and queue on the lock of
// each 2 MB of page table while the host gives each page (at 10M lines the
// walk's record places took 62-80 ms that way, 6.5 faulted in first by a
// thread to each 2 MB).
void FaultIn(void* p, size_t n);

}  // namespace rt

#endif  // QEM_RT_PORT_BIG_BUFFER_H_
