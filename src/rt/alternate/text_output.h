// A text output file as the alternate output target: created or emptied
// under an exclusive lock, written through a buffer, closed with the 0x1A
// end-of-file byte.
#ifndef QEM_RT_ALTERNATE_TEXT_OUTPUT_H_
#define QEM_RT_ALTERNATE_TEXT_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "rt/base/bytes.h"
#include "rt/parallel/errand.h"
#include "rt/parallel/write_beside.h"
#include "rt/port/file.h"
#include "rt/port/fs.h"

namespace rt {

class TextOutput {
 public:
  // A full buffer is written beside the job, which wakes a thread: few
  // large buffers cost less than many small ones (a wake-up can take a
  // few hundred microseconds on a virtual machine, as long as filling a
  // quarter of this one).
  static constexpr size_t kBufferSize = 1 << 20;
  // Room past the full mark for the line that crosses it, so that the
  // buffer is not grown (and copied) for it; a longer line grows it.
  static constexpr size_t kLineRoom = 64 << 10;
  // Bytes are gathered in a small block that only this thread touches, so
  // it stays in its cache, and moved to the buffer a block at a time, past
  // the caches. The buffer was last read by the thread that wrote it out:
  // storing into it a line at a time, each store would wait for that
  // thread's cache to give the line up, which on some pairs of processors
  // made a listing's walk twice as slow.
  static constexpr size_t kStageBytes = 32 << 10;

  // Opens the file held exclusively, then empties it: a file another copy
  // holds is left as it is. A file this output created and closed before
  // is still held, and is taken up again. Returns errno; a failure to
  // empty it, made beside, is returned by the next call that writes.
  // Nothing reads a listing back: past its first `cached` bytes, its pages
  // are dropped once on disk.
  int Create(const std::string& path, uint64_t cached = File::kAllCached);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }

  // Buffers bytes; full() tells when they should be flushed.
  [[gnu::always_inline]] void Write(std::string_view bytes) {
    if (bytes.size() + kCopySlack > kStageBytes - staged_) return WriteSlowly(bytes);
    CopyOver(stage_ + staged_, bytes.data(), bytes.size());
    staged_ += bytes.size();
  }
  bool full() const { return used_ + staged_ >= kBufferSize; }
  // Whether n more bytes leave the buffer short of full.
  bool fits(size_t n) const { return used_ + staged_ + n < kBufferSize; }
  // Writes the pending bytes; errno on failure, with the bytes kept. With
  // behind, they are handed to be written beside the caller instead, and
  // the buffer starts afresh. A write made beside that failed is reported
  // by the next Flush, once; the Flush after that makes it again here.
  int Flush(bool behind = false);
  // Forgets the bytes whose write just failed: those written beside when
  // that write failed, else the pending ones.
  void Drop();
  // Cuts the file back to what is known to be written (part of a failed
  // write may have landed past it) and writes the end-of-file byte there;
  // pending bytes must have been flushed or dropped. When it cannot be
  // written and give_way is set (the run is ending anyway), the last byte
  // written gives way to it: no room may be left for one more byte on a
  // full disk. The failure is returned all the same.
  int EndMark(bool give_way = false);
  // Closes the file for output; pending bytes must have been flushed or
  // dropped. Its lock is kept until ReleaseAll, so that no other copy
  // empties a finished file while this run goes on.
  int Close();
  // Gives up the locks of the files closed before: the run is over.
  // Returns errno of a failed close, with the file's path.
  int ReleaseAll(std::string* failed_path);

  // Files through fs.
  explicit TextOutput(Fs& fs = Fs::Posix()) : fs_(fs) {}
  ~TextOutput() { errand_.Wait(); }
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

 private:
  void WriteSlowly(std::string_view bytes);
  // Moves the gathered bytes to the buffer.
  void Unstage();
  void Grow(size_t n);
  // Waits for the write made beside; its failure is returned once.
  int WaitBehind();
  Fs& fs_;
  File file_;
  std::vector<File> kept_;  // closed for output, still held
  BlockBytes buf_;  // the pending bytes are its first used_, then the staged_ ones
  size_t used_ = 0;
  alignas(64) char stage_[kStageBytes];
  size_t staged_ = 0;
  uint64_t offset_ = 0;  // where the pending bytes go
  WriteBeside behind_;
  Errand errand_;  // after behind_, so that it is waited for first
};

}  // namespace rt

#endif  // QEM_RT_ALTERNATE_TEXT_OUTPUT_H_
