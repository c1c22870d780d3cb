#include "rt/sort/radix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "rt/base/unset.h"
#include "rt/parallel/pool.h"
#include "rt/port/big_buffer.h"

namespace rt {

void RadixSort(char* data, size_t count, size_t entry, size_t k) {
  // Each pass counts and moves contiguous parts side by side: part t's
  // entries of a digit go after those of the parts before it, which keeps
  // the sort stable.
  constexpr size_t kDigits = 65536;
  BigBuffer scratch;
  if (!scratch.Allocate(count * entry)) throw std::bad_alloc();
  size_t parts = PartsFor(count, size_t{1} << 16);
  // Per part: counts, then places; each part zeroes its own counts, on
  // its own thread.
  std::vector<uint32_t, LeftUnset<uint32_t>> at(parts * kDigits);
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
    // Each part's least and greatest digit: the places are summed, on this
    // thread, over the digits between (2,314 of the 65,536 for two decimal
    // digits).
    std::vector<std::pair<uint32_t, uint32_t>> span(parts, {kDigits, 0});
    InParts(parts, [&](size_t t) {
      uint32_t* c = &at[t * kDigits];
      std::fill(c, c + kDigits, 0);
      uint32_t lo = kDigits, hi = 0;
      for (size_t i = first(t), stop = first(t + 1); i < stop; ++i) {
        uint32_t d = static_cast<uint32_t>(digit(from + i * entry));
        ++c[d];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      span[t] = {lo, hi};
    });
    uint32_t lo = kDigits, hi = 0;
    for (auto [l, h] : span) lo = std::min(lo, l), hi = std::max(hi, h);
    CountsToPlaces(at.data(), kDigits, parts, lo, hi);
    InParts(parts, [&](size_t t) {
      uint32_t* place = &at[t * kDigits];
      for (size_t i = first(t), stop = first(t + 1); i < stop; ++i) {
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

}  // namespace rt
