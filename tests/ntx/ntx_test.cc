#include "rt/ntx/cursor.h"
#include "rt/ntx/format.h"
#include "rt/ntx/writer.h"
#include "rt/sort/key_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <random>
#include <set>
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

TEST(Ntx, WorkedExampleBytes) {
  qt::TempDir dir;
  std::string f = Build(dir, 4, {"0930", "1230", "0800"});
  ASSERT_EQ(f.size(), 2048u);
  std::string head("\x06\x00\x01\x00\x00\x04\x00\x00\x00\x00\x00\x00\x0c\x00\x04\x00\x00\x00\x46\x00\x23\x00polltime", 30);
  EXPECT_TRUE(qt::SameBytes(head + std::string(1024 - 30, '\0'), f.substr(0, 1024)));
  std::string page("\x03\x00", 2);
  for (int i = 0; i < 71; ++i) page += std::string{static_cast<char>((144 + 12 * i) & 0xFF), static_cast<char>((144 + 12 * i) >> 8)};
  page += std::string("\0\0\0\0\x03\0\0\0" "0800" "\0\0\0\0\x01\0\0\0" "0930" "\0\0\0\0\x02\0\0\0" "1230", 36);
  page.resize(1024, '\0');
  EXPECT_TRUE(qt::SameBytes(page, f.substr(1024)));
}

TEST(Ntx, TwoLevelExampleLayout) {
  qt::TempDir dir;
  std::vector<std::string> keys;
  for (int i = 0; i < 71; ++i) keys.push_back(std::to_string(1000 + i));
  std::string f = Build(dir, 4, keys);
  ASSERT_EQ(f.size(), 4096u);
  auto u16 = [&](size_t at) { return static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8; };
  EXPECT_EQ(u16(4) | u16(6) << 16, 3072);
  EXPECT_EQ(u16(1024), 35);
  EXPECT_EQ(u16(2048), 35);
  EXPECT_EQ(u16(3072), 1);
  EXPECT_EQ(f.substr(3072 + 144 + 8, 4), "1035");  // the 36th key in the root
}

TEST(Ntx, TreeIsValidAndInOrderForManySizes) {
  qt::TempDir dir;
  std::mt19937 rng(7);
  for (size_t k : {4u, 34u, 100u, 256u}) {
    for (size_t n : {0u, 1u, 2u, 3u, 5u, 8u, 35u, 70u, 71u, 72u, 141u, 500u, 4971u, 5041u, 6000u}) {
      std::vector<std::string> keys;
      for (size_t i = 0; i < n; ++i) {
        // Few distinct values, so ties are common; bytes above 127 too.
        std::string key(1 + rng() % k, static_cast<char>('A' + rng() % 3));
        key[0] = static_cast<char>(rng() % 2 ? 0xE9 : ' ' + rng() % 90);
        keys.push_back(key);
      }
      Reader r(Build(dir, k, keys));
      std::vector<Entry> walked = r.Walk();
      EXPECT_EQ(r.errors(), std::vector<std::string>{}) << "k=" << k << " n=" << n;
      std::vector<Entry> want = Expected(k, keys);
      ASSERT_EQ(walked.size(), want.size()) << "k=" << k << " n=" << n;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(walked[i].recno, want[i].recno) << "k=" << k << " n=" << n << " at " << i;
        ASSERT_EQ(walked[i].key, want[i].key);
      }
    }
  }
}

TEST(Ntx, SmallestPagesEveryCount) {
  // Key size 256 gives pages of two keys: the deepest trees.
  qt::TempDir dir;
  for (size_t n = 0; n <= 400; ++n) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(std::to_string((i * 7919) % 1000));
    Reader r(Build(dir, 256, keys));
    std::vector<Entry> walked = r.Walk();
    ASSERT_EQ(r.errors(), std::vector<std::string>{}) << "n=" << n;
    ASSERT_EQ(walked.size(), n);
  }
}

TEST(Ntx, AFailedPageWriteFailsTheIndex) {
  // Pages are written on another thread while the next are built, from
  // keys in memory or from spilled runs; a write that fails, early or late,
  // is what the index write returns.
  qt::TempDir dir;
  // In memory, from many runs, and from one run beside the held keys (with
  // keys so long that a subtree built side by side takes many blocks).
  struct Case {
    size_t key, budget;
  };
  for (Case c : {Case{34, size_t{256} << 20}, Case{34, size_t{2048} * 42}, Case{34, size_t{70000} * 48},
                 Case{256, size_t{70000} * 268}}) {
    for (int nth : {1, 2, 5}) {
      rt::KeySet set(c.key, c.budget);
      for (uint32_t i = 1; i <= 100000; ++i) ASSERT_EQ(set.Add(std::to_string(i * 7919 % 100003), i), 0);
      ASSERT_EQ(set.Sort(), 0);
      qt::FaultFs fs;
      rt::File f;
      ASSERT_EQ(f.OpenForWrite(fs, dir / "x.ntx"), 0);
      fs.Arm(rt::FsCall::kWrite, nth, ENOSPC);
      EXPECT_EQ(rt::WriteNtx(f, "site + polltime", set), ENOSPC) << nth << " key " << c.key << " budget " << c.budget;
      EXPECT_TRUE(fs.fired());
    }
  }
}

TEST(Ntx, AnIndexWrittenOverAnOlderOneIsTheSameBytesAsAfresh) {
  // The order rebuilt under the same name is written over the old file
  // where it lies: whether the old one was longer or shorter, from keys in
  // memory or from spilled runs, the file ends as a fresh one would.
  std::vector<std::string> few, many;
  for (int i = 0; i < 150; ++i) few.push_back(std::to_string(i * 37 % 101));
  for (int i = 0; i < 20000; ++i) many.push_back(std::to_string(i * 7919 % 10007));
  for (size_t budget : {size_t{256} << 20, size_t{2048} * 42}) {
    for (int longer_first = 0; longer_first < 2; ++longer_first) {
      const auto& first = longer_first ? many : few;
      const auto& second = longer_first ? few : many;
      qt::TempDir fresh, over;
      std::string want = Build(fresh, 34, second, "site", budget);
      Build(over, 34, first, "polltime", budget);
      EXPECT_TRUE(qt::SameBytes(want, Build(over, 34, second, "site", budget)))
          << "budget " << budget << " longer first " << longer_first;
    }
  }
}

TEST(Ntx, AFailedWriteOverAnOlderIndexLeavesNoIndex) {
  // Its header goes first as zeros: a write that fails after it leaves a
  // file that is no index, one that fails at it leaves the old one whole.
  for (size_t budget : {size_t{256} << 20, size_t{2048} * 42}) {
    for (int nth : {1, 2, 5}) {
      qt::TempDir dir;
      std::vector<std::string> keys;
      for (uint32_t i = 1; i <= 100000; ++i) keys.push_back(std::to_string(i * 7919 % 100003));
      std::string old = Build(dir, 34, keys, "site", budget);
      rt::KeySet set(34, budget);
      for (uint32_t i = 1; i <= 90000; ++i) ASSERT_EQ(set.Add(keys[i - 1], i), 0);
      ASSERT_EQ(set.Sort(), 0);
      qt::FaultFs fs;
      rt::File f;
      ASSERT_EQ(f.OpenForWrite(fs, dir / "x.ntx"), 0);
      fs.Arm(rt::FsCall::kWrite, nth, ENOSPC);
      EXPECT_EQ(rt::WriteNtx(f, "site", set), ENOSPC);
      f.Close();
      std::string now = qt::ReadFile(dir / "x.ntx");
      if (nth == 1)
        EXPECT_TRUE(qt::SameBytes(old, now)) << "budget " << budget;
      else
        EXPECT_EQ(now.substr(0, 1024), std::string(1024, '\0')) << nth << " budget " << budget;
    }
  }
}

TEST(Ntx, AFailedRunReadFailsTheIndex) {
  // Spilled runs are read back as they are merged, in one pass or, from
  // one run, in streams side by side as the pages are built: a read that
  // fails, early or late, fails the sort or the index write.
  qt::TempDir dir;
  for (size_t budget : {size_t{2048} * 42, size_t{70000} * 48}) {
    for (int nth : {1, 5, 40}) {
      qt::FaultFs fs;
      rt::KeySet set(34, budget, fs);
      for (uint32_t i = 1; i <= 100000; ++i) ASSERT_EQ(set.Add(std::to_string(i * 7919 % 100003), i), 0);
      fs.Arm(rt::FsCall::kRead, nth, EIO);
      int e = set.Sort();
      if (e == 0) {
        rt::File f;
        ASSERT_EQ(f.OpenForWrite(rt::Fs::Posix(), dir / "x.ntx"), 0);
        e = rt::WriteNtx(f, "site + polltime", set);
      }
      EXPECT_EQ(e, EIO) << nth << " budget " << budget;
      EXPECT_TRUE(fs.fired());
    }
  }
}

TEST(Ntx, WalkOrderTakenWithThePages) {
  // Keys held in memory are built page by page side by side, spilled runs
  // in one pass: the same walk order either way, and the tree's.
  qt::TempDir dir;
  std::vector<std::string> keys;
  for (int i = 0; i < 30000; ++i) keys.push_back(std::to_string((i * 7919) % 1013));
  rt::RecnoList orders[2];
  std::string files[2];
  for (int spilled = 0; spilled < 2; ++spilled) {
    rt::KeySet set(34, spilled ? 2048 * 42 : size_t{256} << 20);
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(set.Add(keys[i], static_cast<uint32_t>(i + 1)), 0);
    ASSERT_EQ(set.Sort(), 0);
    EXPECT_EQ(set.held_whole(), !spilled);
    rt::File f;
    ASSERT_EQ(f.OpenForWrite(rt::Fs::Posix(), dir / "x.ntx"), 0);
    ASSERT_EQ(rt::WriteNtx(f, "site", set, &orders[spilled]), 0);
    f.Close();
    files[spilled] = qt::ReadFile(dir / "x.ntx");
  }
  EXPECT_TRUE(qt::SameBytes(files[0], files[1]));
  EXPECT_EQ(orders[0], orders[1]);
  std::vector<Entry> walked = Reader(files[0]).Walk();
  ASSERT_EQ(walked.size(), orders[0].size());
  for (size_t i = 0; i < walked.size(); ++i) ASSERT_EQ(walked[i].recno, orders[0][i]) << i;
}

TEST(Ntx, PagesFromOneSpilledRunBuiltSideBySide) {
  // With one run on disk and the rest held, subtrees are built side by
  // side, each from a stream started at its first key: the same file and
  // walk order as from keys all in memory, wherever the held keys fall
  // among those on disk, for trees of a few pages and of many.
  struct Case {
    const char* what;
    std::string (*key)(int i, int n);
  };
  const Case cases[] = {
      {"few values, many ties", [](int i, int) { return std::to_string(i * 7919 % 13); }},
      {"the held ones last", [](int i, int) { return "K" + std::to_string(100000 + i); }},
      {"the held ones first", [](int i, int n) { return "K" + std::to_string(100000 + n - i); }},
      {"spread", [](int i, int) { return std::to_string(i * 7919 % 100003); }},
  };
  for (size_t k : {4u, 34u, 256u}) {
    size_t entry = (k + 7) / 8 * 8 + 4;
    for (int n : {1025, 1500, 3000, 30000}) {
      for (const Case& c : cases) {
        // A batch of two thirds of the keys goes to disk; the rest stays.
        size_t cap = std::max<size_t>(1024, static_cast<size_t>(n) * 2 / 3);
        size_t budget = entry == 12 ? cap * entry * 2 : cap * (entry + 4);
        rt::RecnoList orders[2];
        std::string files[2];
        for (int spilled = 0; spilled < 2; ++spilled) {
          rt::KeySet set(k, spilled ? budget : size_t{256} << 20);
          for (int i = 0; i < n; ++i) ASSERT_EQ(set.Add(c.key(i, n), static_cast<uint32_t>(i + 1)), 0);
          ASSERT_EQ(set.Sort(), 0);
          ASSERT_EQ(set.splittable(), spilled == 1) << c.what << " k=" << k << " n=" << n;
          qt::TempDir dir;
          rt::File f;
          ASSERT_EQ(f.OpenForWrite(rt::Fs::Posix(), dir / "x.ntx"), 0);
          ASSERT_EQ(rt::WriteNtx(f, "site", set, &orders[spilled]), 0);
          f.Close();
          files[spilled] = qt::ReadFile(dir / "x.ntx");
        }
        EXPECT_TRUE(qt::SameBytes(files[0], files[1])) << c.what << " k=" << k << " n=" << n;
        EXPECT_EQ(orders[0], orders[1]) << c.what << " k=" << k << " n=" << n;
      }
    }
  }
}

TEST(Ntx, CursorWalksTheSameOrder) {
  qt::TempDir dir;
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(std::to_string((i * 37) % 101));
  std::string bytes = Build(dir, 34, keys, "site + polltime");
  Reader r(bytes);
  std::vector<Entry> want = r.Walk();
  EXPECT_EQ(r.expr(), "site + polltime");
  rt::File f;
  ASSERT_EQ(f.OpenExisting(rt::Fs::Posix(), dir / "x.ntx", false), 0);
  rt::NtxCursor c;
  ASSERT_EQ(c.Open(&f), 0);
  ASSERT_EQ(c.First(), 0);
  std::vector<uint32_t> got;
  while (c.recno() != 0) {
    got.push_back(c.recno());
    ASSERT_EQ(c.Next(), 0);
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i].recno);
  ASSERT_EQ(c.First(), 0);
  ASSERT_EQ(c.Next(), 0);
  EXPECT_EQ(c.key(), want[1].key);

  // Empty index: the root holds nothing, and nothing of the larger index
  // written before it into the same file is left.
  f.Close();
  EXPECT_EQ(Build(dir, 4, {}).size(), 2 * rt::kNtxPage);
  rt::File e;
  ASSERT_EQ(e.OpenExisting(rt::Fs::Posix(), dir / "x.ntx", false), 0);
  ASSERT_EQ(c.Open(&e), 0);
  ASSERT_EQ(c.First(), 0);
  EXPECT_EQ(c.recno(), 0u);
}

TEST(Ntx, CursorReadsTheNextBlockBesideTheWalk) {
  // A walk over many blocks: the block after the current one is read
  // beside it. Whichever read fails once (here or beside), the walk tried
  // again gives every entry in order; a failure beside it is never seen.
  qt::TempDir dir;
  std::vector<std::string> keys;
  for (int i = 0; i < 30000; ++i) keys.push_back(std::to_string((i * 7919) % 30011));
  std::string bytes = Build(dir, 34, keys, "site + polltime");
  ASSERT_GT(bytes.size(), 5 * rt::NtxCursor::kBlock);
  std::vector<Entry> want = Reader(bytes).Walk();
  qt::FaultFs fs;
  std::set<int> seen_failures;
  for (int nth = 2; nth <= 7; ++nth) {
    rt::File f;
    ASSERT_EQ(f.OpenExisting(fs, dir / "x.ntx", false), 0);
    rt::NtxCursor c;
    fs.Arm(rt::FsCall::kRead, nth, EIO);
    int failures = 0;
    auto again = [&](auto op) { return qt::RetriedOnce(op, &failures, EIO); };
    ASSERT_EQ(again([&] { return c.Open(&f); }), 0);
    ASSERT_EQ(again([&] { return c.First(); }), 0);
    std::vector<uint32_t> got;
    while (c.recno() != 0) {
      got.push_back(c.recno());
      ASSERT_EQ(again([&] { return c.Next(); }), 0) << nth;
    }
    EXPECT_TRUE(fs.fired());
    ASSERT_EQ(got.size(), want.size()) << nth;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i].recno) << nth << " " << i;
    seen_failures.insert(failures);
    fs.Disarm();
  }
  EXPECT_EQ(seen_failures, (std::set<int>{0, 1}));
}

TEST(Ntx, CursorRefusesDamagedFiles) {
  qt::TempDir dir;
  std::string good = Build(dir, 4, {"0930", "1230", "0800"});
  std::string bad_sig = good;
  bad_sig[0] = 9;
  std::string loop = good;
  // The root's first child points back at the root.
  std::string inner = Build(dir, 4, std::vector<std::string>(200, "1234"));
  size_t root = static_cast<uint8_t>(inner[4]) | static_cast<uint8_t>(inner[5]) << 8 | static_cast<uint8_t>(inner[6]) << 16;
  size_t slot = root + (static_cast<uint8_t>(inner[root + 2]) | static_cast<uint8_t>(inner[root + 3]) << 8);
  for (int i = 0; i < 4; ++i) inner[slot + static_cast<size_t>(i)] = static_cast<char>((root >> (8 * i)) & 0xFF);
  for (const std::string& bytes : {bad_sig, inner}) {
    qt::WriteFile(dir / "y.ntx", bytes);
    rt::File f;
    ASSERT_EQ(f.OpenExisting(rt::Fs::Posix(), dir / "y.ntx", false), 0);
    rt::NtxCursor c;
    int e = c.Open(&f);
    if (e == 0) e = c.First();
    for (int i = 0; e == 0 && c.recno() != 0 && i < 100000; ++i) e = c.Next();
    EXPECT_NE(e, 0);
  }
}

}  // namespace
