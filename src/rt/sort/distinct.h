// One column's distinct values, named by small ids as they are met, for
// ordering or coding keys by their columns' values (columns.h, codes.h): a
// column's bytes read by code made for its width, and a hash table of its
// own for each part of the keys, joined once all are named.
#ifndef QEM_RT_SORT_DISTINCT_H_
#define QEM_RT_SORT_DISTINCT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace rt {

// The most distinct values a column may hold for its ranks to be used.
constexpr size_t kMostColumnValues = size_t{1} << 16;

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
  // Up to `most` values (at most kMostColumnValues).
  explicit Distinct(size_t width, size_t most = kMostColumnValues)
      : width_(width), most_(most), shape_(ShapeOf(width)), slots_(1024, 0) {}

  size_t size() const { return size_; }
  size_t width() const { return width_; }
  int shape() const { return shape_; }
  const char* ValueAt(size_t id) const { return bytes_.data() + id * width_; }

  // The id of the value at v, -1 when it has none.
  long Find(const char* v) const {
    return WithShape(shape_, [&](auto shape) { return Find<shape()>(v, HashOf<shape()>(v, width_)); });
  }
  // The id of the value at v, a new one if it is the first; -1 past the
  // most values. Shape is shape().
  template <int Shape>
  long IdOf(const char* v) {
    uint64_t h = HashOf<Shape>(v, width_);
    if (long id = Find<Shape>(v, h); id >= 0) return id;
    if (size_ == most_) return -1;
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

  size_t width_, most_;
  int shape_;
  size_t size_ = 0;
  std::vector<uint64_t> slots_;  // hash's high half, id + 1; 0 when free
  std::vector<char> bytes_;      // the values, width_ bytes each
};

// A column's values over all the parts that named them, ranked in byte
// order (unsigned): the values in rank order, and each part's ids' ranks.
struct RankedColumn {
  size_t count = 0;
  std::vector<char> values;                     // width bytes each
  std::vector<std::vector<uint16_t>> rank_of;  // [part][id]
};

// Joins each column's values as the parts named them (met[part][column])
// and ranks them. False when a column holds more than `most` values in all
// (at most kMostColumnValues) or memory is short.
bool RankColumns(const std::vector<std::vector<Distinct>>& met, size_t most, std::vector<RankedColumn>* out);

}  // namespace rt

#endif  // QEM_RT_SORT_DISTINCT_H_
