// NTX index files: a B-tree of 1024-byte pages, written bottom-up from keys
// sorted in stable unsigned-byte order, and a cursor that walks it.
#ifndef QEM_RT_NTX_H_
#define QEM_RT_NTX_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/port.h"

namespace rt {

constexpr size_t kNtxPage = 1024;
constexpr size_t kNtxMaxKey = 256;

// Items per page for a key size: M, and half of it.
struct NtxGeometry {
  uint16_t key_size, max_items, half;
  size_t item_size() const { return key_size + 8u; }
  size_t first_slot() const { return 2 + 2 * (max_items + 1u); }
};
NtxGeometry NtxGeometryFor(size_t key_size);

// Keys with their record numbers, held compactly.
class KeySet {
 public:
  explicit KeySet(size_t key_size) : k_(key_size) {}
  void Add(std::string_view key, uint32_t recno);  // key is cut or blank filled to K
  size_t size() const { return recnos_.size(); }
  size_t key_size() const { return k_; }
  // Orders the keys by unsigned bytes; equal keys keep the order they were
  // added in.
  void Sort();
  // The i-th key and record number in sorted order.
  std::string_view key(size_t i) const {
    return std::string_view(keys_.data() + static_cast<size_t>(order_[i]) * k_, k_);
  }
  uint32_t recno(size_t i) const { return recnos_[order_[i]]; }

 private:
  size_t k_;
  std::vector<char> keys_;
  std::vector<uint32_t> recnos_;
  std::vector<uint32_t> order_;
};

// Writes a whole index file for the sorted keys: header page, then the tree
// pages, children before their parents, root last. Returns errno.
int WriteNtx(const File& file, std::string_view expr, const KeySet& keys);

// Walks an index file in key order.
class NtxCursor {
 public:
  // Reads the header; returns errno, EINVAL for a file that is not an index.
  int Open(const File* file);
  // Moves to the first entry; recno() is 0 when the index is empty.
  int First();
  // Moves to the next entry; recno() becomes 0 past the last.
  int Next();
  uint32_t recno() const { return recno_; }
  std::string_view key() const;
  const NtxGeometry& geometry() const { return g_; }

 private:
  struct Frame {
    uint32_t offset;
    std::vector<uint8_t> page;
    uint16_t n;
    uint16_t pos;  // next item to visit
  };
  int Push(uint32_t offset);
  uint32_t Child(const Frame& f, size_t i) const;
  const uint8_t* Item(const Frame& f, size_t i) const;
  int Descend(uint32_t offset);
  void Settle();

  const File* file_ = nullptr;
  NtxGeometry g_{};
  uint32_t root_ = 0;
  std::vector<Frame> stack_;
  uint32_t recno_ = 0;
  const uint8_t* key_ = nullptr;
};

}  // namespace rt

#endif  // QEM_RT_NTX_H_
