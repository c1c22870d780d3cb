#include "rt/dbf/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/text/text.h"
#include "testutil.h"

namespace {

// A field of the record in a row, as the rows hold it.
std::string Kept(const rt::WalkRows& rows, const char* row, int field, size_t width) {
  return std::string(rt::TRIM(std::string_view(row + rows.OffsetOf(field), width)));
}

// Rows laid out by record number answer from memory, all of them or none;
// rows in walk order are held a part at a time when the budget holds only
// some, each part brought in by a pass over the table.
TEST(WalkRows, ByRecordOrInWalkOrderAPartAtATime) {
  qt::TempDir dir;
  std::string path = dir / "t.dbf";
  qt::WriteFile(path, qt::TableBytes({"A:C:100", "B:C:10"}));
  rt::Table t;
  ASSERT_EQ(t.Open(path).err, 0);
  const uint32_t n = 25000;
  for (uint32_t i = 1; i <= n; ++i) {
    ASSERT_EQ(t.Append(), 0);
    ASSERT_EQ(t.Put(0, std::to_string(i)), 0);
    ASSERT_EQ(t.Put(1, "b" + std::to_string(i % 1000)), 0);
  }
  rt::WalkRows rows;
  ASSERT_TRUE(rows.Lay(t, {1}, 1 << 20, nullptr));
  EXPECT_EQ(rows.OffsetOf(0), -1);
  EXPECT_FALSE(rows.Lay(t, {0, 1}, 100, nullptr));
  EXPECT_FALSE(rows.active());
  ASSERT_TRUE(rows.Lay(t, {1, 0}, 1 << 30, nullptr));
  const char* row = rows.RowAt(0, 20001);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Kept(rows, row, 1, 10), "b1");
  EXPECT_EQ(Kept(rows, row, 0, 100), "20001");
  EXPECT_EQ(rows.RowAt(0, n + 1), nullptr);  // end of file

  // In walk order, a part at a time when the budget holds only some rows.
  rt::RecnoList order;
  for (uint32_t r = n; r >= 1; --r) order.push_back(r);
  ASSERT_TRUE(rows.Lay(t, {0, 1}, 8 * n + 110 * 5000, &order));
  auto at = [&](uint64_t p) {
    if (!rows.RowAt(p, order[p])) {
      EXPECT_EQ(rows.Bring(t, p), 0);
    }
    return rows.RowAt(p, order[p]);
  };
  for (uint32_t p = 0; p < n; p += 7) {
    const char* r = at(p);
    ASSERT_NE(r, nullptr) << p;
    ASSERT_EQ(Kept(rows, r, 0, 100), std::to_string(order[p])) << p;
  }
  EXPECT_EQ(Kept(rows, at(10), 0, 100), std::to_string(order[10]));  // back to the first part
  // A jump while the part after is being brought: another part comes, and
  // the one brought beside is still right where the walk goes on to it.
  for (uint64_t p : {3000, 10, 2600, 5003, 7600, 24999, 0}) {
    ASSERT_NE(at(p), nullptr) << p;
    EXPECT_EQ(Kept(rows, at(p), 0, 100), std::to_string(order[p])) << p;
  }

  // Walked through in order, part after part; a record of a later part
  // changed meanwhile is read as the table has it then.
  ASSERT_TRUE(rows.Lay(t, {0, 1}, 8 * n + 110 * 5000, &order));
  for (uint32_t p = 0; p < n; ++p) {
    if (p == 3000) {
      t.GoTo(order[6000]);
      ASSERT_EQ(t.Put(0, "changed"), 0);
    }
    const char* r = at(p);
    ASSERT_NE(r, nullptr) << p;
    ASSERT_EQ(Kept(rows, r, 0, 100), p == 6000 ? "changed" : std::to_string(order[p])) << p;
    ASSERT_EQ(Kept(rows, r, 1, 10), "b" + std::to_string(order[p] % 1000)) << p;
  }
  EXPECT_FALSE(rows.Lay(t, {0, 1}, 8 * n + 110 * 100, &order));  // not even a part
}

}  // namespace
