// A text output file as the alternate output target: created or emptied
// under an exclusive lock, written through a buffer, closed with the 0x1A
// end-of-file byte.
#ifndef QEM_RT_ALTERNATE_H_
#define QEM_RT_ALTERNATE_H_

#include <string>
#include <string_view>

#include "rt/port.h"

namespace rt {

// Adds ext (".txt") to a name that has no extension.
std::string WithDefaultExt(const std::string& name, std::string_view ext);

class TextOutput {
 public:
  static constexpr size_t kBufferSize = 1 << 16;

  // Opens the file held exclusively, then empties it: a file another copy
  // holds is left as it is. Returns errno.
  int Create(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }

  // Buffers bytes; full() tells when they should be flushed.
  void Write(std::string_view bytes) { pending_.append(bytes); }
  bool full() const { return pending_.size() >= kBufferSize; }
  // Whether n more bytes leave the buffer short of full.
  bool fits(size_t n) const { return pending_.size() + n < kBufferSize; }
  // Writes the pending bytes; errno on failure, with the bytes kept.
  int Flush();
  // Forgets pending bytes that could not be written.
  void Drop() { pending_.clear(); }
  // Queues the end-of-file byte; the caller then flushes and closes.
  void AddEndMark() { pending_.push_back('\x1A'); }
  // Closes the file; pending bytes must have been flushed or dropped.
  int Close();

 private:
  File file_;
  std::string pending_;
  uint64_t offset_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_ALTERNATE_H_
