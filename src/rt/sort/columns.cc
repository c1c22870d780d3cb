#include "rt/sort/columns.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>

#include "rt/parallel/pool.h"
#include "rt/port/byte_buffer.h"
#include "rt/sort/radix.h"

namespace rt {
namespace {

using Ranks = MappedArray<uint16_t>;
using Numbers = MappedArray<uint32_t>;

// Up to 8 bytes in a word, different words for different bytes: for 4
// bytes and more, the first 4 and the last 4 (which cover them all).
inline uint64_t Packed(const char* p, size_t w) {
  if (w >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + w - 4, 4);
    return uint64_t{a} << 32 | b;
  }
  uint64_t x = 0;
  for (size_t i = 0; i < w; ++i) x = x << 8 | static_cast<unsigned char>(p[i]);
  return x;
}

// How a column of w bytes is read: under 8 bytes as one packed word (0),
// up to 32 as that many words (the last one read where the column ends,
// overlapping the one before), or longer, word by word as it goes (-1).
inline int ShapeOf(size_t w) { return w < 8 ? 0 : w <= 32 ? static_cast<int>((w + 7) / 8) : -1; }

// fn called with the shape as a constant, so that its reads are made for it.
template <class Fn>
inline auto WithShape(int shape, Fn&& fn) {
  switch (shape) {
    case 0: return fn(std::integral_constant<int, 0>{});
    case 1: return fn(std::integral_constant<int, 1>{});
    case 2: return fn(std::integral_constant<int, 2>{});
    case 3: return fn(std::integral_constant<int, 3>{});
    case 4: return fn(std::integral_constant<int, 4>{});
    default: return fn(std::integral_constant<int, -1>{});
  }
}

// A column's bytes hashed a word at a time, the words' products
// independent of one another; the same for every shape.
template <int Shape>
inline uint64_t HashOf(const char* p, size_t w) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull, kStep = 0x632BE59BD9B4E019ull;
  uint64_t h = w, x;
  if constexpr (Shape == 0) {
    x = Packed(p, w);
  } else {
    uint64_t k = kOdd;
    if constexpr (Shape > 0) {
      for (int i = 0; i + 1 < Shape; ++i, k += kStep) {
        std::memcpy(&x, p + 8 * i, 8);
        h ^= (x ^ k) * (k | 1);
      }
    } else {
      for (size_t i = 0; i + 8 < w; i += 8, k += kStep) {
        std::memcpy(&x, p + i, 8);
        h ^= (x ^ k) * (k | 1);
      }
    }
    std::memcpy(&x, p + w - 8, 8);
  }
  h = (h ^ x) * kOdd;
  return h ^ (h >> 29);
}

// Whether the w bytes at p and q are the same, compared a word at a time.
template <int Shape>
inline bool SameBytes(const char* p, const char* q, size_t w) {
  if constexpr (Shape == 0) {
    return Packed(p, w) == Packed(q, w);
  } else {
    uint64_t x, y, differ = 0;
    if constexpr (Shape > 0) {
      for (int i = 0; i + 1 < Shape; ++i) {
        std::memcpy(&x, p + 8 * i, 8);
        std::memcpy(&y, q + 8 * i, 8);
        differ |= x ^ y;
      }
    } else {
      for (size_t i = 0; i + 8 < w; i += 8) {
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        differ |= x ^ y;
      }
    }
    std::memcpy(&x, p + w - 8, 8);
    std::memcpy(&y, q + w - 8, 8);
    return (differ | (x ^ y)) == 0;
  }
}

// One column's distinct values, each kept in a copy of its own (so that
// they stay in the processor's cache); ids are given in the order the
// values are met.
class Distinct {
 public:
  explicit Distinct(size_t width) : width_(width), shape_(ShapeOf(width)), slots_(1024, 0) {}

  size_t size() const { return size_; }
  int shape() const { return shape_; }
  const char* ValueAt(size_t id) const { return bytes_.data() + id * width_; }

  // The id of the value at v, -1 when it has none.
  long Find(const char* v) const {
    return WithShape(shape_, [&](auto shape) { return Find<shape()>(v, HashOf<shape()>(v, width_)); });
  }
  // The id of the value at v, a new one if it is the first; -1 past
  // kMostColumnValues. Shape is shape().
  template <int Shape>
  long IdOf(const char* v) {
    uint64_t h = HashOf<Shape>(v, width_);
    if (long id = Find<Shape>(v, h); id >= 0) return id;
    if (size_ == kMostColumnValues) return -1;
    bytes_.insert(bytes_.end(), v, v + width_);
    ++size_;
    if (size_ * 2 > slots_.size()) Rehash(slots_.size() * 2);
    else Put(h, size_ - 1);
    return static_cast<long>(size_ - 1);
  }
  long IdOf(const char* v) {
    return WithShape(shape_, [&](auto shape) { return IdOf<shape()>(v); });
  }

 private:
  template <int Shape>
  long Find(const char* v, uint64_t h) const {
    size_t mask = slots_.size() - 1;
    uint64_t tag = h >> 32 << 32;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
      uint64_t slot = slots_[s];
      if (slot == 0) return -1;
      if ((slot >> 32 << 32) == tag) {
        size_t id = static_cast<uint32_t>(slot) - 1;
        if (SameBytes<Shape>(ValueAt(id), v, width_)) return static_cast<long>(id);
      }
    }
  }
  void Put(uint64_t h, size_t id) {
    size_t mask = slots_.size() - 1;
    size_t s = h & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = (h >> 32 << 32) | (id + 1);
  }
  void Rehash(size_t n) {
    slots_.assign(n, 0);
    WithShape(shape_, [&](auto shape) {
      for (size_t id = 0; id < size_; ++id) Put(HashOf<shape()>(ValueAt(id), width_), id);
    });
  }

  size_t width_;
  int shape_;
  size_t size_ = 0;
  std::vector<uint64_t> slots_;  // hash's high half, id + 1; 0 when free
  std::vector<char> bytes_;      // the values, width_ bytes each
};

// Names the values of one column in entries [from, to) as ids of d, into
// ids; false past kMostColumnValues.
template <int Shape>
bool NameValues(Distinct& d, const char* at, size_t entry, size_t from, size_t to, uint16_t* ids) {
  for (size_t i = from; i < to; ++i) {
    long id = d.IdOf<Shape>(at + i * entry);
    if (id < 0) return false;
    ids[i] = static_cast<uint16_t>(id);
  }
  return true;
}

}  // namespace

bool ColumnOrder(const char* batch, size_t entry, size_t count, const std::vector<size_t>& widths,
                 uint32_t* order) {
  std::vector<size_t> offsets, cols;
  for (size_t c = 0, at = 0; c < widths.size(); at += widths[c++])
    if (widths[c] > 0) offsets.push_back(at), cols.push_back(widths[c]);
  const size_t k = cols.size();
  if (count == 0 || count > UINT32_MAX) return count == 0;
  if (k == 0) {
    std::iota(order, order + count, 0u);
    return true;
  }
  try {
    // Two parts a thread, taken by each as it is free: each part learns
    // the values anew, and a thread the host holds up leaves the second
    // one to the others.
    const size_t parts = std::min(2 * PartsFor(count, 1), std::max<size_t>(1, count >> 15));
    auto first = [&](size_t t) { return count * t / parts; };
    std::vector<Ranks> ranks;
    for (size_t c = 0; c < k; ++c) ranks.emplace_back(count);
    // Each part names the values it meets, column by column; any column
    // with too many values ends it for all.
    std::vector<std::vector<Distinct>> met(parts);
    for (auto& m : met)
      for (size_t c = 0; c < k; ++c) m.emplace_back(cols[c]);
    std::atomic<bool> many{false};
    // (Parts must not throw: a table that cannot grow ends them too.)
    InParts(parts, [&](size_t t) {
      std::vector<Distinct>& m = met[t];
      try {
        // A block of entries at a time, column by column: the block stays
        // in the processor's cache while each column's values are named.
        constexpr size_t kBlock = 512;
        for (size_t i = first(t), end = first(t + 1); i < end; i += kBlock) {
          size_t to = std::min(end, i + kBlock);
          for (size_t c = 0; c < k; ++c) {
            const char* at = batch + offsets[c];
            uint16_t* ids = ranks[c].data();
            bool named = WithShape(m[c].shape(), [&](auto shape) {
              return NameValues<shape()>(m[c], at, entry, i, to, ids);
            });
            if (!named) {
              many.store(true, std::memory_order_relaxed);
              return;
            }
          }
          if (many.load(std::memory_order_relaxed)) return;
        }
      } catch (const std::bad_alloc&) {
        many.store(true, std::memory_order_relaxed);
      }
    });
    if (many.load()) return false;
    // The parts' values together: those of the first part, the others'
    // found among them side by side, and the few left added one by one.
    // Each part's ids then name values of the whole column (as rank_of),
    // which are ranked in byte order (as rank).
    std::vector<Distinct> all;
    for (size_t c = 0; c < k; ++c) all.push_back(met[0][c]);
    std::vector<std::vector<std::vector<uint16_t>>> rank_of(k, std::vector<std::vector<uint16_t>>(parts));
    std::vector<std::vector<std::vector<uint16_t>>> unmet(k, std::vector<std::vector<uint16_t>>(parts));
    InParts(parts * k, [&](size_t n) {
      size_t t = n / k, c = n % k;
      const Distinct& m = met[t][c];
      try {
        rank_of[c][t].resize(m.size());
        for (size_t id = 0; id < m.size(); ++id) {
          long g = all[c].Find(m.ValueAt(id));
          if (g < 0) unmet[c][t].push_back(static_cast<uint16_t>(id));
          else rank_of[c][t][id] = static_cast<uint16_t>(g);
        }
      } catch (const std::bad_alloc&) {
        many.store(true, std::memory_order_relaxed);
      }
    });
    if (many.load()) return false;
    std::vector<std::vector<uint16_t>> rank(k);
    std::vector<size_t> values(k);
    for (size_t c = 0; c < k; ++c) {
      for (size_t t = 1; t < parts; ++t)
        for (uint16_t id : unmet[c][t]) {
          long g = all[c].IdOf(met[t][c].ValueAt(id));
          if (g < 0) return false;
          rank_of[c][t][id] = static_cast<uint16_t>(g);
        }
      const Distinct& a = all[c];
      std::vector<uint32_t> by_value(a.size());
      std::iota(by_value.begin(), by_value.end(), 0u);
      const size_t w = cols[c];
      std::sort(by_value.begin(), by_value.end(),
                [&](uint32_t x, uint32_t y) { return std::memcmp(a.ValueAt(x), a.ValueAt(y), w) < 0; });
      rank[c].resize(a.size());
      for (size_t r = 0; r < by_value.size(); ++r) rank[c][by_value[r]] = static_cast<uint16_t>(r);
      values[c] = a.size();
    }
    met.clear();
    // Stable counting passes by rank, the last column first, starting from
    // the entries' own order; the passes take turns writing to order and
    // the scratch so that the last one writes to order. The first pass's
    // count also turns each part's ids into ranks.
    Numbers scratch(k > 1 ? count : 0);
    size_t most = *std::max_element(values.begin(), values.end());
    Numbers at(parts * most);
    const uint32_t* from = nullptr;  // the entries' own order
    for (size_t j = 0; j < k; ++j) {
      const size_t c = k - 1 - j;
      const uint16_t* r = ranks[c].data();
      const size_t n_values = values[c];
      uint32_t* to = (k - 1 - j) % 2 == 0 ? order : scratch.data();
      InParts(parts, [&](size_t t) {
        uint32_t* n = &at[t * n_values];
        std::fill(n, n + n_values, 0u);
        if (from) {
          for (size_t i = first(t), end = first(t + 1); i < end; ++i) ++n[r[from[i]]];
          return;
        }
        for (size_t col = 0; col < k; ++col) {
          std::vector<uint16_t>& to_rank = rank_of[col][t];
          for (uint16_t& g : to_rank) g = rank[col][g];
          const uint16_t* of = to_rank.data();
          uint16_t* id = ranks[col].data();
          if (col != c)
            for (size_t i = first(t), end = first(t + 1); i < end; ++i) id[i] = of[id[i]];
          else
            for (size_t i = first(t), end = first(t + 1); i < end; ++i) ++n[id[i] = of[id[i]]];
        }
      });
      CountsToPlaces(at.data(), n_values, parts, 0, n_values - 1);
      InParts(parts, [&](size_t t) {
        uint32_t* place = &at[t * n_values];
        if (from)
          for (size_t i = first(t), end = first(t + 1); i < end; ++i) {
            uint32_t e = from[i];
            to[place[r[e]]++] = e;
          }
        else
          for (size_t i = first(t), end = first(t + 1); i < end; ++i) to[place[r[i]]++] = static_cast<uint32_t>(i);
      });
      from = to;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace rt
