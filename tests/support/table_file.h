// A table file read back from its bytes by the format alone, sharing no
// code with the runtime: the one header decoder of the tests.
#ifndef QEM_TESTS_SUPPORT_TABLE_FILE_H_
#define QEM_TESTS_SUPPORT_TABLE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qt {

class TableFile {
 public:
  explicit TableFile(std::string bytes) : b_(std::move(bytes)) {
    if (b_.size() < 12) return;
    count_ = U8(4) | U8(5) << 8 | U8(6) << 16 | static_cast<uint32_t>(U8(7)) << 24;
    header_len_ = U8(8) | U8(9) << 8;
    record_len_ = U8(10) | U8(11) << 8;
  }
  uint32_t count() const { return count_; }
  size_t header_len() const { return header_len_; }
  size_t record_len() const { return record_len_; }
  // Count, size and end mark agree: the header's count of records, then
  // one 0x1A, and nothing more.
  bool well_formed() const {
    return b_.size() >= 32 && b_.size() == header_len_ + uint64_t{count_} * record_len_ + 1 && b_.back() == '\x1A';
  }
  // The records the count covers and the file holds, as their bytes
  // (deletion flag first).
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count_ && header_len_ + (i + 1) * record_len_ <= b_.size(); ++i)
      out.push_back(b_.substr(header_len_ + i * record_len_, record_len_));
    return out;
  }

 private:
  uint32_t U8(size_t i) const { return static_cast<uint8_t>(b_[i]); }
  std::string b_;
  uint32_t count_ = 0;
  size_t header_len_ = 0, record_len_ = 0;
};

inline std::vector<std::string> Records(const std::string& table_bytes) { return TableFile(table_bytes).records(); }

}  // namespace qt

#endif  // QEM_TESTS_SUPPORT_TABLE_FILE_H_
