#include "rt/ntx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <utility>

#include "rt/parallel.h"

namespace rt {
namespace {

// Streams pages to the file in order, through a large buffer.
class PageWriter {
 public:
  // The header page goes first as zeros: until the real one is written
  // last, the file is no index.
  explicit PageWriter(const File& file) : file_(file), buf_(kNtxPage, 0) {
    buf_.reserve(kFlushAt + kNtxPage);
    write_.bytes.reserve(kFlushAt + kNtxPage);
    write_.file = &file_;
  }
  ~PageWriter() { in_flight_.Wait(); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;
  // Appends a page; returns its offset.
  uint32_t Add(const uint8_t* page) {
    buf_.insert(buf_.end(), page, page + kNtxPage);
    uint32_t offset = next_;
    next_ += kNtxPage;
    if (buf_.size() >= kFlushAt) Flush();
    return offset;
  }
  // Writes the pages gathered on a thread of the pool while the next are
  // built, once the last such write is done; the first error stays.
  int Flush() {
    Collect();
    if (err_ == 0 && !buf_.empty()) {
      std::swap(buf_, write_.bytes);
      write_.at = written_;
      written_ += write_.bytes.size();
      in_flight_.Start(1, write_);
    }
    buf_.clear();
    return err_;
  }
  // Writes what is left and waits for it.
  int Finish() {
    Flush();
    Collect();
    return err_;
  }

 private:
  struct Write final : PartFn {
    const File* file = nullptr;
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
    int err = 0;
    void operator()(size_t) override { err = file->Write(bytes.data(), bytes.size(), at); }
  };
  void Collect() {
    in_flight_.Wait();
    if (err_ == 0) err_ = write_.err;
  }

  static constexpr size_t kFlushAt = 1 << 20;
  const File& file_;
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;
  uint32_t next_ = kNtxPage;
  int err_ = 0;
  Write write_;
  PartsInFlight in_flight_;
};

// Builds the tree in key order: each subtree takes its share of the keys,
// children are written before the page that points at them.
class TreeBuilder {
 public:
  TreeBuilder(KeySet& keys, PageWriter* out, const NtxGeometry& g, std::vector<uint32_t>* order)
      : keys_(keys), out_(out), g_(g), order_(order) {
    // Every page starts from the same offset table and zeroed slots.
    std::memset(blank_, 0, sizeof blank_);
    for (size_t i = 0; i <= g_.max_items; ++i)
      Put16(blank_ + 2 + 2 * i, static_cast<uint32_t>(g_.first_slot() + i * g_.item_size()));
  }

  uint32_t Root() {
    uint64_t n = keys_.size();
    int height = 1;
    while (Capacity(height) < n) ++height;
    return Build(height, n);
  }
  int err() const { return err_; }

 private:
  // Most keys a subtree of the height holds: (M+1)^h - 1, saturated.
  uint64_t Capacity(int height) const {
    uint64_t c = 1;
    for (int i = 0; i < height; ++i) {
      if (c > (UINT64_MAX / 2) / (g_.max_items + 1u)) return UINT64_MAX / 2;
      c *= g_.max_items + 1u;
    }
    return c - 1;
  }

  uint8_t* Slot(uint8_t* page, size_t i) const { return page + g_.first_slot() + i * g_.item_size(); }

  // Writes the next key and its record number into slot i.
  void Take(uint8_t* page, size_t i) {
    std::string_view key;
    uint32_t recno = 0;
    int e = 0;
    uint8_t* it = Slot(page, i);
    if (!keys_.Next(&key, &recno, &e)) {
      if (err_ == 0) err_ = e ? e : EIO;
      return;
    }
    Put32(it + 4, recno);
    std::memcpy(it + 8, key.data(), g_.key_size);
    if (order_) order_->push_back(recno);
  }

  uint32_t Build(int height, uint64_t count) {
    uint8_t page[kNtxPage];
    std::memcpy(page, blank_, kNtxPage);
    if (height == 1) {
      for (uint64_t i = 0; i < count; ++i) Take(page, i);
      Put16(page, static_cast<uint32_t>(count));
      return out_->Add(page);
    }
    // As few children as can hold the keys, sharing them evenly: every page
    // but the root then holds at least half a page.
    uint64_t cap = Capacity(height - 1);
    uint64_t c = (count + 1 + cap) / (cap + 1);
    uint64_t child_keys = count - (c - 1);
    for (uint64_t j = 0; j < c; ++j) {
      uint64_t share = child_keys / c + (j < child_keys % c ? 1 : 0);
      Put32(Slot(page, j), Build(height - 1, share));
      if (j + 1 < c) Take(page, j);
    }
    Put16(page, static_cast<uint32_t>(c - 1));
    return out_->Add(page);
  }

  KeySet& keys_;
  PageWriter* out_;
  NtxGeometry g_;
  std::vector<uint32_t>* order_;
  uint8_t blank_[kNtxPage];
  int err_ = 0;
};

}  // namespace

NtxGeometry NtxGeometryFor(size_t key_size) {
  NtxGeometry g;
  g.key_size = static_cast<uint16_t>(key_size);
  g.half = static_cast<uint16_t>((1020 / (key_size + 10) - 1) / 2);
  g.max_items = static_cast<uint16_t>(2 * g.half);
  return g;
}

namespace {

constexpr size_t kRunBuffer = 1 << 20;
constexpr size_t kLeastRunBuffer = 256 << 10;
constexpr size_t kShareBuffer = 256 << 10;  // each share's, as a batch is spilled

// Entries of N key bytes and a record number, sorted by std::sort with the
// size known at compile time.
template <size_t N>
struct Entry {
  unsigned char key[N];
  uint32_t recno;
  // Word by word, each word read big-endian so that it orders like bytes.
  bool operator<(const Entry& o) const {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, key + i, 8);
      std::memcpy(&b, o.key + i, 8);
      if (a != b) return __builtin_bswap64(a) < __builtin_bswap64(b);
    }
    return recno < o.recno;
  }
};

template <size_t N>
void SortEntries(char* data, size_t count) {
  static_assert(sizeof(Entry<N>) == N + 4);
  auto* e = reinterpret_cast<Entry<N>*>(data);
  std::sort(e, e + count);
}

template <size_t... I>
void SortDispatch(size_t padded, char* data, size_t count, std::index_sequence<I...>) {
  ((padded == (I + 1) * 8 ? SortEntries<(I + 1) * 8>(data, count) : void()), ...);
}

uint32_t RecnoAt(const char* entry, size_t padded) {
  uint32_t r;
  std::memcpy(&r, entry + padded, 4);
  return r;
}

// An unnamed file in $TMPDIR: it disappears with the process however the
// run ends.
int OpenTemp(File* f) {
  return f->OpenTemporary(TemporaryDirectory());
}

}  // namespace

KeySet::KeySet(size_t key_size, size_t memory_budget)
    : k_(key_size), padded_((key_size + 7) / 8 * 8), entry_(padded_ + 4), budget_(memory_budget) {
  // Short keys are radix sorted, which needs a second buffer as large.
  // Long keys are sorted in parts, whose merged order takes 4 bytes more.
  batch_cap_ = std::max<size_t>(1024, padded_ == 8 ? memory_budget / entry_ / 2 : memory_budget / (entry_ + 4));
  end_entry_.assign(entry_, '\xFF');
}

KeySet::~KeySet() = default;

void KeySet::Clear() {
  batch_.clear();
  total_ = 0;
  next_ = 0;
  parts_.clear();
  order_.reset();
  losers_.clear();
  runs_.clear();
  tmp_entries_ = 0;
  tmp_.Close();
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

namespace {

// Stable LSD radix sort of entries by their first k key bytes, two bytes a
// pass from the last; entries come in record order, so equal keys stay in
// it. For short keys, where it beats comparing. Each pass counts and moves
// contiguous parts side by side: part t's entries of a digit go after
// those of the parts before it, which keeps the sort stable.
void RadixSort(char* data, size_t count, size_t entry, size_t k) {
  constexpr size_t kDigits = 65536;
  BigBuffer scratch;
  if (!scratch.Allocate(count * entry)) throw std::bad_alloc();
  size_t parts = PartsFor(count, size_t{1} << 16);
  std::vector<uint32_t> at(parts * kDigits);  // per part: counts, then places
  char* from = data;
  char* to = scratch.data();
  for (size_t end = k; end > 0;) {
    size_t width = end >= 2 ? 2 : 1;
    size_t pos = end - width;
    auto digit = [&](const char* e) {
      const auto* b = reinterpret_cast<const unsigned char*>(e + pos);
      return width == 2 ? (b[0] << 8 | b[1]) : b[0];
    };
    auto first = [&](size_t t) { return count * t / parts; };
    InParts(parts, [&](size_t t) {
      uint32_t* c = &at[t * kDigits];
      std::fill(c, c + kDigits, 0);
      for (size_t i = first(t); i < first(t + 1); ++i) ++c[digit(from + i * entry)];
    });
    uint32_t sum = 0;
    for (size_t d = 0; d < kDigits; ++d)
      for (size_t t = 0; t < parts; ++t) {
        uint32_t c = at[t * kDigits + d];
        at[t * kDigits + d] = sum;
        sum += c;
      }
    InParts(parts, [&](size_t t) {
      uint32_t* place = &at[t * kDigits];
      for (size_t i = first(t); i < first(t + 1); ++i) {
        const char* e = from + i * entry;
        std::memcpy(to + static_cast<size_t>(place[digit(e)]++) * entry, e, entry);
      }
    });
    std::swap(from, to);
    end = pos;
  }
  if (from != data) std::memcpy(data, from, count * entry);
  // Given back, not kept: the walk order is taken next, beside the keys,
  // and that is the peak of a large run.
  scratch.Free(false);
}

}  // namespace

// Parts of at least this many entries are sorted on threads of their own.
constexpr size_t kPartEntries = 1 << 16;

void KeySet::SortBatch() {
  size_t count = batch_.size() / entry_;
  parts_.clear();
  if (padded_ == 8 && count > 4096) {
    RadixSort(batch_.data(), count, entry_, k_);
    parts_.emplace_back(0, count);
    return;
  }
  // Contiguous parts sorted side by side; a thread that cannot be had
  // leaves its part to this one.
  size_t n = PartsFor(count, kPartEntries);
  for (size_t i = 0; i < n; ++i) parts_.emplace_back(count * i / n, count * (i + 1) / n);
  InParts(n, [this](size_t i) {
    SortDispatch(padded_, batch_.data() + parts_[i].first * entry_, parts_[i].second - parts_[i].first,
                 std::make_index_sequence<kNtxMaxKey / 8>());
  });
}

int KeySet::Spill() {
  if (batch_.empty()) return 0;
  if (!tmp_.is_open())
    if (int e = OpenTemp(&tmp_)) return e;
  SortBatch();
  size_t count = batch_.size() / entry_;
  if (parts_.size() <= 1) {
    if (int e = tmp_.Write(batch_.data(), batch_.size(), tmp_entries_ * entry_)) return e;
  } else {
    // The parts are merged here too, so that the batch goes out as one run
    // and the final merge has fewer to choose from.
    if (int e = WriteMerged()) return e;
  }
  Run run;
  run.offset = tmp_entries_;
  run.count = count;
  runs_.push_back(std::move(run));
  tmp_entries_ += count;
  batch_.clear();
  parts_.clear();
  return 0;
}

bool KeySet::Less(const char* a, const char* b) const {
  // Word by word, each read big-endian so that it orders like bytes.
  for (size_t i = 0; i < padded_; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
  }
  return RecnoAt(a, padded_) < RecnoAt(b, padded_);
}

int KeySet::Refill(Run& r) {
  uint64_t left = r.count - r.read;
  size_t n = static_cast<size_t>(std::min<uint64_t>(left, r.buf.size() / entry_));
  r.pos = 0;
  r.have = n;
  if (n == 0) return 0;
  int e = tmp_.ReadExact(r.spare.data(), n * entry_, (r.offset + r.read) * entry_);
  r.buf.swap(r.spare);
  r.read += n;
  return e;
}

int KeySet::Sort() {
  next_ = 0;
  order_.reset();
  std::vector<const char*> heads;
  if (runs_.empty()) {
    SortHeld();
    return 0;
  }
  // The last batch stays in memory, sorted, as one more run, when the
  // budget holds it, its merged order and the walk order taken as the
  // index is written (4 bytes a key each): it need not go through the
  // file. The pages the full batches before it used beyond it are given
  // back. Otherwise it becomes a run on disk too, and the batch's memory
  // is given back. Each run on disk gets two buffers from what the budget
  // leaves (a few hundred KB at the least).
  size_t held = batch_.size() / entry_;
  if (held * (entry_ + 4) + total_ * 4 <= budget_) {
    SortHeld();
    batch_.ReleaseUnused();
  } else {
    if (int e = Spill()) return e;
    batch_.Release();
    held = 0;
  }
  size_t left = (batch_cap_ - std::min(batch_cap_, held)) * entry_;
  size_t least = std::min(kRunBuffer, std::max<size_t>(entry_ * 64, kLeastRunBuffer));
  size_t per_run = std::clamp<size_t>(left / runs_.size() / 2, least, kRunBuffer);
  per_run = per_run / entry_ * entry_;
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
  // The runs are merged through the tree of losers. No record has the end
  // entry's number: it comes after every key.
  leaves_ = std::bit_ceil(heads.size());
  heads_.assign(leaves_, end_entry_.data());
  for (size_t i = 0; i < heads.size(); ++i)
    if (heads[i]) heads_[i] = heads[i];
  losers_.assign(leaves_, 0);
  losers_[0] = PlayOff(heads_.data(), losers_.data(), leaves_, 1);
  return 0;
}

size_t KeySet::PlayOff(const char* const* head, size_t* loser, size_t leaves, size_t node) const {
  if (node >= leaves) return node - leaves;
  size_t a = PlayOff(head, loser, leaves, 2 * node), b = PlayOff(head, loser, leaves, 2 * node + 1);
  if (Less(head[b], head[a])) std::swap(a, b);
  loser[node] = b;
  return a;
}

void KeySet::Replay(const char* const* head, size_t* loser, size_t leaves, size_t leaf) const {
  size_t w = leaf;
  for (size_t node = (leaf + leaves) / 2; node >= 1; node /= 2)
    if (Less(head[loser[node]], head[w])) std::swap(loser[node], w);
  loser[0] = w;
}

void KeySet::CutShares(std::vector<std::pair<size_t, size_t>>* slices_out, std::vector<size_t>* out_at_out) const {
  size_t n = parts_.size();
  auto at = [this](size_t i) -> const char* { return batch_.data() + i * entry_; };
  auto less = [this](const char* a, const char* b) { return Less(a, b); };
  // Shares split at keys sampled evenly from every part, so that they come
  // out about as large. cuts[t * n + p]: where share t begins in part p.
  constexpr size_t kSamples = 64;
  std::vector<const char*> samples;
  for (auto [begin, end] : parts_)
    for (size_t s = 0; s < kSamples && begin < end; ++s) samples.push_back(at(begin + (end - begin) * s / kSamples));
  std::sort(samples.begin(), samples.end(), less);
  std::vector<size_t> cuts((n + 1) * n);
  std::vector<size_t>& out_at = *out_at_out;
  out_at.assign(n + 1, 0);
  for (size_t t = 0; t <= n; ++t) {
    for (size_t p = 0; p < n; ++p) {
      auto [begin, end] = parts_[p];
      size_t& cut = cuts[t * n + p];
      if (t == 0 || t == n) {
        cut = t == 0 ? begin : end;
        continue;
      }
      // The first entry of the part not before the splitter.
      const char* split = samples[samples.size() * t / n];
      size_t lo = begin, hi = end;
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (Less(at(mid), split)) lo = mid + 1;
        else hi = mid;
      }
      cut = lo;
    }
  }
  std::vector<std::pair<size_t, size_t>>& slices = *slices_out;
  slices.assign(n * n, {0, 0});
  for (size_t t = 0; t < n; ++t) {
    out_at[t + 1] = out_at[t];
    for (size_t p = 0; p < n; ++p) {
      slices[t * n + p] = {cuts[t * n + p], cuts[(t + 1) * n + p]};
      out_at[t + 1] += cuts[(t + 1) * n + p] - cuts[t * n + p];
    }
  }
}

void KeySet::MergeParts() {
  size_t count = batch_.size() / entry_, n = parts_.size();
  std::vector<std::pair<size_t, size_t>> slices;
  std::vector<size_t> out_at;
  CutShares(&slices, &out_at);
  order_.reset(new uint32_t[count]);
  InParts(n, [&](size_t t) {
    uint32_t* out = order_.get() + out_at[t];
    MergeShare(&slices[t * n], n, [&](const char* e) {
      *out++ = static_cast<uint32_t>(static_cast<size_t>(e - batch_.data()) / entry_);
    });
  });
}

int KeySet::WriteMerged() {
  size_t n = parts_.size();
  std::vector<std::pair<size_t, size_t>> slices;
  std::vector<size_t> out_at;
  CutShares(&slices, &out_at);
  // Each share goes to its place in the file through a small buffer of its
  // own, side by side. Writes to one file go one at a time in the kernel:
  // the shares wait their turn asleep rather than spinning on its lock.
  std::vector<int> errs(n, 0);
  std::mutex writing;
  InParts(n, [&](size_t t) {
    size_t per = std::max<size_t>(kShareBuffer / entry_, 1);
    std::unique_ptr<char[]> buf(new (std::nothrow) char[per * entry_]);
    if (!buf) {
      errs[t] = ENOMEM;
      return;
    }
    uint64_t at = tmp_entries_ + out_at[t];
    size_t have = 0;
    auto put = [&] {
      if (errs[t] == 0 && have > 0) {
        std::lock_guard<std::mutex> hold(writing);
        errs[t] = tmp_.Write(buf.get(), have * entry_, at * entry_);
      }
      at += have;
      have = 0;
    };
    MergeShare(&slices[t * n], n, [&](const char* e) {
      std::memcpy(buf.get() + have * entry_, e, entry_);
      if (++have == per) put();
    });
    put();
  });
  for (int e : errs)
    if (e) return e;
  return 0;
}

template <class Out>
void KeySet::MergeShare(const std::pair<size_t, size_t>* slices, size_t n, Out&& out) const {
  // The tree of losers over the slices (at most kMaxThreads), held here.
  constexpr size_t kLeaves = std::bit_ceil(kMaxThreads);
  std::array<const char*, kLeaves> head;
  std::array<const char*, kLeaves> end;
  std::array<size_t, kLeaves> loser{};
  size_t leaves = std::bit_ceil(n);
  const char* none = end_entry_.data();
  for (size_t i = 0; i < leaves; ++i) {
    bool some = i < n && slices[i].first < slices[i].second;
    head[i] = some ? batch_.data() + slices[i].first * entry_ : none;
    end[i] = some ? batch_.data() + slices[i].second * entry_ : none;
  }
  loser[0] = PlayOff(head.data(), loser.data(), leaves, 1);
  for (const char* p; (p = head[loser[0]]) != none;) {
    size_t w = loser[0];
    out(p);
    p += entry_;
    head[w] = p < end[w] ? p : none;
    Replay(head.data(), loser.data(), leaves, w);
  }
}

bool KeySet::Next(std::string_view* key, uint32_t* recno, int* err) {
  *err = 0;
  if (runs_.empty()) {
    // In memory: one sorted part, or the parts' merged order.
    if (next_ * entry_ >= batch_.size()) return false;
    const char* p = batch_.data() + (order_ ? order_[next_] : next_) * entry_;
    ++next_;
    *key = std::string_view(p, k_);
    *recno = RecnoAt(p, padded_);
    return true;
  }
  // The runs on disk, through the tree of losers. A refill of the entry's
  // run leaves it where it is, in the run's other buffer.
  size_t w = losers_[0];
  const char* p = heads_[w];
  if (p == end_entry_.data()) return false;
  Run& r = runs_[w];
  *key = std::string_view(p, k_);
  *recno = RecnoAt(p, padded_);
  if (++r.pos >= r.have) *err = Refill(r);
  heads_[w] = r.have && *err == 0 ? Head(r) : end_entry_.data();
  Replay(heads_.data(), losers_.data(), leaves_, w);
  return *err == 0;
}

int WriteNtx(const File& file, std::string_view expr, KeySet& keys, std::vector<uint32_t>* order) {
  NtxGeometry g = NtxGeometryFor(keys.key_size());
  // Page offsets are 4 bytes: refuse an index that could not address its pages.
  uint64_t pages = 2 + keys.size() / std::max<uint16_t>(g.half, 1) + 1;
  if (pages * kNtxPage > UINT32_MAX) return EFBIG;
  // Cut to the header page, not to nothing: a file cut to nothing counts as
  // replaced on some file systems (ext4), which then write all of it to disk
  // at its close, though this one is about to be removed.
  if (int e = file.Truncate(kNtxPage)) return e;
  PageWriter out(file);
  if (order) {
    order->clear();
    order->reserve(keys.size());
  }
  TreeBuilder tree(keys, &out, g, order);
  uint32_t root = tree.Root();
  if (tree.err()) return tree.err();
  if (int e = out.Finish()) return e;
  std::vector<uint8_t> h(kNtxPage, 0);
  Put16(&h[0], 6);
  Put16(&h[2], 1);
  Put32(&h[4], root);
  Put32(&h[8], 0);
  Put16(&h[12], static_cast<uint32_t>(g.item_size()));
  Put16(&h[14], g.key_size);
  Put16(&h[16], 0);
  Put16(&h[18], g.max_items);
  Put16(&h[20], g.half);
  std::memcpy(&h[22], expr.data(), std::min<size_t>(expr.size(), 255));
  return file.Write(h.data(), h.size(), 0);
}

int NtxCursor::Open(const File* file) {
  ForgetNextBlock();
  file_ = file;
  depth_ = 0;
  recno_ = 0;
  cur_.len = prev_.len = 0;
  uint8_t h[24];
  if (int e = file->ReadExact(h, sizeof h, 0)) return e;
  uint16_t sig = Get16(h);
  g_.key_size = Get16(h + 14);
  g_.max_items = Get16(h + 18);
  g_.half = Get16(h + 20);
  root_ = Get32(h + 4);
  if ((sig != 6 && sig != 3 && sig != 7) || g_.key_size == 0 || g_.key_size > kNtxMaxKey ||
      g_.max_items == 0 || g_.first_slot() + (g_.max_items + 1u) * g_.item_size() > kNtxPage ||
      root_ == 0 || root_ % kNtxPage != 0)
    return EINVAL;
  return 0;
}

int NtxCursor::Read(uint32_t offset, Frame* f) const {
  f->offset = offset;
  f->page.resize(kNtxPage);
  f->pos = 0;
  if (!cur_.Holds(offset)) {
    if (prev_.Holds(offset)) std::swap(cur_, prev_);
    else if (int e = Bring(offset)) return e;
  }
  std::memcpy(f->page.data(), cur_.bytes.data() + (offset - cur_.at), kNtxPage);
  f->n = Get16(f->page.data());
  if (f->n > g_.max_items) return EINVAL;
  for (size_t i = 0; i <= f->n; ++i) {
    uint16_t at = Get16(f->page.data() + 2 + 2 * i);
    if (at + g_.item_size() > kNtxPage) return EINVAL;
  }
  return 0;
}

int NtxCursor::Bring(uint32_t offset) const {
  if (next_started_) {
    ForgetNextBlock();
    if (next_.block.Holds(offset)) {
      std::swap(prev_, cur_);
      std::swap(cur_, next_.block);
      StartNextBlock();
      return 0;
    }
  }
  // Read here, into the older of the two.
  Block& b = prev_;
  b.bytes.resize(kBlock);
  b.len = 0;
  b.at = offset / kBlock * kBlock;
  size_t got = 0;
  if (int e = file_->Read(b.bytes.data(), b.bytes.size(), b.at, &got)) return e;
  b.len = got;
  if (!b.Holds(offset)) return EIO;  // a short file
  std::swap(cur_, prev_);
  StartNextBlock();
  return 0;
}

void NtxCursor::StartNextBlock() const {
  if (cur_.len != kBlock) return;  // the file ends within this block
  next_.file = file_;
  next_.block.bytes.resize(kBlock);
  next_.block.at = cur_.at + kBlock;
  next_.block.len = 0;
  next_.err = 0;
  next_started_ = true;
  errand_.Start(next_);
}

// The cursor itself is only changed once every page of the path has been
// read, so a failed move can simply be tried again.
int NtxCursor::Descend(uint32_t offset, size_t at, size_t* n) {
  *n = 0;
  while (offset != 0) {
    // A tree deeper than any valid one means a loop in a damaged file.
    if (at + *n > 64) return EINVAL;
    if (frames_.size() <= at + *n) frames_.emplace_back();
    Frame& f = frames_[at + *n];
    if (int e = Read(offset, &f)) return e;
    ++*n;
    offset = Child(f, 0);
  }
  return 0;
}

// Moves up past finished pages and exposes the entry at the top frame.
void NtxCursor::Settle() {
  while (depth_ > 0 && frames_[depth_ - 1].pos >= frames_[depth_ - 1].n) --depth_;
  if (depth_ == 0) {
    recno_ = 0;
    key_ = nullptr;
    return;
  }
  const Frame& f = frames_[depth_ - 1];
  const uint8_t* it = Item(f, f.pos);
  recno_ = Get32(it + 4);
  key_ = it + 8;
}

int NtxCursor::First() {
  size_t n = 0;
  if (int e = Descend(root_, depth_, &n)) return e;
  // The new path moves down to the front.
  for (size_t i = 0; i < n; ++i) std::swap(frames_[i], frames_[depth_ + i]);
  depth_ = n;
  Settle();
  return 0;
}

int NtxCursor::Next() {
  if (depth_ == 0) return 0;
  // After key i comes the subtree of child i+1, leftmost first; in a leaf
  // there is none.
  uint32_t child = Child(frames_[depth_ - 1], frames_[depth_ - 1].pos + 1u);
  size_t n = 0;
  if (child != 0)
    if (int e = Descend(child, depth_, &n)) return e;
  ++frames_[depth_ - 1].pos;
  depth_ += n;
  Settle();
  return 0;
}

std::string_view NtxCursor::key() const {
  return key_ ? std::string_view(reinterpret_cast<const char*>(key_), g_.key_size) : std::string_view();
}

}  // namespace rt
