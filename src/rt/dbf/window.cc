#include "rt/dbf/window.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rt {

void RecordWindow::Reset(const File* file, uint64_t header_len, size_t record_len) {
  DropWrites();
  file_ = file;
  header_len_ = header_len;
  record_len_ = record_len;
  cap_ = std::max<size_t>(1, kBytes / record_len);
  bytes_.resize(cap_ * record_len);  // only the records it holds are read
  Clear();
}

void RecordWindow::Clear() {
  DropWrites();
  held_.Clear();
  held_first_ = 0;
  first_ = 1;
  n_ = 0;
  dirty_ = false;
  last_loaded_ = streak_ = 0;
}

int RecordWindow::WaitWrites() {
  ForgetAhead();
  if (!beside_.pending) return 0;
  writing_.Wait();
  return beside_.Settle();
}

void RecordWindow::DropWrites() {
  ForgetAhead();
  WaitBeside();
  beside_.pending = beside_.reported = false;
}

void RecordWindow::ForgetAhead() {
  if (!ahead_valid_) return;
  reading_.Wait();
  ahead_valid_ = false;
  // Records expanded ahead are held again: they are in no file yet.
  if (beside_.held) held_.PutBack(beside_.ahead.data(), beside_.ahead_n / record_len_, record_len_);
  beside_.held = nullptr;
  beside_.ahead_n = 0;
  TakeIncoming();
}

void RecordWindow::TakeIncoming() {
  for (auto& [compact, n] : incoming_) held_.Adopt(std::move(compact), n);
  incoming_.clear();
  incoming_bytes_ = 0;
}

int RecordWindow::Release() {
  int e = WaitWrites();
  if (e == 0) {
    BlockBytes().swap(beside_.bytes);
    BlockBytes().swap(beside_.ahead);
  }
  return e;
}

void RecordWindow::StartAhead(uint32_t count) {
  // A window being written beside goes on being written; one written
  // already that failed is left for the next call to report, and nothing
  // is read ahead meanwhile.
  reading_.Wait();
  bool writing = writing_.started();
  if (!writing && beside_.pending && beside_.err != 0) return;
  uint32_t next = first_ + n_;
  if (next > count) return;
  bool held = held_first_ != 0 && next >= held_first_;
  if (held && next != held_first_) return;  // held records go in record order
  try {
    // Three windows: the walk's, the one read ahead, the one written.
    beside_.ahead.resize(bytes_.size());
    if (!writing) beside_.bytes.resize(bytes_.size());
  } catch (const std::bad_alloc&) {
    return;  // read when it is reached
  }
  uint64_t n = held ? std::min<uint64_t>(cap_, held_.count()) : std::min<uint64_t>(cap_, OnDiskEnd(count) - next + 1);
  if (!writing) beside_.file = file_;
  beside_.held = held ? &held_ : nullptr;
  beside_.record_len = record_len_;
  beside_.ahead_at = OffsetOf(next);
  beside_.ahead_n = static_cast<size_t>(n) * record_len_;
  beside_.ahead_err = 0;
  held_bytes_ahead_ = held_.bytes();
  ahead_valid_ = true;
  reading_.Start(beside_.read_ahead);
}

int RecordWindow::TakeAhead(uint32_t recno, uint32_t n, uint32_t count, bool* taken) {
  *taken = false;
  WaitBeside();
  bool read = beside_.ahead_err == 0;
  bool expanded = beside_.held != nullptr;
  // A failed write of the window before is reported first; the call tried
  // again then reads on this thread (and expanded records are held again).
  if (beside_.pending && beside_.err != 0) {
    ForgetAhead();
    return WaitWrites();
  }
  ahead_valid_ = false;
  beside_.held = nullptr;
  beside_.ahead_n = 0;
  TakeIncoming();
  if (int e = WaitWrites()) return e;
  if (!read) return 0;  // read again here, where a failure is reported
  if (dirty_ && n_ > 0) {
    beside_.at = OffsetOf(first_);
    beside_.n = static_cast<size_t>(n_) * record_len_;
    beside_.err = 0;
    beside_.pending = true;
    bytes_.swap(beside_.bytes);
  }
  bytes_.swap(beside_.ahead);
  first_ = recno;
  n_ = n;
  dirty_ = expanded;  // expanded records are in no file yet
  if (expanded) held_first_ = held_.empty() ? 0 : recno + n;
  last_loaded_ = recno + n - 1;
  *taken = true;
  if (beside_.pending) writing_.Start(beside_);
  StartAhead(count);
  return 0;
}

int RecordWindow::Bring(uint32_t recno, uint32_t count) {
  if (Holds(recno)) return 0;
  // A sequential walk reads ever larger blocks up to the window; a jump
  // reads the one record.
  bool next = recno == last_loaded_ + 1;
  streak_ = next ? streak_ + 1 : 0;
  if (held_first_ != 0 && recno >= held_first_) return BringHeld(recno, count, next);
  uint64_t want = streak_ >= 20 ? cap_ : std::min<uint64_t>(cap_, uint64_t{1} << streak_);
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, OnDiskEnd(count) - recno + 1));
  if (next && ahead_valid_ && beside_.ahead_at == OffsetOf(recno) &&
      beside_.ahead_n == static_cast<size_t>(n) * record_len_) {
    bool taken = false;
    if (int e = TakeAhead(recno, n, count, &taken)) return e;
    if (taken) return 0;
  }
  if (int e = Flush()) return e;
  first_ = recno;
  n_ = 0;
  if (int e = file_->ReadExact(bytes_.data(), static_cast<size_t>(n) * record_len_, OffsetOf(recno))) return e;
  n_ = n;
  last_loaded_ = recno + n - 1;
  if (want == cap_) StartAhead(count);
  return 0;
}

int RecordWindow::BringHeld(uint32_t recno, uint32_t count, bool next) {
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cap_, count - recno + 1));
  if (next && ahead_valid_ && beside_.held && beside_.ahead_at == OffsetOf(recno) &&
      beside_.ahead_n == static_cast<size_t>(n) * record_len_) {
    bool taken = false;
    if (int e = TakeAhead(recno, n, count, &taken)) return e;
    if (taken) return 0;
  }
  ForgetAhead();
  // The held records before this one go to the file first, in order.
  while (held_first_ < recno)
    if (int e = ExpandHeld(std::min<size_t>(cap_, recno - held_first_))) return e;
  if (int e = ExpandHeld(std::min<size_t>(cap_, held_.count()))) return e;
  StartAhead(count);
  return 0;
}

int RecordWindow::ExpandHeld(size_t n) {
  if (int e = WriteBehind()) return e;
  uint32_t recno = held_first_;
  held_.Take(n, bytes_.data(), record_len_);
  first_ = recno;
  n_ = static_cast<uint32_t>(n);
  dirty_ = true;
  last_loaded_ = recno + n_ - 1;
  held_first_ = held_.empty() ? 0 : recno + n_;
  return 0;
}

void RecordWindow::Hold(uint32_t recno, ByteBuffer&& compact, size_t n) {
  if (held_first_ == 0) held_first_ = recno;
  if (ahead_valid_ && beside_.held) {
    // The expansion ahead goes on; these wait for it to be over.
    incoming_bytes_ += compact.capacity();
    incoming_.emplace_back(std::move(compact), n);
    return;
  }
  held_.Adopt(std::move(compact), n);
}

int RecordWindow::WriteOutHeld(size_t keep_bytes) {
  if (held_bytes() <= keep_bytes) return 0;
  ForgetAhead();
  while (held_first_ != 0 && held_.bytes() > keep_bytes)
    if (int e = ExpandHeld(std::min<size_t>(cap_, held_.count()))) return e;
  return 0;
}

int RecordWindow::FlushAll() {
  if (int e = WriteOutHeld(0)) return e;
  return Flush();
}

int RecordWindow::WriteBehind() {
  if (int e = WaitWrites()) return e;
  if (!dirty_ || n_ == 0) return 0;
  if (beside_.bytes.size() != bytes_.size()) {
    try {
      beside_.bytes.resize(bytes_.size());
    } catch (const std::bad_alloc&) {
      return Flush();  // no second window: written here
    }
  }
  beside_.file = file_;
  beside_.at = OffsetOf(first_);
  beside_.n = static_cast<size_t>(n_) * record_len_;
  beside_.err = 0;
  beside_.pending = true;
  bytes_.swap(beside_.bytes);
  dirty_ = false;
  n_ = 0;
  writing_.Start(beside_);
  return 0;
}

int RecordWindow::Flush() {
  if (int e = WaitWrites()) return e;
  if (!dirty_ || n_ == 0) return 0;
  size_t bytes = static_cast<size_t>(n_) * record_len_;
  int e = file_->Write(bytes_.data(), bytes, OffsetOf(first_));
  if (e != 0) return e;
  dirty_ = false;
  // Records go to disk while the run goes on, so that the flush at the
  // close has little left to wait for.
  file_->StartWriteback(OffsetOf(first_), bytes);
  return 0;
}

int RecordWindow::MakeRoom(uint32_t recno, bool behind, char** at, size_t* room) {
  if (!(n_ > 0 && first_ + n_ == recno && n_ < cap_)) {
    if (int e = behind ? WriteBehind() : Flush()) return e;
    first_ = recno;
    n_ = 0;
  }
  *at = bytes_.data() + static_cast<size_t>(n_) * record_len_;
  *room = cap_ - n_;
  return 0;
}

void RecordWindow::Took(size_t n) {
  n_ += static_cast<uint32_t>(n);
  last_loaded_ = first_ + n_ - 1;
  dirty_ = true;
}

}  // namespace rt
