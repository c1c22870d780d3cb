#include "rt/port/byte_buffer.h"

#include <cstdio>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Resident memory of this process, in bytes.
size_t Resident() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * 4096;
}

TEST(ByteBuffer, GrowsPastTheMappingSizeKeepingItsBytes) {
  // From small blocks of the C library to a mapping of its own, which then
  // grows where it stands or moves: the bytes held come along each time.
  rt::ByteBuffer b;
  std::string want;
  for (size_t i = 0; want.size() < (3u << 20); ++i) {
    size_t n = 1 + i % 300;
    char* at = b.Grow(n);
    for (size_t k = 0; k < n; ++k) at[k] = static_cast<char>('a' + (i + k) % 26);
    want.append(at, n);
    if (i % 7 == 0) {
      b.Shrink(1);
      want.pop_back();
    }
  }
  ASSERT_EQ(std::string(b.data(), b.size()), want);
  rt::ByteBuffer moved = std::move(b);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(std::string(moved.data(), moved.size()), want);
}

TEST(ByteBuffer, LargeBlocksGoBackToTheSystemWhenFreed) {
  // Many blocks the size of an import part's records, filled, with small
  // allocations that stay between them, then freed: what they took is
  // given back, not kept in the C library's free lists.
  size_t before = Resident();
  std::vector<std::unique_ptr<char[]>> between;
  {
    std::vector<rt::ByteBuffer> blocks(200);
    for (rt::ByteBuffer& b : blocks) {
      std::fill_n(b.Grow(120 << 10), 120 << 10, 'x');
      between.emplace_back(new char[64]);
    }
    EXPECT_GT(Resident(), before + (20u << 20));
  }
  EXPECT_LT(Resident(), before + (4u << 20));
}

}  // namespace
