// Appended records not yet written: the last records of a table, held
// compactly (compact.h) in chunks, in record order, until the table writes
// them, when a walk reaches them or when they outgrow their budget.
#ifndef QEM_RT_DBF_HELD_H_
#define QEM_RT_DBF_HELD_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "rt/port/byte_buffer.h"

namespace rt {

class HeldRecords {
 public:
  bool empty() const { return count_ == 0; }
  size_t count() const { return count_; }
  // Memory the chunks take.
  size_t bytes() const { return bytes_; }
  void Clear();
  // Appends n compact records, `size` bytes in all.
  void Append(const char* compact, size_t size, size_t n);
  // Appends the n compact records a buffer holds, taking the buffer over.
  void Adopt(ByteBuffer&& compact, size_t n);
  // Expands the first n records (record_len bytes each) into out and lets
  // them go; the chunks they emptied are given back.
  void Take(size_t n, char* out, size_t record_len);
  // Puts n whole records back in front (the reverse of Take).
  void PutBack(const char* records, size_t n, size_t record_len);

 private:
  static constexpr size_t kChunk = size_t{1} << 20;
  struct Chunk {
    ByteBuffer bytes;  // the records' bytes; those past size() are unset
    size_t read = 0;   // bytes taken
    size_t left = 0;   // records not taken
  };
  std::deque<Chunk> chunks_;
  size_t count_ = 0, bytes_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_DBF_HELD_H_
