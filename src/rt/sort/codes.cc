#include "rt/sort/codes.h"

#include <algorithm>
#include <new>
#include <utility>

#include "rt/parallel/pool.h"
#include "rt/sort/radix.h"

namespace rt {

bool KeyCodes::Start(size_t n, size_t parts, const std::vector<size_t>& widths) {
  Clear();
  std::vector<Column> columns;
  for (size_t c = 0, at = 0; c < widths.size(); at += widths[c++])
    if (widths[c] > 0) columns.push_back({at, widths[c]});
  if (columns.empty() || columns.size() > kMostColumns || n == 0 || n > UINT32_MAX || parts == 0) return false;
  // The first column's share of the word is its top, so that words order
  // as their keys do.
  const unsigned bits = static_cast<unsigned>(32 / columns.size());
  most_ = std::min<size_t>(kMostColumnValues, size_t{1} << bits);
  for (size_t c = 0; c < columns.size(); ++c) {
    columns[c].shift = 32 + bits * static_cast<unsigned>(columns.size() - 1 - c);
    columns[c].mask = (uint64_t{1} << bits) - 1;
  }
  // The words and the second half they are ordered through, and each
  // pass's counts: the sort then needs nothing more.
  passes_ = std::min(2 * PartsFor(n, 1), std::max<size_t>(1, n >> 15));
  if (!buffer_.Allocate(n * kBytesAKey)) return false;
  try {
    counts_ = MappedArray<uint32_t>(passes_ * most_);
    parts_ = std::vector<Part>(parts);
    for (Part& p : parts_)
      for (const Column& c : columns) p.met.emplace_back(c.width, most_);
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  words_ = reinterpret_cast<uint64_t*>(buffer_.data());
  n_ = n;
  columns_ = std::move(columns);
  failed_.store(false);
  active_ = true;
  return true;
}

namespace {

// Names the values of a column of n records as ids of d into their words
// at `words`, each shifted into its place; false past the most values.
template <int Shape>
bool NameColumn(Distinct& d, const char* at, size_t record_len, size_t n, unsigned shift, uint64_t* words) {
  for (size_t j = 0; j < n; ++j) {
    long id = d.IdOf<Shape>(at + j * record_len);
    if (id < 0) return false;
    words[j] |= static_cast<uint64_t>(id) << shift;
  }
  return true;
}

}  // namespace

void KeyCodes::CodeBlock(size_t part, size_t i, size_t n, const char* block, size_t record_len,
                         const uint32_t* offsets, uint32_t recno) {
  if (n == 0 || failed_.load(std::memory_order_relaxed)) return;
  Part& p = parts_[part];
  uint64_t* words = words_ + i;
  for (size_t j = 0; j < n; ++j) words[j] = recno + static_cast<uint32_t>(j);
  try {
    for (size_t c = 0; c < columns_.size(); ++c) {
      Distinct& d = p.met[c];
      const char* at = block + offsets[c];
      bool named = WithShape(d.shape(), [&](auto shape) {
        return NameColumn<shape()>(d, at, record_len, n, columns_[c].shift, words);
      });
      if (!named) return Fail();
    }
  } catch (const std::bad_alloc&) {
    return Fail();
  }
  if (i < p.first) p.first = i;
  if (i + n > p.end) p.end = i + n;
  p.coded += n;
}

bool KeyCodes::End() {
  if (!active_) return false;
  bool whole = !failed_.load();
  // Every key coded, by parts that each took a stretch of them in a row.
  std::vector<std::pair<size_t, size_t>> spans;
  for (const Part& p : parts_)
    if (p.coded > 0) {
      whole = whole && p.coded == p.end - p.first;
      spans.emplace_back(p.first, p.end);
    }
  std::sort(spans.begin(), spans.end());
  size_t next = 0;
  for (const auto& s : spans) whole = whole && s.first == next, next = s.second;
  whole = whole && next == n_;
  if (whole) {
    std::vector<std::vector<Distinct>> met;
    for (Part& p : parts_) met.push_back(std::move(p.met));
    whole = RankColumns(met, most_, &ranked_);
  }
  if (!whole) {
    Clear();
    return false;
  }
  for (size_t c = 0; c < columns_.size(); ++c) {
    columns_[c].count = ranked_[c].count;
    columns_[c].values = ranked_[c].values.data();
  }
  return true;
}

void KeyCodes::Sort() {
  if (!active_) return;
  // Each part's ids become the ranks of their values, in place.
  InParts(parts_.size(), [&](size_t t) {
    const Part& p = parts_[t];
    if (p.coded == 0) return;
    const uint16_t* of[kMostColumns];
    for (size_t c = 0; c < columns_.size(); ++c) of[c] = ranked_[c].rank_of[t].data();
    for (size_t i = p.first; i < p.end; ++i) {
      uint64_t word = words_[i], ranked = static_cast<uint32_t>(word);
      for (size_t c = 0; c < columns_.size(); ++c) {
        const Column& col = columns_[c];
        ranked |= static_cast<uint64_t>(of[c][(word >> col.shift) & col.mask]) << col.shift;
      }
      words_[i] = ranked;
    }
  });
  // Stable counting passes by rank, the last column first (a column of one
  // value needs none), from the keys' own order, between the two halves.
  uint64_t* from = words_;
  uint64_t* to = words_ + n_;
  const size_t parts = passes_;
  auto first = [&](size_t t) { return n_ * t / parts; };
  for (size_t j = columns_.size(); j-- > 0;) {
    const Column& col = columns_[j];
    const size_t values = col.count;
    if (values < 2) continue;
    const unsigned shift = col.shift;
    const uint64_t mask = col.mask;
    InParts(parts, [&](size_t t) {
      uint32_t* n = &counts_[t * values];
      std::fill(n, n + values, 0u);
      for (size_t i = first(t), end = first(t + 1); i < end; ++i) ++n[(from[i] >> shift) & mask];
    });
    CountsToPlaces(counts_.data(), values, parts, 0, values - 1);
    InParts(parts, [&](size_t t) {
      uint32_t* place = &counts_[t * values];
      for (size_t i = first(t), end = first(t + 1); i < end; ++i) {
        uint64_t word = from[i];
        to[place[(word >> shift) & mask]++] = word;
      }
    });
    std::swap(from, to);
  }
  words_ = from;
  parts_.clear();
  for (RankedColumn& r : ranked_) r.rank_of.clear();
}

void KeyCodes::Clear() {
  buffer_.Free();
  counts_.reset();
  parts_.clear();
  ranked_.clear();
  columns_.clear();
  words_ = nullptr;
  n_ = 0;
  failed_.store(false);
  active_ = false;
}

}  // namespace rt
