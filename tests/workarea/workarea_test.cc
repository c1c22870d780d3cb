#include "rt/workarea/workarea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "rt/text/text.h"
#include "testutil.h"

namespace {

// A walk in index order that reads other fields than it read on its first
// record, and changes fields as it goes, sees every record as the table
// holds it: with the walk's rows all in memory, held a part at a time, or
// not laid out at all (and the walk order read from the index file). The
// index file is the same bytes each way, whether its pages were written
// cached or, past a part of the budget, uncached.
TEST(WorkArea, AWalkThatCallsDifferentlyStaysCorrect) {
  qt::TempDir dir;
  const uint32_t n = 25000;
  // Keys in text order: record r holds A = r, so the walk is far from
  // record order.
  std::vector<uint32_t> want(n);
  std::iota(want.begin(), want.end(), 1);
  std::stable_sort(want.begin(), want.end(), [](uint32_t a, uint32_t b) { return std::to_string(a) < std::to_string(b); });
  struct Budget {
    const char* name;
    size_t bytes;
  };
  const Budget kBudgets[] = {{"rows in memory", size_t{1} << 30},
                             {"rows a part at a time", 8 * n + 110 * 5000},
                             {"rows not laid out", 1 << 10}};
  std::string first_index;
  for (const Budget& b : kBudgets) {
    std::string path = dir / (std::string(b.name) + ".dbf");
    qt::WriteFile(path, qt::TableBytes({"A:C:100", "B:C:10"}));
    rt::WorkArea area(rt::Fs::Posix(), rt::Clock::System(), b.bytes);
    ASSERT_EQ(area.Open(path).err, 0);
    rt::Table& t = area.table();
    for (uint32_t i = 1; i <= n; ++i) {
      ASSERT_EQ(t.Append(), 0);
      ASSERT_EQ(t.Put(0, std::to_string(i)), 0);
      ASSERT_EQ(t.Put(1, "b" + std::to_string(i)), 0);
    }
    ASSERT_EQ(area.CreateOrder(dir / "i.ntx"), 0);
    rt::IndexBuild build(t, {0}, b.bytes);
    ASSERT_EQ(build.ReadKeys([] {}), 0);
    ASSERT_EQ(build.Sort(), 0);
    ASSERT_EQ(area.WriteOrder(build, "a"), 0);
    std::string index = qt::ReadFile(dir / "i.ntx");
    if (first_index.empty()) first_index = index;
    EXPECT_TRUE(qt::SameBytes(first_index, index)) << b.name;
    ASSERT_EQ(area.OpenCursor(), 0);
    area.StartWalk();
    auto field = [&](int f) {
      std::string_view v;
      EXPECT_EQ(area.Field(f, &v), 0);
      return std::string(rt::TRIM(v));
    };
    // The first record reads A only: A is what the walk keeps. Later ones
    // read B too, now and then, and change some.
    for (uint32_t p = 0; p < n; ++p) {
      ASSERT_FALSE(area.eof()) << b.name << " " << p;
      uint32_t r = want[p];
      ASSERT_EQ(field(0), std::to_string(r)) << b.name << " " << p;
      if (p % 997 == 1) {
        ASSERT_EQ(field(1), "b" + std::to_string(r)) << b.name << " " << p;
        ASSERT_EQ(area.Put(1, "walked"), 0);
        ASSERT_EQ(area.Put(0, std::to_string(r)), 0);  // a kept field, changed to what it was
        ASSERT_EQ(field(1), "walked") << b.name << " " << p;
      }
      if (!area.SkipAtHand()) {
        ASSERT_EQ(area.Skip(), 0);
      }
    }
    EXPECT_TRUE(area.eof());
    // The changes are there when the walk comes back to them.
    ASSERT_EQ(area.GoTop(), 0);
    for (uint32_t p = 0; p < n; ++p) {
      uint32_t r = want[p];
      ASSERT_EQ(field(1), p % 997 == 1 ? "walked" : "b" + std::to_string(r)) << b.name << " " << p;
      ASSERT_EQ(field(0), std::to_string(r)) << b.name << " " << p;
      ASSERT_EQ(area.Skip(), 0);
    }
    area.CloseOrder();
    ASSERT_EQ(t.Close(), 0);
  }
}

}  // namespace
