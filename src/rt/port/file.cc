/*
 * Works on one descriptor through the Fs it was opened with and hands back errno values. Opening
 * closes the previous file, records the new descriptor and only then takes the lock, so that Close
 * can undo a refused one. A cut may run on a thread of its own; reads, writes, syncs, cuts and
 * size queries pass through Settled first, which joins that thread or repeats a failed cut.
 */
#include "rt/port/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace rt {

File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    // A cut still running on the other's behalf ends first; one that failed
    // comes along, to be made again.
    other.Settled();
    // Moved only after the wait above, since the cut's function reads fs_ and fd_ through the
    // other object.
    fs_ = other.fs_;
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    uncached_from_ = other.uncached_from_;
    cut_size_ = other.cut_size_;
    cutting_.store(other.cutting_.exchange(false));
  }
  return *this;
}

int File::Opened(Fs& fs, const std::string& path, int fd) {
  fs_ = &fs;
  fd_ = fd;
  path_ = path;
  // A limit set for the file held before does not carry over, so SetUncachedFrom has to follow the
  // opening.
  uncached_from_ = kAllCached;
  return 0;
}

int File::OpenExisting(Fs& fs, const std::string& path, bool rw) {
  Close();
  // Set before the open, so that path() names the file even when opening fails.
  path_ = path;
  int fd;
  if (int e = fs.Open(path, rw ? O_RDWR : O_RDONLY, 0, &fd)) return e;
  Opened(fs, path, fd);
  int e = fs.Lock(fd, rw);
  if (e != 0) Close();
  return e;
}

int File::OpenForWrite(Fs& fs, const std::string& path) {
  Close();
  path_ = path;
  int fd;
  if (int e = fs.Open(path, O_RDWR | O_CREAT, 0666, &fd)) return e;
  Opened(fs, path, fd);
  int e = fs.Lock(fd, true);
  if (e != 0) Close();
  return e;
}

int File::OpenTemporary(Fs& fs, const std::string& dir) {
  Close();
  path_ = dir;
  int fd;
  int e = fs.Open(dir, O_RDWR | O_TMPFILE, 0600, &fd);
  if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) {
    // No unnamed files here: a named one, removed at once.
    std::string name = dir + "/qem_rota_sort_XXXXXX";
    // mkstemp fills in the X's in place, so name is then the real path to reopen through fs.
    int t = ::mkstemp(name.data());
    if (t < 0) return errno;
    ::close(t);
    e = fs.Open(name, O_RDWR, 0600, &fd);
    fs.Remove(name);
  }
  if (e != 0) return e;
  return Opened(fs, dir, fd);
}

bool File::SameAs(const std::string& path) const {
  FileId mine, theirs;
  return fd_ >= 0 && fs_->Identify(fd_, &mine) == 0 && fs_->IdentifyPath(path, &theirs) == 0 && mine == theirs;
}

int File::Read(void* buf, size_t n, uint64_t off, size_t* got) const {
  if (int e = Settled()) return e;
  return fs_->Read(fd_, buf, n, static_cast<int64_t>(off), got);
}

int File::ReadExact(void* buf, size_t n, uint64_t off) const {
  size_t got = 0;
  int e = Read(buf, n, off, &got);
  if (e == 0 && got != n) e = EIO;
  return e;
}

int File::Write(const void* buf, size_t n, uint64_t off) const {
  if (int e = Settled()) return e;
  // The start alone decides: with a limit of 4096, a write of 8192 bytes at 0 is cached whole.
  if (off >= uncached_from_) return fs_->WriteUncached(fd_, buf, n, static_cast<int64_t>(off));
  return fs_->Write(fd_, buf, n, static_cast<int64_t>(off));
}

int File::Sync() const {
  if (int e = Settled()) return e;
  return fs_->Sync(fd_);
}

void File::StartWriteback(uint64_t off, uint64_t n) const {
  // A failed cut is not reported here, but cutting_ stays set and the next call makes it again.
  if (Settled() == 0) fs_->StartWriteback(fd_, off, n);
}

int File::Truncate(uint64_t size) const {
  if (int e = Settled()) return e;
  return fs_->Truncate(fd_, size);
}

void File::TruncateBeside(uint64_t size) {
  Settled();  // an earlier cut gives way to this one
  std::lock_guard<std::mutex> hold(cut_lock_);
  cut_size_ = size;
  cutting_.store(true, std::memory_order_release);
  // Calls the Fs directly: File::Truncate would enter Settled and wait for this very cut.
  cut_.Start([this, size] { return fs_->Truncate(fd_, size); });
}

int File::Settled() const {
  if (!cutting_.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> hold(cut_lock_);
  // Another thread may have settled the cut while this one waited for the lock.
  if (!cutting_.load(std::memory_order_relaxed)) return 0;
  // A failed cut is reported once, by the call that waited for it.
  int e = cut_.pending() ? cut_.Join() : fs_->Truncate(fd_, cut_size_);
  // After a failure cutting_ stays true with nothing pending, so the next caller truncates to
  // cut_size_ itself.
  if (e == 0) cutting_.store(false, std::memory_order_release);
  return e;
}

int File::Size(uint64_t* size) const {
  if (int e = Settled()) return e;
  return fs_->Size(fd_, size);
}

int File::Close() {
  if (fd_ < 0) return 0;
  int cut = Settled();
  // Cleared even after a failure, or the old cut would be made on the next file opened here.
  cutting_.store(false, std::memory_order_relaxed);
  int e = fs_->Close(std::exchange(fd_, -1));
  return cut != 0 ? cut : e;
}

int RemoveFile(Fs& fs, const std::string& path) {
  File f;
  if (int e = f.OpenExisting(fs, path, true)) return e;
  // Removed while f still holds the lock, so no other holder can take it in between.
  int e = fs.Remove(path);
  f.Close();
  return e;
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? dir : "/tmp";
}

}  // namespace rt
