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

bool RankColumns(const std::vector<std::vector<Distinct>>& met, size_t most, std::vector<RankedColumn>* out) {
  out->clear();
  if (met.empty()) return true;
  const size_t parts = met.size(), k = met[0].size();
  try {
    // The parts' values together: those of the first part, the others'
    // found among them side by side, and the few left added one by one.
    // Each part's ids then name values of the whole column, which are
    // ranked in byte order.
    std::vector<Distinct> all;
    for (size_t c = 0; c < k; ++c) {
      all.emplace_back(met[0][c].width(), most);
      for (size_t id = 0; id < met[0][c].size(); ++id)
        if (all[c].IdOf(met[0][c].ValueAt(id)) < 0) return false;
    }
    std::vector<std::vector<std::vector<uint16_t>>> of(k, std::vector<std::vector<uint16_t>>(parts));
    std::vector<std::vector<std::vector<uint16_t>>> unmet(k, std::vector<std::vector<uint16_t>>(parts));
    std::atomic<bool> short_of_memory{false};
    InParts(parts * k, [&](size_t n) {
      size_t t = n / k, c = n % k;
      const Distinct& m = met[t][c];
      try {
        of[c][t].resize(m.size());
        for (size_t id = 0; id < m.size(); ++id) {
          long g = all[c].Find(m.ValueAt(id));
          if (g < 0) unmet[c][t].push_back(static_cast<uint16_t>(id));
          else of[c][t][id] = static_cast<uint16_t>(g);
        }
      } catch (const std::bad_alloc&) {
        short_of_memory.store(true, std::memory_order_relaxed);
      }
    });
    if (short_of_memory.load()) return false;
    out->resize(k);
    for (size_t c = 0; c < k; ++c) {
      for (size_t t = 1; t < parts; ++t)
        for (uint16_t id : unmet[c][t]) {
          long g = all[c].IdOf(met[t][c].ValueAt(id));
          if (g < 0) return false;
          of[c][t][id] = static_cast<uint16_t>(g);
        }
      const Distinct& a = all[c];
      const size_t w = a.width();
      std::vector<uint32_t> by_value(a.size());
      std::iota(by_value.begin(), by_value.end(), 0u);
      std::sort(by_value.begin(), by_value.end(),
                [&](uint32_t x, uint32_t y) { return std::memcmp(a.ValueAt(x), a.ValueAt(y), w) < 0; });
      std::vector<uint16_t> rank(a.size());
      RankedColumn& r = (*out)[c];
      r.count = a.size();
      r.values.resize(a.size() * w);
      for (size_t i = 0; i < by_value.size(); ++i) {
        rank[by_value[i]] = static_cast<uint16_t>(i);
        std::memcpy(r.values.data() + i * w, a.ValueAt(by_value[i]), w);
      }
      for (std::vector<uint16_t>& ids : of[c])
        for (uint16_t& g : ids) g = rank[g];
      r.rank_of = std::move(of[c]);
    }
    return true;
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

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
    std::vector<RankedColumn> ranked;
    if (!RankColumns(met, kMostColumnValues, &ranked)) return false;
    std::vector<size_t> values(k);
    for (size_t c = 0; c < k; ++c) values[c] = ranked[c].count;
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
          const uint16_t* of = ranked[col].rank_of[t].data();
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
