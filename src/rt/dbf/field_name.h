// Field names as the program gives them, and a table's fields found by
// them. Names are found without regard to case: a name is folded to upper
// case into two words, its length in the top byte, and a name written as a
// literal is folded when the program is compiled, so that finding it costs
// a load and two compares.
#ifndef QEM_RT_DBF_FIELD_NAME_H_
#define QEM_RT_DBF_FIELD_NAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

class FieldName {
 public:
  // The folded bytes of a name of up to kFoldedBytes; a longer name is no
  // field's (a table's names hold 10 characters at most) and gets a key
  // that no field has.
  static constexpr size_t kFoldedBytes = 15;
  struct Key {
    uint64_t head = 0, tail = 0;
    bool operator==(const Key&) const = default;
  };
  // Where a name's key is looked for first among a table's field names.
  static constexpr unsigned kSlotBits = 12;

  template <size_t N>
  consteval FieldName(const char (&text)[N]) : data_(text), size_(static_cast<uint32_t>(N - 1)) {
    Fold();
  }
  // (A name longer than 4 GiB is taken as its first 4 GiB.)
  FieldName(std::string_view text) : data_(text.data()), size_(static_cast<uint32_t>(text.size())) { Fold(); }
  FieldName(const std::string& text) : FieldName(std::string_view(text)) {}

  constexpr std::string_view text() const { return std::string_view(data_, size_); }
  const Key& key() const { return key_; }
  size_t slot() const { return slot_; }

  static constexpr Key KeyOf(std::string_view s) {
    if (s.size() > kFoldedBytes) return Key{~0ull, ~0ull};
    uint64_t w[2] = {0, 0};
    for (size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      w[i / 8] |= static_cast<uint64_t>(c) << (8 * (i % 8));
    }
    return Key{w[0], w[1] | static_cast<uint64_t>(s.size()) << 56};
  }
  static constexpr size_t SlotOf(const Key& k) {
    return static_cast<size_t>(((k.head ^ (k.tail * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  }

 private:
  constexpr void Fold() {
    key_ = KeyOf(text());
    slot_ = static_cast<uint32_t>(SlotOf(key_));
  }
  const char* data_;
  uint32_t size_;
  uint32_t slot_ = 0;
  Key key_;
};

// A table's fields by name: the first field of each name.
class FieldNames {
 public:
  void Set(const std::vector<std::string>& names);
  // The field's index, -1 when the table has none of that name.
  [[gnu::always_inline]] int Find(const FieldName& name) const {
    const Slot& first = slots_[name.slot() >> shift_];
    if (first.key == name.key()) return first.index;
    return first.index < 0 ? -1 : Probe(name);
  }

 private:
  static constexpr size_t kSlots = size_t{1} << FieldName::kSlotBits;  // twice the most fields a header holds
  struct Slot {
    FieldName::Key key;
    int index = -1;
  };
  int Probe(const FieldName& name) const;
  // Only the first of the slots are used, twice as many as the fields
  // (a name's slot is the top bits of its own): a few fields' slots stay
  // in the nearest cache.
  std::array<Slot, kSlots> slots_{};
  unsigned shift_ = 0;
};

}  // namespace rt

#endif  // QEM_RT_DBF_FIELD_NAME_H_
