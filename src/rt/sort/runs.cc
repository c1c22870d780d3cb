#include "rt/sort/runs.h"

#include <algorithm>
#include <bit>
#include <cerrno>

#include "rt/sort/merge.h"

namespace rt {

SpilledRuns::SpilledRuns(Fs& fs, size_t key_size, size_t entry, size_t padded)
    : fs_(fs), code_(key_size, padded), entry_(entry), padded_(padded), less_{padded}, end_entry_(entry, '\xFF') {}

void SpilledRuns::Clear() {
  runs_.clear();
  losers_.clear();
  entries_ = 0;
  held_base_ = nullptr;
  held_order_ = nullptr;
  file_.Close();
}

int SpilledRuns::Open() { return file_.is_open() ? 0 : file_.OpenTemporary(fs_, TemporaryDirectory()); }

void SpilledRuns::Added(uint64_t n, std::vector<Segment> segments) {
  Run run;
  run.count = n;
  run.segments = std::move(segments);
  runs_.push_back(std::move(run));
  entries_ += n;
}

int SpilledRuns::Refill(Run& r) {
  std::memmove(r.raw.data(), r.raw.data() + r.pos, r.end - r.pos);
  r.end -= r.pos;
  r.pos = 0;
  while (r.end < r.raw.size() && r.segment < r.segments.size()) {
    const Segment& s = r.segments[r.segment];
    size_t n = static_cast<size_t>(std::min<uint64_t>(r.raw.size() - r.end, s.bytes - r.seg_read));
    if (int e = file_.ReadExact(r.raw.data() + r.end, n, s.offset + r.seg_read)) return e;
    r.end += n;
    r.seg_read += n;
    if (r.seg_read == s.bytes) {
      ++r.segment;
      r.seg_read = 0;
    }
  }
  return 0;
}

int SpilledRuns::Advance(Run& r) {
  if (r.end - r.pos < code_.most())
    if (int e = Refill(r)) return e;
  size_t next = r.current ^ 1;
  char* out = r.decoded.data() + next * entry_;
  std::memcpy(out, r.decoded.data() + r.current * entry_, padded_);
  size_t used = code_.Take(r.raw.data() + r.pos, r.end - r.pos, out);
  if (used == 0) return EIO;
  r.pos += used;
  r.current = next;
  ++r.taken;
  return 0;
}

int SpilledRuns::Start(size_t per_run, const char* held_base, const uint32_t* held_order, size_t held) {
  held_base_ = held_base;
  held_order_ = held_order;
  std::vector<const char*> heads;
  for (Run& r : runs_) {
    r.raw.assign(std::max(per_run, 2 * code_.most()), '\0');
    r.decoded.assign(2 * entry_, '\0');  // the key's padding stays zero
    if (r.count > 0)
      if (int e = Advance(r)) return e;
    heads.push_back(r.count ? Head(r) : nullptr);
  }
  if (held > 0) {
    Run mem;
    mem.in_memory = true;
    mem.count = held;
    runs_.push_back(std::move(mem));
    heads.push_back(Head(runs_.back()));
  }
  // No record has the end entry's number: it comes after every key.
  leaves_ = std::bit_ceil(heads.size());
  heads_.assign(leaves_, end_entry_.data());
  for (size_t i = 0; i < heads.size(); ++i)
    if (heads[i]) heads_[i] = heads[i];
  losers_.assign(leaves_, 0);
  losers_[0] = PlayOff(heads_.data(), losers_.data(), leaves_, 1, less_);
  return 0;
}

bool SpilledRuns::Next(const char** entry, int* err) {
  *err = 0;
  size_t w = losers_[0];
  const char* p = heads_[w];
  if (p == end_entry_.data()) return false;
  Run& r = runs_[w];
  *entry = p;
  bool more;
  if (r.in_memory) {
    more = ++r.taken < r.count;
    // The held entries are taken through their order, all over memory: the
    // one taken a few turns later is asked for now, so that it has arrived.
    if (held_order_ && r.taken + kAhead < r.count)
      __builtin_prefetch(held_base_ + size_t{held_order_[r.taken + kAhead]} * entry_);
  } else {
    // Decoded into the run's other entry: the one given out stays.
    more = r.taken < r.count;
    if (more) *err = Advance(r);
  }
  heads_[w] = more && *err == 0 ? Head(r) : end_entry_.data();
  Replay(heads_.data(), losers_.data(), leaves_, w, less_);
  return *err == 0;
}

}  // namespace rt
