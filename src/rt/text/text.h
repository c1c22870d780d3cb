// The text functions the job uses. Positions are 1-based; trimming removes
// trailing blanks only. Results that are parts of the argument are views
// into it.
#ifndef QEM_RT_TEXT_TEXT_H_
#define QEM_RT_TEXT_TEXT_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "rt/base/bytes.h"

namespace rt {

// The text without its trailing blanks (0x20 only).
[[gnu::always_inline]] inline std::string_view TRIM(std::string_view s) {
  // Eight blanks at a time (fields are mostly blank fill), then the blanks
  // that end the last word, counted from its top byte.
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    if (w != kBlanks) {
      w ^= kBlanks;  // a blank byte is 0 now; the last byte is the top one
      if constexpr (std::endian::native == std::endian::little) return std::string_view(p, n - __builtin_clzll(w) / 8);
      break;
    }
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string_view(p, n);
}
// 1-based position of the first occurrence of needle in s; 0 when absent.
[[gnu::always_inline]] inline long AT(std::string_view needle, std::string_view s) {
  if (needle.size() == 1) {
    // One byte: eight at a time, then one at a time. In a word, the lowest
    // byte flagged as equal is always a true one.
    const char* p = s.data();
    size_t n = s.size(), i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      const uint64_t pattern = kOnes * static_cast<unsigned char>(needle[0]);
      for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        w ^= pattern;
        if (uint64_t equal = (w - kOnes) & ~w & kHighs) return static_cast<long>(i + __builtin_ctzll(equal) / 8) + 1;
      }
    }
    for (; i < n; ++i)
      if (p[i] == needle[0]) return static_cast<long>(i) + 1;
    return 0;
  }
  if (needle.empty()) return 0;
  size_t p = s.find(needle);
  return p == std::string_view::npos ? 0 : static_cast<long>(p) + 1;
}
// The part of s from 1-based start (0 counts as 1), to the end or len bytes.
[[gnu::always_inline]] inline std::string_view SUBSTR(std::string_view s, long start, long len) {
  if (start == 0) start = 1;
  // A negative start counts from the end.
  if (start < 0) start = static_cast<long>(s.size()) + start + 1;
  if (start < 1) start = 1;
  if (len <= 0 || start > static_cast<long>(s.size())) return {};
  // In range now: taken without string_view's checks, which the compiler
  // leaves as calls in a large caller.
  size_t from = static_cast<size_t>(start - 1);
  return std::string_view(s.data() + from, std::min(static_cast<size_t>(len), s.size() - from));
}
[[gnu::always_inline]] inline std::string_view SUBSTR(std::string_view s, long start) {
  return SUBSTR(s, start, static_cast<long>(s.size()));
}
// The first k bytes of s; empty when k <= 0.
[[gnu::always_inline]] inline std::string_view LEFT(std::string_view s, long k) {
  if (k <= 0) return {};
  return std::string_view(s.data(), std::min(static_cast<size_t>(k), s.size()));
}
// A short text held inside the value, such as a number's characters.
class ShortText {
 public:
  ShortText(const char* data, size_t n) : size_(n < sizeof buf_ ? n : sizeof buf_) { CopyShort(buf_, data, size_); }
  [[gnu::always_inline]] operator std::string_view() const { return std::string_view(buf_, size_); }
  friend bool operator==(const ShortText& a, std::string_view b) { return std::string_view(a) == b; }

 private:
  char buf_[16];
  size_t size_;
};

// A whole number right-aligned in 10 characters.
[[gnu::always_inline]] inline ShortText STR(long n) {
  char buf[10];
  unsigned long v = n < 0 ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  int at = 10;
  do {
    buf[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && at > 0);
  if (n < 0 && at > 0 && v == 0) buf[--at] = '-';
  // A number too wide for 10 characters shows as asterisks.
  else if (v != 0 || n < 0) return ShortText("**********", 10);
  FillBlanks(buf, static_cast<size_t>(std::max(at, 0)));  // (at is never below 0)
  return ShortText(buf, 10);
}
// Texts joined into one: the "+" of texts. Short results stay inside the
// value; longer ones take one allocation.
class Joined {
 public:
  template <class... Parts>
  [[gnu::always_inline]] explicit Joined(const Parts&... parts) {
    size_t n = (View(parts).size() + ...);
    char* out = small_;
    if (n > sizeof small_) {
      big_.reset(new char[n]);
      out = big_.get();
    }
    size_t at = 0;
    (Put(out, &at, View(parts)), ...);
    size_ = n;
  }
  [[gnu::always_inline]] operator std::string_view() const { return std::string_view(size_ > sizeof small_ ? big_.get() : small_, size_); }

 private:
  [[gnu::always_inline]] static void Put(char* out, size_t* at, std::string_view p) {
    CopyShort(out + *at, p.data(), p.size());
    *at += p.size();
  }
  // Literals are measured at compile time.
  template <size_t N>
  [[gnu::always_inline]] static std::string_view View(const char (&s)[N]) {
    return std::string_view(s, N - 1);
  }
  [[gnu::always_inline]] static std::string_view View(std::string_view s) { return s; }

  char small_[200];
  size_t size_ = 0;
  std::unique_ptr<char[]> big_;  // a result longer than small_
};

template <class... Parts>
[[gnu::always_inline]] inline Joined CAT(const Parts&... parts) {
  return Joined(parts...);
}
// The non-exact "=": a equals b when a begins with b (b empty is equal).
[[gnu::always_inline]] inline bool EQ(std::string_view a, std::string_view b) {
  // With exact comparison off, the right side decides the length compared.
  return a.size() >= b.size() && (b.empty() || __builtin_memcmp(a.data(), b.data(), b.size()) == 0);
}

}  // namespace rt

#endif  // QEM_RT_TEXT_TEXT_H_
