#include "rt/dbf/field_name.h"

namespace rt {

void FieldNames::Set(const std::vector<std::string>& names) {
  slots_.fill(Slot{});
  for (size_t i = 0; i < names.size() && i < kSlots / 2; ++i) {
    FieldName::Key key = FieldName::KeyOf(names[i]);
    for (size_t s = FieldName::SlotOf(key);; s = (s + 1) % kSlots) {
      if (slots_[s].index < 0) {
        slots_[s] = {key, static_cast<int>(i)};
        break;
      }
      if (slots_[s].key == key) break;  // a later field of the same name
    }
  }
}

int FieldNames::Probe(const FieldName& name) const {
  for (size_t s = (name.slot() + 1) % kSlots;; s = (s + 1) % kSlots) {
    if (slots_[s].index < 0) return -1;
    if (slots_[s].key == name.key()) return slots_[s].index;
  }
}

}  // namespace rt
