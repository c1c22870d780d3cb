// The radix sort of short keys.
#ifndef QEM_RT_SORT_RADIX_H_
#define QEM_RT_SORT_RADIX_H_

#include <cstddef>

namespace rt {

// Stable LSD radix sort of count entries (entry bytes each) by their first
// k key bytes, two bytes a pass from the last; entries come in record
// order, so equal keys stay in it. For short keys, where it beats
// comparing. Throws std::bad_alloc when its scratch block cannot be had.
void RadixSort(char* data, size_t count, size_t entry, size_t k);

}  // namespace rt

#endif  // QEM_RT_SORT_RADIX_H_
