/*
 * Reads a file block by block, starting the read of the next block as soon as one is ready, so
 * that a later Next waits for it and swaps buffers.
 */
#include "rt/delim/reader.h"

#include <utility>

namespace rt {

BlockReader::BlockReader(const File& file, size_t block) : file_(file), cur_(block) {
  read_.file = &file;
  read_.bytes.resize(block);
}

void BlockReader::StartAhead() {
  read_.at = next_at_;
  read_.got = 0;
  read_.err = 0;
  ahead_ = true;
  errand_.Start(read_);
}

int BlockReader::Next(const char** data, size_t* n) {
  *n = 0;
  size_t got = 0;
  if (ahead_) {
    errand_.Wait();
    ahead_ = false;
    if (read_.err == 0) {
      std::swap(cur_, read_.bytes);
      got = read_.got;
    } else if (int e = file_.Read(cur_.data(), cur_.size(), next_at_, &got)) {
      return e;
    }
  } else if (int e = file_.Read(cur_.data(), cur_.size(), next_at_, &got)) {
    return e;
  }
  // Moves on only after a good read, so a failed call leaves the offset for another try.
  next_at_ += got;
  if (got > 0) StartAhead();
  *data = cur_.data();
  *n = got;
  return 0;
}

}  // namespace rt
