// An open file, reached through the Fs it was opened with, and closed on
// destruction. Its calls may come from several threads at once.
#ifndef QEM_RT_PORT_FILE_H_
#define QEM_RT_PORT_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "rt/port/chore.h"
#include "rt/port/fs.h"

namespace rt {

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file for reading (and writing when rw) and takes the
  // lock: exclusive when rw, shared otherwise. Returns errno (EWOULDBLOCK for
  // a file held by another copy).
  int OpenExisting(Fs& fs, const std::string& path, bool rw);
  // Opens or creates a file for writing and takes the exclusive lock; the
  // content is left alone so that a held file is never emptied.
  int OpenForWrite(Fs& fs, const std::string& path);
  // Creates an unnamed file in dir for this process alone; it is gone once
  // closed, however the process ends.
  int OpenTemporary(Fs& fs, const std::string& dir);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  Fs& fs() const { return *fs_; }
  // Whether path names this open file.
  bool SameAs(const std::string& path) const;

  int Read(void* buf, size_t n, uint64_t off, size_t* got) const;
  // Reads exactly n bytes, EIO (as a short file) otherwise.
  int ReadExact(void* buf, size_t n, uint64_t off) const;
  int Write(const void* buf, size_t n, uint64_t off) const;
  // Writes from byte `at` of the file on have their pages dropped once on
  // disk rather than kept in the system's cache: for bytes the run will
  // not read back. By default every write is cached.
  void SetUncachedFrom(uint64_t at) { uncached_from_ = at; }
  static constexpr uint64_t kAllCached = UINT64_MAX;
  int Sync() const;
  void StartWriteback(uint64_t off, uint64_t n) const;
  int Truncate(uint64_t size) const;
  // Cuts the file to size on a thread of its own, since freeing a long
  // file's blocks takes long. Every later call on the file waits for the
  // cut first; a cut that failed fails the call that waited for it, and is
  // made again by the call after.
  void TruncateBeside(uint64_t size);
  // Waits for a cut made beside: its errno, 0 when there is none.
  int Settled() const;
  int Size(uint64_t* size) const;
  int Close();

 private:
  int Opened(Fs& fs, const std::string& path, int fd);
  Fs* fs_ = nullptr;
  int fd_ = -1;
  std::string path_;
  uint64_t uncached_from_ = kAllCached;
  // A cut made beside: cutting_ until it is known to be made.
  mutable std::mutex cut_lock_;
  mutable Chore cut_;
  mutable std::atomic<bool> cutting_{false};
  uint64_t cut_size_ = 0;
};

// Removes a file once its exclusive lock is taken, as a system that will
// not delete a file in use: a file another process (or this one) holds
// stays, and so does one that cannot be opened for writing. Returns errno
// (EWOULDBLOCK for a held file).
int RemoveFile(Fs& fs, const std::string& path);

// Where temporary files go: $TMPDIR, else /tmp.
std::string TemporaryDirectory();

}  // namespace rt

#endif  // QEM_RT_PORT_FILE_H_
