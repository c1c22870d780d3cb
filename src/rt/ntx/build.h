// Building an index of a table: the keys read from the table, sorted, and
// written as an index file, step by step so that the caller can report
// and retry each step on its own.
#ifndef QEM_RT_NTX_BUILD_H_
#define QEM_RT_NTX_BUILD_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "rt/base/unset.h"
#include "rt/dbf/table.h"
#include "rt/port/file.h"
#include "rt/sort/key_set.h"

namespace rt {

class IndexBuild {
 public:
  // Keys of the fields given: their bytes joined, cut to 256; at least one
  // byte wide. Memory up to budget bytes; spilled runs through the table's
  // file system.
  IndexBuild(Table& table, std::vector<int> fields, size_t budget);
  size_t key_size() const { return keys_.key_size(); }
  uint64_t size() const { return keys_.size(); }

  // Reads every record's key, deleted or not, in record order: as codes of
  // the fields' values in one pass over the table, read in parts side by
  // side, when each field holds few values and the budget holds the codes;
  // otherwise in batches the budget holds, read so, a full batch sorted out
  // to the spilled runs. between() is called
  // before each batch. Returns errno of a table read; tried again, it
  // starts afresh. A spill that fails stops the reading and is reported by
  // Sort.
  int ReadKeys(const std::function<void()>& between);
  // Sorts the keys: errno of a failed spill or sorted write.
  int Sort();
  // Writes the index file (WriteNtx): errno, EFBIG for an index too large
  // for its format. With walk, the record numbers in key order go there.
  int Write(const File& file, std::string_view expr, RecnoList* walk);

 private:
  Table& table_;
  std::vector<int> fields_;
  std::vector<uint32_t> offsets_;  // in a record, of each column of the key that is not cut off
  KeySet keys_;
  int spill_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_NTX_BUILD_H_
