// dBase III tables: the header codec (pure) and an open table with a record
// window, so that records are read and written in large blocks.
#ifndef QEM_RT_DBF_H_
#define QEM_RT_DBF_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/port.h"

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

constexpr size_t kDbfPrefix = 32;

// Header length from the first 32 bytes.
inline uint16_t StoredHeaderLength(const uint8_t* first32) {
  return static_cast<uint16_t>(first32[8] | (first32[9] << 8));
}

// Parses a header from its first header_len bytes and checks it against the
// file size. Returns an empty text when well formed, else what is wrong.
std::string ParseHeader(const uint8_t* data, size_t n, uint64_t file_size, DbfHeader* h);

// The bytes of a new header (with 0x0D terminator) for the fields given;
// offsets and lengths are computed.
std::string EncodeHeader(DbfHeader* h);

// Stores a value into a field's bytes: C cut or blank filled; N parsed and
// right-aligned with the field's decimals (0 when empty); L T for a value
// starting with T t Y y, else F; D only an exact valid YYYYMMDD, else
// blanks; M takes no value.
void StoreValue(const FieldDesc& f, std::string_view value, char* dst);

// An open table, held exclusively. Calls return errno values (0 = success).
class Table {
 public:
  // Records held in memory at once, at most.
  static constexpr size_t kWindowBytes = 1 << 20;

  struct OpenResult {
    int err = 0;          // errno from the file system
    std::string corrupt;  // what is wrong with the header, if anything
  };
  // Opens the table and takes the exclusive lock before anything is read
  // for changing it. A file that is not a well formed table is left as it
  // was.
  OpenResult Open(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }
  const DbfHeader& header() const { return h_; }

  // Index of the field named (case-insensitive), -1 when none.
  int FieldIndex(std::string_view name) const;

  uint32_t count() const { return h_.count; }
  uint32_t recno() const { return recno_; }
  bool eof() const { return eof_; }

  // Removes all records: count 0, last-update date today, file cut to the
  // header and one 0x1A.
  int Zap();
  // Appends a blank record and moves to it.
  int Append();
  // Moves to a record; past the last one is end of file (the blank record).
  int GoTo(uint32_t recno);
  int GoTop() { return GoTo(1); }
  int Skip() { return GoTo(recno_ + 1); }

  // The current record's bytes of a field, blank filled (blank at EOF).
  std::string_view Field(int index) const;
  // Writes a value into a field of the current record (nothing at EOF).
  void Put(int index, std::string_view value);
  bool deleted() const { return Current()[0] == '*'; }

  // Writes the pending records to the file.
  int Flush();
  // Flushes, rewrites count and date, writes the end mark after the last
  // record, cuts the file there and flushes it to disk. Leaves the table
  // open when a write failed, so that the close can be tried again.
  int Close(bool hard_commit = true);
  // Gives up the table without writing (after a close that cannot succeed).
  void Abandon();

 private:
  uint64_t RecordOffset(uint32_t recno) const {
    return h_.header_len + static_cast<uint64_t>(recno - 1) * h_.record_len;
  }
  const char* Current() const;
  char* CurrentMutable();
  int Load(uint32_t recno);
  int WriteHeader();

  File file_;
  DbfHeader h_;
  uint8_t first32_[kDbfPrefix] = {};
  uint32_t recno_ = 0;
  bool eof_ = true;
  size_t window_cap_ = 1;        // records the window can hold
  std::vector<char> window_;     // records win_first_ .. win_first_ + win_n_ - 1
  uint32_t win_first_ = 1, win_n_ = 0;
  bool win_dirty_ = false, header_dirty_ = false;
  uint32_t last_loaded_ = 0;
  std::vector<char> blank_;      // the record shown at end of file
};

}  // namespace rt

#endif  // QEM_RT_DBF_H_
