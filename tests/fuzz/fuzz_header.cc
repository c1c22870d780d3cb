// Table headers: any bytes are either refused with a reason or give fields
// whose offsets and widths fit the record; values stored into them stay
// within their width.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rt/dbf/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rt::DbfHeader h;
  std::string why = rt::ParseHeader(data, size, size, &h);
  if (!why.empty()) return 0;
  uint32_t end = 1;
  for (const rt::FieldDesc& f : h.fields) {
    if (f.offset != end || f.width == 0) std::abort();
    end += f.width;
    std::string rec(f.width + 1u, '#');
    rt::StoreValue(f, std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300)), rec.data());
    if (rec.back() != '#') std::abort();
  }
  if (end != h.record_len || h.header_len > size) std::abort();
  return 0;
}
