// Field names as the program gives them, and a table's fields found by
// them. Names are found without regard to case: a name is folded to upper
// case into two words, with its length, and a name written as a literal is
// folded when the program is compiled, so that finding it costs a probe.
#ifndef QEM_RT_DBF_FIELD_NAME_H_
#define QEM_RT_DBF_FIELD_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

class FieldName {
 public:
  // A table's names hold 10 characters at most; longer ones are no field's.
  static constexpr size_t kMaxBytes = 16;
  struct Key {
    uint64_t head = 0, tail = 0;  // the folded bytes, zero filled
    uint64_t size = 0;
    bool operator==(const Key&) const = default;
  };

  template <size_t N>
  consteval FieldName(const char (&text)[N]) : text_(text, N - 1) {
    Fold();
  }
  FieldName(std::string_view text) : text_(text) { Fold(); }
  FieldName(const std::string& text) : FieldName(std::string_view(text)) {}

  std::string_view text() const { return text_; }
  // Whether the name can be a field's at all.
  bool possible() const { return text_.size() <= kMaxBytes; }
  const Key& key() const { return key_; }
  uint64_t hash() const { return hash_; }

  static constexpr Key KeyOf(std::string_view s) {
    Key k;
    uint64_t w[2] = {0, 0};
    for (size_t i = 0; i < s.size() && i < kMaxBytes; ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      w[i / 8] |= static_cast<uint64_t>(c) << (8 * (i % 8));
    }
    k.head = w[0];
    k.tail = w[1];
    k.size = s.size();
    return k;
  }
  static constexpr uint64_t HashOf(const Key& k) {
    return (k.head ^ (k.tail * 0xC2B2AE3D27D4EB4Full) ^ k.size) * 0x9E3779B97F4A7C15ull;
  }

 private:
  constexpr void Fold() {
    key_ = KeyOf(text_);
    hash_ = HashOf(key_);
  }
  std::string_view text_;
  Key key_;
  uint64_t hash_ = 0;
};

// A table's fields by name: the first field of each name.
class FieldNames {
 public:
  void Set(const std::vector<std::string>& names);
  // The field's index, -1 when the table has none of that name.
  [[gnu::always_inline]] int Find(const FieldName& name) const {
    if (!name.possible() || slots_.empty()) return -1;
    for (size_t s = name.hash() >> shift_;; s = (s + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[s];
      if (slot.index < 0) return -1;
      if (slot.key == name.key()) return slot.index;
    }
  }

 private:
  struct Slot {
    FieldName::Key key;
    int index = -1;
  };
  std::vector<Slot> slots_;  // a power of two, at least twice the fields
  unsigned shift_ = 64;
};

}  // namespace rt

#endif  // QEM_RT_DBF_FIELD_NAME_H_
