// Copies and fills of a few dozen bytes, the size of a field, done inline
// with overlapping word moves: a call into the C library, or a string
// instruction, costs more than the bytes themselves.
#ifndef QEM_RT_BASE_BYTES_H_
#define QEM_RT_BASE_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace rt {

// Every move stays within the n bytes. Inlined where n is not known, GCC
// sees the wider moves on paths never taken and warns: not for these.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
[[gnu::always_inline]] inline void CopyShort(char* d, const char* s, size_t n) {
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    char head[16], tail[16];
    std::memcpy(head, s, 16);
    std::memcpy(tail, s + n - 16, 16);
    std::memcpy(d, head, 16);
    std::memcpy(d + n - 16, tail, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n > 0) {
    char a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  }
}

// Room past the n bytes a CopyOver copies that it may write over.
constexpr size_t kCopySlack = 64;

// Moves 64 bytes: all four loads first, then the stores; with past_caches
// the stores go past the caches (d 16-byte aligned).
template <bool past_caches>
[[gnu::always_inline]] inline void Move64(char* d, const char* s) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
  __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
  if constexpr (past_caches) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), e);
  }
}

// Copies n bytes to d, where kCopySlack more bytes may be written over. From
// 1 to 64 bytes, when the 64 from s lie in s's own page (readable, as s is),
// one fixed move whatever n: lengths that vary from call to call then cost
// no mispredicted branch. Builds that check memory or threads use the exact
// copy.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEM_EXACT_COPIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEM_EXACT_COPIES 1
#endif
#endif
[[gnu::always_inline]] inline void CopyOver(char* d, const char* s, size_t n) {
#if defined(QEM_EXACT_COPIES)
  CopyShort(d, s, n);
#else
  if (__builtin_constant_p(n) || n - 1 >= 64 || (reinterpret_cast<uintptr_t>(s) & 4095) > 4096 - 64)
    return CopyShort(d, s, n);  // (no byte at s to vouch for its page when n is 0)
  Move64<false>(d, s);
#endif
}

// Copies a block of kilobytes to memory that another thread reads next,
// with stores that go past the caches: none waits for a line to be fetched
// from the cache of the thread that read it last. The stores are fenced,
// so that whoever is handed the block after this sees all of it.
inline void CopyPastCaches(char* d, const char* s, size_t n) {
  for (; n > 0 && (reinterpret_cast<uintptr_t>(d) & 15) != 0; --n) *d++ = *s++;
  for (; n >= 64; d += 64, s += 64, n -= 64) Move64<true>(d, s);
  std::memcpy(d, s, n);
  _mm_sfence();
}

[[gnu::always_inline]] inline void FillBlanks(char* d, size_t n) {
  constexpr uint64_t kBlanks8 = 0x2020202020202020ull;
  constexpr uint32_t kBlanks4 = 0x20202020u;
  if (n > 32) {
    std::memset(d, ' ', n);
  } else if (n >= 8) {
    std::memcpy(d, &kBlanks8, 8);
    if (n > 16) {
      std::memcpy(d + 8, &kBlanks8, 8);
      std::memcpy(d + n - 16, &kBlanks8, 8);
    }
    std::memcpy(d + n - 8, &kBlanks8, 8);
  } else if (n >= 4) {
    std::memcpy(d, &kBlanks4, 4);
    std::memcpy(d + n - 4, &kBlanks4, 4);
  } else if (n > 0) {
    d[0] = d[n / 2] = d[n - 1] = ' ';
  }
}

// Byte masks for CopyBlankFilled: 64 bytes of 0xFF, then 64 of 0. From
// 64 - n on, byte j is kept (0xFF) exactly when j < n.
struct KeepMasks {
  unsigned char bytes[128];
};
constexpr KeepMasks MakeKeepMasks() {
  KeepMasks m{};
  for (int i = 0; i < 64; ++i) m.bytes[i] = 0xFF;
  return m;
}
alignas(64) inline constexpr KeepMasks kKeepMasks = MakeKeepMasks();

// The n bytes of s, then blanks up to w (n <= w): w bytes at d, exactly.
// Up to 64, when s has a byte and the 64 from s lie in its page, each
// stretch of d is the bytes of s with those past n turned blank by a mask:
// no branch on n, which varies from record to record, only on w, which
// does not. All of s is read before d is written, as s may lie within d.
[[gnu::always_inline]] inline void CopyBlankFilled(char* d, const char* s, size_t n, size_t w) {
#if !defined(QEM_EXACT_COPIES)
  if (!__builtin_constant_p(n) && n > 0 && w >= 4 && w <= 64 && (reinterpret_cast<uintptr_t>(s) & 4095) <= 4096 - 64) {
    const unsigned char* keep = kKeepMasks.bytes + 64 - n;  // the stretch at o keeps keep[o ..]
    if (w >= 16) {
      const __m128i blanks = _mm_set1_epi8(' ');
      auto at = [&](size_t o) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o));
        __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + o));
        return _mm_or_si128(_mm_and_si128(k, v), _mm_andnot_si128(k, blanks));
      };
      // Stretches at 0, 16 and 32 as far as they fit, and the last 16.
      __m128i a = at(0), e = at(w - 16);
      if (w > 32) {
        __m128i b = at(16);
        if (w > 48) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), at(32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + w - 16), e);
      return;
    }
    // Words at the front and the back: 8 bytes each, or 4 below 8.
    auto at = [&](size_t o) {
      uint64_t v, k;
      std::memcpy(&v, s + o, 8);
      std::memcpy(&k, keep + o, 8);
      return (v & k) | (0x2020202020202020ull & ~k);
    };
    if (w >= 8) {
      uint64_t a = at(0), e = at(w - 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + w - 8, &e, 8);
    } else {
      uint32_t a = static_cast<uint32_t>(at(0)), e = static_cast<uint32_t>(at(w - 4));
      std::memcpy(d, &a, 4);
      std::memcpy(d + w - 4, &e, 4);
    }
    return;
  }
#endif
  CopyShort(d, s, n);
  FillBlanks(d + n, w - n);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Little-endian numbers in file headers and index pages.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace rt

#endif  // QEM_RT_BASE_BYTES_H_
