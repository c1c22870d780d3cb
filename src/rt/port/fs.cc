#include "rt/port/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

namespace rt {
namespace {

constexpr size_t kWriteStep = size_t{128} << 10;

// Drops the pages of a write once they are on disk (Linux 6.14 and later;
// older systems refuse the flag).
#ifndef RWF_DONTCACHE
#define RWF_DONTCACHE 0x00000080
#endif

class PosixFs : public Fs {
 public:
  int Open(const std::string& path, int flags, int mode, int* fd) override {
    int r;
    do r = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    *fd = r;
    return 0;
  }
  int Read(int fd, void* buf, size_t n, int64_t off, size_t* got) override {
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
      ssize_t r = off < 0 ? ::read(fd, p + done, n - done)
                          : ::pread(fd, p + done, n - done, off + static_cast<int64_t>(done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return errno;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    *got = done;
    return 0;
  }
  int Write(int fd, const void* buf, size_t n, int64_t off) override {
    size_t done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < n) {
      // At most to the next 128 KB of the file a call: a longer one has
      // the system cache it in pages as large (1 MiB for a MiB), and on a
      // virtual machine that hands free memory back to its host those come
      // back slowly: with 1 MiB calls the site index of 10M lines took
      // 0.9-2 s to write, with 128 KB ones 0.1-0.3 s.
      size_t step = n - done;
      if (off >= 0) step = std::min(step, kWriteStep - (static_cast<uint64_t>(off) + done) % kWriteStep);
      else step = std::min(step, kWriteStep);
      ssize_t r = off < 0 ? ::write(fd, p + done, step)
                          : ::pwrite(fd, p + done, step, off + static_cast<int64_t>(done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) return ENOSPC;
      done += static_cast<size_t>(r);
    }
    return 0;
  }
  // Each call may be as long as the caller's: its pages are the system's
  // again once written out, and the next calls take them, so a long stream
  // of output needs no fresh memory (this machine refills it slowly: the
  // listings and index of 10M lines wrote at 0.3-0.5 GB/s cached, 2-3
  // uncached) and pushes no one's cached files out.
  int WriteUncached(int fd, const void* buf, size_t n, int64_t off) override {
    if (off < 0) return Write(fd, buf, n, off);
    size_t done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < n && uncached_.load(std::memory_order_relaxed)) {
      iovec v{const_cast<char*>(p + done), n - done};
      ssize_t r = ::pwritev2(fd, &v, 1, off + static_cast<int64_t>(done), RWF_DONTCACHE);
      if (r < 0) {
        if (errno == EINTR) continue;
        // Not on this system or file system: plain writes from now on.
        if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return errno;
        uncached_.store(false, std::memory_order_relaxed);
        break;
      }
      if (r == 0) return ENOSPC;
      done += static_cast<size_t>(r);
    }
    return done == n ? 0 : Write(fd, p + done, n - done, off + static_cast<int64_t>(done));
  }
  int Sync(int fd) override { return ::fsync(fd) == 0 ? 0 : errno; }
  void StartWriteback(int fd, uint64_t off, uint64_t n) override {
    ::sync_file_range(fd, static_cast<off_t>(off), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  }
  int Truncate(int fd, uint64_t size) override {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }
  int Size(int fd, uint64_t* size) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  int Identify(int fd, FileId* id) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    *id = {st.st_dev, st.st_ino};
    return 0;
  }
  int IdentifyPath(const std::string& path, FileId* id) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    *id = {st.st_dev, st.st_ino};
    return 0;
  }
  int Lock(int fd, bool exclusive) override {
    if (exclusive) {
      // Held in this process already: its own locks would not stop it.
      FileId id;
      if (int e = Identify(fd, &id)) return e;
      std::lock_guard<std::mutex> hold(held_mu_);
      if (!held_.insert({id.dev, id.ino}).second) return EWOULDBLOCK;
      holder_[fd] = id;
    }
    int e = LockBoth(fd, exclusive);
    if (e != 0 && exclusive) Forget(fd);
    return e;
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
  int Close(int fd) override {
    Forget(fd);
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  // Another program may use either flock or fcntl record locks; taking
  // both makes the file held against both kinds.
  static int LockBoth(int fd, bool exclusive) {
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK || errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    struct flock fl = {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
      int e = errno;
      ::flock(fd, LOCK_UN);
      return e == EACCES || e == EAGAIN ? EWOULDBLOCK : e;
    }
    return 0;
  }
  void Forget(int fd) {
    std::lock_guard<std::mutex> hold(held_mu_);
    auto it = holder_.find(fd);
    if (it == holder_.end()) return;
    held_.erase({it->second.dev, it->second.ino});
    holder_.erase(it);
  }

  std::atomic<bool> uncached_{true};  // until the system refuses it
  std::mutex held_mu_;
  std::set<std::pair<uint64_t, uint64_t>> held_;  // files this process holds exclusively
  std::map<int, FileId> holder_;                   // and the descriptor holding each
};

}  // namespace

Fs& Fs::Posix() {
  static PosixFs fs;
  return fs;
}

}  // namespace rt
