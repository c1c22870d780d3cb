#include "rt/sort/entry.h"

#include <algorithm>
#include <utility>

namespace rt {
namespace {

// Entries of N key bytes and a record number, sorted by std::sort with the
// size known at compile time.
template <size_t N>
struct Entry {
  unsigned char key[N];
  uint32_t recno;
  // Word by word, each word read big-endian so that it orders like bytes.
  bool operator<(const Entry& o) const {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, key + i, 8);
      std::memcpy(&b, o.key + i, 8);
      if (a != b) return __builtin_bswap64(a) < __builtin_bswap64(b);
    }
    return recno < o.recno;
  }
};

template <size_t N>
void SortOf(char* data, size_t count) {
  static_assert(sizeof(Entry<N>) == N + 4);
  auto* e = reinterpret_cast<Entry<N>*>(data);
  std::sort(e, e + count);
}

template <size_t... I>
void Dispatch(size_t padded, char* data, size_t count, std::index_sequence<I...>) {
  ((padded == (I + 1) * 8 ? SortOf<(I + 1) * 8>(data, count) : void()), ...);
}

}  // namespace

void SortEntries(size_t padded, char* data, size_t count) {
  Dispatch(padded, data, count, std::make_index_sequence<kMaxKeyBytes / 8>());
}

}  // namespace rt
