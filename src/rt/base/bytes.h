// Copies and fills of a few dozen bytes, the size of a field, done inline
// with overlapping word moves: a call into the C library, or a string
// instruction, costs more than the bytes themselves.
#ifndef QEM_RT_BASE_BYTES_H_
#define QEM_RT_BASE_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
