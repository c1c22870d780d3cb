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

// An array of n values of a plain type, left unset, in a block of bytes as
// above: a large one is mapped on its own, so that the C library does not
// take its size as the measure of the blocks it keeps for reuse.
template <class T>
class MappedArray {
 public:
  MappedArray() = default;
  // std::bad_alloc when the memory cannot be had.
  explicit MappedArray(size_t n) {
    if (n == 0) return;
    bytes_.Reserve(n * sizeof(T));
    data_ = reinterpret_cast<T*>(bytes_.Grow(n * sizeof(T)));
    size_ = n;
  }
  MappedArray(MappedArray&& o) noexcept { *this = static_cast<MappedArray&&>(o); }
  MappedArray& operator=(MappedArray&& o) noexcept {
    bytes_ = static_cast<ByteBuffer&&>(o.bytes_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
    return *this;
  }

  T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset() { *this = MappedArray(); }

 private:
  ByteBuffer bytes_;
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_PORT_BYTE_BUFFER_H_
