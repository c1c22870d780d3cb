// Index files read back by the format alone, for the index and sort tests.
#ifndef QEM_TESTS_SUPPORT_NTX_READER_H_
#define QEM_TESTS_SUPPORT_NTX_READER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rt/ntx/writer.h"
#include "rt/port/file.h"
#include "rt/sort/key_set.h"
#include "testutil.h"

namespace qt {

// An NTX reader written from the file format alone, sharing no code with
// the writer: it walks the tree and checks every structural rule.
struct Entry {
  std::string key;
  uint32_t recno;
};

class Reader {
 public:
  // U16 and U32 index these bytes without a bounds check, so Walk and Visit test sizes and page
  // offsets first.
  explicit Reader(std::string bytes) : b_(std::move(bytes)) {}

  // Returns the entries in index order; problems go to errors.
  std::vector<Entry> Walk() {
    std::vector<Entry> out;
    // The smallest index is a header page and one tree page of 1024 bytes each. A shorter file
    // ends the walk here, before the header is read.
    if (b_.size() < 2048 || b_.size() % 1024 != 0) return Fail("file length " + std::to_string(b_.size())), out;
    if (U16(0) != 6) Fail("signature");
    root_ = U32(4);
    k_ = U16(14);
    m_ = U16(18);
    half_ = U16(20);
    if (U16(12) != k_ + 8) Fail("item size");
    if (U32(8) != 0) Fail("free list in a fresh index");
    // A key costs k_ + 8 bytes of item and 2 of offset table. With k_ = 4, 1020 / 14 gives 72
    // items; one is kept back for the last child pointer, so half is 71 / 2 = 35 and the maximum
    // 70.
    unsigned want_half = (1020 / (k_ + 10) - 1) / 2;
    if (half_ != want_half || m_ != 2 * want_half) Fail("max items / half page");
    // The header counts as seen, so that a root of 0 is refused and the total below can equal the
    // file's page count.
    pages_seen_.insert(0);
    Visit(root_, 0, true, &out);
    if (pages_seen_.size() != b_.size() / 1024) Fail("pages not in the tree");
    return out;
  }
  std::string expr() const { return std::string(b_.c_str() + 22); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  // The bytes are low first, and go through uint8_t because a signed char of 0x80 or more would
  // spread its sign bits over the result.
  uint16_t U16(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(b_[at]) | static_cast<uint8_t>(b_[at + 1]) << 8);
  }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  void Fail(const std::string& e) { errors_.push_back(e); }

  // Goes down recursively and adds entries in key order: the subtree left of a key, the key, then
  // the next subtree.
  void Visit(uint32_t page, int depth, bool root, std::vector<Entry>* out) {
    // A failed insert means a page reached twice; stopping there also ends a loop of pointers.
    if (page % 1024 != 0 || page + 1024 > b_.size() || !pages_seen_.insert(page).second) {
      Fail("bad page offset " + std::to_string(page));
      return;
    }
    unsigned n = U16(page);
    if (n > m_ || (!root && n < half_))
      Fail("page " + std::to_string(page) + " holds " + std::to_string(n) + " keys");
    std::vector<uint32_t> children;
    // n keys have n + 1 items, each found through the offset table after the count; the last holds
    // only a child pointer.
    for (unsigned i = 0; i <= n; ++i) children.push_back(U32(page + U16(page + 2 + 2 * i)));
    bool leaf = children[0] == 0;
    for (uint32_t c : children)
      if ((c == 0) != leaf) Fail("mixed child pointers in page " + std::to_string(page));
    if (root && n == 0 && !leaf) Fail("empty inner root");
    if (leaf) {
      // The first leaf reached sets the depth that the others must match.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (leaf_depth_ != depth) Fail("leaves at different depths");
    }
    for (unsigned i = 0; i <= n; ++i) {
      if (!leaf) Visit(children[i], depth + 1, false, out);
      if (i == n) {
        if (U32(page + U16(page + 2 + 2 * i) + 4) != 0) Fail("record number in the last item");
        break;
      }
      // An item is a 4-byte child page, a 4-byte record number, then k_ bytes of key.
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
inline std::string Build(const qt::TempDir& dir, size_t k, const std::vector<std::string>& keys, const char* expr = "polltime",
                  size_t budget = size_t{256} << 20, const std::vector<size_t>& columns = {}) {
  rt::KeySet set(k, budget);
  if (!columns.empty()) set.SetColumns(columns);
  for (size_t i = 0; i < keys.size(); ++i) set.Add(keys[i], static_cast<uint32_t>(i + 1));
  EXPECT_EQ(set.Sort(), 0);
  rt::File f;
  EXPECT_EQ(f.OpenForWrite(rt::Fs::Posix(), dir / "x.ntx"), 0);
  EXPECT_EQ(rt::WriteNtx(f, expr, set), 0);
  f.Close();
  return qt::ReadFile(dir / "x.ntx");
}

// Expected order: stable sort by unsigned bytes, blank filled to k.
inline std::vector<Entry> Expected(size_t k, const std::vector<std::string>& keys) {
  std::vector<Entry> e;
  for (size_t i = 0; i < keys.size(); ++i) {
    // With k = 4, "ab" becomes "ab" and two blanks, and "abcdef" becomes "abcd".
    std::string key = keys[i].substr(0, k);
    key.resize(k, ' ');
    e.push_back({key, static_cast<uint32_t>(i + 1)});
  }
  // Stability leaves equal keys in record number order.
  std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  return e;
}

}  // namespace qt

#endif  // QEM_TESTS_SUPPORT_NTX_READER_H_
