// The radix sort of short keys.
#ifndef QEM_RT_SORT_RADIX_H_
#define QEM_RT_SORT_RADIX_H_

#include <cstddef>
#include <cstdint>

namespace rt {

// A stable counting pass's places: the counts of digits lo..hi in each of
// the parts (part t's count of digit d at at[t * stride + d]) become where
// each part's first entry of that digit goes, digit by digit and, within a
// digit, part by part.
inline void CountsToPlaces(uint32_t* at, size_t stride, size_t parts, size_t lo, size_t hi) {
  uint32_t sum = 0;
  for (size_t d = lo; d <= hi; ++d)
    for (size_t t = 0; t < parts; ++t) {
      uint32_t n = at[t * stride + d];
      at[t * stride + d] = sum;
      sum += n;
    }
}

// Stable LSD radix sort of count entries (entry bytes each) by their first
// k key bytes, two bytes a pass from the last; entries come in record
// order, so equal keys stay in it. For short keys, where it beats
// comparing. Throws std::bad_alloc when its scratch block cannot be had.
void RadixSort(char* data, size_t count, size_t entry, size_t k);

}  // namespace rt

#endif  // QEM_RT_SORT_RADIX_H_
