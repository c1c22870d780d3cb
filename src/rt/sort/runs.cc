#include "rt/sort/runs.h"

#include <algorithm>
#include <bit>

#include "rt/sort/merge.h"

namespace rt {

SpilledRuns::SpilledRuns(Fs& fs, size_t entry, size_t padded)
    : fs_(fs), entry_(entry), less_{padded}, end_entry_(entry, '\xFF') {}

void SpilledRuns::Clear() {
  runs_.clear();
  losers_.clear();
  entries_ = 0;
  held_base_ = nullptr;
  held_order_ = nullptr;
  file_.Close();
}

int SpilledRuns::Open() { return file_.is_open() ? 0 : file_.OpenTemporary(fs_, TemporaryDirectory()); }

void SpilledRuns::Added(uint64_t n) {
  Run run;
  run.offset = entries_;
  run.count = n;
  runs_.push_back(std::move(run));
  entries_ += n;
}

int SpilledRuns::Refill(Run& r) {
  uint64_t left = r.count - r.read;
  size_t n = static_cast<size_t>(std::min<uint64_t>(left, r.buf.size() / entry_));
  r.pos = 0;
  r.have = n;
  if (n == 0) return 0;
  int e = file_.ReadExact(r.spare.data(), n * entry_, (r.offset + r.read) * entry_);
  r.buf.swap(r.spare);
  r.read += n;
  return e;
}

int SpilledRuns::Start(size_t per_run, const char* held_base, const uint32_t* held_order, size_t held) {
  held_base_ = held_base;
  held_order_ = held_order;
  std::vector<const char*> heads;
  for (Run& r : runs_) {
    r.buf.assign(per_run, '\0');
    r.spare.assign(per_run, '\0');
    if (int e = Refill(r)) return e;
    heads.push_back(r.have ? Head(r) : nullptr);
  }
  if (held > 0) {
    Run mem;
    mem.in_memory = true;
    mem.count = mem.read = mem.have = held;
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
  // A refill of the entry's run leaves it where it is, in the run's other
  // buffer.
  size_t w = losers_[0];
  const char* p = heads_[w];
  if (p == end_entry_.data()) return false;
  Run& r = runs_[w];
  *entry = p;
  if (++r.pos >= r.have) *err = r.in_memory ? 0 : Refill(r);
  heads_[w] = r.pos < r.have && *err == 0 ? Head(r) : end_entry_.data();
  // The held entries are taken through their order, all over memory: the
  // one taken a few turns later is asked for now, so that it has arrived.
  if (r.in_memory && held_order_ && r.pos + kAhead < r.have)
    __builtin_prefetch(held_base_ + size_t{held_order_[r.pos + kAhead]} * entry_);
  Replay(heads_.data(), losers_.data(), leaves_, w, less_);
  return *err == 0;
}

}  // namespace rt
