#include "rt/sort/columns.h"
#include "rt/sort/key_set.h"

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

// Keys as the site order's: a site of 30 bytes, one of 3,000, and a time.
std::vector<std::string> SiteKeys(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    std::string site = "SITE " + std::to_string(rng() % 3000);
    site.resize(30, ' ');
    keys.push_back(site + std::to_string(1000 + rng() % 1400));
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
  std::vector<std::string> keys = SiteKeys(300000, 23);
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

// Keys taken by a key set as codes, record i+1 holding keys[i] (after a
// byte, as a field lies after the deletion flag), coded by `parts` parts of
// a stretch each, in blocks of up to 300 records (the last part first, so
// that the first part's values are not the first met). False when codes
// do not serve.
bool TakeCoded(rt::KeySet& set, const std::vector<std::string>& keys, const std::vector<size_t>& widths,
               size_t parts) {
  set.SetColumns(widths);
  if (!set.StartCodes(keys.size(), parts)) return false;
  const size_t len = keys[0].size() + 1;
  std::string records;
  for (const std::string& k : keys) records += " " + k;
  std::vector<uint32_t> offsets;
  for (size_t c = 0, at = 1; c < widths.size(); at += widths[c++])
    if (widths[c] > 0) offsets.push_back(static_cast<uint32_t>(at));
  for (size_t t = parts; t-- > 0;)
    for (size_t i = keys.size() * t / parts, end = keys.size() * (t + 1) / parts; i < end; i += 300) {
      size_t n = std::min<size_t>(300, end - i);
      set.CodeBlock(t, i, n, records.data() + i * len, len, offsets.data(), static_cast<uint32_t>(i + 1));
    }
  return set.EndCodes();
}

// The keys and record numbers a sorted key set gives.
std::vector<std::pair<std::string, uint32_t>> Given(rt::KeySet& set) {
  std::vector<std::pair<std::string, uint32_t>> out;
  std::string_view key;
  uint32_t recno;
  int err = 0;
  while (set.Next(&key, &recno, &err)) out.emplace_back(std::string(key), recno);
  EXPECT_EQ(err, 0);
  return out;
}

std::vector<std::pair<std::string, uint32_t>> InComparedOrder(const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (uint32_t i : Compared(keys)) out.emplace_back(keys[i], i + 1);
  return out;
}

TEST(KeyCodes, GiveTheOrderOfComparedKeys) {
  // One to four columns (each taking its share of the codes' bits), bytes
  // 0 and 0xFF, a column of one value, a column cut to nothing, and values
  // first met in a later part: read in order and in any order, the keys
  // and record numbers are those comparing gives.
  const std::string bytes("\x00\x01 09AZaz\x7F\x80\xFE\xFF", 13);
  struct Case {
    std::vector<size_t> widths;
    size_t n, values, parts;
    std::string alphabet;
  } cases[] = {
      {{30, 4}, 200000, 3000, 7, "ABCDEFGH 0123456789"},
      {{4}, 150000, 1440, 3, "0123456789"},
      {{1}, 5000, 200, 1, bytes},
      {{2, 3}, 90000, 500, 5, bytes},
      {{5, 7, 8}, 80000, 1024, 4, bytes},
      {{9, 16, 20, 1}, 80000, 40, 6, "AB"},
      {{12, 0}, 1000, 7, 2, bytes},
      {{40}, 120000, 20000, 9, bytes},
  };
  qt::TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> keys = Keys(c.n, c.widths, c.values, c.alphabet, static_cast<uint32_t>(c.n + c.values));
    size_t k = keys[0].size();
    rt::KeySet set(k);
    ASSERT_TRUE(TakeCoded(set, keys, c.widths, c.parts)) << "widths " << c.widths[0] << " n " << c.n;
    ASSERT_EQ(set.Sort(), 0);
    ASSERT_TRUE(set.held_whole());
    EXPECT_EQ(set.size(), keys.size());
    auto expected = InComparedOrder(keys);
    for (size_t i : {size_t{0}, keys.size() / 2, keys.size() - 1}) {
      std::string key(k, '?');
      EXPECT_EQ(set.CopyKey(i, key.data()), expected[i].second);
      EXPECT_EQ(key, expected[i].first);
    }
    EXPECT_EQ(Given(set), expected) << "widths " << c.widths[0] << " and " << c.widths.size() - 1 << " more";
  }
  // All keys the same.
  std::vector<std::string> same(70000, "SITE");
  rt::KeySet set(4);
  ASSERT_TRUE(TakeCoded(set, same, {4}, 3));
  ASSERT_EQ(set.Sort(), 0);
  EXPECT_EQ(Given(set), InComparedOrder(same));
}

TEST(KeyCodes, LeaveKeysOfManyValuesToEntries) {
  // A column's share of the codes holds 65,536 values for one or two
  // columns, 1,024 for three: one more, in one part or only across parts,
  // and the keys are to be taken as entries, which the set then takes as
  // ever. So are keys the budget cannot hold as codes, and parts that did
  // not code every key.
  auto many = [](size_t values, size_t n, size_t width) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) {
      std::string v = std::to_string(1000000 + i * 40503 % values);
      keys.push_back(v.substr(v.size() - width));
    }
    return keys;
  };
  std::vector<std::string> full = many(rt::kMostColumnValues, 3 * rt::kMostColumnValues, 7);
  rt::KeySet a(7);
  EXPECT_TRUE(TakeCoded(a, full, {7}, 4));
  full[5] = "9999999";
  rt::KeySet b(7);
  EXPECT_FALSE(TakeCoded(b, full, {7}, 1));
  EXPECT_EQ(b.size(), 0u);
  for (size_t i = 0; i < full.size(); ++i) ASSERT_EQ(b.Add(full[i], static_cast<uint32_t>(i + 1)), 0);
  ASSERT_EQ(b.Sort(), 0);
  EXPECT_EQ(Given(b), InComparedOrder(full));
  // Three columns: 1,024 values in the first, over two parts that each
  // meet only half of them.
  std::vector<std::string> three;
  for (int i = 0; i < 4096; ++i) three.push_back(std::to_string(10000 + (i < 2048 ? 0 : 512) + i % 512) + "ab");
  rt::KeySet c(7);
  EXPECT_TRUE(TakeCoded(c, three, {5, 1, 1}, 2));
  three[0] = "99999ab";
  rt::KeySet d(7);
  EXPECT_FALSE(TakeCoded(d, three, {5, 1, 1}, 2));
  // The budget: 20 bytes a key.
  rt::KeySet small(7, 20 * 4095);
  EXPECT_FALSE(TakeCoded(small, three, {5, 1, 1}, 2));
  // A key no part coded.
  rt::KeySet e(7);
  e.SetColumns({7});
  ASSERT_TRUE(e.StartCodes(3, 1));
  uint32_t at[] = {0};
  e.CodeBlock(0, 0, 2, "AAAAAAABBBBBBB", 7, at, 1);
  EXPECT_FALSE(e.EndCodes());
}

TEST(KeyCodes, WriteTheSameIndexAsEntries) {
  // The site and time keys of an export, as codes and as entries compared
  // (held whole, and spilled to runs): the same file and walk order.
  qt::TempDir dir;
  std::vector<std::string> keys = SiteKeys(300000, 29);
  rt::KeySet set(34);
  ASSERT_TRUE(TakeCoded(set, keys, {30, 4}, 8));
  ASSERT_EQ(set.Sort(), 0);
  rt::File f;
  ASSERT_EQ(f.OpenForWrite(rt::Fs::Posix(), dir / "x.ntx"), 0);
  rt::RecnoList walk;
  ASSERT_EQ(rt::WriteNtx(f, "site + polltime", set, &walk), 0);
  f.Close();
  std::string coded = qt::ReadFile(dir / "x.ntx");
  EXPECT_TRUE(qt::SameBytes(coded, qt::Build(dir, 34, keys, "site + polltime")));
  EXPECT_TRUE(qt::SameBytes(coded, qt::Build(dir, 34, keys, "site + polltime", 100000 * 48)));
  auto expected = InComparedOrder(keys);
  ASSERT_EQ(walk.size(), expected.size());
  for (size_t i = 0; i < walk.size(); ++i) ASSERT_EQ(walk[i], expected[i].second) << i;
}

}  // namespace
