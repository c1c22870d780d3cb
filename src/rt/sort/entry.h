// The entries the key sort orders: a key, blank filled to its size and then
// zero filled to a multiple of 8 bytes (the padded size), followed by the
// record number (4 bytes, native order). Entries order as their key bytes
// do, unsigned, then by record number: a stable order for keys added in
// record order.
#ifndef QEM_RT_SORT_ENTRY_H_
#define QEM_RT_SORT_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rt {

// The most key bytes an entry holds.
constexpr size_t kMaxKeyBytes = 256;

inline uint32_t RecnoAt(const char* entry, size_t padded) {
  uint32_t r;
  std::memcpy(&r, entry + padded, 4);
  return r;
}

// The order of entries with keys of `padded` bytes.
struct EntryOrder {
  size_t padded;
  // Word by word, each read big-endian so that it orders like bytes.
  bool operator()(const char* a, const char* b) const {
    for (size_t i = 0; i < padded; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    return RecnoAt(a, padded) < RecnoAt(b, padded);
  }
};

// Sorts count entries with keys of `padded` bytes where they lie, by
// comparing them (with the size known when compiled).
void SortEntries(size_t padded, char* data, size_t count);

}  // namespace rt

#endif  // QEM_RT_SORT_ENTRY_H_
