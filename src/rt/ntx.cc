#include "rt/ntx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace rt {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Streams pages to the file in order, through a large buffer.
class PageWriter {
 public:
  PageWriter(const File& file, const NtxGeometry& g) : file_(file), g_(g) {}
  // Writes a page of keys (with left children) and a rightmost child;
  // returns the page's offset.
  uint32_t Page(const std::vector<std::pair<std::string_view, uint32_t>>& keys,
                const std::vector<uint32_t>& children) {
    size_t at = buf_.size();
    buf_.resize(at + kNtxPage, 0);
    uint8_t* p = reinterpret_cast<uint8_t*>(buf_.data() + at);
    Put16(p, static_cast<uint32_t>(keys.size()));
    size_t item = g_.item_size();
    for (size_t i = 0; i <= g_.max_items; ++i) Put16(p + 2 + 2 * i, static_cast<uint32_t>(g_.first_slot() + i * item));
    for (size_t i = 0; i <= keys.size(); ++i) {
      uint8_t* it = p + g_.first_slot() + i * item;
      Put32(it, children.empty() ? 0 : children[i]);
      if (i < keys.size()) {
        Put32(it + 4, keys[i].second);
        std::memcpy(it + 8, keys[i].first.data(), g_.key_size);
      }
    }
    uint32_t offset = next_;
    next_ += kNtxPage;
    if (buf_.size() >= kFlushAt) Flush();
    return offset;
  }
  int Flush() {
    if (err_ == 0 && !buf_.empty()) err_ = file_.Write(buf_.data(), buf_.size(), written_);
    written_ += buf_.size();
    buf_.clear();
    return err_;
  }
  int err() const { return err_; }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  const File& file_;
  NtxGeometry g_;
  std::vector<char> buf_;
  uint64_t written_ = kNtxPage;  // page 0 is the header, written last
  uint32_t next_ = kNtxPage;
  int err_ = 0;
};

// Builds the tree in key order: each subtree takes its share of the keys,
// children are written before the page that points at them.
class TreeBuilder {
 public:
  TreeBuilder(const KeySet& keys, PageWriter* out, const NtxGeometry& g)
      : keys_(keys), out_(out), g_(g) {}

  uint32_t Root() {
    uint64_t n = keys_.size();
    int height = 1;
    while (Capacity(height) < n) ++height;
    return Build(height, n);
  }

 private:
  // Most keys a subtree of the height holds: (M+1)^h - 1, saturated.
  uint64_t Capacity(int height) const {
    uint64_t c = 1;
    for (int i = 0; i < height; ++i) {
      if (c > (UINT64_MAX / 2) / (g_.max_items + 1u)) return UINT64_MAX / 2;
      c *= g_.max_items + 1u;
    }
    return c - 1;
  }

  std::pair<std::string_view, uint32_t> Take() {
    size_t i = next_++;
    return {keys_.key(i), keys_.recno(i)};
  }

  uint32_t Build(int height, uint64_t count) {
    std::vector<std::pair<std::string_view, uint32_t>> items;
    std::vector<uint32_t> children;
    if (height == 1) {
      for (uint64_t i = 0; i < count; ++i) items.push_back(Take());
      return out_->Page(items, children);
    }
    // As few children as can hold the keys, sharing them evenly: every page
    // but the root then holds at least half a page.
    uint64_t cap = Capacity(height - 1);
    uint64_t c = (count + 1 + cap) / (cap + 1);
    uint64_t child_keys = count - (c - 1);
    for (uint64_t j = 0; j < c; ++j) {
      uint64_t share = child_keys / c + (j < child_keys % c ? 1 : 0);
      children.push_back(Build(height - 1, share));
      if (j + 1 < c) items.push_back(Take());
    }
    return out_->Page(items, children);
  }

  const KeySet& keys_;
  PageWriter* out_;
  NtxGeometry g_;
  size_t next_ = 0;
};

}  // namespace

NtxGeometry NtxGeometryFor(size_t key_size) {
  NtxGeometry g;
  g.key_size = static_cast<uint16_t>(key_size);
  g.half = static_cast<uint16_t>((1020 / (key_size + 10) - 1) / 2);
  g.max_items = static_cast<uint16_t>(2 * g.half);
  return g;
}

void KeySet::Add(std::string_view key, uint32_t recno) {
  size_t at = keys_.size();
  keys_.resize(at + k_, ' ');
  std::memcpy(keys_.data() + at, key.data(), std::min(key.size(), k_));
  recnos_.push_back(recno);
}

void KeySet::Sort() {
  order_.resize(recnos_.size());
  std::iota(order_.begin(), order_.end(), 0u);
  const char* base = keys_.data();
  size_t k = k_;
  std::stable_sort(order_.begin(), order_.end(), [base, k](uint32_t a, uint32_t b) {
    return std::memcmp(base + static_cast<size_t>(a) * k, base + static_cast<size_t>(b) * k, k) < 0;
  });
}

int WriteNtx(const File& file, std::string_view expr, const KeySet& keys) {
  NtxGeometry g = NtxGeometryFor(keys.key_size());
  // Page offsets are 4 bytes: refuse an index that could not address its pages.
  uint64_t pages = 2 + keys.size() / std::max<uint16_t>(g.half, 1) + 1;
  if (pages * kNtxPage > UINT32_MAX) return EFBIG;
  if (int e = file.Truncate(0)) return e;
  PageWriter out(file, g);
  TreeBuilder tree(keys, &out, g);
  uint32_t root = tree.Root();
  if (int e = out.Flush()) return e;
  std::vector<uint8_t> h(kNtxPage, 0);
  Put16(&h[0], 6);
  Put16(&h[2], 1);
  Put32(&h[4], root);
  Put32(&h[8], 0);
  Put16(&h[12], static_cast<uint32_t>(g.item_size()));
  Put16(&h[14], g.key_size);
  Put16(&h[16], 0);
  Put16(&h[18], g.max_items);
  Put16(&h[20], g.half);
  std::memcpy(&h[22], expr.data(), std::min<size_t>(expr.size(), 255));
  return file.Write(h.data(), h.size(), 0);
}

int NtxCursor::Open(const File* file) {
  file_ = file;
  stack_.clear();
  recno_ = 0;
  uint8_t h[24];
  if (int e = file->ReadExact(h, sizeof h, 0)) return e;
  uint16_t sig = Get16(h);
  g_.key_size = Get16(h + 14);
  g_.max_items = Get16(h + 18);
  g_.half = Get16(h + 20);
  root_ = Get32(h + 4);
  if ((sig != 6 && sig != 3 && sig != 7) || g_.key_size == 0 || g_.key_size > kNtxMaxKey ||
      g_.max_items == 0 || g_.first_slot() + (g_.max_items + 1u) * g_.item_size() > kNtxPage ||
      root_ == 0 || root_ % kNtxPage != 0)
    return EINVAL;
  return 0;
}

uint32_t NtxCursor::Child(const Frame& f, size_t i) const { return Get32(Item(f, i)); }

const uint8_t* NtxCursor::Item(const Frame& f, size_t i) const {
  return f.page.data() + Get16(f.page.data() + 2 + 2 * i);
}

int NtxCursor::Push(uint32_t offset) {
  // A tree deeper than any valid one means a loop in a damaged file.
  if (stack_.size() > 64) return EINVAL;
  Frame f{offset, std::vector<uint8_t>(kNtxPage), 0, 0};
  if (int e = file_->ReadExact(f.page.data(), kNtxPage, offset)) return e;
  f.n = Get16(f.page.data());
  if (f.n > g_.max_items) return EINVAL;
  for (size_t i = 0; i <= f.n; ++i) {
    uint16_t at = Get16(f.page.data() + 2 + 2 * i);
    if (at + g_.item_size() > kNtxPage) return EINVAL;
  }
  stack_.push_back(std::move(f));
  return 0;
}

int NtxCursor::Descend(uint32_t offset) {
  while (offset != 0) {
    if (int e = Push(offset)) return e;
    offset = Child(stack_.back(), 0);
  }
  return 0;
}

// Moves up past finished pages and exposes the entry at the top frame.
void NtxCursor::Settle() {
  while (!stack_.empty() && stack_.back().pos >= stack_.back().n) stack_.pop_back();
  if (stack_.empty()) {
    recno_ = 0;
    key_ = nullptr;
    return;
  }
  const uint8_t* it = Item(stack_.back(), stack_.back().pos);
  recno_ = Get32(it + 4);
  key_ = it + 8;
}

int NtxCursor::First() {
  stack_.clear();
  if (int e = Descend(root_)) return e;
  Settle();
  return 0;
}

int NtxCursor::Next() {
  if (stack_.empty()) return 0;
  Frame& f = stack_.back();
  ++f.pos;
  // After key i comes the subtree of child i+1, leftmost first.
  uint32_t child = Child(f, f.pos);
  if (child != 0) {
    if (int e = Descend(child)) return e;
  }
  Settle();
  return 0;
}

std::string_view NtxCursor::key() const {
  return key_ ? std::string_view(reinterpret_cast<const char*>(key_), g_.key_size) : std::string_view();
}

}  // namespace rt
