#include "rt/alternate.h"

namespace rt {

std::string WithDefaultExt(const std::string& name, std::string_view ext) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + std::string(ext);
}

int TextOutput::Create(const std::string& path) {
  pending_.clear();
  offset_ = 0;
  int e = file_.OpenForWrite(path);
  // Emptied down to one NUL byte, which the first write covers: a file cut
  // to nothing counts as replaced on some file systems (ext4), which then
  // write all of it out at its close, inside the table's flush to disk.
  // A NUL-headed file is no listing, so the NUL goes first.
  if (e == 0) e = file_.Write("", 1, 0);
  if (e == 0) e = file_.Truncate(1);
  if (e != 0) file_.Close();
  pending_.reserve(kBufferSize);
  return e;
}

int TextOutput::Flush() {
  if (pending_.empty() || !file_.is_open()) return 0;
  int e = file_.Write(pending_.data(), pending_.size(), offset_);
  if (e != 0) return e;
  offset_ += pending_.size();
  pending_.clear();
  return 0;
}

int TextOutput::Close() {
  pending_.clear();
  return file_.Close();
}

}  // namespace rt
