// A growing block of bytes whose new bytes are left unset, for records
// that are written as it grows: a vector would fill them first. A large
// block is mapped on its own, so that freeing it gives its pages back to
// the system: held records come and go in their thousands, and the C
// library keeps freed blocks of their size for reuse without bound, which
// a memory limit counts all the same. The last few megabytes freed are
// kept for the next large blocks.
#ifndef QEM_RT_PORT_BYTE_BUFFER_H_
#define QEM_RT_PORT_BYTE_BUFFER_H_

#include <cstddef>

namespace rt {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { Free(); }
  ByteBuffer(ByteBuffer&& o) noexcept { *this = static_cast<ByteBuffer&&>(o); }
  // The buffer moved from is left empty, with no memory.
  ByteBuffer& operator=(ByteBuffer&& o) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Room for n more bytes, which then count as held.
  char* Grow(size_t n) {
    if (size_ + n > cap_) Reserve(size_ + n > 2 * cap_ ? size_ + n : 2 * cap_);
    size_ += n;
    return data_ + size_ - n;
  }
  // Gives back the last n bytes counted.
  void Shrink(size_t n) { size_ -= n; }
  // Room for cap bytes in all, the held ones kept; std::bad_alloc when the
  // memory cannot be had.
  void Reserve(size_t cap);

 private:
  void Free();
  char* data_ = nullptr;
  size_t cap_ = 0, size_ = 0;
  bool mapped_ = false;  // its own mapping, not the C library's
};

}  // namespace rt

#endif  // QEM_RT_PORT_BYTE_BUFFER_H_
