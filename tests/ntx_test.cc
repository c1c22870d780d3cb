#include "rt/ntx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "faultfs.h"
#include "testutil.h"

namespace {

// An NTX reader written from the file format alone, sharing no code with
// the writer: it walks the tree and checks every structural rule.
struct Entry {
  std::string key;
  uint32_t recno;
};

class Reader {
 public:
  explicit Reader(std::string bytes) : b_(std::move(bytes)) {}

  // Returns the entries in index order; problems go to errors.
  std::vector<Entry> Walk() {
    std::vector<Entry> out;
    if (b_.size() < 2048 || b_.size() % 1024 != 0) return Fail("file length " + std::to_string(b_.size())), out;
    if (U16(0) != 6) Fail("signature");
    root_ = U32(4);
    k_ = U16(14);
    m_ = U16(18);
    half_ = U16(20);
    if (U16(12) != k_ + 8) Fail("item size");
    if (U32(8) != 0) Fail("free list in a fresh index");
    unsigned want_half = (1020 / (k_ + 10) - 1) / 2;
    if (half_ != want_half || m_ != 2 * want_half) Fail("max items / half page");
    pages_seen_.insert(0);
    Visit(root_, 0, true, &out);
    if (pages_seen_.size() != b_.size() / 1024) Fail("pages not in the tree");
    return out;
  }
  std::string expr() const { return std::string(b_.c_str() + 22); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  uint16_t U16(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(b_[at]) | static_cast<uint8_t>(b_[at + 1]) << 8);
  }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  void Fail(const std::string& e) { errors_.push_back(e); }

  void Visit(uint32_t page, int depth, bool root, std::vector<Entry>* out) {
    if (page % 1024 != 0 || page + 1024 > b_.size() || !pages_seen_.insert(page).second) {
      Fail("bad page offset " + std::to_string(page));
      return;
    }
    unsigned n = U16(page);
    if (n > m_ || (!root && n < half_))
      Fail("page " + std::to_string(page) + " holds " + std::to_string(n) + " keys");
    std::vector<uint32_t> children;
    for (unsigned i = 0; i <= n; ++i) children.push_back(U32(page + U16(page + 2 + 2 * i)));
    bool leaf = children[0] == 0;
    for (uint32_t c : children)
      if ((c == 0) != leaf) Fail("mixed child pointers in page " + std::to_string(page));
    if (root && n == 0 && !leaf) Fail("empty inner root");
    if (leaf) {
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (leaf_depth_ != depth) Fail("leaves at different depths");
    }
    for (unsigned i = 0; i <= n; ++i) {
      if (!leaf) Visit(children[i], depth + 1, false, out);
      if (i == n) {
        if (U32(page + U16(page + 2 + 2 * i) + 4) != 0) Fail("record number in the last item");
        break;
      }
      size_t item = page + U16(page + 2 + 2 * i);
      out->push_back({b_.substr(item + 8, k_), U32(item + 4)});
    }
  }

  std::string b_;
  uint32_t root_ = 0;
  unsigned k_ = 0, m_ = 0, half_ = 0;
  int leaf_depth_ = -1;
  std::set<uint32_t> pages_seen_;
  std::vector<std::string> errors_;
};

// Writes an index of keys (record i+1 has keys[i]) and reads it back.
std::string Build(const qt::TempDir& dir, size_t k, const std::vector<std::string>& keys, const char* expr = "polltime",
                  size_t budget = size_t{256} << 20) {
  rt::KeySet set(k, budget);
  for (size_t i = 0; i < keys.size(); ++i) set.Add(keys[i], static_cast<uint32_t>(i + 1));
  EXPECT_EQ(set.Sort(), 0);
  rt::File f;
  EXPECT_EQ(f.OpenForWrite(dir / "x.ntx"), 0);
  EXPECT_EQ(rt::WriteNtx(f, expr, set), 0);
  f.Close();
  return qt::ReadFile(dir / "x.ntx");
}

// Expected order: stable sort by unsigned bytes, blank filled to k.
std::vector<Entry> Expected(size_t k, const std::vector<std::string>& keys) {
  std::vector<Entry> e;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string key = keys[i].substr(0, k);
    key.resize(k, ' ');
    e.push_back({key, static_cast<uint32_t>(i + 1)});
  }
  std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  return e;
}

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

TEST(Ntx, SortedRunsOnDiskGiveTheSameFile) {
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

TEST(Ntx, LongKeysSortedInPartsKeepTheOrder) {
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

TEST(Ntx, ShortKeysRadixSortedInPartsKeepTheOrder) {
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

TEST(Ntx, AFailedPageWriteFailsTheIndex) {
  // Pages are written on another thread while the next are built; a write
  // that fails, early or late, is what the index write returns.
  qt::TempDir dir;
  for (int nth : {1, 2, 5}) {
    rt::KeySet set(34);
    for (uint32_t i = 1; i <= 100000; ++i) ASSERT_EQ(set.Add(std::to_string(i * 7919 % 100003), i), 0);
    ASSERT_EQ(set.Sort(), 0);
    qt::FaultFs fs;
    rt::SetFileSystem(&fs);
    {
      rt::File f;
      ASSERT_EQ(f.OpenForWrite(dir / "x.ntx"), 0);
      fs.Arm(rt::FsCall::kWrite, nth, ENOSPC);
      EXPECT_EQ(rt::WriteNtx(f, "site + polltime", set), ENOSPC) << nth;
      EXPECT_TRUE(fs.fired());
    }
    rt::SetFileSystem(nullptr);
  }
  // The same for a batch spilled to the temporary file, its parts merged
  // and written in shares side by side.
  for (int nth : {1, 3}) {
    qt::FaultFs fs;
    rt::SetFileSystem(&fs);
    rt::KeySet set(34, 160000 * 44);
    fs.Arm(rt::FsCall::kWrite, nth, ENOSPC);
    int e = 0;
    for (uint32_t i = 1; i <= 300000 && e == 0; ++i) e = set.Add(std::to_string(i * 7919 % 100003), i);
    if (e == 0) e = set.Sort();
    EXPECT_EQ(e, ENOSPC) << nth;
    rt::SetFileSystem(nullptr);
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
  ASSERT_EQ(f.OpenExisting(dir / "x.ntx", false), 0);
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
  ASSERT_EQ(e.OpenExisting(dir / "x.ntx", false), 0);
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
  rt::SetFileSystem(&fs);
  std::set<int> seen_failures;
  for (int nth = 2; nth <= 7; ++nth) {
    rt::File f;
    ASSERT_EQ(f.OpenExisting(dir / "x.ntx", false), 0);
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
  rt::SetFileSystem(nullptr);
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
    ASSERT_EQ(f.OpenExisting(dir / "y.ntx", false), 0);
    rt::NtxCursor c;
    int e = c.Open(&f);
    if (e == 0) e = c.First();
    for (int i = 0; e == 0 && c.recno() != 0 && i < 100000; ++i) e = c.Next();
    EXPECT_NE(e, 0);
  }
}

}  // namespace
