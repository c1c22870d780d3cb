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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt {
namespace text_detail {

#if defined(__SSE2__)
// For 16 <= n <= 64: bit i set where p[i] is c, for i < n. Four 16-byte
// loads, each within the text, so that no branch depends on n or the bytes;
// laid back from the end (the last ones moved up to start at 0), as a copy
// of the text stores its tail: a load that takes bytes of two stores not
// yet in the cache waits for both (a text trimmed just after it was copied).
[[gnu::always_inline]] inline uint64_t BytesEqual(const char* p, size_t n, char c) {
  const __m128i pattern = _mm_set1_epi8(c);
  uint64_t m = 0;
  for (size_t k = 16; k <= 64; k += 16) {
    size_t from = n >= k ? n - k : 0;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)))) << from;
  }
  return m;
}
#endif

}  // namespace text_detail

// The text without its trailing blanks (0x20 only).
[[gnu::always_inline]] inline std::string_view TRIM(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
#if defined(__SSE2__)
  // Up to 64 bytes at a time from the end, as a mask of the bytes that are
  // not blanks: the last one is its top bit.
  while (n >= 16) {
    size_t take = std::min<size_t>(n, 64);
    uint64_t within = take == 64 ? ~0ull : (1ull << take) - 1;
    uint64_t kept = ~text_detail::BytesEqual(p + n - take, take, ' ') & within;
    if (kept) return std::string_view(p, n - take + 64 - static_cast<size_t>(__builtin_clzll(kept)));
    n -= take;
  }
#endif
  // Eight blanks at a time, then the blanks that end the last word,
  // counted from its top byte.
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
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
  // Ten characters given as two words, the first eight and then two in the
  // low bytes of the second, stored at once: the copies made of them next
  // read what a single store wrote, which the processor hands on at once.
  static ShortText Ten(uint64_t first8, uint64_t last2) {
    ShortText t;
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.buf_),
                     _mm_set_epi64x(static_cast<long long>(last2), static_cast<long long>(first8)));
#else
    std::memcpy(t.buf_, &first8, 8);
    std::memcpy(t.buf_ + 8, &last2, 8);
#endif
    t.size_ = 10;
    return t;
  }
  [[gnu::always_inline]] operator std::string_view() const { return std::string_view(buf_, size_); }
  friend bool operator==(const ShortText& a, std::string_view b) { return std::string_view(a) == b; }

 private:
  ShortText() = default;
  char buf_[16];
  size_t size_;
};

// A whole number right-aligned in 10 characters.
[[gnu::always_inline]] inline ShortText STR(long n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 0 && n < 100) {
      // One or two digits, as a position within a line mostly is.
      uint64_t tens = static_cast<uint64_t>(n) * 103 >> 10;  // n / 10 (exact below 100)
      uint64_t ones = static_cast<uint64_t>(n) - tens * 10;
      return ShortText::Ten(0x2020202020202020ull, (tens ? '0' + tens : ' ') | ('0' + ones) << 8);
    }
    if (n >= 0 && n < 100000000) {
      // Eight digits worked out side by side in one word, the first in its
      // low byte: the number in halves, the halves in pairs, the pairs in
      // digits; then the leading zeros (all but the last digit) turn blank.
      uint64_t v = static_cast<uint64_t>(n);
      uint64_t halves = v / 10000 | (v % 10000) << 32;
      uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007F0000007Full;  // each half / 100 (exact below 10000)
      uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
      uint64_t tens = (pairs * 103) >> 10 & 0x000F000F000F000Full;  // each pair / 10 (exact below 100)
      uint64_t digits = tens | (pairs - tens * 10) << 8;
      uint64_t nonzero = ((digits + 0x7F7F7F7F7F7F7F7Full) | digits) & 0x8080808080808080ull;
      nonzero |= 0x80ull << 56;
      uint64_t shown = ~0ull << (__builtin_ctzll(nonzero) & ~7);
      uint64_t text = ((digits + 0x3030303030303030ull) & shown) | (0x2020202020202020ull & ~shown);
      return ShortText::Ten(0x2020 | text << 16, text >> 48);
    }
  }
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
    if (n > kSmall) {
      big_.reset(new char[n + kCopySlack]);
      out = big_.get();
    }
    size_t at = 0;
    (Put(out, &at, View(parts)), ...);
    size_ = n;
  }
  [[gnu::always_inline]] operator std::string_view() const { return std::string_view(size_ > kSmall ? big_.get() : small_, size_); }

 private:
  [[gnu::always_inline]] static void Put(char* out, size_t* at, std::string_view p) {
    CopyOver(out + *at, p.data(), p.size());
    *at += p.size();
  }
  // Literals are measured at compile time.
  template <size_t N>
  [[gnu::always_inline]] static std::string_view View(const char (&s)[N]) {
    return std::string_view(s, N - 1);
  }
  [[gnu::always_inline]] static std::string_view View(std::string_view s) { return s; }

  static constexpr size_t kSmall = 200;
  char small_[kSmall + kCopySlack];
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
