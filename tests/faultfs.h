// A file system that fails a chosen call: the Nth call of a kind (counting
// from 1) fails with a chosen errno, once or from then on.
#ifndef QEM_TESTS_FAULTFS_H_
#define QEM_TESTS_FAULTFS_H_

#include <array>

#include "rt/port.h"

namespace qt {

class FaultFs : public rt::Fs {
 public:
  FaultFs() : real_(rt::PosixFileSystem()) {}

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
  int count(rt::FsCall k) const { return counts_[static_cast<size_t>(k)]; }

  int Open(const std::string& p, int flags, int mode, int* fd) override {
    return Fault(rt::FsCall::kOpen) ? err_ : real_.Open(p, flags, mode, fd);
  }
  int Read(int fd, void* b, size_t n, int64_t off, size_t* got) override {
    if (Fault(rt::FsCall::kRead)) return *got = 0, err_;
    return real_.Read(fd, b, n, off, got);
  }
  int Write(int fd, const void* b, size_t n, int64_t off) override {
    return Fault(rt::FsCall::kWrite) ? err_ : real_.Write(fd, b, n, off);
  }
  int Sync(int fd) override { return Fault(rt::FsCall::kSync) ? err_ : real_.Sync(fd); }
  int Truncate(int fd, uint64_t s) override {
    return Fault(rt::FsCall::kTruncate) ? err_ : real_.Truncate(fd, s);
  }
  int Size(int fd, uint64_t* s) override { return real_.Size(fd, s); }
  int Lock(int fd, bool ex) override { return Fault(rt::FsCall::kLock) ? err_ : real_.Lock(fd, ex); }
  int Remove(const std::string& p) override {
    return Fault(rt::FsCall::kRemove) ? err_ : real_.Remove(p);
  }
  int Close(int fd) override {
    // The descriptor is closed even when the call reports a failure.
    int e = real_.Close(fd);
    return Fault(rt::FsCall::kClose) ? err_ : e;
  }

 private:
  bool Fault(rt::FsCall k) {
    int n = ++counts_[static_cast<size_t>(k)];
    if (nth_ == 0 || k != kind_) return false;
    if (n == nth_ || (sticky_ && n > nth_)) {
      fired_ = true;
      return true;
    }
    return false;
  }

  rt::Fs& real_;
  rt::FsCall kind_ = rt::FsCall::kOpen;
  int nth_ = 0, err_ = 0;
  bool sticky_ = false, fired_ = false;
  std::array<int, static_cast<size_t>(rt::FsCall::kCount)> counts_{};
};

}  // namespace qt

#endif  // QEM_TESTS_FAULTFS_H_
