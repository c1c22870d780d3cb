#include "rt/sort/key_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "ntx_reader.h"
#include "testutil.h"

namespace {

using qt::Build;
using qt::Entry;
using qt::Expected;
using qt::Reader;

TEST(KeySet, SortedRunsOnDiskGiveTheSameFile) {
  qt::TempDir dir;
  std::mt19937 rng(11);
  for (size_t k : {4u, 34u}) {
    std::vector<std::string> keys;
    for (int i = 0; i < 25000; ++i) keys.push_back(std::to_string(rng() % 300));
    std::string in_memory = Build(dir, k, keys);
    // A budget of a few thousand entries: the sort spills about ten runs.
    std::string spilled = Build(dir, k, keys, "polltime", 2048 * (k + 8));
    EXPECT_TRUE(qt::SameBytes(in_memory, spilled)) << "k=" << k;
  }
  // Keys in memory are laid out in subtrees side by side, runs on disk in
  // one pass: the same file at the edges of every height (22 keys a page).
  for (int n : {600, 12166, 12167, 13000, 40000}) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(std::to_string(rng() % 1000));
    EXPECT_TRUE(qt::SameBytes(Build(dir, 34, keys), Build(dir, 34, keys, "polltime", 512 * 42))) << n;
  }
  rt::KeySet set(4, 1);
  for (uint32_t i = 1; i <= 5000; ++i) ASSERT_EQ(set.Add(std::to_string(5000 - i), i), 0);
  ASSERT_EQ(set.Sort(), 0);
  EXPECT_EQ(set.runs(), 5u);
}

TEST(KeySet, SpilledRunsGiveEveryKeyBackWhateverItShares) {
  // Runs on disk keep each key as what it shares with the one before and
  // the rest: keys that share nothing, all of them, more than a count byte
  // holds (256-byte keys), or differ only in their last byte, in zero or
  // 0xFF bytes, come back whole and in order, from runs of one part
  // (short keys) and of merged parts (long ones).
  std::mt19937 rng(19);
  for (size_t k : {1u, 4u, 34u, 256u}) {
    std::vector<std::string> keys;
    const std::string alphabet("\x00\x01 A\xFE\xFF", 6);
    for (int i = 0; i < 40000; ++i) {
      std::string key(k, 'S');
      for (size_t j = 0; j < k; ++j)
        if (rng() % 8 == 0 || j + 1 == k) key[j] = alphabet[rng() % alphabet.size()];
      if (rng() % 5 == 0) key.resize(rng() % (k + 1));  // blank filled
      keys.push_back(key);
    }
    rt::KeySet set(k, 4096 * (k + 8));
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(set.Add(keys[i], static_cast<uint32_t>(i + 1)), 0);
    ASSERT_EQ(set.Sort(), 0);
    EXPECT_GT(set.runs(), 1u) << k;
    std::vector<Entry> want = Expected(k, keys);
    std::string_view key;
    uint32_t recno = 0;
    int err = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(set.Next(&key, &recno, &err)) << "k=" << k << " at " << i << " err " << err;
      ASSERT_EQ(recno, want[i].recno) << "k=" << k << " at " << i;
      ASSERT_EQ(key, want[i].key) << "k=" << k << " at " << i;
    }
    EXPECT_FALSE(set.Next(&key, &recno, &err));
    EXPECT_EQ(err, 0);
  }
}

TEST(KeySet, LongKeysSortedInPartsKeepTheOrder) {
  // Enough long keys to be sorted in parts on several threads and merged,
  // in memory and as spilled runs (each part a run); ties are common.
  qt::TempDir dir;
  std::mt19937 rng(13);
  std::vector<std::string> keys;
  for (int i = 0; i < 300000; ++i) keys.push_back("SITE " + std::to_string(rng() % 3000) + std::string(20, ' ') + std::to_string(rng() % 24));
  std::string in_memory = Build(dir, 34, keys, "site + polltime");
  Reader r(in_memory);
  std::vector<Entry> walked = r.Walk();
  EXPECT_EQ(r.errors(), std::vector<std::string>{});
  std::vector<Entry> want = Expected(34, keys);
  ASSERT_EQ(walked.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(walked[i].recno, want[i].recno) << "at " << i;
  std::string spilled = Build(dir, 34, keys, "site + polltime", 160000 * 44);
  EXPECT_TRUE(qt::SameBytes(in_memory, spilled));
  // One run on disk, and a last batch kept in memory that is itself sorted
  // in parts and merged.
  std::string half = Build(dir, 34, keys, "site + polltime", 165000 * 48);
  EXPECT_TRUE(qt::SameBytes(in_memory, half));

  // The parts are merged in shares split at sampled keys: one key for all,
  // or keys in falling order, still give every record once, in order.
  for (bool same : {true, false}) {
    std::vector<std::string> k;
    for (int i = 0; i < 300000; ++i) k.push_back(same ? "SITE" : std::to_string(1000000 - i));
    std::vector<Entry> w = Reader(Build(dir, 34, k, "site + polltime")).Walk();
    std::vector<Entry> e = Expected(34, k);
    ASSERT_EQ(w.size(), e.size());
    for (size_t i = 0; i < e.size(); ++i) ASSERT_EQ(w[i].recno, e[i].recno) << "at " << i << (same ? " same" : " falling");
  }
}

TEST(KeySet, ShortKeysRadixSortedInPartsKeepTheOrder) {
  // Enough short keys for each radix pass to count and move in parts on
  // several threads; ties across the parts keep record order.
  qt::TempDir dir;
  std::mt19937 rng(17);
  std::vector<std::string> keys;
  for (int i = 0; i < 300000; ++i) {
    std::string key(1 + rng() % 4, static_cast<char>('0' + rng() % 3));
    key[0] = static_cast<char>(rng() % 2 ? 0xE9 : '0' + rng() % 10);
    keys.push_back(key);
  }
  std::vector<Entry> walked = Reader(Build(dir, 4, keys)).Walk();
  std::vector<Entry> want = Expected(4, keys);
  ASSERT_EQ(walked.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(walked[i].recno, want[i].recno) << "at " << i;
}

TEST(KeySet, AFailedSpillFailsTheSort) {
  // A batch spilled to the temporary file, its parts merged and written in
  // shares side by side: a write that fails, early or late, is what the
  // keys give.
  for (int nth : {1, 3}) {
    qt::FaultFs fs;
    rt::KeySet set(34, 160000 * 44, fs);
    fs.Arm(rt::FsCall::kWrite, nth, ENOSPC);
    int e = 0;
    for (uint32_t i = 1; i <= 300000 && e == 0; ++i) e = set.Add(std::to_string(i * 7919 % 100003), i);
    if (e == 0) e = set.Sort();
    EXPECT_EQ(e, ENOSPC) << nth;
  }
}

}  // namespace
