// Writing an index file: the header page, then the tree pages built bottom
// up from keys sorted in stable unsigned-byte order.
#ifndef QEM_RT_NTX_WRITER_H_
#define QEM_RT_NTX_WRITER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "rt/base/unset.h"
#include "rt/port/file.h"
#include "rt/sort/key_set.h"

namespace rt {

// Writes a whole index file for the sorted keys: header page, then the tree
// pages, children before their parents, root last. Returns errno (EFBIG for
// an index that could not address its pages). The keys must be sorted;
// they are read once. With `order`, the record numbers are also collected
// there in key order.
int WriteNtx(const File& file, std::string_view expr, KeySet& keys, RecnoList* order = nullptr);

}  // namespace rt

#endif  // QEM_RT_NTX_WRITER_H_
