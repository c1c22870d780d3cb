#include "rt/sort/key_set.h"

#include <bit>
#include <mutex>

#include "rt/parallel/pool.h"
#include "rt/sort/columns.h"
#include "rt/sort/merge.h"
#include "rt/sort/radix.h"

namespace rt {
namespace {

constexpr size_t kRunBuffer = 2 << 20;
constexpr size_t kLeastRunBuffer = 512 << 10;
constexpr size_t kShareBuffer = 256 << 10;  // each share's, as a batch is spilled
// Batches of at least this many keys are ordered by their columns' ranks
// where those serve: fewer sort fast enough as they are.
constexpr size_t kColumnsFrom = 1 << 16;
// Ordered by ranks, the keys stay where they lie and the index's pages
// read them in order from all over the batch. Long keys are read so
// anyway once merged; short keys, radix sorted, would be read in a row,
// which pays once the batch is larger than the processor's caches reach.
constexpr size_t kShortKeysInPlace = size_t{32} << 20;
// Parts of at least this many entries are sorted side by side, up to
// this many a thread.
constexpr size_t kPartEntries = 1 << 14;
constexpr size_t kPartsAThread = 2;
static_assert(kPartsAThread * kMaxThreads <= kMostMerged);

}  // namespace

KeySet::KeySet(size_t key_size, size_t memory_budget, Fs& fs)
    : k_(key_size),
      padded_((key_size + 7) / 8 * 8),
      entry_(padded_ + 4),
      budget_(memory_budget),
      less_{padded_},
      end_entry_(entry_, '\xFF'),
      runs_(fs, key_size, entry_, padded_) {
  // Short keys are radix sorted, which needs a second buffer as large.
  // Long keys are sorted in parts, whose merged order takes 4 bytes more.
  batch_cap_ = std::max<size_t>(1024, padded_ == 8 ? memory_budget / entry_ / 2 : memory_budget / (entry_ + 4));
}

void KeySet::Clear() {
  codes_.Clear();
  batch_.clear();
  total_ = 0;
  next_ = 0;
  parts_.clear();
  order_.reset();
  runs_.Clear();
}

size_t KeySet::Slots(size_t n) {
  size_t first = batch_.size() / entry_;
  batch_.Extend(n * entry_);
  total_ += n;
  return first;
}

int KeySet::Add(std::string_view key, uint32_t recno) {
  if (batch_.size() / entry_ >= batch_cap_)
    if (int e = Spill()) return e;
  batch_.Extend(entry_);
  size_t i = batch_.size() / entry_ - 1;
  size_t n = std::min(key.size(), k_);
  std::memcpy(KeyAt(i), key.data(), n);
  FinishAt(i, n, recno);
  ++total_;
  return 0;
}

void KeySet::SortBatch() {
  size_t count = batch_.size() / entry_;
  parts_.clear();
  if (padded_ == 8 && count > 4096) {
    RadixSort(batch_.data(), count, entry_, k_);
    parts_.emplace_back(0, count);
    return;
  }
  // Contiguous parts sorted side by side, two a thread, each taken by the
  // thread free first: a thread the host holds up leaves a part to the
  // others, and a smaller part sorts more in the processor's cache. (More
  // parts sort faster still, but their merge takes longer than they save.)
  size_t n = std::clamp<size_t>(count / kPartEntries, 1, kPartsAThread * PartsFor(count, 1));
  for (size_t i = 0; i < n; ++i) parts_.emplace_back(count * i / n, count * (i + 1) / n);
  InParts(n, [this](size_t i) {
    SortEntries(padded_, batch_.data() + parts_[i].first * entry_, parts_[i].second - parts_[i].first);
  });
}

int KeySet::Spill() {
  if (batch_.empty()) return 0;
  if (int e = runs_.Open()) return e;
  SortBatch();
  std::vector<SpilledRuns::Segment> segments;
  std::vector<SpilledRuns::Restart> restarts;
  std::vector<char> restart_entries;
  if (int e = WriteRun(&segments, &restarts, &restart_entries)) return e;
  runs_.Added(batch_.size() / entry_, std::move(segments), std::move(restarts), std::move(restart_entries));
  batch_.clear();
  parts_.clear();
  return 0;
}

bool KeySet::StartCodes(size_t n, size_t parts) {
  size_t width = 0;
  for (size_t w : columns_) width += w;
  if (width != k_ || !batch_.empty() || total_ != 0 || n > budget_ / (KeyCodes::kBytesAKey + 4)) return false;
  return codes_.Start(n, parts, columns_);
}

bool KeySet::EndCodes() {
  if (!codes_.End()) return false;
  total_ = codes_.size();
  return true;
}

int KeySet::Sort() {
  next_ = 0;
  order_.reset();
  if (codes_.active()) {
    codes_.Sort();
    return 0;
  }
  if (runs_.size() == 0) {
    SortHeld();
    return 0;
  }
  // The last batch stays in memory, sorted, as one more run, when the
  // budget holds it, its merged order and the walk order taken as the
  // index is written (4 bytes a key each): it need not go through the
  // file. The pages the full batches before it used beyond it are given
  // back first, before its order takes more. Otherwise it becomes a run on
  // disk too, and the batch's memory is given back. Each run on disk gets
  // a buffer from what the budget leaves (a few hundred KB at the least).
  size_t held = batch_.size() / entry_;
  if (held * (entry_ + 4) + total_ * 4 <= budget_) {
    batch_.ReleaseUnused();
    SortHeld();
  } else {
    if (int e = Spill()) return e;
    batch_.Release();
    held = 0;
  }
  size_t left = (batch_cap_ - std::min(batch_cap_, held)) * entry_;
  size_t least = std::min(kRunBuffer, std::max<size_t>(entry_ * 64, kLeastRunBuffer));
  size_t per_run = std::clamp<size_t>(left / runs_.size(), least, kRunBuffer);
  return runs_.Start(per_run, batch_.data(), order_.data(), held);
}

bool KeySet::OrderByColumns() {
  size_t count = batch_.size() / entry_;
  if (columns_.empty() || count < kColumnsFrom || (padded_ == 8 && batch_.size() > kShortKeysInPlace)) return false;
  // Beside the batch, its order and the walk order, within the budget.
  uint64_t need = uint64_t{count} * (entry_ + 4) + total_ * 4 + ColumnOrderMemory(count, columns_.size());
  if (need > budget_) return false;
  MappedArray<uint32_t> order;
  try {
    order = MappedArray<uint32_t>(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!ColumnOrder(batch_.data(), entry_, count, columns_, order.data())) return false;
  order_ = std::move(order);
  return true;
}

void KeySet::MergeParts() {
  size_t count = batch_.size() / entry_, n = parts_.size();
  std::vector<std::pair<size_t, size_t>> slices;
  std::vector<size_t> out_at;
  CutShares(batch_.data(), entry_, parts_, less_, &slices, &out_at);
  order_ = MappedArray<uint32_t>(count);
  InParts(n, [&](size_t t) {
    uint32_t* out = order_.data() + out_at[t];
    MergeShare(batch_.data(), entry_, &slices[t * n], n, end_entry_.data(), less_, [&](const char* e) {
      *out++ = static_cast<uint32_t>(static_cast<size_t>(e - batch_.data()) / entry_);
    });
  });
}

int KeySet::WriteRun(std::vector<SpilledRuns::Segment>* segments, std::vector<SpilledRuns::Restart>* restarts,
                     std::vector<char>* restart_entries) {
  size_t count = batch_.size() / entry_;
  size_t shares = parts_.size(), per = parts_.size();  // slices a share
  std::vector<std::pair<size_t, size_t>> slices;
  std::vector<size_t> out_at;
  if (shares > 1) {
    // The parts are merged here too, so that the batch goes out as one run
    // and the final merge has fewer to choose from.
    CutShares(batch_.data(), entry_, parts_, less_, &slices, &out_at);
  } else {
    // One sorted part, cut where it lies.
    shares = PartsFor(count, kPartEntries);
    per = 1;
    for (size_t t = 0; t <= shares; ++t) out_at.push_back(count * t / shares);
    for (size_t t = 0; t < shares; ++t) slices.emplace_back(out_at[t], out_at[t + 1]);
  }
  // Each share is coded into a small buffer of its own and goes to its
  // segment, side by side. Writes to one file go one at a time in the
  // kernel: the shares wait their turn asleep rather than spinning on its
  // lock.
  std::vector<int> errs(shares, 0);
  segments->assign(shares, {});
  std::vector<std::vector<SpilledRuns::Restart>> share_restarts(shares);
  std::vector<std::vector<char>> share_entries(shares);
  std::mutex writing;
  const File& file = runs_.file();
  const FrontCode& code = runs_.code();
  InParts(shares, [&](size_t t) {
    size_t cap = std::max(kShareBuffer, 2 * code.most());
    std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
    if (!buf) {
      errs[t] = ENOMEM;
      return;
    }
    SpilledRuns::Segment& seg = (*segments)[t];
    seg.offset = (runs_.end() + out_at[t]) * entry_;
    size_t have = 0;
    const char* prev = nullptr;
    uint64_t n = 0;  // entries coded
    auto put = [&] {
      if (errs[t] == 0 && have > 0) {
        std::lock_guard<std::mutex> hold(writing);
        errs[t] = file.Write(buf.get(), have, seg.offset + seg.bytes);
      }
      seg.bytes += have;
      have = 0;
    };
    MergeShare(batch_.data(), entry_, &slices[t * per], per, end_entry_.data(), less_, [&](const char* e) {
      if (have + code.most() > cap) put();
      if (n % SpilledRuns::kRestartEvery == 0) {
        prev = nullptr;
        share_restarts[t].push_back({out_at[t] + n, t, seg.bytes + have});
        share_entries[t].insert(share_entries[t].end(), e, e + entry_);
      }
      have += code.Put(e, prev, buf.get() + have);
      prev = e;
      ++n;
    });
    put();
  });
  for (int e : errs)
    if (e) return e;
  // Segments that took no entry are left out, and the restarts name the
  // segments that stay.
  restarts->clear();
  restart_entries->clear();
  size_t kept = 0;
  for (size_t t = 0; t < shares; ++t) {
    if ((*segments)[t].bytes == 0) continue;
    for (SpilledRuns::Restart r : share_restarts[t]) {
      r.segment = kept;
      restarts->push_back(r);
    }
    restart_entries->insert(restart_entries->end(), share_entries[t].begin(), share_entries[t].end());
    (*segments)[kept++] = (*segments)[t];
  }
  segments->resize(kept);
  return 0;
}

bool KeySet::Next(std::string_view* key, uint32_t* recno, int* err) {
  *err = 0;
  const char* p = nullptr;
  if (codes_.active()) {
    if (next_ >= codes_.size()) return false;
    decoded_.resize(k_);
    *recno = codes_.CopyKey(next_++, decoded_.data());
    *key = std::string_view(decoded_.data(), k_);
    return true;
  }
  if (runs_.size() == 0) {
    // In memory: one sorted part, or the parts' merged order.
    if (next_ * entry_ >= batch_.size()) return false;
    p = batch_.data() + (order_ ? order_[next_] : next_) * entry_;
    ++next_;
  } else if (!runs_.Next(&p, err)) {
    return false;
  }
  *key = std::string_view(p, k_);
  *recno = RecnoAt(p, padded_);
  return true;
}

}  // namespace rt
