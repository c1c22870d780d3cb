// The delimited-text import's parser: a stream of export bytes into one
// record's values per CR LF line. Pure.
#ifndef QEM_RT_DELIM_PARSER_H_
#define QEM_RT_DELIM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/dbf/format.h"

namespace rt {

// One line's values, by field of the table: reached is false for the
// fields the line does not reach (they stay blank).
struct DelimRecord {
  std::vector<std::string> values;
  std::vector<char> reached;
};

class DelimParser {
 public:
  using Sink = std::function<void(const DelimRecord&)>;

  // Values go to the fields in table order; memo fields take no value and
  // consume no input. enclose starts and ends a value; sep separates them.
  DelimParser(const std::vector<FieldDesc>& fields, Sink sink, char enclose = '|', char sep = ',');

  void Feed(const char* data, size_t n);
  void Feed(std::string_view s) { Feed(s.data(), s.size()); }
  // The end of the input: a last line without CR LF makes a record; a
  // single 0x1A at the very end is not data.
  void Finish();
  uint64_t records() const { return records_; }

 private:
  enum class State { kFieldStart, kEnclosed, kAfterEnclosed, kUnenclosed, kDiscard };
  void One(char b);   // the next byte of the input
  void Byte(char b);  // a data byte of the current line
  void NextField();
  void EndLine();

  std::vector<size_t> targets_;  // field index for each value position
  std::vector<size_t> widths_;
  Sink sink_;
  char enclose_, sep_;
  DelimRecord rec_;
  State state_ = State::kFieldStart;
  size_t fi_ = 0;
  bool pending_cr_ = false, pending_mark_ = false;
  bool line_has_bytes_ = false;
  uint64_t records_ = 0;
  // Bytes that end a run of ordinary bytes, in a value or skipped part.
  bool stop_sep_[256], stop_enclosed_[256], stop_line_[256];
};

// A line's values laid into a record of the table, as appending a blank
// record and replacing the fields the line reaches would leave it.
void BuildRecord(const std::vector<FieldDesc>& fields, size_t record_len, const DelimRecord& rec, char* out);

}  // namespace rt

#endif  // QEM_RT_DELIM_PARSER_H_
