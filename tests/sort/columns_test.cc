#include "rt/sort/columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ntx_reader.h"
#include "testutil.h"

namespace {

// Entries laid out as a key set holds them: the key, zeros to a multiple
// of 8 bytes, the record number.
struct Batch {
  size_t key = 0, entry = 0;
  std::vector<char> bytes;
  explicit Batch(const std::vector<std::string>& keys) {
    key = keys.empty() ? 0 : keys[0].size();
    entry = (key + 7) / 8 * 8 + 4;
    bytes.assign(keys.size() * entry, 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      std::memcpy(&bytes[i * entry], keys[i].data(), key);
      uint32_t recno = static_cast<uint32_t>(i + 1);
      std::memcpy(&bytes[i * entry + entry - 4], &recno, 4);
    }
  }
};

// The order by comparing whole keys (unsigned bytes), ties in entry order.
std::vector<uint32_t> Compared(const std::vector<std::string>& keys) {
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(keys[a].data(), keys[b].data(), keys[a].size()) < 0;
  });
  return order;
}

// Keys of the columns given, each column's value one of `values` (drawn by
// rng), made of the bytes given.
std::vector<std::string> Keys(size_t n, const std::vector<size_t>& widths, size_t values, const std::string& alphabet,
                              uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::string>> pool(widths.size());
  for (size_t c = 0; c < widths.size(); ++c)
    for (size_t v = 0; v < values; ++v) {
      std::string s(widths[c], ' ');
      for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
      pool[c].push_back(s);
    }
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) {
    std::string k;
    for (size_t c = 0; c < widths.size(); ++c) k += pool[c][rng() % values];
    keys.push_back(k);
  }
  return keys;
}

TEST(ColumnOrder, GivesTheOrderOfComparedKeys) {
  // Columns of every width the word reads take apart (under 4, 4 to 8, a
  // word and a tail, whole words), bytes 0 and 0xFF that order unsigned,
  // values that differ in one byte, and enough entries for several parts,
  // each meeting values the first did not.
  const std::string bytes("\x00\x01 09AZaz\x7F\x80\xFE\xFF", 13);
  struct Case {
    std::vector<size_t> widths;
    size_t n, values;
    std::string alphabet;
  } cases[] = {
      {{30, 4}, 200000, 3000, "ABCDEFGH 0123456789"},
      {{4}, 150000, 1440, "0123456789"},
      {{1}, 70000, 200, bytes},
      {{2, 3}, 90000, 500, bytes},
      {{5, 7, 8}, 80000, 50, bytes},
      {{9, 16, 20, 1}, 80000, 40, "AB"},
      {{12}, 1000, 7, bytes},
      {{40}, 120000, 20000, bytes},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys = Keys(c.n, c.widths, c.values, c.alphabet, static_cast<uint32_t>(c.n + c.values));
    Batch b(keys);
    std::vector<uint32_t> got(keys.size());
    ASSERT_TRUE(rt::ColumnOrder(b.bytes.data(), b.entry, keys.size(), c.widths, got.data())) << c.widths.size();
    EXPECT_EQ(got, Compared(keys)) << "widths " << c.widths[0] << " and " << c.widths.size() - 1 << " more, n " << c.n;
  }
  // All keys the same, and keys in falling order of record.
  std::vector<std::string> same(100000, "SITE"), falling;
  for (int i = 0; i < 60000; ++i) falling.push_back(std::to_string(900000 - i * 3));
  for (const auto* keys : {&same, &falling}) {
    Batch b(*keys);
    std::vector<uint32_t> got(keys->size());
    ASSERT_TRUE(rt::ColumnOrder(b.bytes.data(), b.entry, keys->size(), {keys->at(0).size()}, got.data()));
    EXPECT_EQ(got, Compared(*keys));
  }
}

TEST(ColumnOrder, GivesUpOnAColumnOfManyValues) {
  // As many values as two bytes of rank hold, over several parts: still
  // ordered. One more, whether one part meets them all or only the parts
  // together do: the keys are left to be compared.
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < 3 * rt::kMostColumnValues; ++i) {
    uint32_t v = i * 40503u % rt::kMostColumnValues;
    keys.push_back("K" + std::to_string(100000 + v) + (i % 3 == 0 ? "x" : "y"));
  }
  std::vector<uint32_t> got(keys.size());
  Batch b(keys);
  ASSERT_TRUE(rt::ColumnOrder(b.bytes.data(), b.entry, keys.size(), {7, 1}, got.data()));
  EXPECT_EQ(got, Compared(keys));
  keys[5] = "K999999x";
  Batch one_more(keys);
  EXPECT_FALSE(rt::ColumnOrder(one_more.bytes.data(), one_more.entry, keys.size(), {7, 1}, got.data()));
  std::vector<std::string> spread;
  for (uint32_t i = 0; i <= 2 * rt::kMostColumnValues; ++i) spread.push_back(std::to_string(1000000 + i / 2));
  Batch parts(spread);
  EXPECT_FALSE(rt::ColumnOrder(parts.bytes.data(), parts.entry, spread.size(), {7}, got.data()));
}

TEST(ColumnOrder, KeySetWithColumnsWritesTheSameIndex) {
  // An index's keys ordered by their columns give the file the compared
  // keys give: held whole, with runs on disk beside a last batch held, and
  // with a column of too many values.
  qt::TempDir dir;
  std::mt19937 rng(23);
  std::vector<std::string> keys;
  for (int i = 0; i < 300000; ++i) {
    std::string site = "SITE " + std::to_string(rng() % 3000);
    site.resize(30, ' ');
    keys.push_back(site + std::to_string(1000 + rng() % 1400));
  }
  std::string compared = qt::Build(dir, 34, keys, "site + polltime");
  EXPECT_TRUE(qt::SameBytes(compared, qt::Build(dir, 34, keys, "site + polltime", size_t{256} << 20, {30, 4})));
  // (200,000 keys a batch: the last 100,000 held, ordered by their columns.)
  EXPECT_TRUE(qt::SameBytes(compared, qt::Build(dir, 34, keys, "site + polltime", 200000 * 48, {30, 4})));
  std::vector<std::string> times;
  for (const std::string& k : keys) times.push_back(k.substr(30));
  EXPECT_TRUE(qt::SameBytes(qt::Build(dir, 4, times), qt::Build(dir, 4, times, "polltime", size_t{256} << 20, {4})));
  std::vector<std::string> distinct;
  for (int i = 0; i < 200000; ++i) distinct.push_back(std::to_string(i * 7919 % 200003));
  EXPECT_TRUE(qt::SameBytes(qt::Build(dir, 10, distinct), qt::Build(dir, 10, distinct, "polltime", size_t{256} << 20, {10})));
}

}  // namespace
