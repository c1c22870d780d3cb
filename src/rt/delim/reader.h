// An export read in blocks, the next block read beside the caller while
// it parses this one.
#ifndef QEM_RT_DELIM_READER_H_
#define QEM_RT_DELIM_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rt/base/unset.h"
#include "rt/parallel/errand.h"
#include "rt/port/file.h"

namespace rt {

class BlockReader {
 public:
  BlockReader(const File& file, size_t block);
  ~BlockReader() { errand_.Wait(); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block, valid until the next call: *n bytes at *data, 0 at
  // the end. errno of a failed read; a read that failed beside the caller
  // is made again here, where its failure is returned, and the call can
  // be tried again.
  int Next(const char** data, size_t* n);

 private:
  struct Ahead final : PartFn {
    const File* file = nullptr;
    BlockBytes bytes;
    uint64_t at = 0;
    size_t got = 0;
    int err = 0;
    void operator()(size_t) override { err = file->Read(bytes.data(), bytes.size(), at, &got); }
  };
  void StartAhead();

  const File& file_;
  BlockBytes cur_;
  uint64_t next_at_ = 0;  // where the block after the current one begins
  bool ahead_ = false;    // a read of that block is in flight, or done
  Ahead read_;
  Errand errand_;  // after read_, so that it is waited for first
};

}  // namespace rt

#endif  // QEM_RT_DELIM_READER_H_
