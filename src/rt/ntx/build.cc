#include "rt/ntx/build.h"

#include <algorithm>

#include "rt/base/bytes.h"
#include "rt/ntx/format.h"
#include "rt/ntx/writer.h"

namespace rt {
namespace {

size_t KeySize(const Table& table, const std::vector<int>& fields) {
  size_t width = 0;
  for (int f : fields) width += table.header().fields[static_cast<size_t>(f)].width;
  return std::min(std::max<size_t>(width, 1), kNtxMaxKey);
}

}  // namespace

IndexBuild::IndexBuild(Table& table, std::vector<int> fields, size_t budget)
    : table_(table), fields_(std::move(fields)), keys_(KeySize(table, fields_), budget, table.fs()) {
  // The key's columns are its fields, as ReadKeys cuts them.
  std::vector<size_t> widths;
  size_t w = 0;
  for (int f : fields_) {
    size_t take = std::min<size_t>(table.header().fields[static_cast<size_t>(f)].width, keys_.key_size() - w);
    widths.push_back(take);
    if (take > 0) offsets_.push_back(table.header().fields[static_cast<size_t>(f)].offset);
    w += take;
  }
  keys_.SetColumns(std::move(widths));
}

int IndexBuild::ReadKeys(const std::function<void()>& between) {
  keys_.Clear();
  spill_ = 0;
  const std::vector<FieldDesc>& desc = table_.header().fields;
  const size_t key_size = keys_.key_size();
  uint32_t count = table_.count();
  // Coded by their columns' values, where those are few, all in one pass;
  // a column of many values leaves them to be read as entries.
  if (count > 0 && keys_.StartCodes(count, Table::ScanParts(count))) {
    between();
    const size_t record_len = table_.header().record_len;
    int e = table_.ScanInParts(1, count, [&](size_t part, uint32_t r, uint32_t n, const char* block) {
      keys_.CodeBlock(part, r - 1, n, block, record_len, offsets_.data(), r);
    });
    if (e != 0) {
      keys_.Clear();
      return e;
    }
    if (keys_.EndCodes()) return 0;
  }
  // Each record's key goes into its own place, from whichever part reads it.
  for (uint32_t first = 1; first <= count && spill_ == 0;) {
    between();
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(keys_.room(), count - first + 1));
    size_t base = keys_.Slots(n);
    int e = table_.ScanInParts(first, first + n - 1, [&](uint32_t r, const char* rec) {
      size_t i = base + (r - first);
      char* k = keys_.KeyAt(i);
      size_t w = 0;
      for (int f : fields_) {
        const FieldDesc& d = desc[static_cast<size_t>(f)];
        size_t take = std::min<size_t>(d.width, key_size - w);
        CopyShort(k + w, rec + d.offset, take);
        w += take;
      }
      keys_.FinishAt(i, w, r);
    });
    if (e != 0) return e;
    first += n;
    if (first <= count) spill_ = keys_.Spill();
  }
  return 0;
}

int IndexBuild::Sort() { return spill_ != 0 ? spill_ : keys_.Sort(); }

int IndexBuild::Write(const File& file, std::string_view expr, RecnoList* walk) {
  return WriteNtx(file, expr, keys_, walk);
}

}  // namespace rt
