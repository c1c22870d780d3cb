// Sorted runs of entries spilled to an unnamed temporary file in $TMPDIR
// (gone however the process ends), merged through a tree of losers as they
// are read back. The last batch may take part from memory, as one more run.
#ifndef QEM_RT_SORT_RUNS_H_
#define QEM_RT_SORT_RUNS_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rt/port/file.h"
#include "rt/port/fs.h"
#include "rt/sort/entry.h"

namespace rt {

// A run on disk holds its entries front coded, one after another: a byte
// telling how many leading key bytes equal those of the entry before (none
// for a segment's first entry, at most 255), the rest of the key bytes,
// then the record number. Sorted neighbours share most of their key, so a
// run takes a fraction of its entries' size in the file and in the cache.
class FrontCode {
 public:
  // Keys of key_size bytes, in entries whose record number is at `padded`.
  FrontCode(size_t key_size, size_t padded) : k_(key_size), padded_(padded) {}
  // The most bytes one entry takes.
  size_t most() const { return 1 + k_ + 4; }
  // Codes the entry after prev (nullptr at a segment's start) into out;
  // returns the bytes used.
  size_t Put(const char* entry, const char* prev, char* out) const {
    size_t shared = prev ? Shared(entry, prev) : 0;
    out[0] = static_cast<char>(shared);
    std::memcpy(out + 1, entry + shared, k_ - shared);
    std::memcpy(out + 1 + k_ - shared, entry + padded_, 4);
    return 1 + k_ - shared + 4;
  }
  // Decodes the entry at in (at most `have` bytes) into out, which holds
  // the entry before; returns the bytes used, 0 when they make no entry.
  size_t Take(const char* in, size_t have, char* out) const {
    size_t shared = static_cast<unsigned char>(in[0]);
    if (shared > k_ || have < 1 + k_ - shared + 4) return 0;
    std::memcpy(out + shared, in + 1, k_ - shared);
    std::memcpy(out + padded_, in + 1 + k_ - shared, 4);
    return 1 + k_ - shared + 4;
  }

 private:
  size_t Shared(const char* a, const char* b) const {
    size_t n = k_ < 255 ? k_ : 255, i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) return i + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
        break;
      }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }
  size_t k_, padded_;
};

class SpilledRuns {
 public:
  SpilledRuns(Fs& fs, size_t key_size, size_t entry, size_t padded);
  void Clear();
  // Runs on disk.
  size_t size() const { return runs_.size(); }

  // The file, opened with the first run; errno when it cannot be.
  int Open();
  const File& file() const { return file_; }
  const FrontCode& code() const { return code_; }
  // A run is written in segments side by side, each where its entries
  // would lie uncoded: segment i of a run of n entries, from entry `first`
  // of the run, begins at byte (end() + first) * entry. The space past its
  // coded bytes is never written, and takes none.
  uint64_t end() const { return entries_; }
  struct Segment {
    uint64_t offset = 0, bytes = 0;  // in the file
  };
  // A run of n sorted entries has been written in these segments, in order.
  void Added(uint64_t n, std::vector<Segment> segments);

  // Starts the merge: each run on disk is read through a buffer of
  // per_run bytes, and `held` sorted entries in memory take part as one
  // more run, entry i lying at held_base + (held_order ? held_order[i] : i)
  // entries. errno of a failed read.
  int Start(size_t per_run, const char* held_base, const uint32_t* held_order, size_t held);
  // The next entry in order, valid until the next call; false at the end.
  // *err gets errno of a failed read.
  bool Next(const char** entry, int* err);

 private:
  struct Run {
    uint64_t count = 0;  // entries
    uint64_t taken = 0;  // entries decoded (on disk) or given (in memory)
    std::vector<Segment> segments;
    size_t segment = 0;     // the one being read
    uint64_t seg_read = 0;  // its bytes read
    std::vector<char> raw;  // coded bytes read, [pos, end) not yet decoded
    size_t pos = 0, end = 0;
    // Decoded entries in turn: the one given out last stays as it was
    // until the next call, while the next is decoded over its prefix.
    std::vector<char> decoded;
    size_t current = 0;
    bool in_memory = false;  // the held entries
  };
  // Reads on into raw, keeping the bytes not yet decoded. errno.
  int Refill(Run& r);
  // Decodes the run's next entry; errno of a failed read, EIO for coded
  // bytes that make no entry.
  int Advance(Run& r);
  static constexpr size_t kAhead = 16;  // entries of the held run fetched ahead
  const char* Head(const Run& r) const {
    if (r.in_memory) return held_base_ + (held_order_ ? held_order_[r.taken] : r.taken) * entry_;
    return r.decoded.data() + r.current * entry_;
  }

  Fs& fs_;
  FrontCode code_;
  size_t entry_, padded_;
  EntryOrder less_;
  File file_;
  uint64_t entries_ = 0;
  std::vector<Run> runs_;
  const char* held_base_ = nullptr;
  const uint32_t* held_order_ = nullptr;
  // The tree of losers over the runs: each inner node holds the leaf that
  // lost there, node 0 the one whose entry comes next.
  std::vector<size_t> losers_;
  std::vector<const char*> heads_;  // of each leaf: its run's next entry
  std::vector<char> end_entry_;     // all key bytes 0xFF, record 0xFFFFFFFF
  size_t leaves_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_SORT_RUNS_H_
