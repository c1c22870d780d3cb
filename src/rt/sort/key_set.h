// Keys with their record numbers, sorted in stable unsigned-byte order.
// Entries are held compactly (see entry.h) in a batch that the memory
// budget holds; past it, each full batch is sorted out to the spilled runs,
// which are merged while they are read back, so memory stays within the
// budget whatever the count.
#ifndef QEM_RT_SORT_KEY_SET_H_
#define QEM_RT_SORT_KEY_SET_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/port/big_buffer.h"
#include "rt/port/byte_buffer.h"
#include "rt/port/fs.h"
#include "rt/sort/codes.h"
#include "rt/sort/entry.h"
#include "rt/sort/runs.h"

namespace rt {

class KeySet {
 public:
  // Spilled runs go through fs.
  explicit KeySet(size_t key_size, size_t memory_budget = size_t{256} << 20, Fs& fs = Fs::Posix());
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
    if (n < k_) std::memset(p + n, ' ', k_ - n);
    // Zeros after the key, compared with it word by word: its last word
    // kept up to the key's end (the zeros are its top bytes).
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t last;
      std::memcpy(&last, p + padded_ - 8, 8);
      last &= ~uint64_t{0} >> (8 * (padded_ - k_));
      std::memcpy(p + padded_ - 8, &last, 8);
    } else {
      std::memset(p + k_, 0, padded_ - k_);
    }
    std::memcpy(p + padded_, &recno, 4);
  }
  uint64_t size() const { return total_; }
  size_t key_size() const { return k_; }
  // The key is made of columns of these widths, one after the other (an
  // index's fields): keys held in memory are then ordered by the ranks of
  // the columns' values when each column holds few (columns.h), and sorted
  // as below only when one holds many or the budget is short.
  void SetColumns(std::vector<size_t> widths) { columns_ = std::move(widths); }
  // Keys taken instead as codes of their columns' values (codes.h), when
  // the columns are set and the budget holds n codes and the walk order
  // (20 bytes a key): StartCodes(n, parts) starts, CodeBlock codes keys i
  // .. i+n-1 (record numbers rising with i) from the records of a block,
  // each column at offsets[c] in a record, each of the parts taking a
  // stretch of keys in a row, and EndCodes ends. False from either when codes do not serve, with nothing
  // held: the keys are then to be taken as entries.
  bool StartCodes(size_t n, size_t parts);
  void CodeBlock(size_t part, size_t i, size_t n, const char* block, size_t record_len, const uint32_t* offsets,
                 uint32_t recno) {
    codes_.CodeBlock(part, i, n, block, record_len, offsets, recno);
  }
  bool EndCodes();
  size_t runs() const { return runs_.size(); }

  // Sorts; equal keys stay in record-number order. Then Next reads the
  // entries in order, once.
  int Sort();
  // The next entry, valid until the next call; false at the end. err gets
  // errno of a failed read.
  bool Next(std::string_view* key, uint32_t* recno, int* err);
  // Sorted with nothing spilled, the keys can instead be read in any
  // order, from any thread: CopyKey(i, out) copies the i-th key in order
  // (key_size bytes) to out and returns its record number.
  bool held_whole() const { return runs_.size() == 0; }
  [[gnu::always_inline]] uint32_t CopyKey(uint64_t i, char* out) const {
    if (codes_.active()) return codes_.CopyKey(i, out);
    const char* e = At(i);
    std::memcpy(out, e, k_);
    return RecnoAt(e, padded_);
  }
  // Asks for the i-th in order to be brought close, both ends of it (an
  // entry may lie across two lines of the processor's cache); codes are
  // read in a row, and need not be.
  void Prefetch(uint64_t i) const {
    if (codes_.active()) return;
    const char* e = At(i);
    __builtin_prefetch(e);
    __builtin_prefetch(e + entry_ - 1);
  }
  uint32_t RecnoOf(const char* entry) const { return RecnoAt(entry, padded_); }
  // Spilled to one run on disk, the sorted entries can also be read from
  // any place in order on, by streams side by side (each entry's key_size
  // key bytes first, RecnoOf its record number).
  bool splittable() const { return runs_.splittable(); }
  using Stream = SpilledRuns::Stream;
  int OpenStream(Stream* s, uint64_t rank) const { return s->Open(runs_, rank); }

 private:
  const char* At(uint64_t i) const { return batch_.data() + (order_ ? order_[i] : i) * entry_; }
  // Sorts the batch: short keys by radix, long keys in parts, one thread
  // each, whose bounds (in entries) go to parts_.
  void SortBatch();
  // The batch ordered by its columns into order_, or else sorted where it
  // lies and its parts merged into order_.
  void SortHeld() {
    if (OrderByColumns()) return;
    SortBatch();
    if (parts_.size() > 1) MergeParts();
  }
  // Orders the batch by its columns' ranks into order_ when they serve and
  // the budget holds what that takes; false otherwise.
  bool OrderByColumns();
  // Merges the sorted parts in memory into order_, in shares side by side.
  void MergeParts();
  // Writes the sorted batch, its parts merged, as one run in segments
  // written side by side (given in order, with the run's restarts and
  // their entries). errno on failure.
  int WriteRun(std::vector<SpilledRuns::Segment>* segments, std::vector<SpilledRuns::Restart>* restarts,
               std::vector<char>* restart_entries);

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

  size_t k_, padded_, entry_;
  size_t batch_cap_;  // entries held in memory at most
  size_t budget_;     // bytes
  EntryOrder less_;
  Batch batch_;
  uint64_t total_ = 0;
  size_t next_ = 0;  // next entry of the in-memory batch
  // The sorted parts of the in-memory batch: first and end entry of each.
  std::vector<std::pair<size_t, size_t>> parts_;
  MappedArray<uint32_t> order_;  // the parts merged: entry numbers in order
  std::vector<char> end_entry_;        // all key bytes 0xFF, record 0xFFFFFFFF
  std::vector<size_t> columns_;        // the key's columns' widths, if known
  SpilledRuns runs_;
  KeyCodes codes_;
  std::vector<char> decoded_;  // the key Next gave last, from codes
};

}  // namespace rt

#endif  // QEM_RT_SORT_KEY_SET_H_
