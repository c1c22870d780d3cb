#include "rt/ntx/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "rt/base/bytes.h"
#include "rt/ntx/format.h"
#include "rt/parallel/pool.h"

namespace rt {
namespace {

// Streams pages to the file in order, through a large buffer.
class PageWriter {
 public:
  // The header page goes first as zeros: until the real one is written
  // last, the file is no index.
  explicit PageWriter(const File& file) : file_(file), buf_(kNtxPage, 0) {
    buf_.reserve(kFlushAt + kNtxPage);
    write_.bytes.reserve(kFlushAt + kNtxPage);
    write_.file = &file_;
  }
  ~PageWriter() { in_flight_.Wait(); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;
  // Appends a page; returns its offset.
  uint32_t Add(const uint8_t* page) {
    buf_.insert(buf_.end(), page, page + kNtxPage);
    uint32_t offset = next_;
    next_ += kNtxPage;
    if (buf_.size() >= kFlushAt) Flush();
    return offset;
  }
  // Writes the pages gathered on a thread of the pool while the next are
  // built, once the last such write is done; the first error stays.
  int Flush() {
    Collect();
    if (err_ == 0 && !buf_.empty()) {
      std::swap(buf_, write_.bytes);
      write_.at = written_;
      written_ += write_.bytes.size();
      in_flight_.Start(1, write_);
    }
    buf_.clear();
    return err_;
  }
  // Writes what is left and waits for it.
  int Finish() {
    Flush();
    Collect();
    return err_;
  }

 private:
  struct Write final : PartFn {
    const File* file = nullptr;
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
    int err = 0;
    void operator()(size_t) override { err = file->Write(bytes.data(), bytes.size(), at); }
  };
  void Collect() {
    in_flight_.Wait();
    if (err_ == 0) err_ = write_.err;
  }

  static constexpr size_t kFlushAt = 1 << 20;
  const File& file_;
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;
  uint32_t next_ = kNtxPage;
  int err_ = 0;
  Write write_;
  PartsInFlight in_flight_;
};

// Builds the tree in key order: each subtree takes its share of the keys,
// children are written before the page that points at them.
class TreeBuilder {
 public:
  TreeBuilder(KeySet& keys, PageWriter* out, const NtxGeometry& g, std::vector<uint32_t>* order)
      : keys_(keys), out_(out), g_(g), order_(order) {
    // Every page starts from the same offset table and zeroed slots.
    std::memset(blank_, 0, sizeof blank_);
    for (size_t i = 0; i <= g_.max_items; ++i)
      Put16(blank_ + 2 + 2 * i, static_cast<uint32_t>(g_.first_slot() + i * g_.item_size()));
  }

  uint32_t Root() {
    uint64_t n = keys_.size();
    int height = 1;
    while (Capacity(height) < n) ++height;
    return Build(height, n);
  }
  int err() const { return err_; }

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

  uint8_t* Slot(uint8_t* page, size_t i) const { return page + g_.first_slot() + i * g_.item_size(); }

  // Writes the next key and its record number into slot i.
  void Take(uint8_t* page, size_t i) {
    std::string_view key;
    uint32_t recno = 0;
    int e = 0;
    uint8_t* it = Slot(page, i);
    if (!keys_.Next(&key, &recno, &e)) {
      if (err_ == 0) err_ = e ? e : EIO;
      return;
    }
    Put32(it + kNtxRecnoAt, recno);
    std::memcpy(it + kNtxKeyAt, key.data(), g_.key_size);
    if (order_) order_->push_back(recno);
  }

  uint32_t Build(int height, uint64_t count) {
    uint8_t page[kNtxPage];
    std::memcpy(page, blank_, kNtxPage);
    if (height == 1) {
      for (uint64_t i = 0; i < count; ++i) Take(page, i);
      Put16(page, static_cast<uint32_t>(count));
      return out_->Add(page);
    }
    // As few children as can hold the keys, sharing them evenly: every page
    // but the root then holds at least half a page.
    uint64_t cap = Capacity(height - 1);
    uint64_t c = (count + 1 + cap) / (cap + 1);
    uint64_t child_keys = count - (c - 1);
    for (uint64_t j = 0; j < c; ++j) {
      uint64_t share = child_keys / c + (j < child_keys % c ? 1 : 0);
      Put32(Slot(page, j), Build(height - 1, share));
      if (j + 1 < c) Take(page, j);
    }
    Put16(page, static_cast<uint32_t>(c - 1));
    return out_->Add(page);
  }

  KeySet& keys_;
  PageWriter* out_;
  NtxGeometry g_;
  std::vector<uint32_t>* order_;
  uint8_t blank_[kNtxPage];
  int err_ = 0;
};

}  // namespace

int WriteNtx(const File& file, std::string_view expr, KeySet& keys, std::vector<uint32_t>* order) {
  NtxGeometry g = NtxGeometryFor(keys.key_size());
  // Page offsets are 4 bytes: refuse an index that could not address its pages.
  uint64_t pages = 2 + keys.size() / std::max<uint16_t>(g.half, 1) + 1;
  if (pages * kNtxPage > UINT32_MAX) return EFBIG;
  // Cut to the header page, not to nothing: a file cut to nothing counts as
  // replaced on some file systems (ext4), which then write all of it to disk
  // at its close, though this one is about to be removed.
  if (int e = file.Truncate(kNtxPage)) return e;
  PageWriter out(file);
  if (order) {
    order->clear();
    order->reserve(keys.size());
  }
  TreeBuilder tree(keys, &out, g, order);
  uint32_t root = tree.Root();
  if (tree.err()) return tree.err();
  if (int e = out.Finish()) return e;
  std::vector<uint8_t> h(kNtxPage);
  EncodeNtxHeader(g, root, expr, h.data());
  return file.Write(h.data(), h.size(), 0);
}

}  // namespace rt
