#include "rt/dbf/field_name.h"

#include <algorithm>
#include <bit>

namespace rt {

void FieldNames::Set(const std::vector<std::string>& names) {
  size_t slots = std::bit_ceil(std::max<size_t>(2 * names.size(), 2));
  slots_.assign(slots, Slot{});
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() > FieldName::kMaxBytes) continue;
    FieldName::Key key = FieldName::KeyOf(names[i]);
    for (size_t s = FieldName::HashOf(key) >> shift_;; s = (s + 1) & (slots - 1)) {
      if (slots_[s].index < 0) {
        slots_[s] = {key, static_cast<int>(i)};
        break;
      }
      if (slots_[s].key == key) break;  // a later field of the same name
    }
  }
}

}  // namespace rt
