// Bytes written at an offset on another thread, their failure reported
// once by the next call that writes the same file.
#ifndef QEM_RT_PARALLEL_WRITE_BESIDE_H_
#define QEM_RT_PARALLEL_WRITE_BESIDE_H_

#include <cstdint>
#include <vector>

#include "rt/base/unset.h"
#include "rt/parallel/pool.h"
#include "rt/port/file.h"

namespace rt {

// Started as an errand. Settle, once that thread is done with it, returns
// its failure once; called again after that, it writes the bytes again here.
struct WriteBeside : PartFn {
  const File* file = nullptr;
  BlockBytes bytes;
  size_t n = 0;
  uint64_t at = 0;
  int err = 0;
  bool writeback = false;  // start writing them to disk once written
  bool pending = false;    // not known to be written yet
  bool reported = false;   // its failure was returned once
  void Write() {
    err = file->Write(bytes.data(), n, at);
    if (err == 0 && writeback) file->StartWriteback(at, n);
  }
  void operator()(size_t) override { Write(); }
  int Settle() {
    if (!pending) return 0;
    if (err != 0) {
      if (!reported) {
        reported = true;
        return err;
      }
      Write();
      if (err != 0) return err;
    }
    pending = reported = false;
    return 0;
  }
};

}  // namespace rt

#endif  // QEM_RT_PARALLEL_WRITE_BESIDE_H_
