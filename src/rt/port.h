// Files, locks and the clock: the runtime's only door to the operating system.
// Everything above reaches files through Fs, so tests can swap in a file
// system that fails a chosen call.
#ifndef QEM_RT_PORT_H_
#define QEM_RT_PORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace rt {

// Kinds of file calls, as counted by fault-injecting file systems.
enum class FsCall { kOpen, kRead, kWrite, kSync, kTruncate, kLock, kRemove, kClose, kCount };

// Result codes are errno values; 0 is success.
class Fs {
 public:
  virtual ~Fs() = default;
  virtual int Open(const std::string& path, int flags, int mode, int* fd) = 0;
  // Reads up to n bytes at off (or at the file position when off < 0).
  virtual int Read(int fd, void* buf, size_t n, int64_t off, size_t* got) = 0;
  // Writes all n bytes at off; a short write is ENOSPC.
  virtual int Write(int fd, const void* buf, size_t n, int64_t off) = 0;
  virtual int Sync(int fd) = 0;
  // Starts writing a range to disk without waiting, so that a later Sync
  // has less left to do. Only a hint: nothing is reported.
  virtual void StartWriteback(int /*fd*/, uint64_t /*off*/, uint64_t /*n*/) {}
  virtual int Truncate(int fd, uint64_t size) = 0;
  virtual int Size(int fd, uint64_t* size) = 0;
  // Takes both kinds of Linux lock without waiting: exclusive (write) or
  // shared (read). EWOULDBLOCK when another holder has either kind.
  virtual int Lock(int fd, bool exclusive) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int Close(int fd) = 0;
};

Fs& FileSystem();
// Replaces the file system used from now on; nullptr restores the real one.
void SetFileSystem(Fs* fs);

// The POSIX implementation, for wrappers.
Fs& PosixFileSystem();

// DOS-style system error code for an errno value: 2 not found, 3 path not
// found, 5 access denied, 32 held by another process, 112 disk full, ...
int DosError(int err);

// Removes a file once its exclusive lock is taken, as a system that will
// not delete a file in use: a file another process (or this one) holds
// stays, and so does one that cannot be opened for writing. Returns errno
// (EWOULDBLOCK for a held file).
int RemoveFile(const std::string& path);

// Where temporary files go: $TMPDIR, else /tmp.
std::string TemporaryDirectory();

// Today's date as YYYY, MM, DD in local time.
struct Date {
  int year, month, day;
};
Date Today();

// A large block of memory, backed by huge pages where the system allows:
// random access over it then misses the TLB far less. Its bytes are
// undefined until written. A freed block is kept for the next one, so that
// the phases of a run reuse the same pages instead of faulting in new ones.
class BigBuffer {
 public:
  BigBuffer() = default;
  ~BigBuffer() { Free(); }
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  // False when the memory cannot be had.
  bool Allocate(size_t bytes);
  // Grows or shrinks the block, keeping its bytes; false when it cannot.
  bool Resize(size_t bytes);
  // Gives the block up; with keep, it may be kept for the next one.
  void Free(bool keep = true);
  // Gives the pages from byte `from` on back to the system; the block stays
  // (those pages read as zeros when touched again).
  void Drop(size_t from);
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, mapped_ = 0;
};

// A file opened through Fs and closed on destruction. Files opened for
// writing are registered by device and inode while open: fcntl locks do not
// stop a second open from the same process, and closing any descriptor of a
// file drops them, so the process must never open a held file twice.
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
  int OpenExisting(const std::string& path, bool rw);
  // Opens or creates a file for writing and takes the exclusive lock; the
  // content is left alone so that a held file is never emptied.
  int OpenForWrite(const std::string& path);

  // Creates an unnamed file in dir for this process alone; it is gone once
  // closed, however the process ends.
  int OpenTemporary(const std::string& dir);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Whether path names this open file (the same device and inode).
  bool SameAs(const std::string& path) const;

  int Read(void* buf, size_t n, uint64_t off, size_t* got) const;
  // Reads exactly n bytes, EIO (as a short file) otherwise.
  int ReadExact(void* buf, size_t n, uint64_t off) const;
  int Write(const void* buf, size_t n, uint64_t off) const;
  int Sync() const;
  void StartWriteback(uint64_t off, uint64_t n) const;
  int Truncate(uint64_t size) const;
  int Size(uint64_t* size) const;
  int Close();

 private:
  int Finish(int fd, bool exclusive);
  int fd_ = -1;
  std::string path_;
  uint64_t dev_ = 0, ino_ = 0;
  bool registered_ = false;
};

}  // namespace rt

#endif  // QEM_RT_PORT_H_
