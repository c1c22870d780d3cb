#include "rt/port/big_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

namespace rt {
namespace {

// Blocks are mapped in steps of 2 MB, which mremap grows in place.
constexpr size_t kStep = size_t{2} << 20;

size_t MappedLength(size_t bytes) { return (bytes + kStep - 1) / kStep * kStep; }

// The block freed last, kept for the next one.
struct Spare {
  std::mutex lock;
  char* data = nullptr;
  size_t mapped = 0;
} g_spare;

}  // namespace

bool BigBuffer::Allocate(size_t bytes) {
  Free();
  if (bytes == 0) return true;
  size_t len = MappedLength(bytes);
  char* spare = nullptr;
  size_t spare_len = 0;
  {
    std::lock_guard<std::mutex> hold(g_spare.lock);
    std::swap(spare, g_spare.data);
    std::swap(spare_len, g_spare.mapped);
  }
  if (spare && len <= spare_len) {
    // The kept block serves from its front; the rest stays kept, its pages
    // in place, for the next block or for this one's return (freeing it
    // only for the next phase to fault in as much again cost more).
    if (len < spare_len) {
      std::lock_guard<std::mutex> hold(g_spare.lock);
      if (g_spare.data == nullptr) {
        g_spare.data = spare + len;
        g_spare.mapped = spare_len - len;
      } else {
        ::munmap(spare + len, spare_len - len);
      }
    }
    data_ = spare;
    size_ = bytes;
    mapped_ = len;
    return true;
  }
  if (spare) {
    // The kept block serves, grown, moved where it cannot grow in place:
    // its pages go with it, and a memory limit counts only the growth.
    void* p = ::mremap(spare, spare_len, len, MREMAP_MAYMOVE);
    if (p != MAP_FAILED) {
      spare = static_cast<char*>(p);
      data_ = spare;
      size_ = bytes;
      mapped_ = len;
      return true;
    }
    ::munmap(spare, spare_len);
  }
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  size_ = bytes;
  mapped_ = len;
  return true;
}

bool BigBuffer::Resize(size_t bytes) {
  if (!data_) return Allocate(bytes);
  size_t len = MappedLength(std::max<size_t>(bytes, 1));
  if (len != mapped_) {
    void* p = ::mremap(data_, mapped_, len, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<char*>(p);
    mapped_ = len;
  }
  size_ = bytes;
  return true;
}

void BigBuffer::Drop(size_t from) {
  size_t at = (from + kStep - 1) / kStep * kStep;
  if (data_ && at < mapped_) ::madvise(data_ + at, mapped_ - at, MADV_DONTNEED);
}

void BigBuffer::Free(bool keep) {
  if (!data_) return;
  char* drop = data_;
  size_t drop_len = mapped_;
  if (keep) {
    std::lock_guard<std::mutex> hold(g_spare.lock);
    if (g_spare.data == data_ + mapped_) {
      // The kept rest of the block it came from: they are one again.
      g_spare.data = data_;
      g_spare.mapped += mapped_;
      drop = nullptr;
    } else if (drop_len > g_spare.mapped) {
      // Otherwise the larger of the two is kept.
      std::swap(drop, g_spare.data);
      std::swap(drop_len, g_spare.mapped);
    }
  }
  if (drop) ::munmap(drop, drop_len);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

void FaultIn(void* p, size_t n) {
  constexpr uintptr_t kPage = 4096;
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
  if (to <= from) return;
#ifdef MADV_POPULATE_WRITE
  if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
#endif
  // A system without it: a write of each page's first byte as it is.
  for (uintptr_t at = from; at < to; at += kPage) __atomic_fetch_or(reinterpret_cast<char*>(at), 0, __ATOMIC_RELAXED);
}

}  // namespace rt
