#include "rt/port/byte_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace rt {
namespace {

// Blocks from this size on are mapped on their own.
constexpr size_t kMapFrom = size_t{64} << 10;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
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
    void* p = mapped_ ? ::mremap(data_, cap_, cap, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (mapped_) {
      data_ = static_cast<char*>(p);
      cap_ = cap;
      return;
    }
    more = static_cast<char*>(p);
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
  if (mapped_) ::munmap(data_, cap_);
  else delete[] data_;
  data_ = nullptr;
  cap_ = 0;
  mapped_ = false;
}

}  // namespace rt
