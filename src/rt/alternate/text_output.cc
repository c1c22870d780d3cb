#include "rt/alternate/text_output.h"

#include <algorithm>
#include <cstring>

namespace rt {

int TextOutput::Create(const std::string& path, uint64_t cached) {
  errand_.Wait();
  behind_.pending = behind_.reported = false;
  used_ = staged_ = 0;
  offset_ = 0;
  int e = 0;
  auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const File& f) { return f.SameAs(path); });
  if (kept != kept_.end()) {
    file_ = std::move(*kept);
    kept_.erase(kept);
  } else {
    e = file_.OpenForWrite(fs_, path);
  }
  file_.SetUncachedFrom(cached);
  // Emptied down to one NUL byte, which the first write covers: a file cut
  // to nothing counts as replaced on some file systems (ext4), which then
  // write all of it out at its close, inside the table's flush to disk.
  // A NUL-headed file is no listing, so the NUL goes first. Freeing a long
  // listing's blocks takes milliseconds, so the cut is made beside, and
  // whatever touches the file next waits for it.
  if (e == 0) e = file_.Write("", 1, 0);
  if (e != 0) {
    file_.Close();
    return e;
  }
  uint64_t size = 0;
  if (file_.Size(&size) != 0 || size > 1) file_.TruncateBeside(1);
  if (buf_.size() < kBufferSize + kLineRoom) buf_.resize(kBufferSize + kLineRoom);
  return 0;
}

int TextOutput::WaitBehind() {
  if (!behind_.pending) return 0;
  errand_.Wait();
  return behind_.Settle();
}

int TextOutput::Flush(bool behind) {
  if (!file_.is_open()) return 0;
  Unstage();
  if (int e = file_.Settled()) return e;  // the emptying, before any write
  if (int e = WaitBehind()) return e;
  if (used_ == 0) return 0;
  if (behind) {
    behind_.file = &file_;
    behind_.bytes.swap(buf_);
    behind_.n = used_;
    behind_.at = offset_;
    behind_.err = 0;
    behind_.pending = true;
    if (buf_.size() < kBufferSize + kLineRoom) buf_.resize(kBufferSize + kLineRoom);
    offset_ += used_;
    used_ = 0;
    errand_.Start(behind_);
    return 0;
  }
  int e = file_.Write(buf_.data(), used_, offset_);
  if (e != 0) return e;
  offset_ += used_;
  used_ = 0;
  return 0;
}

void TextOutput::Drop() {
  if (behind_.pending) {
    // The bytes after them take their place.
    errand_.Wait();
    offset_ = behind_.at;
    behind_.pending = behind_.reported = false;
    return;
  }
  used_ = staged_ = 0;
}

int TextOutput::EndMark(bool give_way) {
  if (!file_.is_open()) return 0;
  if (int e = file_.Settled()) return e;  // the emptying, before any write
  if (int e = WaitBehind()) return e;
  // Part of a write that failed may have landed past what is known to be
  // written: it goes first, so that no listing text follows the mark.
  uint64_t size = 0;
  if (int e = file_.Size(&size)) return e;
  if (size > offset_)
    if (int e = file_.Truncate(offset_)) return e;
  const char mark = 0x1A;
  int e = file_.Write(&mark, 1, offset_);
  if (e == 0) {
    ++offset_;
  } else if (give_way && offset_ > 0 && file_.Write(&mark, 1, offset_ - 1) == 0) {
    // The file is still the front of the listing, closed by its mark; the
    // listing is not whole, and the failure stands.
    file_.Truncate(offset_);
  }
  return e;
}

void TextOutput::WriteSlowly(std::string_view bytes) {
  Unstage();
  if (bytes.size() + kCopySlack <= kStageBytes) {
    CopyOver(stage_, bytes.data(), bytes.size());
    staged_ = bytes.size();
    return;
  }
  // A long line goes to the buffer directly.
  if (bytes.size() > buf_.size() - used_) Grow(bytes.size());
  std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void TextOutput::Unstage() {
  if (staged_ == 0) return;
  if (staged_ > buf_.size() - used_) Grow(staged_);
  CopyPastCaches(buf_.data() + used_, stage_, staged_);
  used_ += staged_;
  staged_ = 0;
}

void TextOutput::Grow(size_t n) { buf_.resize(std::max(2 * buf_.size(), used_ + n)); }

int TextOutput::Close() {
  errand_.Wait();
  behind_.pending = behind_.reported = false;
  used_ = staged_ = 0;
  if (file_.is_open()) kept_.push_back(std::move(file_));
  return 0;
}

int TextOutput::ReleaseAll(std::string* failed_path) {
  int err = 0;
  for (File& f : kept_) {
    std::string path = f.path();
    if (int e = f.Close(); e != 0 && err == 0) {
      err = e;
      *failed_path = path;
    }
  }
  kept_.clear();
  return err;
}

}  // namespace rt
