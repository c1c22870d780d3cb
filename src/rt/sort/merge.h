// Merging sorted streams of entries: a tree of losers, and sorted parts of
// one block cut into shares that are merged side by side.
#ifndef QEM_RT_SORT_MERGE_H_
#define QEM_RT_SORT_MERGE_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "rt/parallel/pool.h"
#include "rt/sort/entry.h"

namespace rt {

// A tree of losers over `leaves` sorted streams (a power of two), whose
// next entries are head[0 .. leaves); a finished stream (and a leaf without
// one) shows an end entry that comes after every other. loser[node] holds
// the leaf that lost at inner node 1 .. leaves-1, loser[0] the one whose
// entry comes next. PlayOff fills the tree below node and returns the
// winner there; Replay plays a leaf whose head moved up its path.
template <class Less>
size_t PlayOff(const char* const* head, size_t* loser, size_t leaves, size_t node, const Less& less) {
  if (node >= leaves) return node - leaves;
  size_t a = PlayOff(head, loser, leaves, 2 * node, less), b = PlayOff(head, loser, leaves, 2 * node + 1, less);
  if (less(head[b], head[a])) std::swap(a, b);
  loser[node] = b;
  return a;
}
template <class Less>
void Replay(const char* const* head, size_t* loser, size_t leaves, size_t leaf, const Less& less) {
  size_t w = leaf;
  for (size_t node = (leaf + leaves) / 2; node >= 1; node /= 2)
    if (less(head[loser[node]], head[w])) std::swap(loser[node], w);
  loser[0] = w;
}

// Sorted parts of a block of entries ([first, end) entry numbers each),
// cut into one share a part at keys sampled evenly from every part, so
// that the shares come out about as large: slices[t * n + p] is share t's
// slice of part p, and out_at[t] where share t begins in the merged order.
template <class Less>
void CutShares(const char* base, size_t entry, const std::vector<std::pair<size_t, size_t>>& parts, const Less& less,
               std::vector<std::pair<size_t, size_t>>* slices_out, std::vector<size_t>* out_at_out) {
  size_t n = parts.size();
  auto at = [&](size_t i) -> const char* { return base + i * entry; };
  // cuts[t * n + p]: where share t begins in part p.
  constexpr size_t kSamples = 64;
  std::vector<const char*> samples;
  for (auto [begin, end] : parts)
    for (size_t s = 0; s < kSamples && begin < end; ++s) samples.push_back(at(begin + (end - begin) * s / kSamples));
  std::sort(samples.begin(), samples.end(), less);
  std::vector<size_t> cuts((n + 1) * n);
  std::vector<size_t>& out_at = *out_at_out;
  out_at.assign(n + 1, 0);
  for (size_t t = 0; t <= n; ++t) {
    for (size_t p = 0; p < n; ++p) {
      auto [begin, end] = parts[p];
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
        if (less(at(mid), split)) lo = mid + 1;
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

// The most streams a merge takes: as many parts as a sort cuts its keys into.
constexpr size_t kMostMerged = 2 * kMaxThreads;

// Merges the n slices [first, second) of entries of a block (at most
// kMostMerged), giving each entry to out in order; `none` is an end entry
// that comes after every other.
template <class Less, class Out>
void MergeShare(const char* base, size_t entry, const std::pair<size_t, size_t>* slices, size_t n, const char* none,
                const Less& less, Out&& out) {
  constexpr size_t kLeaves = std::bit_ceil(kMostMerged);
  std::array<const char*, kLeaves> head;
  std::array<const char*, kLeaves> end;
  std::array<size_t, kLeaves> loser{};
  size_t leaves = std::bit_ceil(n);
  for (size_t i = 0; i < leaves; ++i) {
    bool some = i < n && slices[i].first < slices[i].second;
    head[i] = some ? base + slices[i].first * entry : none;
    end[i] = some ? base + slices[i].second * entry : none;
  }
  loser[0] = PlayOff(head.data(), loser.data(), leaves, 1, less);
  for (const char* p; (p = head[loser[0]]) != none;) {
    size_t w = loser[0];
    out(p);
    p += entry;
    head[w] = p < end[w] ? p : none;
    Replay(head.data(), loser.data(), leaves, w, less);
  }
}

}  // namespace rt

#endif  // QEM_RT_SORT_MERGE_H_
