/*
 * Reads and writes dBase III tables through one window of whole records in memory. Ensure loads
 * the block with the current record, and changes mark the window dirty until it is written or
 * handed over for writing. An errand beside the calling thread reads the next block of a walk and
 * writes the last one; buffers are swapped with it, so its state in behind_ may be touched only
 * after a wait. A projection can also hold chosen fields of the records, by number or in walk
 * order; a change to a record updates or drops it.
 */
#include "rt/dbf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace rt {
namespace {

// Gives the text of the problem, or an empty string when the width suits the type. A number with
// decimals needs room for a digit and the point: 5.3 holds "0.125", while 4.3 is refused.
std::string WidthProblem(const FieldDesc& f) {
  bool ok = true;
  switch (f.type) {
    case 'C': ok = f.width >= 1 && f.width <= 254 && f.decimals == 0; break;
    case 'N': ok = f.width >= 1 && f.width <= 20 && (f.decimals == 0 || f.decimals + 2 <= f.width); break;
    case 'L': ok = f.width == 1; break;
    case 'D': ok = f.width == 8; break;
    case 'M': ok = f.width == 10; break;
    default: return "unknown type '" + std::string(1, f.type) + "' of field " + f.name;
  }
  if (ok) return {};
  return "field " + f.name + " of type " + std::string(1, f.type) + " has width " +
         std::to_string(f.width) + "." + std::to_string(f.decimals);
}

bool ValidDate(std::string_view v) {
  if (v.size() != 8) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  int y = std::stoi(std::string(v.substr(0, 4)));
  int m = std::stoi(std::string(v.substr(4, 2)));
  int d = std::stoi(std::string(v.substr(6, 2)));
  // February is given 29 days here; the last line takes the 29th back in years that are not leap
  // years, so 1900-02-29 fails and 2000-02-29 passes.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// The leading number of a value: blanks, sign, digits, point, digits.
double ParseNumber(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  // Only the characters matched here reach strtod, which by itself would also take exponents, hex,
  // inf and nan: "1e5" gives 1.
  std::string num;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) num += v[i++];
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') num += v[i++];
  if (i < v.size() && v[i] == '.') {
    num += v[i++];
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') num += v[i++];
  }
  return std::strtod(num.c_str(), nullptr);  // 0 for no digits
}

}  // namespace

// Returns what is wrong with the header, or an empty string. On a failure h is left partly filled,
// so it must not be used then.
std::string ParseHeader(const uint8_t* data, size_t n, uint64_t file_size, DbfHeader* h) {
  if (n < kDbfPrefix || file_size < kDbfPrefix) return "file too short for a table header";
  *h = DbfHeader{};
  h->version = data[0];
  if (h->version != 0x03 && h->version != 0x83) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "not a dBase III table (version byte 0x%02X)", h->version);
    return buf;
  }
  // Years were written both as year - 1900 and as year modulo 100.
  int y = data[1];
  // Bytes 24 and 124 both give 2024, and 80 gives 1980.
  h->last_update = {y < 80 ? 2000 + y : 1900 + y, data[2], data[3]};
  h->count = Get32(data + 4);
  h->header_len = Get16(data + 8);
  h->record_len = Get16(data + 10);
  // The least header has the prefix, one descriptor of 32 bytes and the end mark.
  if (h->header_len < kDbfPrefix + 32 + 1) return "header length " + std::to_string(h->header_len) + " too small";
  if (h->header_len > file_size) return "header length " + std::to_string(h->header_len) + " past the end of the file";
  // The loop below is bounded by header_len, so the bytes in memory must reach that far, not just
  // the file.
  if (n < h->header_len) return "file too short for its header";
  size_t pos = kDbfPrefix;
  // Byte 0 of a record is its deletion mark, so the first field starts at 1.
  uint32_t offset = 1;
  while (true) {
    if (pos >= h->header_len) return "field descriptors not ended by 0x0D";
    if (data[pos] == 0x0D) break;
    // Checked before the descriptor is read, so that all its 32 bytes lie within the header.
    if (pos + 32 > h->header_len) return "field descriptors not ended by 0x0D";
    const uint8_t* d = data + pos;
    const void* nul = std::memchr(d, 0, 11);
    if (!nul) return "field name without terminator";
    FieldDesc f;
    f.name.assign(reinterpret_cast<const char*>(d), static_cast<size_t>(static_cast<const uint8_t*>(nul) - d));
    if (f.name.empty()) return "field without a name";
    f.type = static_cast<char>(d[11]);
    f.width = d[16];
    f.decimals = d[17];
    std::string bad = WidthProblem(f);
    if (!bad.empty()) return bad;
    f.offset = offset;
    offset += f.width;
    h->fields.push_back(std::move(f));
    pos += 32;
  }
  if (h->fields.empty()) return "table without fields";
  // The offset has grown to one more than all the widths: fields of 10 and 8 bytes need a record
  // length of 19.
  if (offset != h->record_len)
    return "record length " + std::to_string(h->record_len) + " does not match the fields (" + std::to_string(offset) + ")";
  // Worked out in 64 bits, as count times record length can pass 32. A file longer than this is
  // accepted.
  uint64_t need = h->header_len + static_cast<uint64_t>(h->count) * h->record_len;
  if (need > file_size)
    return "record count " + std::to_string(h->count) + " larger than the file holds";
  return {};
}

// Builds the header's bytes and also sets header_len, record_len and the field offsets in h, so
// the caller's copy agrees with what goes to disk.
std::string EncodeHeader(DbfHeader* h) {
  size_t nf = h->fields.size();
  h->header_len = static_cast<uint16_t>(kDbfPrefix + 32 * nf + 1);
  std::string out(h->header_len, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = h->version;
  p[1] = static_cast<uint8_t>(h->last_update.year - 1900);
  p[2] = static_cast<uint8_t>(h->last_update.month);
  p[3] = static_cast<uint8_t>(h->last_update.day);
  Put32(p + 4, h->count);
  uint32_t offset = 1;
  for (size_t i = 0; i < nf; ++i) {
    FieldDesc& f = h->fields[i];
    uint8_t* d = p + kDbfPrefix + 32 * i;
    // At most 10 bytes are copied, so the eleventh stays zero and ParseHeader finds its
    // terminator.
    std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), 10));
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = f.width;
    d[17] = f.decimals;
    f.offset = offset;
    offset += f.width;
  }
  h->record_len = static_cast<uint16_t>(offset);
  Put16(p + 8, h->header_len);
  Put16(p + 10, h->record_len);
  p[h->header_len - 1] = 0x0D;
  return out;
}

void StoreOtherValue(const FieldDesc& f, std::string_view v, char* dst) {
  switch (f.type) {
    case 'L':
      // strchr also finds the string's own terminator, so a zero byte is ruled out by the last
      // test.
      dst[0] = !v.empty() && std::strchr("TtYy", v[0]) && v[0] ? 'T' : 'F';
      return;
    case 'D':
      if (ValidDate(v)) std::memcpy(dst, v.data(), 8);
      else std::memset(dst, ' ', 8);
      return;
    case 'N': {
      char buf[64];
      // The width is a minimum for snprintf: in a field of 5.2, 3.14159 becomes " 3.14", while
      // 1234.5 becomes "1234.50", seven bytes, and the field is filled with stars.
      int len = std::snprintf(buf, sizeof buf, "%*.*f", f.width, f.decimals, ParseNumber(v));
      if (len == f.width) std::memcpy(dst, buf, f.width);
      else std::memset(dst, '*', f.width);  // does not fit
      return;
    }
    default:
      return;  // memo: no value
  }
}

Table::OpenResult Table::Open(const std::string& path) {
  OpenResult r;
  // Work still running for the table held before must end before file_ and the buffers are used
  // again; its unwritten changes are given up.
  DropWrites();
  JoinSync();
  DropProjection();
  r.err = file_.OpenExisting(path, true);
  if (r.err != 0) return r;
  uint64_t size = 0;
  if ((r.err = file_.Size(&size)) != 0) {
    file_.Close();
    return r;
  }
  // The header length is a 16-bit number, so 65536 bytes hold the longest header there can be.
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
  // Kept for WriteHeader, which changes the date and count in it.
  std::memcpy(first32_, head.data(), kDbfPrefix);
  // The caches hold field numbers of the table before, which mean nothing in this one.
  for (NameCache& c : name_cache_) c = NameCache{};
  for (LiteralCache& c : literal_cache_) c = LiteralCache{};
  SetHands();
  // Whole records only, and at least one even when a record is longer than kWindowBytes.
  window_cap_ = std::max<size_t>(1, kWindowBytes / h_.record_len);
  window_.assign(window_cap_ * h_.record_len, ' ');
  blank_.assign(h_.record_len, ' ');
  win_first_ = 1;
  win_n_ = 0;
  win_dirty_ = false;
  last_loaded_ = streak_ = 0;
  GoTo(1);
  return r;
}

// Compares without regard to case; the first field of that name wins. The result goes into the
// caches even when it is -1, so a miss is remembered too.
int Table::LookUpField(std::string_view name, bool literal) const {
  int found = -1;
  for (size_t i = 0; i < h_.fields.size() && found < 0; ++i) {
    const std::string& f = h_.fields[i].name;
    if (f.size() == name.size() &&
        std::equal(f.begin(), f.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      found = static_cast<int>(i);
  }
  if (literal && name.size() <= FieldName::kWordBytes) {
    LiteralCache c;
    FieldName::Words(name, &c.head, &c.tail);
    c.index = found;
    literal_cache_[FieldName::SlotOf(c.head, c.tail, name.size())] = c;
  }
  if (name.size() <= kCachedName) {
    // The first free place of the two, else the first.
    size_t slot = Slot1(name.data());
    if (name_cache_[slot].data && !name_cache_[Slot2(name.data())].data) slot = Slot2(name.data());
    NameCache& c = name_cache_[slot];
    // Address, size and the name's words are stored together, since the same address may hold
    // another name later.
    c.data = name.data();
    c.size = name.size();
    FieldName::Words(name, &c.head, &c.tail);
    c.index = found;
  }
  return found;
}

int Table::ReadBlock(uint64_t offset, size_t bytes, char* into) {
  return file_.ReadExact(into, bytes, offset);
}

int Table::WaitWrites() {
  ForgetAhead();
  if (!behind_.pending) return 0;
  errand_.Wait();
  return behind_.Settle();
}

// Waits before clearing, as the errand may still be using behind_. With pending cleared, a failed
// write is not reported and the changes it carried are lost, which suits only a caller that gives
// them up.
void Table::DropWrites() {
  errand_.Wait();
  behind_.pending = behind_.reported = false;
  ahead_valid_ = false;
  behind_.ahead_n = 0;
}

void Table::StartAhead() {
  uint32_t next = win_first_ + win_n_;
  if (next > h_.count) return;
  try {
    // Three windows: the walk's, the one read ahead, the one written.
    behind_.ahead.resize(window_.size());
    // TakeAhead may just have put a dirty window in here. It has this same size, so the resize
    // leaves its bytes alone.
    behind_.bytes.resize(window_.size());
  } catch (const std::bad_alloc&) {
    return;  // read when it is reached
  }
  behind_.file = &file_;
  behind_.ahead_at = RecordOffset(next);
  // The last block is cut at the table's end: with 1000 records, a window of 300 and next at 901,
  // it has 100 records.
  behind_.ahead_n = static_cast<size_t>(std::min<uint64_t>(window_cap_, h_.count - next + 1)) * h_.record_len;
  behind_.ahead_err = 0;
  ahead_valid_ = true;
  // From here behind_ belongs to the errand until errand_.Wait returns. A write that TakeAhead
  // left pending goes with the same start.
  errand_.Start(behind_);
}

int Table::TakeAhead(uint32_t n, bool* taken) {
  *taken = false;
  errand_.Wait();
  // Noted now, because the read-ahead state is reset before the result is used.
  bool read = behind_.ahead_err == 0;
  ahead_valid_ = false;
  behind_.ahead_n = 0;
  // A failed write of the window before is reported first; the call tried
  // again then reads on this thread.
  if (int e = WaitWrites()) return e;
  if (!read) return 0;  // read again here, where a failure is reported
  if (win_dirty_ && win_n_ > 0) {
    // Offset and length describe the old window, so they are taken before win_first_ and win_n_
    // change.
    behind_.at = RecordOffset(win_first_);
    behind_.n = static_cast<size_t>(win_n_) * h_.record_len;
    behind_.err = 0;
    behind_.pending = true;
    window_.swap(behind_.bytes);
  }
  // Three buffers go round without a copy: the dirty window went to bytes, the block read ahead
  // becomes the window, and the buffer left over takes the next read.
  window_.swap(behind_.ahead);
  win_first_ = recno_;
  win_n_ = n;
  win_dirty_ = false;
  last_loaded_ = recno_ + n - 1;
  *taken = true;
  StartAhead();
  // The write alone, when there is nothing left to read ahead.
  if (!ahead_valid_ && behind_.pending) errand_.Start(behind_);
  return 0;
}

// Hands the dirty window over and returns before it is written; a failure shows up at a later
// WaitWrites. An error returned from the first line belongs to an earlier window, and this one
// stays dirty in memory.
int Table::WriteBehind() {
  if (int e = WaitWrites()) return e;
  if (!win_dirty_ || win_n_ == 0) return 0;
  if (behind_.bytes.size() != window_.size()) {
    try {
      behind_.bytes.assign(window_.size(), ' ');
    } catch (const std::bad_alloc&) {
      return Flush();  // no second window: written here
    }
  }
  behind_.file = &file_;
  behind_.at = RecordOffset(win_first_);
  behind_.n = static_cast<size_t>(win_n_) * h_.record_len;
  behind_.err = 0;
  behind_.pending = true;
  window_.swap(behind_.bytes);
  win_dirty_ = false;
  // The swapped-in buffer holds old bytes, so the window counts as empty until the caller sets a
  // new first record.
  win_n_ = 0;
  errand_.Start(behind_);
  return 0;
}

int Table::Flush() {
  if (int e = WaitWrites()) return e;
  if (!win_dirty_ || win_n_ == 0) return 0;
  size_t bytes = static_cast<size_t>(win_n_) * h_.record_len;
  int e = file_.Write(window_.data(), bytes, RecordOffset(win_first_));
  // The window stays dirty on a failure, so a later Flush tries the same records again.
  if (e != 0) return e;
  win_dirty_ = false;
  // Records go to disk while the run goes on, so that the flush at the
  // close has little left to wait for.
  file_.StartWriteback(RecordOffset(win_first_), bytes);
  return 0;
}

// Writes the window here, then syncs the file on a thread of its own, whose result JoinSync
// collects.
int Table::SyncSoon() {
  if (int e = Flush()) return e;
  // The thread stays joinable until JoinSync, even when it has finished, so there is at most one
  // sync at a time and a result is not overwritten.
  if (syncer_.joinable() || !file_.is_open()) return 0;
  sync_err_ = 0;
  try {
    syncer_ = std::thread([this] { sync_err_ = file_.Sync(); });
  } catch (const std::system_error&) {
    // No thread to be had: the close flushes it all.
  }
  return 0;
}

int Table::JoinSync() {
  if (!syncer_.joinable()) return 0;
  syncer_.join();
  // The join makes it sound to read sync_err_ without a lock; clearing it reports an error once.
  return std::exchange(sync_err_, 0);
}

// Makes sure the current record is in the window, unless the walk is at the end. A failure leaves
// the record unloaded and the call can be made again.
int Table::Ensure() {
  if (eof_ || InWindow(recno_)) return 0;
  // A sequential walk reads ever larger blocks up to the window; a jump
  // reads the one record.
  bool next = recno_ == last_loaded_ + 1;
  // From a fresh table, record 1 follows last_loaded_ 0, so the streak is 1 and 2 records are
  // read; record 3 then brings 4 and record 7 brings 8. A jump sets the streak to 0 and reads 1.
  // The test for 20 also keeps the shift in range.
  streak_ = next ? streak_ + 1 : 0;
  uint64_t want = streak_ >= 20 ? window_cap_ : std::min<uint64_t>(window_cap_, uint64_t{1} << streak_);
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, h_.count - recno_ + 1));
  // The block read ahead serves only if it starts at this record and has just the length wanted;
  // otherwise the file is read here.
  if (next && ahead_valid_ && behind_.ahead_at == RecordOffset(recno_) &&
      behind_.ahead_n == static_cast<size_t>(n) * h_.record_len) {
    bool taken = false;
    if (int e = TakeAhead(n, &taken)) return e;
    if (taken) return 0;
  }
  if (int e = Flush()) return e;
  win_first_ = recno_;
  // Emptied before the read overwrites the buffer, so a failed read leaves no records that seem to
  // be loaded.
  win_n_ = 0;
  if (int e = ReadBlock(RecordOffset(recno_), static_cast<size_t>(n) * h_.record_len, window_.data())) return e;
  win_n_ = n;
  last_loaded_ = recno_ + n - 1;
  // Reading ahead waits until the block asked for is as large as the window, so short runs do not
  // pay for it.
  if (want == window_cap_) StartAhead();
  return 0;
}

char* Table::ProjectedRow() const {
  // A record in the window is read from there, so nullptr sends the caller on to the window or to
  // a load.
  if (proj_at_.empty() || InWindow(recno_)) return nullptr;
  if (!by_order_) return proj_.data() + static_cast<size_t>(recno_ - 1) * proj_width_;
  if (!row_known_ || proj_row_ - seg_start_ >= seg_len_) return nullptr;
  return proj_.data() + static_cast<size_t>(proj_row_ - seg_start_) * proj_width_;
}

// Brings the part of the walk with this row into memory by scanning the table's records and
// keeping those whose place falls in the part. Each record has a place of its own, so no two
// copies land on the same row.
int Table::LoadSegment(uint64_t row) {
  row_at_ = nullptr;  // its rows are about to be others
  // Parts start at multiples of seg_cap_: with 1000 rows a part, row 2500 loads from 2000.
  seg_start_ = row / seg_cap_ * seg_cap_;
  // Stays 0 until the scan succeeds, so a half-filled part is not taken for a loaded one.
  seg_len_ = 0;
  uint64_t len = std::min<uint64_t>(seg_cap_, h_.count - seg_start_);
  char* rows = proj_.data();
  const std::vector<RowCopy> copies = RowCopies(proj_at_);
  int e = ScanInParts([&](uint32_t r, const char* rec) {
    uint64_t at = place_[r - 1] - seg_start_;
    // A place before the part wraps round to a huge unsigned number, so this one test rejects both
    // sides.
    if (at >= len) return;
    char* dst = rows + static_cast<size_t>(at) * proj_width_;
    for (const RowCopy& c : copies) CopyShort(dst + c.row, rec + c.offset, c.width);
  });
  if (e == 0) {
    seg_len_ = len;
    if (row_known_) SetRow(proj_row_);  // the walk's row may be in memory now
  }
  return e;
}

int Table::WriteHeader() {
  Date d = Today();
  first32_[1] = static_cast<uint8_t>(d.year - 1900);
  first32_[2] = static_cast<uint8_t>(d.month);
  first32_[3] = static_cast<uint8_t>(d.day);
  Put32(first32_ + 4, h_.count);
  // Only the date and the count change; every other header byte stays.
  return file_.Write(first32_, 8, 0);
}

int Table::Zap() {
  DropWrites();  // whatever it wrote goes now
  DropProjection();
  win_dirty_ = false;
  win_n_ = 0;
  win_first_ = 1;
  last_loaded_ = streak_ = 0;
  h_.count = 0;
  GoTo(1);
  // The count of 0 is written before the file is cut, so if a later step fails the header does not
  // claim records that are gone.
  if (int e = WriteHeader()) return e;
  const char mark = 0x1A;
  if (int e = file_.Write(&mark, 1, h_.header_len)) return e;
  return file_.Truncate(h_.header_len + 1u);
}

int Table::Append() { return AppendBlank(false); }

int Table::AppendBlank(bool behind) {
  // Refused before anything is changed, so the table stays as it was.
  if (!TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + 1)) return EFBIG;
  // A projection has rows just for the records there were when it was made.
  DropProjection();
  uint32_t recno = h_.count + 1;
  // The window can grow only if it ends at the table's last record and has a place free; otherwise
  // it is sent out and started again at the new record.
  if (!(win_n_ > 0 && win_first_ + win_n_ == recno && win_n_ < window_cap_)) {
    if (int e = behind ? WriteBehind() : Flush()) return e;
    win_first_ = recno;
    win_n_ = 0;
  }
  char* rec = window_.data() + static_cast<size_t>(win_n_) * h_.record_len;
  std::memset(rec, ' ', h_.record_len);
  ++win_n_;
  h_.count = recno;
  last_loaded_ = recno;
  recno_ = recno;
  eof_ = false;
  win_dirty_ = true;
  return 0;
}

// done is advanced after each block, so after an error it tells how many records were taken and
// the call can go on from there.
int Table::AppendRecords(const char* records, size_t n, size_t* done) {
  while (*done < n) {
    // As many as the table can take and the window can hold, in one copy;
    // a full window is written beside this thread.
    if (int e = AppendBlank(true)) return e;  // the window's first free place
    // AppendBlank has already counted one place, which is filled here too: with a window of 100
    // and win_n_ at 41, there is room for 60.
    size_t room = std::min<size_t>(window_cap_ - (win_n_ - 1), n - *done);
    while (room > 1 && !TableFits(h_.header_len, h_.record_len, uint64_t{h_.count} + room - 1)) room /= 2;
    // h_.count is still the number of the blank record just made, so the copy starts on top of it.
    std::memcpy(WindowRecord(h_.count), records + *done * h_.record_len, room * h_.record_len);
    win_n_ += static_cast<uint32_t>(room - 1);
    h_.count += static_cast<uint32_t>(room - 1);
    last_loaded_ = recno_ = h_.count;
    *done += room;
  }
  return 0;
}

// Takes the value from the blanks at the end of the table, else from the projection, else from the
// window. The view points into that buffer and holds until the buffer is filled anew or freed.
int Table::FieldSlowly(int index, std::string_view* out) {
  const FieldDesc& f = h_.fields[static_cast<size_t>(index)];
  if (eof_) {
    *out = std::string_view(blank_.data() + f.offset, f.width);
    return 0;
  }
  if (!proj_at_.empty() && proj_at_[static_cast<size_t>(index)] >= 0 && !InWindow(recno_)) {
    // A walk that has moved past the rows in memory brings in the next part.
    if (by_order_ && row_known_ && proj_row_ - seg_start_ >= seg_len_)
      if (int e = LoadSegment(proj_row_)) return e;
    if (const char* row = ProjectedRow()) {
      *out = std::string_view(row + proj_at_[static_cast<size_t>(index)], f.width);
      return 0;
    }
  }
  if (int e = Ensure()) return e;
  *out = std::string_view(WindowRecord(recno_) + f.offset, f.width);
  return 0;
}

int Table::PutSlowly(int index, std::string_view value) {
  // Past the end there is no record to change: the value is dropped without an error.
  if (eof_) return 0;
  if (int e = Ensure()) return e;
  const FieldDesc& f = h_.fields[static_cast<size_t>(index)];
  char* at = WindowRecord(recno_) + f.offset;
  StoreValue(f, value, at);
  win_dirty_ = true;
  if (!proj_at_.empty() && proj_at_[static_cast<size_t>(index)] >= 0) {
    // The record is in the window now; its projected copy must follow.
    // (ProjectedRow skips records in the window: this one now is.)
    char* row = nullptr;
    if (!by_order_) row = proj_.data() + static_cast<size_t>(recno_ - 1) * proj_width_;
    else if (row_known_ && proj_row_ - seg_start_ < seg_len_)
      row = proj_.data() + static_cast<size_t>(proj_row_ - seg_start_) * proj_width_;
    // The bytes as stored are copied, not the value given, so both places read the same after
    // padding or formatting.
    if (row) std::memcpy(row + proj_at_[static_cast<size_t>(index)], at, f.width);
    else DropProjection();
  }
  return 0;
}

int Table::Deleted(bool* deleted) {
  *deleted = false;
  // The place past the end counts as not deleted.
  if (eof_) return 0;
  if (int e = Ensure()) return e;
  *deleted = WindowRecord(recno_)[0] == '*';
  return 0;
}

// Copies the chosen fields of the records into memory, packed side by side. False means no
// projection: the fields are then read through the window, more slowly but with the same values.
bool Table::Project(const std::vector<int>& fields, size_t budget, const std::vector<uint32_t>* order) {
  DropProjection();
  std::vector<int> at(h_.fields.size(), -1);
  size_t width = 0;
  for (int f : fields) {
    // A field named twice gets one column. Fields 2, 0, 2 with widths 8 for field 2 and 10 for
    // field 0 give at[2] = 0, at[0] = 8 and a width of 18.
    if (at[static_cast<size_t>(f)] >= 0) continue;
    at[static_cast<size_t>(f)] = static_cast<int>(width);
    width += h_.fields[static_cast<size_t>(f)].width;
  }
  // An order that does not cover the whole table cannot give every record a place, so the rows go
  // by record number.
  if (order && order->size() != h_.count) order = nullptr;
  if (width == 0) return false;
  if (!order) {
    // By record number: all of it, or nothing.
    if (static_cast<uint64_t>(width) * h_.count > budget || !proj_.Allocate(width * h_.count)) return false;
    char* rows = proj_.data();
    const std::vector<RowCopy> copies = RowCopies(at);
    int e = ScanInParts([&](uint32_t r, const char* rec) {
      char* row = rows + static_cast<size_t>(r - 1) * width;
      for (const RowCopy& c : copies) CopyShort(row + c.row, rec + c.offset, c.width);
    });
    if (e != 0) {
      proj_.Free();
      return false;  // the fields are then read from the file
    }
    // Set after the scan has succeeded, so no reader meets rows that are half filled.
    proj_at_ = std::move(at);
    proj_width_ = width;
    SetHands();
    return true;
  }
  // In walk order: as many rows as the budget holds beside the record
  // places (and the order they come from), one part after the other.
  uint64_t fixed = 8ull * h_.count;
  if (fixed >= budget) return false;
  // With 1,000,000 records, 20 bytes a row and a budget of 18,000,000, 8,000,000 go to the places
  // and 500,000 rows fit, so the walk takes two parts.
  uint64_t fit = std::min<uint64_t>(h_.count, (budget - fixed) / width);
  // Each further part costs another scan of the table, so parts under 4096 rows are not worth it
  // unless they hold the whole table.
  if (fit < std::min<uint64_t>(h_.count, 4096) || !proj_.Allocate(static_cast<size_t>(std::max<uint64_t>(fit, 1)) * width))
    return false;
  // The order holds every record once: each place is written, side by side
  // in parts (the writes land all over the table's range).
  place_.reset(new uint32_t[h_.count]);
  const uint32_t* walk = order->data();
  uint32_t* place = place_.get();
  size_t n = order->size(), parts = PartsFor(n, 1 << 16);
  InParts(parts, [&](size_t p) {
    // Turns the order inside out: for a walk 3, 1, 2, record 3 gets row 0, record 1 row 1 and
    // record 2 row 2. The bounds meet without gaps: 10 entries in 3 parts split at 3 and 6.
    for (size_t i = n * p / parts; i < n * (p + 1) / parts; ++i) place[walk[i] - 1] = static_cast<uint32_t>(i);
  });
  proj_at_ = std::move(at);
  proj_width_ = width;
  SetHands();
  by_order_ = true;
  seg_cap_ = std::max<uint64_t>(fit, 1);
  seg_start_ = seg_len_ = 0;
  if (h_.count > 0 && LoadSegment(0) != 0) {
    DropProjection();
    return false;
  }
  return true;
}

// Lists just the projected fields, so the loop run for each record does not have to pass over the
// others.
std::vector<Table::RowCopy> Table::RowCopies(const std::vector<int>& at) const {
  std::vector<RowCopy> copies;
  for (size_t i = 0; i < at.size(); ++i)
    if (at[i] >= 0) copies.push_back({static_cast<uint32_t>(h_.fields[i].offset), static_cast<uint32_t>(at[i]), h_.fields[i].width});
  return copies;
}

// Copies each field's place in the record and in the projected row into hand_, so it must run
// again whenever proj_at_ or the fields change. Fields beyond hand_'s size get no entry.
void Table::SetHands() {
  for (size_t i = 0; i < h_.fields.size() && i < hand_.size(); ++i) {
    hand_[i].row = i < proj_at_.size() ? proj_at_[i] : -1;
    hand_[i].offset = static_cast<uint16_t>(h_.fields[i].offset);
    hand_[i].width = h_.fields[i].width;
  }
}

void Table::DropProjection() {
  // Points into the rows, so it is cleared before they are freed.
  row_at_ = nullptr;
  proj_.Free();
  place_.reset();
  seg_start_ = seg_len_ = 0;
  proj_at_.clear();
  proj_width_ = 0;
  // Comes after proj_at_ is cleared, which sets each row place to -1.
  SetHands();
  by_order_ = false;
}

// An error on the way returns with the file still open, so the caller can try again or use
// Abandon.
int Table::Close(bool hard_commit) {
  if (!file_.is_open()) return 0;
  if (int e = JoinSync()) return e;
  if (int e = Flush()) return e;
  // Written after the records, so the count on disk does not run ahead of them.
  if (int e = WriteHeader()) return e;
  // Where the next record would start: the end mark goes there and the file is cut right after it.
  uint64_t end = RecordOffset(h_.count + 1);
  const char mark = 0x1A;
  if (int e = file_.Write(&mark, 1, end)) return e;
  if (int e = file_.Truncate(end + 1)) return e;
  if (hard_commit)
    if (int e = file_.Sync()) return e;
  DropProjection();
  return file_.Close();
}

// Closes without writing the window: changes held only in memory are lost, and the file is trimmed
// to a table that can be opened. It is closed even when that fails, and the error is returned.
int Table::Abandon() {
  DropWrites();
  JoinSync();
  DropProjection();
  if (!file_.is_open()) return 0;
  int e = KeepWholeRecords();
  file_.Close();
  return e;
}

int Table::KeepWholeRecords() {
  uint64_t size = 0;
  if (int e = file_.Size(&size)) return e;
  // With a header of 97 bytes, records of 20 and a size of 150, 53 / 20 gives 2 whole records.
  uint64_t whole = size > h_.header_len ? (size - h_.header_len) / h_.record_len : 0;
  // Never more than h_.count, since bytes past the counted records, such as the end mark, are no
  // records.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(whole, h_.count));
  // The end mark goes right after the last whole record. On a full disk
  // there may be no room for that one byte: the last record gives way to
  // it, as its first byte is already on disk.
  const char mark = 0x1A;
  int e = file_.Write(&mark, 1, RecordOffset(n + 1));
  if (e != 0 && n > 0 && file_.Write(&mark, 1, RecordOffset(n)) == 0) {
    --n;
    e = 0;
  }
  if (e != 0) return e;
  // Cuts off a partly written record, and only then does the header get the new count.
  if (int t = file_.Truncate(RecordOffset(n + 1) + 1)) return t;
  h_.count = n;
  return WriteHeader();
}

}  // namespace rt
