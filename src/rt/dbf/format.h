// The dBase III table format: the header codec and field values. Pure.
//
// Header (32 bytes): version (1: 0x03, or 0x83 with a memo file), last
// update as year - 1900, month, day (3), record count (4), header length H
// (2), record length R (2), reserved (20). Then a 32-byte descriptor per
// field: name (11, NUL ended), type (1: C N L D M), unused (4), width (1),
// decimals (1), reserved (14); then 0x0D (and sometimes 0x00). Record k
// (from 1) lies at H + (k - 1) * R: a deletion flag (' ' or '*'), then each
// field's bytes. One 0x1A follows the last record. Integers little-endian.
#ifndef QEM_RT_DBF_FORMAT_H_
#define QEM_RT_DBF_FORMAT_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/base/bytes.h"
#include "rt/port/clock.h"

namespace rt {

struct FieldDesc {
  std::string name;  // as stored, up to 10 characters
  char type = 'C';   // C N L D M
  uint8_t width = 0;
  uint8_t decimals = 0;
  uint32_t offset = 0;  // within the record; byte 0 is the deletion flag
};

struct DbfHeader {
  uint8_t version = 0x03;
  Date last_update{1900, 1, 1};
  uint32_t count = 0;
  uint16_t header_len = 0;
  uint16_t record_len = 0;
  std::vector<FieldDesc> fields;
};

constexpr size_t kDbfPrefix = 32;       // the header before the descriptors
constexpr size_t kDbfDateAt = 1;        // year - 1900, month, day
constexpr size_t kDbfCountAt = 4;       // record count, 4 bytes
constexpr size_t kDbfHeaderLenAt = 8;   // header length H, 2 bytes
constexpr size_t kDbfRecordLenAt = 10;  // record length R, 2 bytes
constexpr size_t kDbfFieldBytes = 32;   // a field descriptor:
constexpr size_t kDbfNameBytes = 11;    //   name, NUL ended
constexpr size_t kDbfTypeAt = 11;       //   type letter
constexpr size_t kDbfWidthAt = 16;      //   width
constexpr size_t kDbfDecimalsAt = 17;   //   decimals
constexpr uint8_t kDbfFieldsEnd = 0x0D;  // after the last descriptor
constexpr size_t kDbfChangedBytes = 8;  // what a writer ever changes: date and count
constexpr char kDbfEndMark = 0x1A;      // after the last record

// Parses a header from its first header_len bytes and checks it against the
// file size. Returns an empty text when well formed, else what is wrong.
std::string ParseHeader(const uint8_t* data, size_t n, uint64_t file_size, DbfHeader* h);

// The bytes of a new header (with 0x0D terminator) for the fields given;
// offsets and lengths are computed.
std::string EncodeHeader(DbfHeader* h);

// Sets the last-update date and the record count in a header's first
// bytes; every other byte stays as it was.
void StampHeader(uint8_t* first32, const Date& d, uint32_t count);

// Stores a value into a field's bytes: C cut or blank filled; N parsed and
// right-aligned with the field's decimals (0 when empty); L T for a value
// starting with T t Y y, else F; D only an exact valid YYYYMMDD, else
// blanks; M takes no value.
void StoreOtherValue(const FieldDesc& f, std::string_view value, char* dst);
[[gnu::always_inline]] inline void StoreValue(const FieldDesc& f, std::string_view value, char* dst) {
  if (f.type != 'C') return StoreOtherValue(f, value, dst);
  CopyBlankFilled(dst, value.data(), std::min<size_t>(value.size(), f.width), f.width);
}

// Whether a table of `count` records fits the format: a 32-bit record
// count, and a file that 32-bit readers can still address (under 4 GiB).
constexpr bool TableFits(uint64_t header_len, uint64_t record_len, uint64_t count) {
  return count <= UINT32_MAX && header_len + count * record_len + 1 <= UINT32_MAX;
}

}  // namespace rt

#endif  // QEM_RT_DBF_FORMAT_H_
