/*
 * Converts between the raw bytes of a table header and DbfHeader, and turns text into the
 * fixed-width bytes of a field. ParseHeader checks lengths before it reads what they cover, then
 * walks the descriptors, adding up record offsets that must agree with the stored record length.
 * EncodeHeader lays out the same structure in reverse and shares StampHeader with callers that
 * refresh only the date and count. StoreOtherValue relies on the widths WidthProblem accepts,
 * since it writes eight bytes for a date whatever f.width says.
 */
#include "rt/dbf/format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rt {
namespace {

std::string WidthProblem(const FieldDesc& f) {
  bool ok = true;
  switch (f.type) {
    case 'C': ok = f.width >= 1 && f.width <= 254 && f.decimals == 0; break;
    // Decimals need room for the point and at least one digit before it, so a width of 5 allows up
    // to 3 decimals.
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
  // Only digits are left at this point, so std::stoi cannot throw.
  int y = std::stoi(std::string(v.substr(0, 4)));
  int m = std::stoi(std::string(v.substr(4, 2)));
  int d = std::stoi(std::string(v.substr(6, 2)));
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The day table lets February 29 through for every year; this refuses it outside leap years, so
  // 19000229 fails and 20000229 passes.
  return !(m == 2 && d == 29 && !leap);
}

// The leading number of a value: blanks, sign, digits, point, digits.
double ParseNumber(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  // The number is copied out because strtod needs a terminated string, and so that it sees only
  // plain decimals: "12abc" gives 12, and "1e5" gives 1 rather than 100000.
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
  // Byte 26 gives 2026, 99 gives 1999 and 126 also gives 2026, so years stamped as year - 1900
  // read back unchanged from 1980 on.
  h->last_update = {y < 80 ? 2000 + y : 1900 + y, data[2], data[3]};
  h->count = Get32(data + kDbfCountAt);
  h->header_len = Get16(data + kDbfHeaderLenAt);
  h->record_len = Get16(data + kDbfRecordLenAt);
  if (h->header_len < kDbfPrefix + kDbfFieldBytes + 1) return "header length " + std::to_string(h->header_len) + " too small";
  if (h->header_len > file_size) return "header length " + std::to_string(h->header_len) + " past the end of the file";
  // From here on every offset below header_len can be read from data, which the descriptor loop
  // depends on.
  if (n < h->header_len) return "file too short for its header";
  size_t pos = kDbfPrefix;
  // Field offsets start at 1 because byte 0 of a record is the deletion flag.
  uint32_t offset = 1;
  while (true) {
    if (pos >= h->header_len) return "field descriptors not ended by 0x0D";
    if (data[pos] == kDbfFieldsEnd) break;
    // A descriptor must lie wholly inside the header before any of its bytes are read.
    if (pos + kDbfFieldBytes > h->header_len) return "field descriptors not ended by 0x0D";
    const uint8_t* d = data + pos;
    const void* nul = std::memchr(d, 0, kDbfNameBytes);
    if (!nul) return "field name without terminator";
    FieldDesc f;
    f.name.assign(reinterpret_cast<const char*>(d), static_cast<size_t>(static_cast<const uint8_t*>(nul) - d));
    if (f.name.empty()) return "field without a name";
    f.type = static_cast<char>(d[kDbfTypeAt]);
    f.width = d[kDbfWidthAt];
    f.decimals = d[kDbfDecimalsAt];
    std::string bad = WidthProblem(f);
    if (!bad.empty()) return bad;
    f.offset = offset;
    offset += f.width;
    h->fields.push_back(std::move(f));
    pos += kDbfFieldBytes;
  }
  if (h->fields.empty()) return "table without fields";
  // By now offset is the flag byte plus all field widths: widths 10 and 8 require a record length
  // of 19.
  if (offset != h->record_len)
    return "record length " + std::to_string(h->record_len) + " does not match the fields (" + std::to_string(offset) + ")";
  // Widened to 64 bits before multiplying, as a 32-bit count times the record length can overflow.
  // Bytes beyond the last record are accepted.
  uint64_t need = h->header_len + static_cast<uint64_t>(h->count) * h->record_len;
  if (need > file_size)
    return "record count " + std::to_string(h->count) + " larger than the file holds";
  return {};
}

std::string EncodeHeader(DbfHeader* h) {
  size_t nf = h->fields.size();
  h->header_len = static_cast<uint16_t>(kDbfPrefix + kDbfFieldBytes * nf + 1);
  std::string out(h->header_len, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = h->version;
  StampHeader(p, h->last_update, h->count);
  uint32_t offset = 1;
  for (size_t i = 0; i < nf; ++i) {
    FieldDesc& f = h->fields[i];
    uint8_t* d = p + kDbfPrefix + kDbfFieldBytes * i;
    // At most 10 bytes are copied into the zeroed 11-byte slot, so the name always keeps the NUL
    // that ParseHeader looks for.
    std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), kDbfNameBytes - 1));
    d[kDbfTypeAt] = static_cast<uint8_t>(f.type);
    d[kDbfWidthAt] = f.width;
    d[kDbfDecimalsAt] = f.decimals;
    f.offset = offset;
    offset += f.width;
  }
  h->record_len = static_cast<uint16_t>(offset);
  Put16(p + kDbfHeaderLenAt, h->header_len);
  Put16(p + kDbfRecordLenAt, h->record_len);
  p[h->header_len - 1] = kDbfFieldsEnd;
  return out;
}

void StampHeader(uint8_t* first32, const Date& d, uint32_t count) {
  first32[kDbfDateAt] = static_cast<uint8_t>(d.year - 1900);
  first32[kDbfDateAt + 1] = static_cast<uint8_t>(d.month);
  first32[kDbfDateAt + 2] = static_cast<uint8_t>(d.day);
  Put32(first32 + kDbfCountAt, count);
}

void StoreOtherValue(const FieldDesc& f, std::string_view v, char* dst) {
  switch (f.type) {
    case 'L':
      // The final test of v[0] matters because strchr also finds the terminator, so a value
      // starting with a NUL byte would otherwise count as true.
      dst[0] = !v.empty() && std::strchr("TtYy", v[0]) && v[0] ? 'T' : 'F';
      return;
    case 'D':
      if (ValidDate(v)) std::memcpy(dst, v.data(), 8);
      else std::memset(dst, ' ', 8);
      return;
    case 'N': {
      char buf[64];
      // The width is only a minimum for snprintf, so a longer result shows that the number does
      // not fit. With width 5 and 2 decimals, 3.14159 becomes " 3.14", while 12345.6 needs 8
      // characters and fills the field with asterisks.
      int len = std::snprintf(buf, sizeof buf, "%*.*f", f.width, f.decimals, ParseNumber(v));
      if (len == f.width) std::memcpy(dst, buf, f.width);
      else std::memset(dst, '*', f.width);  // does not fit
      return;
    }
    default:
      return;  // memo: no value
  }
}

}  // namespace rt
