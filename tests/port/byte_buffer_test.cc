#include "rt/port/byte_buffer.h"

#include <sys/mman.h>

#include <cstdio>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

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
  // given back, not kept in the C library's free lists; only the last
  // couple of megabytes are kept for the next blocks.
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

TEST(ByteBuffer, AFreedBlockServesTheNextWithItsPagesInPlace) {
  // Blocks freed and taken again as an import past its budget does: the
  // next block is a kept one (grown where it must be), whose pages are
  // already there, and its bytes come along as it grows further. (The
  // kept ones may be those of an earlier test in this process.)
  {
    std::vector<rt::ByteBuffer> blocks(4);
    for (rt::ByteBuffer& b : blocks) std::fill_n(b.Grow(100 << 10), 100 << 10, 'x');
  }
  std::vector<rt::ByteBuffer> again(4);
  for (size_t i = 0; i < 3; ++i) {
    char* at = again[i].Grow(90 << 10);
    EXPECT_TRUE(qt::AllResident(at, 90 << 10)) << i;
    std::fill_n(at, 90 << 10, static_cast<char>('a' + i));
  }
  // Larger than any freed: the last freed one, grown.
  std::fill_n(again[3].Grow(130 << 10), 130 << 10, 'd');
  std::fill_n(again[3].Grow(1 << 20), 1 << 20, 'z');
  EXPECT_EQ(std::string(again[3].data(), 3), "ddd");
  EXPECT_EQ(again[3].data()[(130 << 10) + 5], 'z');
}

}  // namespace
