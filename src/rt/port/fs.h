// The file system as the runtime sees it. Every file call goes through an
// Fs handed to what uses it, so that a test can wrap the real one and fail
// a chosen call. Result codes are errno values; 0 is success.
#ifndef QEM_RT_PORT_FS_H_
#define QEM_RT_PORT_FS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace rt {

// Kinds of file calls, as counted by fault-injecting file systems.
enum class FsCall { kOpen, kRead, kWrite, kSync, kTruncate, kLock, kRemove, kClose, kCount };

// A file's identity: the same device and inode.
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};

class Fs {
 public:
  virtual ~Fs() = default;
  // The operating system's own, for the whole process.
  static Fs& Posix();

  virtual int Open(const std::string& path, int flags, int mode, int* fd) = 0;
  // Reads up to n bytes at off (or at the file position when off < 0).
  virtual int Read(int fd, void* buf, size_t n, int64_t off, size_t* got) = 0;
  // Writes all n bytes at off; a short write is ENOSPC.
  virtual int Write(int fd, const void* buf, size_t n, int64_t off) = 0;
  // Writes as Write does, bytes the run will not read back: the system
  // drops their pages once they are on disk rather than keep them cached.
  // Only a hint, given up where the system cannot; here a plain Write.
  virtual int WriteUncached(int fd, const void* buf, size_t n, int64_t off) { return Write(fd, buf, n, off); }
  virtual int Sync(int fd) = 0;
  // Starts writing a range to disk without waiting, so that a later Sync
  // has less left to do. Only a hint: nothing is reported.
  virtual void StartWriteback(int fd, uint64_t off, uint64_t n) = 0;
  virtual int Truncate(int fd, uint64_t size) = 0;
  virtual int Size(int fd, uint64_t* size) = 0;
  virtual int Identify(int fd, FileId* id) = 0;
  virtual int IdentifyPath(const std::string& path, FileId* id) = 0;
  // Takes both kinds of Linux lock without waiting: exclusive (write) or
  // shared (read). EWOULDBLOCK when another holder has either kind, or,
  // for an exclusive lock, when this process holds the file already:
  // fcntl locks do not stop a second open from the same process, and
  // closing any descriptor of a file drops them, so the process must never
  // open a file it holds twice.
  virtual int Lock(int fd, bool exclusive) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Closes the descriptor, which releases its locks.
  virtual int Close(int fd) = 0;
};

// Passes every call on to another Fs; a test overrides the calls it fails.
class FsWrapper : public Fs {
 public:
  explicit FsWrapper(Fs& target) : target_(target) {}
  Fs& target() const { return target_; }

  int Open(const std::string& path, int flags, int mode, int* fd) override {
    return target_.Open(path, flags, mode, fd);
  }
  int Read(int fd, void* buf, size_t n, int64_t off, size_t* got) override {
    return target_.Read(fd, buf, n, off, got);
  }
  int Write(int fd, const void* buf, size_t n, int64_t off) override { return target_.Write(fd, buf, n, off); }
  int Sync(int fd) override { return target_.Sync(fd); }
  void StartWriteback(int fd, uint64_t off, uint64_t n) override { target_.StartWriteback(fd, off, n); }
  int Truncate(int fd, uint64_t size) override { return target_.Truncate(fd, size); }
  int Size(int fd, uint64_t* size) override { return target_.Size(fd, size); }
  int Identify(int fd, FileId* id) override { return target_.Identify(fd, id); }
  int IdentifyPath(const std::string& path, FileId* id) override { return target_.IdentifyPath(path, id); }
  int Lock(int fd, bool exclusive) override { return target_.Lock(fd, exclusive); }
  int Remove(const std::string& path) override { return target_.Remove(path); }
  int Close(int fd) override { return target_.Close(fd); }

 private:
  Fs& target_;
};

}  // namespace rt

#endif  // QEM_RT_PORT_FS_H_
