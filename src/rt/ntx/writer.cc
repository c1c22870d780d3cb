#include "rt/ntx/writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "rt/base/bytes.h"
#include "rt/ntx/format.h"
#include "rt/parallel/errand.h"
#include "rt/parallel/pool.h"
#include "rt/port/byte_buffer.h"

namespace rt {
namespace {

// Page p's place in the file, after the header page.
inline uint32_t PageOffset(uint64_t p) { return static_cast<uint32_t>((p + 1) * kNtxPage); }

// Blocks written to a file beside the callers, one after another on one
// errand that takes the next as soon as it is done with one: writes to one
// file go one at a time in the kernel, and a second writer would only spin
// on its lock. At most `most` blocks wait their turn; a block stays as it
// is until it is written: with one caller and two at most, until the Put
// after the next (or Finish); otherwise until WaitWritten with its ticket.
// Safe to call from several threads.
class WritesInTurn {
 public:
  explicit WritesInTurn(const File& file, size_t most = 2) : writer_(file, most) {}
  ~WritesInTurn() { Finish(); }
  WritesInTurn(const WritesInTurn&) = delete;
  WritesInTurn& operator=(const WritesInTurn&) = delete;
  // Waits while `most` blocks are queued; the first write's errno that
  // failed, after which nothing more is written. The block's ticket goes
  // to *ticket.
  int Put(const uint8_t* bytes, size_t n, uint64_t at, uint64_t* ticket = nullptr) {
    std::unique_lock<std::mutex> hold(writer_.lock);
    writer_.done.wait(hold, [&] { return writer_.queue.size() < writer_.most; });
    if (writer_.err) return writer_.err;
    writer_.queue.push_back({bytes, n, at});
    if (ticket) *ticket = writer_.put++;
    else ++writer_.put;
    if (writer_.running) return 0;
    writer_.running = true;
    hold.unlock();
    std::lock_guard<std::mutex> starting(starting_);
    errand_.Wait();  // its last turn, which found nothing more to write
    errand_.Start(writer_);
    return 0;
  }
  // Waits until the block of the ticket is written (or left, after a
  // failed write).
  void WaitWritten(uint64_t ticket) {
    std::unique_lock<std::mutex> hold(writer_.lock);
    writer_.done.wait(hold, [&] { return writer_.written > ticket; });
  }
  // Waits for every write; the first errno.
  int Finish() {
    {
      std::unique_lock<std::mutex> hold(writer_.lock);
      writer_.done.wait(hold, [&] { return writer_.queue.empty(); });
    }
    std::lock_guard<std::mutex> starting(starting_);
    errand_.Wait();
    return writer_.err;
  }

 private:
  struct Block {
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    uint64_t at = 0;
  };
  struct Writer final : PartFn {
    Writer(const File& f, size_t m) : file(f), most(std::max<size_t>(m, 1)) {}
    // Writes the blocks queued, the first one until it is done, and
    // returns when none is left.
    void operator()(size_t) override {
      std::unique_lock<std::mutex> hold(lock);
      while (!queue.empty()) {
        Block b = queue.front();
        bool skip = err != 0;
        hold.unlock();
        int e = skip ? 0 : file.Write(b.bytes, b.n, b.at);
        hold.lock();
        if (err == 0) err = e;
        queue.pop_front();
        ++written;
        done.notify_all();
      }
      running = false;
    }
    const File& file;
    const size_t most;
    std::mutex lock;
    std::condition_variable done;
    std::deque<Block> queue;  // the block being written is still queued
    uint64_t put = 0, written = 0;
    bool running = false;
    int err = 0;
  };
  Writer writer_;
  std::mutex starting_;
  Errand errand_;  // after writer_, so that it is waited for first
};

// Streams pages to the file in order, through large buffers written beside
// the caller while the next fills.
class PageWriter {
 public:
  // The header page goes first as zeros: until the real one is written
  // last, the file is no index.
  explicit PageWriter(const File& file) : writes_(file) {
    for (auto& b : bufs_) b.reserve(kFlushAt + kNtxPage);
    bufs_[0].assign(kNtxPage, 0);
  }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;
  // Appends a page; returns its offset.
  uint32_t Add(const uint8_t* page) {
    std::vector<uint8_t>& buf = bufs_[fill_];
    buf.insert(buf.end(), page, page + kNtxPage);
    uint32_t offset = next_;
    next_ += kNtxPage;
    if (buf.size() >= kFlushAt) Flush();
    return offset;
  }
  // Writes the pages gathered; the first error stays. The buffer filled
  // next is the one written two before, which Put has waited for.
  int Flush() {
    std::vector<uint8_t>& buf = bufs_[fill_];
    if (err_ == 0 && !buf.empty()) err_ = writes_.Put(buf.data(), buf.size(), written_);
    if (err_ != 0) {
      buf.clear();
      return err_;
    }
    written_ += buf.size();
    fill_ = (fill_ + 1) % 3;
    bufs_[fill_].clear();
    return 0;
  }
  // The file's end once every page is written.
  uint64_t end() const { return next_; }
  // Writes what is left and waits for it.
  int Finish() {
    Flush();
    int e = writes_.Finish();
    if (err_ == 0) err_ = e;
    return err_;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  std::vector<uint8_t> bufs_[3];
  size_t fill_ = 0;  // the buffer being filled
  uint64_t written_ = 0;
  uint32_t next_ = kNtxPage;
  int err_ = 0;
  WritesInTurn writes_;  // after bufs_, so that it is waited for first
};

// The tree's shape, one for both builders: a subtree of a height shares
// its keys among as few children as can hold them, evenly, so that every
// page but the root holds at least half a page.
class Shape {
 public:
  explicit Shape(const NtxGeometry& g) : g_(g) {}
  const NtxGeometry& geometry() const { return g_; }

  // Most keys a subtree of the height holds: (M+1)^h - 1, saturated.
  uint64_t Capacity(int height) const {
    uint64_t c = 1;
    for (int i = 0; i < height; ++i) {
      if (c > (UINT64_MAX / 2) / (g_.max_items + 1u)) return UINT64_MAX / 2;
      c *= g_.max_items + 1u;
    }
    return c - 1;
  }
  int HeightFor(uint64_t count) const {
    int height = 1;
    while (Capacity(height) < count) ++height;
    return height;
  }
  // An inner page's children: the first `more` take share + 1 keys, the
  // others share; a key parts each child from the next.
  struct Split {
    uint64_t children, share, more;
    uint64_t Share(uint64_t j) const { return share + (j < more ? 1 : 0); }
  };
  Split SplitOf(int height, uint64_t count) const {
    uint64_t cap = Capacity(height - 1);
    uint64_t c = (count + 1 + cap) / (cap + 1);
    uint64_t child_keys = count - (c - 1);
    return {c, child_keys / c, child_keys % c};
  }
  // Pages a subtree takes. Each level meets two counts at most, so each
  // is worked out once; once the root's is, the others are only looked up
  // (from any thread).
  uint64_t Pages(int height, uint64_t count) {
    for (const Known& k : known_)
      if (k.height == height && k.count == count) return k.pages;
    uint64_t pages = 1;
    if (height > 1) {
      Split s = SplitOf(height, count);
      pages += s.more * Pages(height - 1, s.share + 1) + (s.children - s.more) * Pages(height - 1, s.share);
    }
    known_.push_back({height, count, pages});
    return pages;
  }
  uint64_t PagesKnown(int height, uint64_t count) const {
    for (const Known& k : known_)
      if (k.height == height && k.count == count) return k.pages;
    return 0;
  }

 private:
  struct Known {
    int height;
    uint64_t count, pages;
  };
  NtxGeometry g_;
  std::vector<Known> known_;
};

// What both builders put on a page: the empty page every page starts from
// (the offset table and zeroed slots), and the slots.
struct PageMaker {
  explicit PageMaker(const NtxGeometry& geometry) : g(geometry) {
    std::memset(blank, 0, sizeof blank);
    for (size_t i = 0; i <= g.max_items; ++i)
      Put16(blank + 2 + 2 * i, static_cast<uint32_t>(g.first_slot() + i * g.item_size()));
  }
  uint8_t* Slot(uint8_t* page, size_t i) const { return page + g.first_slot() + i * g.item_size(); }
  void Item(uint8_t* page, size_t i, const char* key, uint32_t recno) const {
    uint8_t* it = Slot(page, i);
    Put32(it + kNtxRecnoAt, recno);
    std::memcpy(it + kNtxKeyAt, key, g.key_size);
  }
  NtxGeometry g;
  uint8_t blank[kNtxPage];
};

// Builds a tree in key order, reading the keys once from `keys` (whose
// Next gives a key and its record number), each page added to `out` (whose
// Add returns the page's offset): each subtree takes its share of the
// keys, children are written before the page that points at them.
template <class Keys, class Pages>
class TreeBuilder {
 public:
  TreeBuilder(Keys& keys, Pages* out, const NtxGeometry& g) : keys_(keys), out_(out), shape_(g), maker_(g) {}

  uint32_t Root(uint64_t count) { return Build(shape_.HeightFor(count), count); }
  // A subtree of the height holding count keys; its root page's offset.
  uint32_t Build(int height, uint64_t count) {
    uint8_t page[kNtxPage];
    std::memcpy(page, maker_.blank, kNtxPage);
    if (height == 1) {
      for (uint64_t i = 0; i < count; ++i) Take(page, i);
      Put16(page, static_cast<uint32_t>(count));
      return out_->Add(page);
    }
    Shape::Split s = shape_.SplitOf(height, count);
    for (uint64_t j = 0; j < s.children; ++j) {
      Put32(maker_.Slot(page, j), Build(height - 1, s.Share(j)));
      if (j + 1 < s.children) Take(page, j);
    }
    Put16(page, static_cast<uint32_t>(s.children - 1));
    return out_->Add(page);
  }
  int err() const { return err_; }

 private:
  // Writes the next key and its record number into slot i.
  void Take(uint8_t* page, size_t i) {
    const char* key = nullptr;
    uint32_t recno = 0;
    int e = 0;
    if (!keys_.Next(&key, &recno, &e)) {
      if (err_ == 0) err_ = e ? e : EIO;
      return;
    }
    maker_.Item(page, i, key, recno);
  }

  Keys& keys_;
  Pages* out_;
  Shape shape_;
  PageMaker maker_;
  int err_ = 0;
};

// The whole tree for a set of keys, for the builders that lay its pages
// out by their numbers: its shape, keys, height and pages.
class WholeTree {
 protected:
  WholeTree(const KeySet& keys, const NtxGeometry& g, uint32_t* order)
      : keys_(keys), shape_(g), maker_(g), order_(order), count_(keys.size()) {
    height_ = shape_.HeightFor(count_);
    pages_ = shape_.Pages(height_, count_);
  }

 public:
  // The file's end once every page is written.
  uint64_t end() const { return PageOffset(pages_); }

 protected:
  static uint32_t Offset(uint64_t p) { return PageOffset(p); }
  // Pages of a subtree below the root.
  uint64_t PagesOf(int height, uint64_t count) const { return height == 1 ? 1 : shape_.PagesKnown(height, count); }

  const KeySet& keys_;
  Shape shape_;
  PageMaker maker_;
  uint32_t* order_;
  uint64_t count_, pages_;
  int height_;
};

// The sorted keys read once in order, for TreeBuilder; with `order`, their
// record numbers also go there in key order.
struct KeysInOrder {
  bool Next(const char** key, uint32_t* recno, int* err) {
    std::string_view k;
    if (!keys.Next(&k, recno, err)) return false;
    *key = k.data();
    if (order) order->push_back(*recno);
    return true;
  }
  KeySet& keys;
  RecnoList* order;
};

// Builds the same tree from keys spilled to one run on disk (and held in
// memory), whose order can be read from any place on: the subtrees below
// the few top pages are built side by side, by a few streams over a
// stretch of them each, and written where they lie; the top pages last,
// from the keys that part the subtrees.
class TreeInUnits : public WholeTree {
 public:
  TreeInUnits(const KeySet& keys, const NtxGeometry& g, uint32_t* order) : WholeTree(keys, g, order) {
    // Subtrees small enough that the top pages above them are few, and
    // the streams' stretches about as large.
    unit_pages_ = std::max<uint64_t>(pages_ / SharesFor(pages_, 1), 1);
    Plan(height_, count_, 0, 0);
  }

  // The root's offset; errno of a failed read or write.
  int Write(const File& file, uint32_t* root) {
    // A few streams, each over a stretch of units in a row, are enough to
    // keep the one writer busy; more would only wait on it.
    size_t streams = std::min(kStreams, units_.size());
    WritesInTurn writes(file, 2 * streams);
    std::vector<int> errs(streams, 0);
    seps_.assign(units_.size() * entry(), '\0');
    InParts(streams, [&](size_t t) {
      errs[t] = BuildUnits(units_.size() * t / streams, units_.size() * (t + 1) / streams, writes);
    });
    int err = writes.Finish();
    for (int e : errs)
      if (err == 0) err = e;
    if (err != 0) return err;
    // The top pages, each written where it lies.
    size_t sep = 0;
    *root = Top(file, height_, count_, 0, &sep, &err);
    return err;
  }

 private:
  static constexpr size_t kBlock = 512 << 10;
  static constexpr size_t kStreams = 3;
  struct Unit {
    int height;
    uint64_t count, rank, p0;  // keys, the first's place, the first page's
  };
  size_t entry() const { return keys_.key_size() + 4; }
  bool IsUnit(int height, uint64_t count) const { return height == 1 || PagesOf(height, count) <= unit_pages_; }

  // Cuts the subtree into units, in key order.
  void Plan(int height, uint64_t count, uint64_t rank, uint64_t p0) {
    if (IsUnit(height, count)) {
      units_.push_back({height, count, rank, p0});
      return;
    }
    Shape::Split s = shape_.SplitOf(height, count);
    for (uint64_t j = 0, p = p0; j < s.children; ++j) {
      Plan(height - 1, s.Share(j), rank, p);
      p += PagesOf(height - 1, s.Share(j));
      rank += s.Share(j) + 1;
    }
  }

  // A unit's pages, in order, through blocks written in turn.
  class UnitPages {
   public:
    // The blocks are mapped on their own, so that the system has their
    // pages back with them rather than the C library keeping them.
    explicit UnitPages(WritesInTurn& writes) : writes_(writes) {
      for (size_t b = 0; b < 2; ++b) blocks_[b] = bufs_[b].Grow(kBlock);
    }
    // The next unit, whose first page is p0.
    int Begin(uint64_t p0) {
      int e = Flush();
      first_ = next_ = p0;
      return e;
    }
    ~UnitPages() {
      for (size_t b = 0; b < 2; ++b)
        if (used_[b]) writes_.WaitWritten(tickets_[b]);
    }
    uint32_t Add(const uint8_t* page) {
      std::memcpy(blocks_[fill_] + have_, page, kNtxPage);
      have_ += kNtxPage;
      uint64_t p = next_++;
      if (have_ == kBlock) Flush();
      return Offset(p);
    }
    // Queues the pages gathered, then takes the other block once it is
    // written. After a failed write, pages are dropped.
    int Flush() {
      if (have_ > 0 && err_ == 0) {
        err_ = writes_.Put(reinterpret_cast<const uint8_t*>(blocks_[fill_]), have_, Offset(first_), &tickets_[fill_]);
        if (err_ == 0) {
          used_[fill_] = true;
          fill_ ^= 1;
          if (used_[fill_]) writes_.WaitWritten(tickets_[fill_]);
        }
      }
      first_ = next_;
      have_ = 0;
      return err_;
    }

   private:
    WritesInTurn& writes_;
    ByteBuffer bufs_[2];
    char* blocks_[2];
    uint64_t tickets_[2] = {0, 0};
    bool used_[2] = {false, false};
    size_t fill_ = 0, have_ = 0;
    uint64_t next_ = 0, first_ = 0;  // the next page's number, the block's first
    int err_ = 0;
  };

  // The keys from a unit's first on, their record numbers put in order.
  struct UnitKeys {
    bool Next(const char** key, uint32_t* recno, int* err) {
      if (!stream.Next(key, err)) return false;
      *recno = keys.RecnoOf(*key);
      if (order) order[rank] = *recno;
      ++rank;
      return true;
    }
    const KeySet& keys;
    uint32_t* order;
    KeySet::Stream stream;
    uint64_t rank;
  };

  // Units first .. end-1, from one stream started at the first's first key.
  int BuildUnits(size_t first, size_t end, WritesInTurn& writes) {
    if (first == end) return 0;
    UnitKeys keys{keys_, order_, {}, units_[first].rank};
    if (int e = keys_.OpenStream(&keys.stream, units_[first].rank)) return e;
    UnitPages pages(writes);
    for (size_t u = first; u < end; ++u) {
      const Unit& unit = units_[u];
      if (int e = pages.Begin(unit.p0)) return e;
      TreeBuilder<UnitKeys, UnitPages> tree(keys, &pages, shape_.geometry());
      tree.Build(unit.height, unit.count);
      if (tree.err()) return tree.err();
      // The key after the unit parts it from the next, in a top page.
      if (u + 1 < units_.size()) {
        const char* key = nullptr;
        uint32_t recno = 0;
        int e = 0;
        if (!keys.Next(&key, &recno, &e)) return e ? e : EIO;
        std::memcpy(seps_.data() + u * entry(), key, keys_.key_size());
        std::memcpy(seps_.data() + u * entry() + keys_.key_size(), &recno, 4);
      }
    }
    return pages.Flush();
  }

  // The top pages of the subtree whose first page is p0 and whose first
  // parting key is the *sep-th; its root page's offset.
  uint32_t Top(const File& file, int height, uint64_t count, uint64_t p0, size_t* sep, int* err) {
    uint64_t own = p0 + PagesOf(height, count) - 1;
    if (IsUnit(height, count)) return Offset(own);
    uint8_t page[kNtxPage];
    std::memcpy(page, maker_.blank, kNtxPage);
    Shape::Split s = shape_.SplitOf(height, count);
    for (uint64_t j = 0, p = p0; j < s.children; ++j) {
      Put32(maker_.Slot(page, j), Top(file, height - 1, s.Share(j), p, sep, err));
      p += PagesOf(height - 1, s.Share(j));
      if (j + 1 < s.children) {
        const char* e = seps_.data() + (*sep)++ * entry();
        uint32_t recno;
        std::memcpy(&recno, e + keys_.key_size(), 4);
        maker_.Item(page, j, e, recno);
      }
    }
    Put16(page, static_cast<uint32_t>(s.children - 1));
    if (*err == 0) *err = file.Write(page, kNtxPage, Offset(own));
    return Offset(own);
  }

  uint64_t unit_pages_;
  std::vector<Unit> units_;
  std::vector<char> seps_;  // the key and record number after each unit but the last
};

// Builds the same tree from keys held in memory, which can be read in any
// order: the pages, numbered as they lie in the file, are built a window
// at a time, the window's stretches side by side, and each window is
// written on the errand while the next is built.
class TreeInParts : public WholeTree {
 public:
  TreeInParts(const KeySet& keys, const NtxGeometry& g, uint32_t* order) : WholeTree(keys, g, order) {}

  // The root's offset; errno of a failed write.
  int Write(const File& file, uint32_t* root) {
    *root = Offset(pages_ - 1);
    // Every page of a window is built whole before it is written, two
    // queued to be written while the third is built: a window is built
    // where the one three before was, whose write Put has waited for.
    std::vector<uint8_t, LeftUnset<uint8_t>> bufs[3];
    for (auto& b : bufs) b.resize(std::min<uint64_t>(pages_, kWindowPages) * kNtxPage);
    WritesInTurn writes(file);
    int err = 0;
    for (uint64_t lo = 0, w = 0; lo < pages_ && err == 0; lo += kWindowPages, ++w) {
      uint64_t hi = std::min(pages_, lo + kWindowPages);
      uint8_t* out = bufs[w % 3].data();
      size_t parts = SharesFor(hi - lo, kPartPages);
      InParts(parts, [&](size_t t) {
        Fill(height_, count_, 0, 0, lo + (hi - lo) * t / parts, lo + (hi - lo) * (t + 1) / parts, out, lo);
      });
      err = writes.Put(out, (hi - lo) * kNtxPage, Offset(lo));
    }
    int e = writes.Finish();
    if (err == 0) err = e;
    return err;
  }

 private:
  // 2 MB: each window is a round of the pool's threads, each woken for it,
  // and a round's wake-ups cost as much as building a smaller window.
  static constexpr uint64_t kWindowPages = 2048;
  static constexpr uint64_t kPartPages = 64;
  static constexpr uint64_t kAhead = 16;  // keys fetched ahead


  // Builds the pages numbered lo..hi-1 of the subtree whose first page is
  // p0 and first key is `rank`, into out (whose first page is base).
  void Fill(int height, uint64_t count, uint64_t rank, uint64_t p0, uint64_t lo, uint64_t hi, uint8_t* out,
            uint64_t base) const {
    uint64_t pages = PagesOf(height, count);
    if (p0 >= hi || p0 + pages <= lo) return;
    uint64_t own = p0 + pages - 1;  // a subtree's own page comes after its children's
    uint8_t* page = own >= lo && own < hi ? out + (own - base) * kNtxPage : nullptr;
    if (page) std::memcpy(page, maker_.blank, kNtxPage);
    if (height == 1) {
      for (uint64_t i = 0; i < count; ++i) Take(page, i, rank + i);
      Put16(page, static_cast<uint32_t>(count));
      return;
    }
    Shape::Split s = shape_.SplitOf(height, count);
    for (uint64_t j = 0, p = p0; j < s.children; ++j) {
      uint64_t share = s.Share(j);
      uint64_t child_pages = PagesOf(height - 1, share);
      Fill(height - 1, share, rank, p, lo, hi, out, base);
      p += child_pages;
      rank += share;
      if (page) {
        Put32(maker_.Slot(page, j), Offset(p - 1));
        if (j + 1 < s.children) Take(page, j, rank);
      }
      ++rank;
    }
    if (page) Put16(page, static_cast<uint32_t>(s.children - 1));
  }

  void Take(uint8_t* page, size_t i, uint64_t rank) const {
    // Entries in order lie all over memory: the one a leaf takes a few
    // keys later is asked for now.
    if (rank + kAhead < count_) keys_.Prefetch(rank + kAhead);
    uint8_t* item = maker_.Slot(page, i);
    uint32_t recno = keys_.CopyKey(rank, reinterpret_cast<char*>(item + kNtxKeyAt));
    Put32(item + kNtxRecnoAt, recno);
    if (order_) order_[rank] = recno;
  }
};

// Writes a page-numbered tree's pages; its root's offset and the file's end.
template <class Tree>
int WritePages(Tree&& tree, const File& file, uint32_t* root, uint64_t* end) {
  *end = tree.end();
  return tree.Write(file, root);
}

}  // namespace

int WriteNtx(const File& file, std::string_view expr, KeySet& keys, RecnoList* order) {
  NtxGeometry g = NtxGeometryFor(keys.key_size());
  // Page offsets are 4 bytes: refuse an index that could not address its pages.
  uint64_t pages = 2 + keys.size() / std::max<uint16_t>(g.half, 1) + 1;
  if (pages * kNtxPage > UINT32_MAX) return EFBIG;
  // A file that held an index before (the order rebuilt under the same
  // name) is written over where it lies rather than cut first: its pages
  // are still in the system's cache, and writing into them costs the copy
  // only, where new ones are taken from memory that may have gone back to
  // the host. Its header page goes first as zeros, so that until the real
  // one is written last the file is no index; what lies past the new end
  // is cut off before that.
  uint64_t had = 0;
  if (int e = file.Size(&had)) return e;
  uint32_t root = 0;
  uint64_t end = 0;
  if (keys.held_whole() || keys.splittable()) {
    // Pages laid out by their numbers, built side by side: a window at a
    // time from keys in memory, by subtrees from one run on disk. The walk
    // order is taken with them (every place of it written there).
    if (had > 0) {
      std::vector<uint8_t> zeros(kNtxPage, 0);
      if (int e = file.Write(zeros.data(), zeros.size(), 0)) return e;
    }
    if (order) order->resize(keys.size());
    uint32_t* walk = order ? order->data() : nullptr;
    int e = keys.held_whole() ? WritePages(TreeInParts(keys, g, walk), file, &root, &end)
                              : WritePages(TreeInUnits(keys, g, walk), file, &root, &end);
    if (e != 0) return e;
  } else {
    // The sequential writer's first page is the zeroed header.
    PageWriter out(file);
    if (order) {
      order->clear();
      order->reserve(keys.size());
    }
    KeysInOrder in{keys, order};
    TreeBuilder<KeysInOrder, PageWriter> tree(in, &out, g);
    root = tree.Root(keys.size());
    if (tree.err()) return tree.err();
    if (int e = out.Finish()) return e;
    end = out.end();
  }
  // Cut to the new end, not to nothing: a file cut to nothing counts as
  // replaced on some file systems (ext4), which then write all of it to disk
  // at its close, though this one is about to be removed.
  if (had > end)
    if (int e = file.Truncate(end)) return e;
  std::vector<uint8_t> h(kNtxPage);
  EncodeNtxHeader(g, root, expr, h.data());
  return file.Write(h.data(), h.size(), 0);
}

}  // namespace rt
