// Sorted runs of entries spilled to an unnamed temporary file in $TMPDIR
// (gone however the process ends), merged through a tree of losers as they
// are read back. The last batch may take part from memory, as one more run.
#ifndef QEM_RT_SORT_RUNS_H_
#define QEM_RT_SORT_RUNS_H_

#include <cstdint>
#include <vector>

#include "rt/port/file.h"
#include "rt/port/fs.h"
#include "rt/sort/entry.h"

namespace rt {

class SpilledRuns {
 public:
  SpilledRuns(Fs& fs, size_t entry, size_t padded);
  void Clear();
  // Runs on disk.
  size_t size() const { return runs_.size(); }

  // The file, opened with the first run; errno when it cannot be.
  int Open();
  const File& file() const { return file_; }
  // The entry number at which the next run goes in the file.
  uint64_t end() const { return entries_; }
  // A run of n sorted entries has been written from end() on.
  void Added(uint64_t n);

  // Starts the merge: each run on disk is read through two buffers of
  // per_run bytes, and `held` sorted entries in memory take part as one
  // more run, entry i lying at held_base + (held_order ? held_order[i] : i)
  // entries. errno of a failed read.
  int Start(size_t per_run, const char* held_base, const uint32_t* held_order, size_t held);
  // The next entry in order, valid until the next call; false at the end.
  // *err gets errno of a failed read.
  bool Next(const char** entry, int* err);

 private:
  struct Run {
    uint64_t offset = 0, count = 0;  // in entries, within the file
    uint64_t read = 0;               // entries taken
    // A refill reads into spare, which then becomes buf: the entry last
    // given out stays where it was until the next call.
    std::vector<char> buf, spare;
    size_t pos = 0, have = 0;  // entries in buf
    bool in_memory = false;    // the held entries
  };
  int Refill(Run& r);
  static constexpr size_t kAhead = 16;  // entries of the held run fetched ahead
  const char* Head(const Run& r) const {
    if (r.in_memory) return held_base_ + (held_order_ ? held_order_[r.pos] : r.pos) * entry_;
    return r.buf.data() + r.pos * entry_;
  }

  Fs& fs_;
  size_t entry_;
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
