#include "rt/port/big_buffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

constexpr size_t kMB = size_t{1} << 20;

// A block freed is kept, and the next, larger one takes it over with its
// pages in place, even where something else lies right after it and the
// block must move to grow.
TEST(BigBuffer, TheNextLargerBlockTakesTheKeptOneWithItsPages) {
  rt::BigBuffer first;
  ASSERT_TRUE(first.Allocate(4 * kMB));
  std::memset(first.data(), 7, 4 * kMB);
  // Something lies right after the block: a page of the test's own, unless
  // the range is taken already.
  void* guard = ::mmap(first.data() + 4 * kMB, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
  if (guard == MAP_FAILED) {
    ASSERT_EQ(errno, EEXIST);
  }
  first.Free();

  rt::BigBuffer next;
  ASSERT_TRUE(next.Allocate(12 * kMB));
  EXPECT_TRUE(qt::AllResident(next.data(), 4 * kMB));
  EXPECT_EQ(next.data()[4 * kMB - 1], 7);
  std::memset(next.data(), 1, 12 * kMB);  // the whole of it is there to be written
  if (guard != MAP_FAILED) ::munmap(guard, 4096);
}

// A smaller block takes the kept one's front, and the rest stays kept for
// the next: two blocks at once get pages already there, and both given
// back are one kept block again, which a block of the whole size takes.
TEST(BigBuffer, ASmallerBlockTakesTheKeptOnesFrontAndLeavesTheRestKept) {
  {
    rt::BigBuffer whole;
    ASSERT_TRUE(whole.Allocate(16 * kMB));
    std::memset(whole.data(), 5, 16 * kMB);
  }
  rt::BigBuffer front, rest;
  ASSERT_TRUE(front.Allocate(6 * kMB));
  ASSERT_TRUE(rest.Allocate(10 * kMB));
  EXPECT_EQ(rest.data(), front.data() + 6 * kMB);
  EXPECT_TRUE(qt::AllResident(front.data(), 6 * kMB));
  EXPECT_TRUE(qt::AllResident(rest.data(), 10 * kMB));
  char* at = front.data();
  std::memset(front.data(), 1, 6 * kMB);
  std::memset(rest.data(), 2, 10 * kMB);
  rest.Free();
  front.Free();

  rt::BigBuffer again;
  ASSERT_TRUE(again.Allocate(16 * kMB));
  EXPECT_EQ(again.data(), at);
  EXPECT_TRUE(qt::AllResident(again.data(), 16 * kMB));
  EXPECT_EQ(again.data()[6 * kMB - 1], 1);
  EXPECT_EQ(again.data()[6 * kMB], 2);
  // Grown past it, the block keeps its bytes.
  ASSERT_TRUE(again.Resize(40 * kMB));
  EXPECT_EQ(again.data()[16 * kMB - 1], 2);
  std::memset(again.data(), 3, 40 * kMB);
}

// Faulting in a range that starts and ends within pages makes its whole
// pages resident, keeps the bytes already written, and leaves the pages at
// its ends as they were.
TEST(BigBuffer, FaultInMakesTheWholePagesResidentAndKeepsTheirBytes) {
  constexpr size_t kPage = 4096;
  char* p = static_cast<char*>(::mmap(nullptr, 4 * kMB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  p[5 * kPage + 9] = 7;
  rt::FaultIn(p + 100, 4 * kMB - 200);
  EXPECT_TRUE(qt::AllResident(p + kPage, 4 * kMB - 2 * kPage));
  unsigned char first = 1;
  ASSERT_EQ(::mincore(p, kPage, &first), 0);
  EXPECT_EQ(first & 1, 0);  // begun within: not a whole page of the range
  EXPECT_EQ(p[5 * kPage + 9], 7);
  EXPECT_EQ(p[5 * kPage + 8], 0);
  EXPECT_EQ(p[3 * kMB], 0);
  rt::FaultIn(p + 10, 20);  // within one page: nothing
  ::munmap(p, 4 * kMB);
}

}  // namespace
