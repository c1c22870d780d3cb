/*
 * Carries out the runtime's file, lock, date and memory calls on Linux. A File passes its reads,
 * writes and locks to whichever Fs is current, and PosixFs turns those into system calls whose
 * failures come back as errno values. Opening a File for writing also enters its device and inode
 * in a set shared by the process, which Close clears, so a second open for writing here is refused
 * before locks are tried. BigBuffer maps memory in 2 MB steps and shares one spare block between
 * all buffers, guarded by a mutex.
 */
#include "rt/port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

namespace rt {
namespace {

class PosixFs : public Fs {
 public:
  int Open(const std::string& path, int flags, int mode, int* fd) override {
    int r;
    // O_CLOEXEC keeps the descriptor, and with it the flock, from passing to a program this
    // process executes.
    do r = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    *fd = r;
    return 0;
  }
  int Read(int fd, void* buf, size_t n, int64_t off, size_t* got) override {
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    // One call may return fewer bytes than asked, so reading goes on until n bytes or the end of
    // the file. The end is no error: with 60 bytes left and n = 100, got is 60 and the result 0,
    // so callers must look at got.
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
      ssize_t r = off < 0 ? ::write(fd, p + done, n - done)
                          : ::pwrite(fd, p + done, n - done, off + static_cast<int64_t>(done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A write that makes no progress would otherwise repeat this loop forever.
      if (r == 0) return ENOSPC;
      done += static_cast<size_t>(r);
    }
    return 0;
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
  int Lock(int fd, bool exclusive) override {
    // Another program may use either flock or fcntl record locks; taking
    // both makes the file held against both kinds.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK || errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    // The zeroed start and length, counted from SEEK_SET, cover the whole file however far it
    // grows.
    struct flock fl = {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
      // Saved first, since the flock call that undoes the first lock may change errno. On failure
      // neither lock is left held.
      int e = errno;
      ::flock(fd, LOCK_UN);
      // POSIX lets fcntl report a conflict as either code; callers get EWOULDBLOCK for both kinds
      // of lock.
      return e == EACCES || e == EAGAIN ? EWOULDBLOCK : e;
    }
    return 0;
  }
  int Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
  // On Linux the descriptor is gone even when close reports EINTR. Trying again could close a file
  // another thread has just been given under the same number.
  int Close(int fd) override { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }
};

PosixFs g_posix;
Fs* g_fs = &g_posix;

std::mutex g_held_mu;
// Device and inode of each file held for writing, read and changed only under g_held_mu.
std::set<std::pair<uint64_t, uint64_t>> g_held;

}  // namespace

Fs& FileSystem() { return *g_fs; }
// The current Fs is looked up at each call, so a File open across a change makes its remaining
// calls, Close included, through the new one. The object passed in is not owned and must outlive
// its use.
void SetFileSystem(Fs* fs) { g_fs = fs ? fs : &g_posix; }
Fs& PosixFileSystem() { return g_posix; }

int DosError(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    case EWOULDBLOCK: case ETXTBSY: case EBUSY: return 32;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC: case EDQUOT: case EFBIG: return 112;
    case EIO: return 29;  // write fault
    // No nonzero errno maps to 0, so a failure never turns into success here.
    default: return 31;   // general failure
  }
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

Date Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 125 and 0 become 2025 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Rounds up to whole 2 MB steps: 3 MB maps 4 MB, and 0 bytes give 0.
size_t MappedLength(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// The block freed last, kept for the next one.
struct Spare {
  std::mutex lock;
  char* data = nullptr;
  size_t mapped = 0;
} g_spare;

}  // namespace

bool BigBuffer::Allocate(size_t bytes) {
  // The buffer's own block goes to the spare first, so it can be taken straight back below.
  Free();
  if (bytes == 0) return true;
  size_t len = MappedLength(bytes);
  char* spare = nullptr;
  size_t spare_len = 0;
  {
    std::lock_guard<std::mutex> hold(g_spare.lock);
    // Taken out under the lock, so that no two buffers get the same block; the slower mapping
    // calls then run without it.
    std::swap(spare, g_spare.data);
    std::swap(spare_len, g_spare.mapped);
  }
  // With 6 MB kept and 3 MB asked for, len is 4 MB and mremap trims the last 2 MB.
  if (spare) {
    // The kept block serves when it is large enough or can grow where it
    // stands. Moving it would hold the old and the new range at once, which
    // a memory limit counts; a fresh block is taken instead.
    void* p = len == spare_len ? spare : ::mremap(spare, spare_len, len, 0);
    if (p != MAP_FAILED) {
      if (len > spare_len) ::madvise(spare + spare_len, len - spare_len, MADV_HUGEPAGE);
      data_ = spare;
      size_ = bytes;
      mapped_ = len;
      return true;
    }
    ::munmap(spare, spare_len);
  }
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  ::madvise(p, len, MADV_HUGEPAGE);
  data_ = static_cast<char*>(p);
  size_ = bytes;
  mapped_ = len;
  return true;
}

bool BigBuffer::Resize(size_t bytes) {
  if (!data_) return Allocate(bytes);
  // At least one step stays mapped, as mremap refuses a new length of 0. If mremap fails, the old
  // block and its size are unchanged.
  size_t len = MappedLength(std::max<size_t>(bytes, 1));
  if (len != mapped_) {
    void* p = ::mremap(data_, mapped_, len, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    if (len > mapped_) ::madvise(static_cast<char*>(p) + mapped_, len - mapped_, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    mapped_ = len;
  }
  size_ = bytes;
  return true;
}

void BigBuffer::Drop(size_t from) {
  // Rounded up, so the step that holds byte `from` keeps its contents: from = 3 MB drops only what
  // lies beyond 4 MB.
  size_t at = (from + kHugePage - 1) / kHugePage * kHugePage;
  if (data_ && at < mapped_) ::madvise(data_ + at, mapped_ - at, MADV_DONTNEED);
}

void BigBuffer::Free(bool keep) {
  if (!data_) return;
  char* drop = data_;
  size_t drop_len = mapped_;
  if (keep) {
    // The larger of the two is kept.
    std::lock_guard<std::mutex> hold(g_spare.lock);
    // With no spare, mapped is 0 and the block is simply kept. After a swap, drop holds the
    // smaller former spare, unmapped below once the lock is released.
    if (drop_len > g_spare.mapped) {
      std::swap(drop, g_spare.data);
      std::swap(drop_len, g_spare.mapped);
    }
  }
  if (drop) ::munmap(drop, drop_len);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    // The registration moves with the descriptor, so just one File erases the entry from g_held.
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

// Takes over fd: on failure it is closed and the File is left not open.
int File::Finish(int fd, bool exclusive) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    FileSystem().Close(fd);
    return e;
  }
  if (exclusive) {
    std::lock_guard<std::mutex> lock(g_held_mu);
    // Registered before locking, because fcntl locks do not conflict within one process.
    if (!g_held.insert({st.st_dev, st.st_ino}).second) {
      FileSystem().Close(fd);
      return EWOULDBLOCK;
    }
    registered_ = true;
  }
  // These are set before Lock is tried, since Close needs them to undo the registration if it
  // fails.
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = fd;
  int e = FileSystem().Lock(fd, exclusive);
  if (e != 0) Close();
  return e;
}

int File::OpenExisting(const std::string& path, bool rw) {
  // Lets go of the file held until now, even if the new open then fails.
  Close();
  path_ = path;
  int fd;
  int e = FileSystem().Open(path, rw ? O_RDWR : O_RDONLY, 0, &fd);
  if (e != 0) return e;
  return Finish(fd, rw);
}

int File::OpenForWrite(const std::string& path) {
  Close();
  path_ = path;
  int fd;
  int e = FileSystem().Open(path, O_RDWR | O_CREAT, 0666, &fd);
  if (e != 0) return e;
  return Finish(fd, true);
}

int File::OpenTemporary(const std::string& dir) {
  Close();
  path_ = dir;
  int fd;
  int e = FileSystem().Open(dir, O_RDWR | O_TMPFILE, 0600, &fd);
  // The codes by which a kernel or file system without O_TMPFILE refuses it; other errors are
  // returned as they are.
  if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) {
    // No unnamed files here: a named one, removed at once.
    std::string name = dir + "/qem_rota_sort_XXXXXX";
    int t = ::mkstemp(name.data());
    if (t < 0) return errno;
    ::close(t);
    // Opened again through Fs, so that a replaced file system sees this call too. The name is
    // removed even if the open fails.
    e = FileSystem().Open(name, O_RDWR, 0600, &fd);
    FileSystem().Remove(name);
  }
  if (e != 0) return e;
  fd_ = fd;
  return 0;
}

bool File::SameAs(const std::string& path) const {
  struct stat st;
  return fd_ >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

int RemoveFile(const std::string& path) {
  File f;
  // Opening with rw takes the exclusive lock, which is held until the name is gone.
  if (int e = f.OpenExisting(path, true)) return e;
  int e = FileSystem().Remove(path);
  f.Close();
  return e;
}

int File::Read(void* buf, size_t n, uint64_t off, size_t* got) const {
  return FileSystem().Read(fd_, buf, n, static_cast<int64_t>(off), got);
}

int File::ReadExact(void* buf, size_t n, uint64_t off) const {
  size_t got = 0;
  int e = Read(buf, n, off, &got);
  // A short read is no error to Read, so the count is checked here.
  if (e == 0 && got != n) e = EIO;
  return e;
}

int File::Write(const void* buf, size_t n, uint64_t off) const {
  return FileSystem().Write(fd_, buf, n, static_cast<int64_t>(off));
}
int File::Sync() const { return FileSystem().Sync(fd_); }
void File::StartWriteback(uint64_t off, uint64_t n) const { FileSystem().StartWriteback(fd_, off, n); }
int File::Truncate(uint64_t size) const { return FileSystem().Truncate(fd_, size); }
int File::Size(uint64_t* size) const { return FileSystem().Size(fd_, size); }

int File::Close() {
  // A second Close does nothing, so the destructor may follow an explicit one.
  if (fd_ < 0) return 0;
  if (registered_) {
    std::lock_guard<std::mutex> lock(g_held_mu);
    g_held.erase({dev_, ino_});
    registered_ = false;
  }
  // Closing the descriptor releases both locks.
  return FileSystem().Close(std::exchange(fd_, -1));
}

}  // namespace rt
