// The import parser: any export bytes, fed whole or in pieces, give the
// same records, each value within its field's width.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rt/delim/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<rt::FieldDesc> fields;
  const char types[] = {'C', 'C', 'M', 'N', 'L', 'D', 'C'};
  // Pairs with types by index, so both arrays must keep the same length; the loop below is bounded
  // by types alone.
  const uint8_t widths[] = {12, 5, 10, 6, 1, 8, 3};
  // Offsets start after the record's one-byte deletion mark: 1, 13, 18, 28 and so on.
  uint32_t off = 1;
  for (size_t i = 0; i < sizeof types; ++i) {
    rt::FieldDesc f;
    f.name = "F" + std::to_string(i);
    f.type = types[i];
    f.width = widths[i];
    f.decimals = types[i] == 'N' ? 2 : 0;
    f.offset = off;
    off += f.width;
    fields.push_back(f);
  }
  // Parses the whole input with a new parser, fed piece bytes at a time, so no state passes
  // between runs. Fields a line did not reach stay blank.
  auto run = [&](size_t piece) {
    std::vector<std::string> out;
    rt::DelimParser p(fields, [&](const rt::DelimRecord& r) {
      std::string rec;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (r.values[i].size() > fields[i].width) std::abort();
        std::string stored(fields[i].width, ' ');
        if (r.reached[i]) rt::StoreValue(fields[i], r.values[i], stored.data());
        rec += stored;
      }
      out.push_back(rec);
    });
    const char* d = reinterpret_cast<const char*>(data);
    for (size_t i = 0; i < size; i += piece) p.Feed(d + i, std::min(piece, size - i));
    p.Finish();
    return out;
  };
  // Pieces of 3 split line ends and values at varying places; 8 bytes arrive as 3, 3 and 2.
  if (run(size ? size : 1) != run(3)) std::abort();
  return 0;
}
