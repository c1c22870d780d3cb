// A walk through an index file in key order.
#ifndef QEM_RT_NTX_CURSOR_H_
#define QEM_RT_NTX_CURSOR_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "rt/base/bytes.h"
#include "rt/ntx/format.h"
#include "rt/parallel/errand.h"
#include "rt/port/file.h"

namespace rt {

// Walks an index file in key order.
class NtxCursor {
 public:
  // Bytes read at once. Each read beside the walk wakes a thread, which
  // costs far more than the copy: blocks are large.
  static constexpr size_t kBlock = 256 * 1024;
  // Reads the header; returns errno, EINVAL for a file that is not an index.
  int Open(const File* file);
  // Moves to the first entry; recno() is 0 when the index is empty.
  int First();
  // Moves to the next entry; recno() becomes 0 past the last.
  int Next();
  // The same for the common move to the next entry of a leaf; false (and
  // nothing moved) when the move needs another page.
  [[gnu::always_inline]] bool NextInLeaf() {
    if (depth_ == 0) return false;
    Frame& f = frames_[depth_ - 1];
    if (f.pos + 1u >= f.n || Child(f, f.pos + 1u) != 0) return false;
    ++f.pos;
    const uint8_t* it = Item(f, f.pos);
    recno_ = Get32(it + kNtxRecnoAt);
    key_ = it + kNtxKeyAt;
    return true;
  }
  uint32_t recno() const { return recno_; }
  std::string_view key() const;

 private:
  struct Frame {
    uint32_t offset = 0;
    std::vector<uint8_t> page;
    uint16_t n = 0;
    uint16_t pos = 0;  // the item shown, or the child being walked
  };
  int Read(uint32_t offset, Frame* f) const;
  uint32_t Child(const Frame& f, size_t i) const { return Get32(Item(f, i)); }
  const uint8_t* Item(const Frame& f, size_t i) const { return f.page.data() + Get16(f.page.data() + 2 + 2 * i); }
  // Reads the pages from offset down to a leaf into the frames from `at`
  // on (past the ones in use, so that a failure changes nothing); *n gets
  // how many.
  int Descend(uint32_t offset, size_t at, size_t* n);
  void Settle();

  const File* file_ = nullptr;
  // Pages are read a block at a time, at block boundaries: a walk meets
  // the leaves in the order they were written, and a page above them a
  // little further on. The last two blocks are kept, and the block after
  // the current one is read beside the walk; if that read fails, the block
  // is read again here, where the failure is reported.
  struct Block {
    std::vector<uint8_t> bytes;
    uint64_t at = 0, len = 0;
    bool Holds(uint64_t offset) const { return offset >= at && offset + kNtxPage <= at + len; }
  };
  struct NextBlock final : PartFn {
    const File* file = nullptr;
    Block block;
    int err = 0;
    void operator()(size_t) override {
      size_t got = 0;
      err = file->Read(block.bytes.data(), block.bytes.size(), block.at, &got);
      block.len = err == 0 ? got : 0;
    }
  };
  // Makes the block holding offset the current one; errno when it cannot
  // be read.
  int Bring(uint32_t offset) const;
  void StartNextBlock() const;
  void ForgetNextBlock() const {
    errand_.Wait();
    next_started_ = false;
  }
  mutable Block cur_, prev_;
  mutable NextBlock next_;
  mutable bool next_started_ = false;
  mutable Errand errand_;  // after next_, so that it is waited for first
  NtxGeometry g_{};
  uint32_t root_ = 0;
  // The path from the root: the first depth_ frames. Frames are kept for
  // reuse, pages and all.
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  uint32_t recno_ = 0;
  const uint8_t* key_ = nullptr;
};

}  // namespace rt

#endif  // QEM_RT_NTX_CURSOR_H_
