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
  held_ = 0;
  file_.Close();
}

int SpilledRuns::Open() { return file_.is_open() ? 0 : file_.OpenTemporary(fs_, TemporaryDirectory()); }

void SpilledRuns::Added(uint64_t n, std::vector<Segment> segments, std::vector<Restart> restarts,
                        std::vector<char> entries) {
  Run run;
  run.count = n;
  run.segments = std::move(segments);
  run.restarts = std::move(restarts);
  run.restart_entries = std::move(entries);
  runs_.push_back(std::move(run));
  entries_ += n;
}

void SpilledRuns::Seek(const Run& run, size_t i, size_t raw, Reader& r) const {
  const Restart& at = run.restarts[i];
  r.segment = at.segment;
  r.seg_read = at.at;
  r.raw.assign(std::max(raw, 2 * code_.most()), '\0');
  r.pos = r.end = 0;
  r.decoded.assign(2 * entry_, '\0');  // the key's padding stays zero
  r.current = 0;
  r.taken = at.rank;
}

int SpilledRuns::Refill(const Run& run, Reader& r) const {
  std::memmove(r.raw.data(), r.raw.data() + r.pos, r.end - r.pos);
  r.end -= r.pos;
  r.pos = 0;
  while (r.end < r.raw.size() && r.segment < run.segments.size()) {
    const Segment& s = run.segments[r.segment];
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

int SpilledRuns::Advance(const Run& run, Reader& r) const {
  if (r.end - r.pos < code_.most())
    if (int e = Refill(run, r)) return e;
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
  held_ = held;
  std::vector<const char*> heads;
  for (Run& r : runs_) {
    r.reader = Reader{};
    r.reader.raw.assign(std::max(per_run, 2 * code_.most()), '\0');
    r.reader.decoded.assign(2 * entry_, '\0');  // the key's padding stays zero
    if (r.count > 0)
      if (int e = Advance(r, r.reader)) return e;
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
    more = ++r.given < r.count;
    // The held entries are taken through their order, all over memory: the
    // one taken a few turns later is asked for now, so that it has arrived.
    if (held_order_ && r.given + kAhead < r.count) __builtin_prefetch(Held(r.given + kAhead));
  } else {
    // Decoded into the run's other entry: the one given out stays.
    more = r.reader.taken < r.count;
    if (more) *err = Advance(r, r.reader);
  }
  heads_[w] = more && *err == 0 ? Head(r) : end_entry_.data();
  Replay(heads_.data(), losers_.data(), leaves_, w, less_);
  return *err == 0;
}

bool SpilledRuns::splittable() const {
  size_t on_disk = 0;
  for (const Run& r : runs_) on_disk += r.in_memory ? 0 : 1;
  return on_disk == 1 && !runs_[0].restarts.empty();
}

uint64_t SpilledRuns::HeldBefore(const char* e) const {
  uint64_t lo = 0, hi = held_;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (less_(Held(mid), e)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

int SpilledRuns::OnDiskBefore(uint64_t rank, uint64_t* on_disk) const {
  const Run& run = runs_[0];
  *on_disk = std::min(rank, run.count);
  if (held_ == 0) return 0;
  // An entry's place in merged order is its place in its run plus the
  // entries of the other run before it, which grows with its place: the
  // last restart placed no later than `rank`, then the entries after it.
  const std::vector<Restart>& rs = run.restarts;
  auto restart = [&](size_t i) { return run.restart_entries.data() + i * entry_; };
  size_t lo = 0, hi = rs.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (rs[mid].rank + HeldBefore(restart(mid)) <= rank) lo = mid + 1;
    else hi = mid;
  }
  *on_disk = 0;
  if (lo == 0) return 0;
  size_t i = lo - 1;
  uint64_t first = rs[i].rank, end = i + 1 < rs.size() ? rs[i + 1].rank : run.count;
  // The restart's entries decoded, then the first of them placed at or
  // after `rank`.
  std::vector<char> block(static_cast<size_t>(end - first) * entry_);
  Reader r;
  Seek(run, i, std::min<uint64_t>((end - first) * code_.most(), 256 << 10), r);
  for (uint64_t k = 0; k < end - first; ++k) {
    if (int e = Advance(run, r)) return e;
    std::memcpy(block.data() + k * entry_, r.decoded.data() + r.current * entry_, entry_);
  }
  uint64_t a = 0, b = end - first;
  while (a < b) {
    uint64_t mid = a + (b - a) / 2;
    if (first + mid + HeldBefore(block.data() + mid * entry_) < rank) a = mid + 1;
    else b = mid;
  }
  *on_disk = first + a;
  return 0;
}

int SpilledRuns::Stream::Open(const SpilledRuns& runs, uint64_t rank) {
  runs_ = &runs;
  const Run& run = runs.runs_[0];
  if (int e = runs.OnDiskBefore(rank, &given_)) return e;
  held_ = rank - given_;
  if (held_ > runs.held_) return EIO;
  // From the last restart at or before the first entry on disk to give.
  const std::vector<Restart>& rs = run.restarts;
  size_t i = static_cast<size_t>(std::upper_bound(rs.begin(), rs.end(), given_,
                                                  [](uint64_t g, const Restart& r) { return g < r.rank; }) -
                                 rs.begin());
  runs.Seek(run, i == 0 ? 0 : i - 1, kStreamBuffer, reader_);
  while (reader_.taken <= given_ && reader_.taken < run.count)
    if (int e = runs.Advance(run, reader_)) return e;
  return 0;
}

bool SpilledRuns::Stream::Next(const char** entry, int* err) {
  *err = 0;
  const SpilledRuns& rs = *runs_;
  const Run& run = rs.runs_[0];
  bool disk = given_ < run.count, held = held_ < rs.held_;
  if (!disk && !held) return false;
  const char* d = disk ? reader_.decoded.data() + reader_.current * rs.entry_ : nullptr;
  if (held && (!disk || rs.less_(rs.Held(held_), d))) {
    *entry = rs.Held(held_++);
    if (rs.held_order_ && held_ + kAhead < rs.held_) __builtin_prefetch(rs.Held(held_ + kAhead));
    return true;
  }
  *entry = d;
  ++given_;
  // Decoded into the other entry: the one given out stays.
  if (given_ < run.count) *err = rs.Advance(run, reader_);
  return *err == 0;
}

}  // namespace rt
