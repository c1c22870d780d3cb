/*
 * Builds and probes an open-addressed hash table from folded names to field indexes. Set uses at
 * least twice as many slots as fields, so linear probing always reaches an empty slot and stops;
 * Probe starts one slot past the one Find tested.
 */
#include "rt/dbf/field_name.h"

#include <algorithm>

namespace rt {

void FieldNames::Set(const std::vector<std::string>& names) {
  slots_.fill(Slot{});
  size_t count = std::min(names.size(), kSlots / 2);
  unsigned bits = 3;
  while ((size_t{1} << bits) < 2 * count) ++bits;
  // Five fields give bits 4 and shift_ 8: 16 slots.
  shift_ = FieldName::kSlotBits - bits;
  size_t used = size_t{1} << bits;
  for (size_t i = 0; i < count; ++i) {
    FieldName::Key key = FieldName::KeyOf(names[i]);
    for (size_t s = FieldName::SlotOf(key) >> shift_;; s = (s + 1) % used) {
      if (slots_[s].index < 0) {
        slots_[s] = {key, static_cast<int>(i)};
        break;
      }
      if (slots_[s].key == key) break;  // a later field of the same name
    }
  }
}

int FieldNames::Probe(const FieldName& name) const {
  size_t used = kSlots >> shift_;
  for (size_t s = ((name.slot() >> shift_) + 1) % used;; s = (s + 1) % used) {
    if (slots_[s].index < 0) return -1;
    if (slots_[s].key == name.key()) return slots_[s].index;
  }
}

}  // namespace rt
