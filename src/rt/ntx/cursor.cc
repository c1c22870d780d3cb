#include "rt/ntx/cursor.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace rt {

int NtxCursor::Open(const File* file) {
  ForgetNextBlock();
  file_ = file;
  depth_ = 0;
  recno_ = 0;
  cur_.len = prev_.len = 0;
  uint8_t h[24];
  if (int e = file->ReadExact(h, sizeof h, 0)) return e;
  return NtxHeaderFits(h, &g_, &root_) ? 0 : EINVAL;
}

int NtxCursor::Read(uint32_t offset, Frame* f) const {
  f->offset = offset;
  f->page.resize(kNtxPage);
  f->pos = 0;
  if (!cur_.Holds(offset)) {
    if (prev_.Holds(offset)) std::swap(cur_, prev_);
    else if (int e = Bring(offset)) return e;
  }
  std::memcpy(f->page.data(), cur_.bytes.data() + (offset - cur_.at), kNtxPage);
  f->n = Get16(f->page.data());
  if (f->n > g_.max_items) return EINVAL;
  for (size_t i = 0; i <= f->n; ++i) {
    uint16_t at = Get16(f->page.data() + 2 + 2 * i);
    if (at + g_.item_size() > kNtxPage) return EINVAL;
  }
  return 0;
}

int NtxCursor::Bring(uint32_t offset) const {
  if (next_started_) {
    ForgetNextBlock();
    if (next_.block.Holds(offset)) {
      std::swap(prev_, cur_);
      std::swap(cur_, next_.block);
      StartNextBlock();
      return 0;
    }
  }
  // Read here, into the older of the two.
  Block& b = prev_;
  b.bytes.resize(kBlock);
  b.len = 0;
  b.at = offset / kBlock * kBlock;
  size_t got = 0;
  if (int e = file_->Read(b.bytes.data(), b.bytes.size(), b.at, &got)) return e;
  b.len = got;
  if (!b.Holds(offset)) return EIO;  // a short file
  std::swap(cur_, prev_);
  StartNextBlock();
  return 0;
}

void NtxCursor::StartNextBlock() const {
  if (cur_.len != kBlock) return;  // the file ends within this block
  next_.file = file_;
  next_.block.bytes.resize(kBlock);
  next_.block.at = cur_.at + kBlock;
  next_.block.len = 0;
  next_.err = 0;
  next_started_ = true;
  errand_.Start(next_);
}

// The cursor itself is only changed once every page of the path has been
// read, so a failed move can simply be tried again.
int NtxCursor::Descend(uint32_t offset, size_t at, size_t* n) {
  *n = 0;
  while (offset != 0) {
    // A tree deeper than any valid one means a loop in a damaged file.
    if (at + *n > 64) return EINVAL;
    if (frames_.size() <= at + *n) frames_.emplace_back();
    Frame& f = frames_[at + *n];
    if (int e = Read(offset, &f)) return e;
    ++*n;
    offset = Child(f, 0);
  }
  return 0;
}

// Moves up past finished pages and exposes the entry at the top frame.
void NtxCursor::Settle() {
  while (depth_ > 0 && frames_[depth_ - 1].pos >= frames_[depth_ - 1].n) --depth_;
  if (depth_ == 0) {
    recno_ = 0;
    key_ = nullptr;
    return;
  }
  const Frame& f = frames_[depth_ - 1];
  const uint8_t* it = Item(f, f.pos);
  recno_ = Get32(it + kNtxRecnoAt);
  key_ = it + kNtxKeyAt;
}

int NtxCursor::First() {
  size_t n = 0;
  if (int e = Descend(root_, depth_, &n)) return e;
  // The new path moves down to the front.
  for (size_t i = 0; i < n; ++i) std::swap(frames_[i], frames_[depth_ + i]);
  depth_ = n;
  Settle();
  return 0;
}

int NtxCursor::Next() {
  if (depth_ == 0) return 0;
  // After key i comes the subtree of child i+1, leftmost first; in a leaf
  // there is none.
  uint32_t child = Child(frames_[depth_ - 1], frames_[depth_ - 1].pos + 1u);
  size_t n = 0;
  if (child != 0)
    if (int e = Descend(child, depth_, &n)) return e;
  ++frames_[depth_ - 1].pos;
  depth_ += n;
  Settle();
  return 0;
}

std::string_view NtxCursor::key() const {
  return key_ ? std::string_view(reinterpret_cast<const char*>(key_), g_.key_size) : std::string_view();
}

}  // namespace rt
