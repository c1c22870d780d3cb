#include "rt/port/byte_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace rt {
namespace {

// Blocks from this size on are mapped on their own.
constexpr size_t kMapFrom = size_t{64} << 10;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Mapped blocks freed lately, kept for the next ones up to a few
// megabytes: an import past its budget frees the oldest records' blocks
// as fast as it fills new ones, and a block taken again needs no new
// mapping, no pages faulted in and no unmapping, which stops every thread
// of the process to drop the pages from its address cache.
constexpr size_t kSpareBytes = size_t{2} << 20;

class Spares {
 public:
  // A kept block of at least cap bytes, grown to it if need be (its pages
  // stay), or nullptr; *got gets its size.
  char* Take(size_t cap, size_t* got) {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0) return nullptr;
    size_t best = 0;
    for (size_t i = 1; i < count_; ++i) {
      bool fits = blocks_[i].second >= cap, best_fits = blocks_[best].second >= cap;
      // The smallest that fits, or else the largest.
      if (fits ? !best_fits || blocks_[i].second < blocks_[best].second
               : !best_fits && blocks_[i].second > blocks_[best].second)
        best = i;
    }
    auto [data, size] = blocks_[best];
    if (size < cap) {
      void* p = ::mremap(data, size, cap, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) return nullptr;
      data = static_cast<char*>(p);
      size = cap;
    }
    bytes_ -= blocks_[best].second;
    blocks_[best] = blocks_[--count_];
    *got = size;
    return data;
  }
  // Keeps a block, or false when there is no room for it.
  bool Keep(char* data, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == kSlots || bytes_ + size > kSpareBytes) return false;
    blocks_[count_++] = {data, size};
    bytes_ += size;
    return true;
  }

 private:
  static constexpr size_t kSlots = 32;
  std::mutex lock_;
  std::pair<char*, size_t> blocks_[kSlots];
  size_t count_ = 0, bytes_ = 0;
};

// Never destroyed: blocks are freed until the process ends.
Spares& TheSpares() {
  static Spares* spares = new Spares;
  return *spares;
}

}  // namespace

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept {
  if (this == &o) return *this;
  Free();
  data_ = o.data_;
  cap_ = o.cap_;
  size_ = o.size_;
  mapped_ = o.mapped_;
  o.data_ = nullptr;
  o.cap_ = o.size_ = 0;
  o.mapped_ = false;
  return *this;
}

void ByteBuffer::Reserve(size_t cap) {
  if (cap <= cap_) return;
  char* more = nullptr;
  bool mapped = cap >= kMapFrom;
  if (mapped) {
    cap = (cap + PageSize() - 1) / PageSize() * PageSize();
    // A mapping grows where it can, or moves without its bytes being copied.
    if (mapped_) {
      void* p = ::mremap(data_, cap_, cap, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<char*>(p);
      cap_ = cap;
      return;
    }
    size_t got = 0;
    more = TheSpares().Take(cap, &got);
    if (more) {
      cap = got;
    } else {
      void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      more = static_cast<char*>(p);
    }
  } else {
    more = new char[cap];
  }
  if (size_) std::memcpy(more, data_, size_);
  Free();
  data_ = more;
  cap_ = cap;
  mapped_ = mapped;
}

void ByteBuffer::Free() {
  if (!data_) return;
  if (mapped_) {
    if (!TheSpares().Keep(data_, cap_)) ::munmap(data_, cap_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  cap_ = 0;
  mapped_ = false;
}

}  // namespace rt
