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
  // Reading a run on disk: its coded bytes through a buffer, decoded into
  // two entries in turn, so that the one given out last stays as it was
  // until the next is decoded over its prefix.
  struct Reader {
    size_t segment = 0;     // the one being read
    uint64_t seg_read = 0;  // its bytes read
    std::vector<char> raw;  // coded bytes read, [pos, end) not yet decoded
    size_t pos = 0, end = 0;
    std::vector<char> decoded;
    size_t current = 0;
    uint64_t taken = 0;  // entries decoded
  };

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
  // Every kRestartEvery-th entry of a segment is coded sharing nothing with
  // the one before, so that a run can be read on from there: its place in
  // the run, and where its bytes begin.
  static constexpr uint64_t kRestartEvery = 1024;
  struct Restart {
    uint64_t rank = 0;    // in the run
    size_t segment = 0;   // of the run
    uint64_t at = 0;      // bytes into the segment
  };
  // A run of n sorted entries has been written in these segments, in order,
  // with these restarts (in order) and their entries, one after another.
  void Added(uint64_t n, std::vector<Segment> segments, std::vector<Restart> restarts, std::vector<char> entries);

  // Starts the merge: each run on disk is read through a buffer of
  // per_run bytes, and `held` sorted entries in memory take part as one
  // more run, entry i lying at held_base + (held_order ? held_order[i] : i)
  // entries. errno of a failed read.
  int Start(size_t per_run, const char* held_base, const uint32_t* held_order, size_t held);
  // The next entry in order, valid until the next call; false at the end.
  // *err gets errno of a failed read.
  bool Next(const char** entry, int* err);

  // Once started with one run on disk (and held entries or none), the
  // merged order can also be read from any place on, by streams side by
  // side, each from a thread of its own.
  bool splittable() const;
  class Stream {
   public:
    // Reads the merged order from its entry `rank` (counted from 0) on.
    // errno of a failed read.
    int Open(const SpilledRuns& runs, uint64_t rank);
    // As SpilledRuns::Next.
    bool Next(const char** entry, int* err);

   private:
    const SpilledRuns* runs_ = nullptr;
    uint64_t held_ = 0;   // held entries given
    uint64_t given_ = 0;  // entries of the run on disk given
    Reader reader_;
  };

 private:
  struct Run {
    uint64_t count = 0;  // entries
    std::vector<Segment> segments;
    std::vector<Restart> restarts;
    std::vector<char> restart_entries;
    Reader reader;
    uint64_t given = 0;      // held entries given (in memory)
    bool in_memory = false;  // the held entries
  };
  // Sets a reader for the run to its restart i, buffers of raw bytes.
  void Seek(const Run& run, size_t i, size_t raw, Reader& r) const;
  // Reads on into raw, keeping the bytes not yet decoded. errno.
  int Refill(const Run& run, Reader& r) const;
  // Decodes the run's next entry; errno of a failed read, EIO for coded
  // bytes that make no entry.
  int Advance(const Run& run, Reader& r) const;
  // The held entries that come before the entry e.
  uint64_t HeldBefore(const char* e) const;
  // How many of the first `rank` entries in merged order are on disk.
  int OnDiskBefore(uint64_t rank, uint64_t* on_disk) const;
  static constexpr size_t kAhead = 16;  // entries of the held run fetched ahead
  static constexpr size_t kStreamBuffer = 64 << 10;
  const char* Held(uint64_t i) const { return held_base_ + (held_order_ ? held_order_[i] : i) * entry_; }
  const char* Head(const Run& r) const {
    if (r.in_memory) return Held(r.given);
    return r.reader.decoded.data() + r.reader.current * entry_;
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
  uint64_t held_ = 0;
  // The tree of losers over the runs: each inner node holds the leaf that
  // lost there, node 0 the one whose entry comes next.
  std::vector<size_t> losers_;
  std::vector<const char*> heads_;  // of each leaf: its run's next entry
  std::vector<char> end_entry_;     // all key bytes 0xFF, record 0xFFFFFFFF
  size_t leaves_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_SORT_RUNS_H_
