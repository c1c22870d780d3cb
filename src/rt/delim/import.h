// The delimited-text import as whole records, parsed in parts side by side.
#ifndef QEM_RT_DELIM_IMPORT_H_
#define QEM_RT_DELIM_IMPORT_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "rt/port/byte_buffer.h"
#include "rt/dbf/format.h"
#include "rt/delim/parser.h"
#include "rt/parallel/pool.h"

namespace rt {

// The import as whole records: the complete lines of each block are parsed
// in parts side by side on several threads, a line cut by the end of a
// block on this one. Records come out on the calling thread in file order,
// compactly (dbf/compact.h), a run of them at a time: a block's records
// come out while the next block is parsed, so the last block's come out at
// Finish.
class DelimImport {
 public:
  // n compact records; the buffer may be taken over.
  using Out = std::function<void(ByteBuffer& compact, size_t n)>;
  DelimImport(const std::vector<FieldDesc>& fields, size_t record_len, Out out, char enclose = '|', char sep = ',');

  // The most bytes one Feed should take: records parsed at once stay a few
  // megabytes, however short the lines.
  size_t block_size() const { return block_; }
  void Feed(const char* data, size_t n);
  // Feeds a block and leaves its complete lines being parsed; the records
  // of the block before go out meanwhile. Its bytes must stay as they are
  // until Wait.
  void FeedAhead(const char* data, size_t n);
  // Waits for the lines in parse, whose records then go out with the next
  // block's feed (or at Finish).
  void Wait();
  void Finish();
  ~DelimImport();

 private:
  // The parts of one block, parsed on the pool's threads.
  struct Parse final : PartFn {
    DelimImport* self = nullptr;
    const char* data = nullptr;
    std::vector<size_t> bounds;
    std::vector<std::exception_ptr> failed;
    std::vector<ByteBuffer>* records = nullptr;
    std::vector<size_t>* counts = nullptr;
    void operator()(size_t part) override;
  };
  void StartParse(const char* data, size_t n);
  // Waits for the parse in flight; its records become the pending ones.
  void EndParse();
  // Gives out the records of the block parsed last.
  void PutPending();
  // A line (without its CR LF) that is one value and nothing else: it
  // starts with neither a blank nor the enclosing character and holds no
  // separator or CR (a 0x1A followed by more bytes is data). Its record is
  // the first field's value alone.
  bool Plain(const char* line, const char* end) const;

  const std::vector<FieldDesc>& fields_;
  size_t record_len_, block_;
  Out out_;
  char enclose_, sep_;
  std::vector<char> one_;  // the record of the line across blocks
  ByteBuffer one_compact_;
  // Records of each part, two blocks' worth (the one parsed and the one
  // going out), kept from block to block so that their memory is taken
  // once; and how many records each part made.
  std::vector<ByteBuffer> part_records_[2];
  std::vector<size_t> part_counts_[2];
  size_t parsing_ = 0;     // which of the two the parse fills
  bool in_parse_ = false;  // a block's lines are being parsed
  size_t pending_ = 0;     // parts of the other that are still to go out
  DelimParser carry_;      // the line across blocks
  bool cr_last_ = false;   // the last byte fed was a CR
  Parse parse_;
  PartsInFlight in_flight_;
  static constexpr size_t kNoField = ~size_t{0};
  size_t first_field_ = kNoField;  // the field a line's first value goes to
  bool plain_stop_[256];           // bytes a plain line does not hold
};

}  // namespace rt

#endif  // QEM_RT_DELIM_IMPORT_H_
