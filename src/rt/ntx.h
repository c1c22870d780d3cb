// NTX index files: a B-tree of 1024-byte pages, written bottom-up from keys
// sorted in stable unsigned-byte order, and a cursor that walks it.
#ifndef QEM_RT_NTX_H_
#define QEM_RT_NTX_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "rt/bytes.h"
#include "rt/parallel.h"
#include "rt/port.h"

namespace rt {

constexpr size_t kNtxPage = 1024;
constexpr size_t kNtxMaxKey = 256;

// Items per page for a key size: M, and half of it.
struct NtxGeometry {
  uint16_t key_size, max_items, half;
  size_t item_size() const { return key_size + 8u; }
  size_t first_slot() const { return 2 + 2 * (max_items + 1u); }
};
NtxGeometry NtxGeometryFor(size_t key_size);

// Keys with their record numbers, sorted in stable unsigned-byte order.
// Entries are held compactly (the key rounded up to 8 bytes, and the record
// number); past the memory budget, sorted runs go to an unnamed temporary
// file in $TMPDIR and are merged while they are read back, so memory stays
// within the budget whatever the count.
class KeySet {
 public:
  explicit KeySet(size_t key_size, size_t memory_budget = size_t{256} << 20);
  ~KeySet();
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  // Adds a key (cut or blank filled to the key size); record numbers must
  // come in increasing order. errno when a run could not be written.
  int Add(std::string_view key, uint32_t recno);
  void Clear();
  // Keys taken a batch at a time, each written in its place from any
  // thread: Slots(n) holds n more entries (up to room()) and returns the
  // first's number; KeyAt(i) takes the key bytes of entry i, FinishAt
  // blank fills them after the n given and adds the record number. Spill
  // sorts a full batch out to disk (errno on failure).
  size_t room() const { return batch_cap_ - batch_.size() / entry_; }
  size_t Slots(size_t n);
  int Spill();
  char* KeyAt(size_t i) { return batch_.data() + i * entry_; }
  void FinishAt(size_t i, size_t n, uint32_t recno) {
    char* p = KeyAt(i);
    std::memset(p + n, ' ', k_ - n);
    std::memset(p + k_, 0, padded_ - k_);  // compared with the key, word by word
    std::memcpy(p + padded_, &recno, 4);
  }
  uint64_t size() const { return total_; }
  size_t key_size() const { return k_; }
  size_t runs() const { return runs_.size(); }

  // Sorts; equal keys stay in record-number order. Then Next reads the
  // entries in order, once.
  int Sort();
  // The next entry, valid until the next call; false at the end. err gets
  // errno of a failed read.
  bool Next(std::string_view* key, uint32_t* recno, int* err);

 private:
  struct Run {
    uint64_t offset = 0, count = 0;  // in entries, within the temporary file
    uint64_t read = 0;       // entries taken
    // A refill reads into spare, which then becomes buf: the entry last
    // given out stays where it was until the next call.
    std::vector<char> buf, spare;
    size_t pos = 0, have = 0;  // entries in buf
    bool in_memory = false;    // the last batch, kept sorted in memory
  };
  // Sorts the batch; long keys in parts, one thread each, whose bounds
  // (in entries) go to parts_.
  void SortBatch();
  // The batch sorted where it lies, its parts merged into order_.
  void SortHeld() {
    SortBatch();
    if (parts_.size() > 1) MergeParts();
  }
  int Refill(Run& r);
  const char* Head(const Run& r) const {
    if (r.in_memory) return batch_.data() + (order_ ? order_[r.pos] : r.pos) * entry_;
    return r.buf.data() + r.pos * entry_;
  }
  bool Less(const char* a, const char* b) const;
  // A tree of losers over `leaves` sorted streams (a power of two), whose
  // next entries are head[0 .. leaves); a finished stream (and a leaf
  // without one) shows the end entry, which comes last. loser[node] holds
  // the leaf that lost at inner node 1 .. leaves-1, loser[0] the one whose
  // entry comes next. PlayOff fills the tree below node and returns the
  // winner there; Replay plays a leaf whose head moved up its path.
  size_t PlayOff(const char* const* head, size_t* loser, size_t leaves, size_t node) const;
  void Replay(const char* const* head, size_t* loser, size_t leaves, size_t leaf) const;
  // Cuts the sorted parts at keys sampled from them all into one share a
  // part: slices[t * n + p] is share t's slice of part p, and out_at[t]
  // where share t begins in the merged order.
  void CutShares(std::vector<std::pair<size_t, size_t>>* slices, std::vector<size_t>* out_at) const;
  // Merges the sorted parts in memory into order_, in shares side by side.
  void MergeParts();
  // Writes the sorted parts merged, at the end of the temporary file, in
  // shares side by side. errno on failure.
  int WriteMerged();
  // Merges the slices [first, second) of entries, giving each to out.
  template <class Out>
  void MergeShare(const std::pair<size_t, size_t>* slices, size_t n, Out&& out) const;

  size_t k_, padded_, entry_;
  size_t batch_cap_;  // entries held in memory at most
  size_t budget_;     // bytes
  // The entries held in memory, in a block that grows in place.
  class Batch {
   public:
    char* data() const { return mem_.data(); }
    size_t size() const { return used_; }
    bool empty() const { return used_ == 0; }
    void clear() { used_ = 0; }
    // Room for n more bytes at the end, which then count as held.
    char* Extend(size_t n) {
      if (used_ + n > mem_.size()) Grow(std::max(used_ + n, std::max<size_t>(2 * mem_.size(), 1 << 20)));
      used_ += n;
      return mem_.data() + used_ - n;
    }
    // Gives the memory back to the system (not kept for reuse).
    void Release() {
      mem_.Free(false);
      used_ = 0;
    }
    // Gives back the pages past what is held, which an earlier, larger
    // batch filled.
    void ReleaseUnused() { mem_.Drop(used_); }

   private:
    void Grow(size_t bytes) {
      if (!mem_.Resize(bytes)) throw std::bad_alloc();
    }
    BigBuffer mem_;
    size_t used_ = 0;
  };
  Batch batch_;
  uint64_t total_ = 0;
  size_t next_ = 0;   // next entry of the in-memory batch
  // The sorted parts of the in-memory batch: first and end entry of each.
  // Runs on disk are merged through a tree of losers: each inner node holds
  // the leaf that lost there, node 0 the one whose entry comes next.
  std::vector<std::pair<size_t, size_t>> parts_;
  std::unique_ptr<uint32_t[]> order_;  // the parts merged: entry numbers in order
  std::vector<size_t> losers_;       // the tree over the runs on disk
  std::vector<const char*> heads_;  // of each leaf: its run's next entry
  std::vector<char> end_entry_;     // all key bytes 0xFF, record 0xFFFFFFFF
  size_t leaves_ = 0;
  File tmp_;
  uint64_t tmp_entries_ = 0;
  std::vector<Run> runs_;
};

// Writes a whole index file for the sorted keys: header page, then the tree
// pages, children before their parents, root last. Returns errno.
// The keys must be sorted; they are read once. With `order`, the record
// numbers are also collected there in key order.
int WriteNtx(const File& file, std::string_view expr, KeySet& keys, std::vector<uint32_t>* order = nullptr);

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
    recno_ = Get32(it + 4);
    key_ = it + 8;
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

#endif  // QEM_RT_NTX_H_
