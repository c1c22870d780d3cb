#include "rt/dbf/held.h"

#include <algorithm>
#include <cstring>

#include "rt/dbf/compact.h"

namespace rt {

void HeldRecords::Clear() {
  chunks_.clear();
  count_ = bytes_ = 0;
}

void HeldRecords::Append(const char* compact, size_t size, size_t n) {
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < size) {
    Chunk c;
    c.size = std::max(kChunk, size);
    c.bytes.reset(new char[c.size]);
    bytes_ += c.size;
    chunks_.push_back(std::move(c));
  }
  Chunk& c = chunks_.back();
  std::memcpy(c.bytes.get() + c.used, compact, size);
  c.used += size;
  c.left += n;
  count_ += n;
}

void HeldRecords::Take(size_t n, char* out, size_t record_len) {
  while (n > 0) {
    Chunk& c = chunks_.front();
    const char* in = c.bytes.get() + c.read;
    size_t take = std::min(n, c.left);
    for (size_t i = 0; i < take; ++i, out += record_len) in = ExpandRecord(in, out, record_len);
    c.read = static_cast<size_t>(in - c.bytes.get());
    c.left -= take;
    count_ -= take;
    n -= take;
    if (c.left == 0) {
      bytes_ -= c.size;
      chunks_.pop_front();
    }
  }
}

void HeldRecords::PutBack(const char* records, size_t n, size_t record_len) {
  Chunk c;
  c.size = n * (kCompactHead + record_len);
  c.bytes.reset(new char[c.size]);
  for (size_t i = 0; i < n; ++i) c.used += CompactRecord(records + i * record_len, record_len, c.bytes.get() + c.used);
  c.left = n;
  bytes_ += c.size;
  count_ += n;
  chunks_.push_front(std::move(c));
}

}  // namespace rt
