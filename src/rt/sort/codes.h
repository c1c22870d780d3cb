// Keys held as codes of their columns' values: when each column of a key
// (an index's fields) holds few distinct values, a key is a word of 8
// bytes, its columns' ranks above its record number, whatever the key's
// width. The words are ordered by stable counting passes, rank by rank, the
// last column first, which gives the order comparing the keys gives, ties
// in record order; each key is read back by its columns' values, which lie
// side by side in a small table each.
#ifndef QEM_RT_SORT_CODES_H_
#define QEM_RT_SORT_CODES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rt/base/bytes.h"
#include "rt/port/big_buffer.h"
#include "rt/port/byte_buffer.h"
#include "rt/sort/distinct.h"

namespace rt {

class KeyCodes {
 public:
  // The most columns a key may have: each takes an equal share of the
  // word's 32 bits of rank.
  static constexpr size_t kMostColumns = 4;
  // Bytes of memory a key takes: its word, and a second one as they are
  // ordered.
  static constexpr size_t kBytesAKey = 16;

  // Starts coding n keys made of columns of the widths given (a column of
  // width 0 is left out), coded by `parts` parts side by side, each part
  // taking a stretch of keys in a row. False, with nothing held, when the
  // columns do not serve (none, or more than kMostColumns) or the memory
  // cannot be had.
  bool Start(size_t n, size_t parts, const std::vector<size_t>& widths);
  // Codes keys i .. i+n-1, by the part given, from n records of
  // record_len bytes at block (their numbers from recno on), each key from
  // its columns' values (column c at offsets[c] in a record, columns of
  // width 0 left out): a column at a time, by code made for its width, so
  // that the block stays in the processor's cache and each column's table
  // is used in a run. A column with more values than its share of the word
  // holds ends the coding: End then fails.
  void CodeBlock(size_t part, size_t i, size_t n, const char* block, size_t record_len, const uint32_t* offsets,
                 uint32_t recno);
  // Once every key is coded: joins and ranks the columns' values. False,
  // with nothing held, when a column holds too many values, memory is
  // short, or the parts did not code every key once, each a stretch.
  bool End();
  // Orders the words (in the memory Start took).
  void Sort();
  void Clear();

  bool active() const { return active_; }
  size_t size() const { return n_; }
  // The i-th key's bytes into out (the columns' widths together), and its
  // record number.
  [[gnu::always_inline]] uint32_t CopyKey(size_t i, char* out) const {
    uint64_t word = words_[i];
    for (const Column& c : columns_) {
      size_t rank = static_cast<size_t>(word >> c.shift) & c.mask;
      CopyShort(out + c.at, c.values + rank * c.width, c.width);
    }
    return static_cast<uint32_t>(word);
  }

 private:
  struct Column {
    size_t at = 0, width = 0;  // in the key
    unsigned shift = 0;        // of its id or rank in the word
    uint64_t mask = 0;
    size_t count = 0;              // values, once ranked
    const char* values = nullptr;  // in rank order, once ranked
  };
  // What one part has coded: its columns' values and the stretch of keys.
  struct alignas(64) Part {
    std::vector<Distinct> met;
    size_t first = SIZE_MAX, end = 0, coded = 0;
  };
  void Fail() { failed_.store(true, std::memory_order_relaxed); }

  std::vector<Column> columns_;
  std::vector<Part> parts_;
  std::vector<RankedColumn> ranked_;
  size_t most_ = 0;    // values a column may hold
  size_t passes_ = 0;  // parts of each counting pass
  BigBuffer buffer_;   // the words, then the half they are ordered through
  MappedArray<uint32_t> counts_;
  uint64_t* words_ = nullptr;
  size_t n_ = 0;
  std::atomic<bool> failed_{false};
  bool active_ = false;
};

}  // namespace rt

#endif  // QEM_RT_SORT_CODES_H_
