// Ordering entries by the columns their keys are made of (the fields of an
// index key, each of a fixed width), when every column holds few distinct
// values: each column's values are ranked once, and the entries are then
// ordered by the ranks, last column first, a stable counting pass each.
// That takes a few passes over 4-byte entry numbers instead of comparing
// whole keys, and gives the same order as comparing them.
#ifndef QEM_RT_SORT_COLUMNS_H_
#define QEM_RT_SORT_COLUMNS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rt/sort/distinct.h"

namespace rt {

// Bytes of memory ColumnOrder takes beside its result, for count entries
// and the columns given: a rank of 2 bytes for each column, and a second
// order for more than one (its tables and counts, a few MB at most, aside).
inline size_t ColumnOrderMemory(size_t count, size_t columns) {
  return count * ((columns > 1 ? 4 : 0) + 2 * columns);
}

// Writes to order the numbers of the count entries of `entry` bytes at
// batch, in the order of their keys' bytes (unsigned) and then of their
// numbers. The key is the entry's first bytes, made of columns of the
// widths given, one after the other. False, with order left unset, when a
// column holds more than kMostColumnValues distinct values or the memory
// cannot be had: the entries are then to be sorted by comparing them.
bool ColumnOrder(const char* batch, size_t entry, size_t count, const std::vector<size_t>& widths,
                 uint32_t* order);

}  // namespace rt

#endif  // QEM_RT_SORT_COLUMNS_H_
