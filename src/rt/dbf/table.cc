#include "rt/dbf/table.h"

#include "rt/dbf/compact.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace rt {

Table::OpenResult Table::Open(const std::string& path) {
  OpenResult r;
  ++changes_;
  window_.DropWrites();
  JoinSync();
  r.err = file_.OpenExisting(fs_, path, true);
  if (r.err != 0) return r;
  uint64_t size = 0;
  if ((r.err = file_.Size(&size)) != 0) {
    file_.Close();
    return r;
  }
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, 65536)));
  size_t got = 0;
  if ((r.err = file_.Read(head.data(), head.size(), 0, &got)) != 0) {
    file_.Close();
    return r;
  }
  r.corrupt = ParseHeader(head.data(), got, size, &h_);
  if (!r.corrupt.empty()) {
    file_.Close();
    return r;
  }
  std::memcpy(first32_, head.data(), kDbfPrefix);
  std::vector<std::string> names;
  places_.clear();
  for (const FieldDesc& f : h_.fields) {
    names.push_back(f.name);
    places_.push_back({static_cast<uint16_t>(f.offset), f.width});
  }
  names_.Set(names);
  blank_.assign(h_.record_len, ' ');
  window_.Reset(&file_, h_.header_len, h_.record_len);
  GoTo(1);
  return r;
}

int Table::SyncSoon() {
  if (int e = Flush()) return e;  // held records too
  if (syncer_.pending() || !file_.is_open()) return 0;
  syncer_.Start([this] { return file_.Sync(); });
  return 0;
}

int Table::JoinSync() { return syncer_.Join(); }

int Table::WriteHeader() {
  StampHeader(first32_, clock_.Today(), h_.count);
  // Only the date and the count change; every other header byte stays.
  return file_.Write(first32_, kDbfChangedBytes, 0);
}

int Table::Zap() {
  window_.Clear();  // whatever it wrote goes now
  ++changes_;
  h_.count = 0;
  GoTo(1);
  if (int e = WriteHeader()) return e;
  if (int e = file_.Write(&kDbfEndMark, 1, h_.header_len)) return e;
  // Freeing the old records' blocks takes long, and what follows (the
  // import) does not need the file: the next call on it waits for the cut.
  file_.TruncateBeside(h_.header_len + 1u);
  return 0;
}

int Table::Append() { return AppendBlank(false); }

int Table::AppendBlank(bool behind) {
  if (!TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + 1)) return EFBIG;
  ++changes_;
  if (int e = window_.WriteOutHeld(0)) return e;  // held records come before
  char* at = nullptr;
  size_t room = 0;
  if (int e = window_.MakeRoom(h_.count + 1, behind, &at, &room)) return e;
  std::memset(at, ' ', h_.record_len);
  window_.Took(1);
  GoTo(++h_.count);
  return 0;
}

int Table::AppendRecords(const char* records, size_t n, size_t* done) {
  ++changes_;
  if (int e = window_.WriteOutHeld(0)) return e;  // held records come before
  while (*done < n) {
    // As many as the table can take and the window can hold, in one copy;
    // a full window is written beside this thread.
    if (!TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + 1)) return EFBIG;
    char* at = nullptr;
    size_t room = 0;
    if (int e = window_.MakeRoom(h_.count + 1, true, &at, &room)) return e;
    size_t take = std::min(room, n - *done);
    while (take > 1 && !TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + take)) take /= 2;
    std::memcpy(at, records + *done * h_.record_len, take * h_.record_len);
    window_.Took(take);
    h_.count += static_cast<uint32_t>(take);
    GoTo(h_.count);
    *done += take;
  }
  return 0;
}

int Table::AppendCompact(ByteBuffer* buffer, size_t n, size_t* done) {
  ++changes_;
  const char* compact = buffer->data();
  if (*done == 0 && n > 0) {
    size_t fit = n;
    while (fit > 0 && !TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + fit)) fit /= 2;
    if (fit < n) {
      // Past the format's limit: the records that fit, one by one, then no more.
      const char* at = compact;
      std::vector<char> rec(h_.record_len);
      for (size_t i = 0; *done < n && TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + 1); ++i) {
        at = ExpandRecord(at, rec.data(), h_.record_len);
        size_t one = 0;
        if (int e = AppendRecords(rec.data(), 1, &one)) return e;
        ++*done;
      }
      return EFBIG;
    }
    if (hold_budget_ == 0) {
      // Written at once, through the window.
      std::vector<char> recs(n * h_.record_len);
      const char* at = compact;
      for (size_t i = 0; i < n; ++i) at = ExpandRecord(at, recs.data() + i * h_.record_len, h_.record_len);
      size_t whole = 0;
      int e = AppendRecords(recs.data(), n, &whole);
      *done = whole;
      return e;
    }
    window_.Hold(h_.count + 1, std::move(*buffer), n);
    h_.count += static_cast<uint32_t>(n);
    GoTo(h_.count);
    *done = n;
  }
  // Past the budget, the oldest go to the file.
  return window_.WriteOutHeld(hold_budget_);
}

int Table::FieldSlowly(int index, std::string_view* out) {
  const FieldDesc& f = h_.fields[static_cast<size_t>(index)];
  if (eof_) {
    *out = std::string_view(blank_.data() + f.offset, f.width);
    return 0;
  }
  if (int e = Bring()) return e;
  *out = std::string_view(window_.At(recno_) + f.offset, f.width);
  return 0;
}

int Table::Put(int index, std::string_view value) {
  if (eof_) return 0;
  if (int e = Bring()) return e;
  const FieldDesc& f = h_.fields[static_cast<size_t>(index)];
  StoreValue(f, value, window_.At(recno_) + f.offset);
  window_.Changed();
  ++changes_;
  return 0;
}

int Table::Deleted(bool* deleted) {
  *deleted = false;
  if (eof_) return 0;
  if (int e = Bring()) return e;
  *deleted = window_.At(recno_)[0] == '*';
  return 0;
}

int Table::Close(bool hard_commit) {
  if (!file_.is_open()) return 0;
  ++changes_;
  if (int e = JoinSync()) return e;
  if (int e = Flush()) return e;  // held records too
  if (int e = WriteHeader()) return e;
  uint64_t end = RecordOffset(h_.count + 1);
  if (int e = file_.Write(&kDbfEndMark, 1, end)) return e;
  if (int e = file_.Truncate(end + 1)) return e;
  if (hard_commit)
    if (int e = file_.Sync()) return e;
  window_.Clear();
  return file_.Close();
}

int Table::Abandon() {
  ++changes_;
  window_.Clear();  // held records and the window are dropped
  JoinSync();
  if (!file_.is_open()) return 0;
  int e = KeepWholeRecords();
  window_.Clear();
  file_.Close();
  return e;
}

int Table::KeepWholeRecords() {
  uint64_t size = 0;
  if (int e = file_.Size(&size)) return e;
  uint64_t whole = size > h_.header_len ? (size - h_.header_len) / h_.record_len : 0;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(whole, h_.count));
  // The end mark goes right after the last whole record. On a full disk
  // there may be no room for that one byte: the last record gives way to
  // it, as its first byte is already on disk.
  int e = file_.Write(&kDbfEndMark, 1, RecordOffset(n + 1));
  if (e != 0 && n > 0 && file_.Write(&kDbfEndMark, 1, RecordOffset(n)) == 0) {
    --n;
    e = 0;
  }
  if (e != 0) return e;
  if (int t = file_.Truncate(RecordOffset(n + 1) + 1)) return t;
  h_.count = n;
  return WriteHeader();
}

}  // namespace rt
