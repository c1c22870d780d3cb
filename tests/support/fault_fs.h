// A file system that wraps the real one and fails a chosen call: the Nth
// call of a kind (counting from 1) fails with a chosen errno, once or from
// then on. It can also be a
// disk with little room left, which fails writes the way a full disk does,
// and it can hold the run at the Nth open of a file, for tests that need
// another program to act at that moment.
#ifndef QEM_TESTS_SUPPORT_FAULT_FS_H_
#define QEM_TESTS_SUPPORT_FAULT_FS_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "rt/port/fs.h"

namespace qt {

class FaultFs : public rt::FsWrapper {
 public:
  explicit FaultFs(rt::Fs& real = rt::Fs::Posix()) : FsWrapper(real), real_(real) {}

  // Fails call number `nth` of `kind` (and every later one when sticky).
  void Arm(rt::FsCall kind, int nth, int err, bool sticky = false) {
    kind_ = kind;
    nth_ = nth;
    err_ = err;
    sticky_ = sticky;
    counts_.fill(0);
    fired_ = false;
  }
  void Disarm() { nth_ = 0; }
  bool fired() const { return fired_; }
  // The file of the call that failed, where it is known.
  const std::string& fired_path() const { return fired_path_; }
  int count(rt::FsCall k) const { return counts_[static_cast<size_t>(k)]; }

  // A disk with `free_bytes` of room in blocks of `block` bytes. A write
  // past a file's blocks takes new ones; one that needs more than are free
  // writes what fits and fails with ENOSPC. Cutting a file frees blocks,
  // and so does removing it or closing an unnamed one.
  void SetDisk(uint64_t free_bytes, uint64_t block) {
    std::lock_guard<std::mutex> hold(mu_);
    block_ = block;
    free_ = free_bytes / block;
  }

  // At the nth open of a file named `name` (in any directory), leaves a
  // file "gated" in the current directory and waits while a file "hold"
  // is there.
  void GateAt(const std::string& name, int nth) {
    gate_name_ = name;
    gate_nth_ = nth;
  }

  // Before each open of a file named `name`, copies what it holds to
  // dir/name.1, dir/name.2, ...: every version of it a run leaves.
  void SnapshotAt(const std::string& name, const std::string& dir) {
    snap_name_ = name;
    snap_dir_ = dir;
  }

  int Open(const std::string& p, int flags, int mode, int* fd) override {
    Gate(p);
    Snapshot(p);
    if (Fault(rt::FsCall::kOpen, p)) return err_;
    int e = real_.Open(p, flags, mode, fd);
    if (e == 0) {
      std::lock_guard<std::mutex> hold(mu_);
      paths_[*fd] = {p, (flags & O_TMPFILE) == O_TMPFILE};
    }
    return e;
  }
  int Read(int fd, void* b, size_t n, int64_t off, size_t* got) override {
    if (Fault(rt::FsCall::kRead, fd)) return *got = 0, err_;
    return real_.Read(fd, b, n, off, got);
  }
  int Write(int fd, const void* b, size_t n, int64_t off) override {
    if (Fault(rt::FsCall::kWrite, fd)) return err_;
    if (block_ == 0 || off < 0) return real_.Write(fd, b, n, off);
    std::lock_guard<std::mutex> hold(mu_);
    uint64_t size = SizeOf(fd), end = static_cast<uint64_t>(off) + n;
    if (end <= size) return real_.Write(fd, b, n, off);
    uint64_t have = Blocks(size), need = Blocks(end) - have;
    if (need <= free_) {
      free_ -= need;
      return real_.Write(fd, b, n, off);
    }
    // What the free blocks hold lands; the rest does not.
    uint64_t room = (have + free_) * block_;
    free_ = 0;
    if (room > static_cast<uint64_t>(off)) real_.Write(fd, b, static_cast<size_t>(room - static_cast<uint64_t>(off)), off);
    return ENOSPC;
  }
  int Sync(int fd) override { return Fault(rt::FsCall::kSync, fd) ? err_ : real_.Sync(fd); }
  int Truncate(int fd, uint64_t s) override {
    if (Fault(rt::FsCall::kTruncate, fd)) return err_;
    if (block_ != 0) {
      std::lock_guard<std::mutex> hold(mu_);
      uint64_t before = Blocks(SizeOf(fd)), after = Blocks(s);
      if (after < before) free_ += before - after;
      else free_ -= std::min(free_, after - before);
    }
    return real_.Truncate(fd, s);
  }
  int Lock(int fd, bool ex) override { return Fault(rt::FsCall::kLock, fd) ? err_ : real_.Lock(fd, ex); }
  int Remove(const std::string& p) override {
    if (Fault(rt::FsCall::kRemove, p)) return err_;
    struct stat st;
    bool known = block_ != 0 && ::stat(p.c_str(), &st) == 0;
    int e = real_.Remove(p);
    if (e == 0 && known) {
      std::lock_guard<std::mutex> hold(mu_);
      free_ += Blocks(static_cast<uint64_t>(st.st_size));
    }
    return e;
  }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = paths_.find(fd);
      if (it != paths_.end()) {
        if (it->second.unnamed && block_ != 0) free_ += Blocks(SizeOf(fd));
        paths_.erase(it);
      }
    }
    // The descriptor is closed even when the call reports a failure.
    int e = real_.Close(fd);
    return Fault(rt::FsCall::kClose, fd) ? err_ : e;
  }

 private:
  struct Opened {
    std::string path;
    bool unnamed = false;
  };
  bool Fault(rt::FsCall k, int fd) {
    std::string path;
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = paths_.find(fd);
      if (it != paths_.end()) path = it->second.path;
    }
    return Fault(k, path);
  }
  bool Fault(rt::FsCall k, const std::string& path) {
    std::lock_guard<std::mutex> hold(mu_);
    int n = ++counts_[static_cast<size_t>(k)];
    if (nth_ == 0 || k != kind_) return false;
    if (n == nth_ || (sticky_ && n > nth_)) {
      if (!fired_) fired_path_ = path;
      fired_ = true;
      return true;
    }
    return false;
  }
  void Gate(const std::string& p) {
    if (gate_nth_ == 0 || BaseName(p) != gate_name_ || ++gate_seen_ != gate_nth_) return;
    if (int fd = ::open("gated", O_WRONLY | O_CREAT, 0644); fd >= 0) ::close(fd);
    while (::access("hold", F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void Snapshot(const std::string& p) {
    if (snap_name_.empty() || BaseName(p) != snap_name_) return;
    int in = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    std::string to = snap_dir_ + "/" + snap_name_ + "." + std::to_string(++snaps_);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buf[1 << 16];
    for (ssize_t n; out >= 0 && (n = ::read(in, buf, sizeof buf)) > 0;)
      if (::write(out, buf, static_cast<size_t>(n)) != n) break;
    if (out >= 0) ::close(out);
    ::close(in);
  }
  static std::string BaseName(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return p.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  uint64_t Blocks(uint64_t bytes) const { return (bytes + block_ - 1) / block_; }
  uint64_t SizeOf(int fd) {
    uint64_t s = 0;
    real_.Size(fd, &s);
    return s;
  }

  rt::Fs& real_;
  std::mutex mu_;
  rt::FsCall kind_ = rt::FsCall::kOpen;
  int nth_ = 0, err_ = 0;
  bool sticky_ = false, fired_ = false;
  std::string fired_path_;
  std::array<int, static_cast<size_t>(rt::FsCall::kCount)> counts_{};
  std::map<int, Opened> paths_;
  uint64_t block_ = 0, free_ = 0;  // the disk, when block_ is set
  std::string gate_name_;
  int gate_nth_ = 0, gate_seen_ = 0;
  std::string snap_name_, snap_dir_;
  int snaps_ = 0;
};

}  // namespace qt

#endif  // QEM_TESTS_SUPPORT_FAULT_FS_H_
