/*
 * Keeps a queue of compact records in chunks, filled at the back and drained from the front. A
 * record is stored as a 16-bit count of kept bytes and then those bytes; the rest of it is blanks.
 * count_ and bytes_ follow every change, with bytes_ measuring reserved capacity, not bytes used.
 */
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
  // A batch goes in only where it fits without regrowing the buffer, so the capacity added to
  // bytes_ is the same one Take later subtracts.
  if (chunks_.empty() || chunks_.back().bytes.capacity() - chunks_.back().bytes.size() < size) {
    Chunk c;
    c.bytes.Reserve(std::max(kChunk, size));
    bytes_ += c.bytes.capacity();
    chunks_.push_back(std::move(c));
  }
  Chunk& c = chunks_.back();
  std::memcpy(c.bytes.Grow(size), compact, size);
  c.left += n;
  count_ += n;
}

void HeldRecords::Adopt(ByteBuffer&& compact, size_t n) {
  if (n == 0) return;
  Chunk c;
  c.bytes = std::move(compact);
  c.left = n;
  bytes_ += c.bytes.capacity();
  count_ += n;
  chunks_.push_back(std::move(c));
}

// n must not exceed count(), since the loop takes the front chunk without checking that there is
// one.
void HeldRecords::Take(size_t n, char* out, size_t record_len) {
  while (n > 0) {
    Chunk& c = chunks_.front();
    const char* in = c.bytes.data() + c.read;
    size_t take = std::min(n, c.left);
    // Each record in one pass: its kept bytes and the blanks after them,
    // the first 64 bytes at once whatever is kept there.
    const size_t head = std::min<size_t>(record_len, 64);
    for (size_t i = 0; i < take; ++i, out += record_len) {
      uint16_t kept;
      std::memcpy(&kept, in, kCompactHead);
      in += kCompactHead;
      if (kept <= head) {
        CopyBlankFilled(out, in, kept, head);
        FillBlanks(out + head, record_len - head);
      } else {
        std::memcpy(out, in, kept);
        FillBlanks(out + kept, record_len - kept);
      }
      in += kept;
    }
    c.read = static_cast<size_t>(in - c.bytes.data());
    c.left -= take;
    count_ -= take;
    n -= take;
    if (c.left == 0) {
      bytes_ -= c.bytes.capacity();
      chunks_.pop_front();
    }
  }
}

void HeldRecords::PutBack(const char* records, size_t n, size_t record_len) {
  Chunk c;
  c.bytes.Reserve(n * (kCompactHead + record_len));
  for (size_t i = 0; i < n; ++i) {
    char* at = c.bytes.Grow(kCompactHead + record_len);
    // Room for an uncompressed record is grown first, then the part CompactRecord left unused is
    // given back.
    c.bytes.Shrink(kCompactHead + record_len - CompactRecord(records + i * record_len, record_len, at));
  }
  c.left = n;
  bytes_ += c.bytes.capacity();
  count_ += n;
  chunks_.push_front(std::move(c));
}

}  // namespace rt
