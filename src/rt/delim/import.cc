#include "rt/delim/import.h"

#include "rt/dbf/compact.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace rt {

namespace {

constexpr size_t kHeldRecordBytes = size_t{16} << 20;  // records parsed at once, at most
constexpr size_t kPartBytes = 32 << 10;                // the least a part gets

// Just past the first line end (CR LF) in data[from, n), or n + 1.
size_t LineEndAfter(const char* data, size_t n, size_t from) {
  for (size_t i = from; i + 1 < n; ++i) {
    const void* cr = std::memchr(data + i, '\r', n - 1 - i);
    if (!cr) break;
    i = static_cast<size_t>(static_cast<const char*>(cr) - data);
    if (data[i + 1] == '\n') return i + 2;
  }
  return n + 1;
}

// The most bytes of compact records one byte of export can make: a line
// that reaches field k holds k separators, a byte of value and its CR LF,
// and its record keeps the bytes up to that value.
size_t Expansion(const std::vector<FieldDesc>& fields) {
  size_t worst = 1, k = 0;
  for (const FieldDesc& f : fields) {
    if (f.type == 'M') continue;
    worst = std::max(worst, (kCompactHead + f.offset + 1 + k + 2) / (k + 3));
    ++k;
  }
  return worst;
}

}  // namespace

DelimImport::DelimImport(const std::vector<FieldDesc>& fields, size_t record_len, Out out, char enclose, char sep)
    : fields_(fields),
      record_len_(record_len),
      block_(std::clamp<size_t>(kHeldRecordBytes / Expansion(fields), 4096, size_t{1} << 20)),
      out_(std::move(out)),
      enclose_(enclose),
      sep_(sep),
      one_(record_len),
      carry_(fields, [this](const DelimRecord& rec) {
        PutPending();  // the lines before this one go out first
        BuildRecord(fields_, record_len_, rec, one_.data());
        one_compact_.clear();
        char* at = one_compact_.Grow(kCompactHead + record_len_);
        one_compact_.Shrink(kCompactHead + record_len_ - CompactRecord(one_.data(), record_len_, at));
        out_(one_compact_, 1);
      }, enclose, sep) {
  parse_.self = this;
  for (size_t i = 0; i < fields.size() && first_field_ == kNoField; ++i)
    if (fields[i].type != 'M') first_field_ = i;
  std::fill(plain_stop_, plain_stop_ + 256, false);
  plain_stop_[0x0D] = plain_stop_[static_cast<unsigned char>(sep)] = true;
}

DelimImport::~DelimImport() { in_flight_.Wait(); }

void DelimImport::Feed(const char* data, size_t n) {
  FeedAhead(data, n);
  Wait();
}

void DelimImport::Wait() {
  if (in_parse_) EndParse();
}

void DelimImport::FeedAhead(const char* data, size_t n) {
  Wait();
  if (n == 0) return;
  // The line the last block left open ends at the first CR LF, which may
  // straddle the two blocks.
  size_t first = cr_last_ && data[0] == '\n' ? 1 : LineEndAfter(data, n, 0);
  cr_last_ = data[n - 1] == '\r';
  if (first > n) {
    carry_.Feed(data, n);
    return;
  }
  // Complete lines up to the last CR LF go in parts; the rest is carried.
  size_t last = first;
  for (size_t i = n; i >= first + 2; --i)
    if (data[i - 2] == '\r' && data[i - 1] == '\n') {
      last = i;
      break;
    }
  if (last > first) StartParse(data + first, last - first);
  try {
    // While they are parsed: the last block's records, then the line
    // across the blocks.
    PutPending();
    carry_.Feed(data, first);
  } catch (...) {
    in_flight_.Wait();  // the parts read data, which is the caller's
    throw;
  }
  carry_.Feed(data + last, n - last);
}

void DelimImport::Finish() {
  Wait();
  carry_.Finish();
  PutPending();
}

void DelimImport::StartParse(const char* data, size_t n) {
  // Parts end at line ends, so that each starts a line afresh.
  size_t parts = PartsFor(n, kPartBytes);
  std::vector<size_t>& bounds = parse_.bounds;
  bounds.assign(1, 0);
  for (size_t p = 1; p < parts; ++p)
    bounds.push_back(std::clamp(LineEndAfter(data, n, std::max(bounds.back(), n * p / parts)), bounds.back(), n));
  bounds.push_back(n);
  parts = bounds.size() - 1;
  std::vector<ByteBuffer>& set = part_records_[parsing_];
  if (set.size() < parts) set.resize(parts);
  part_counts_[parsing_].assign(parts, 0);
  parse_.data = data;
  parse_.records = &set;
  parse_.counts = &part_counts_[parsing_];
  parse_.failed.assign(parts, nullptr);
  in_parse_ = true;
  in_flight_.Start(parts, parse_);
}

void DelimImport::EndParse() {
  in_flight_.Wait();
  in_parse_ = false;
  for (const std::exception_ptr& e : parse_.failed)
    if (e) std::rethrow_exception(e);
  pending_ = parse_.bounds.size() - 1;
  parsing_ ^= 1;
}

void DelimImport::PutPending() {
  size_t parts = pending_;
  pending_ = 0;
  std::vector<ByteBuffer>& set = part_records_[parsing_ ^ 1];
  const std::vector<size_t>& counts = part_counts_[parsing_ ^ 1];
  for (size_t p = 0; p < parts; ++p)
    if (counts[p] > 0) out_(set[p], counts[p]);
}

void DelimImport::Parse::operator()(size_t p) {
  try {
    // Filled on this thread's own buffer: the parts' buffers lie apart.
    ByteBuffer out = std::move((*records)[p]);
    size_t record_len = self->record_len_, count = 0;
    out.clear();
    // Room for as many bytes as the part and an eighth more, which holds
    // the plain lines of any but the shortest (a compact record keeps its
    // line, its count and the first field's offset): grown once, not
    // doubled from nothing, since records taken over leave it empty.
    out.Reserve((bounds[p + 1] - bounds[p]) / 8 * 9 + 64);
    std::vector<char> full(record_len);
    auto put_full = [&] {
      char* dst = out.Grow(kCompactHead + record_len);
      out.Shrink(kCompactHead + record_len - CompactRecord(full.data(), record_len, dst));
      ++count;
    };
    DelimParser parser(self->fields_, [&](const DelimRecord& rec) {
      BuildRecord(self->fields_, record_len, rec, full.data());
      put_full();
    }, self->enclose_, self->sep_);
    // The part holds whole lines. A plain line goes straight into its
    // record; any other goes through the parser, which each CR LF leaves
    // as it was at the start.
    const FieldDesc* first = self->first_field_ == kNoField ? nullptr : &self->fields_[self->first_field_];
    const char* at = data + bounds[p];
    const char* end = data + bounds[p + 1];
    while (at < end) {
      const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(end - at)));
      if (cr && cr + 1 < end && cr[1] == '\n' && self->Plain(at, cr)) {
        size_t n = std::min<size_t>(static_cast<size_t>(cr - at), first->width);
        if (first->type == 'C') {
          // Its record is blanks but for the value: kept up to the value's
          // last byte that is not a blank.
          size_t m = KeptBytes(at, n);
          size_t kept = m ? first->offset + m : 0;
          char* dst = out.Grow(kCompactHead + kept);
          uint16_t k = static_cast<uint16_t>(kept);
          std::memcpy(dst, &k, kCompactHead);
          if (kept) {
            std::memset(dst + kCompactHead, ' ', first->offset);
            std::memcpy(dst + kCompactHead + first->offset, at, m);
          }
          ++count;
        } else {
          std::memset(full.data(), ' ', record_len);
          StoreValue(*first, std::string_view(at, n), full.data() + first->offset);
          put_full();
        }
        at = cr + 2;
        continue;
      }
      size_t line = std::min(LineEndAfter(at, static_cast<size_t>(end - at), 0), static_cast<size_t>(end - at));
      parser.Feed(at, line);
      at += line;
    }
    (*counts)[p] = count;
    (*records)[p] = std::move(out);
  } catch (...) {
    failed[p] = std::current_exception();
  }
}

bool DelimImport::Plain(const char* line, const char* end) const {
  if (line == end || first_field_ == kNoField) return false;
  char c = *line;
  if (c == ' ' || c == enclose_) return false;
  for (; line < end; ++line)
    if (plain_stop_[static_cast<unsigned char>(*line)]) return false;
  return true;
}

}  // namespace rt
