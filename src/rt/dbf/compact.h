// Records held compactly in memory: a record without its trailing blanks,
// after the count of the bytes kept (2 bytes, native order). An imported
// record is mostly blank fill, so it holds a fraction of its width.
#ifndef QEM_RT_DBF_COMPACT_H_
#define QEM_RT_DBF_COMPACT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rt/base/bytes.h"

namespace rt {

constexpr size_t kCompactHead = 2;

// The bytes a record of len bytes keeps: up to its last byte that is not
// a blank.
inline size_t KeptBytes(const char* rec, size_t len) {
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, rec + len - 8, 8);
    if (w != 0x2020202020202020ull) break;
    len -= 8;
  }
  while (len > 0 && rec[len - 1] == ' ') --len;
  return len;
}

// Writes the compact form of a record that keeps `kept` bytes (the rest
// of it blank) at out; returns its size.
inline size_t PutCompact(const char* rec, size_t kept, char* out) {
  uint16_t n = static_cast<uint16_t>(kept);
  std::memcpy(out, &n, kCompactHead);
  std::memcpy(out + kCompactHead, rec, kept);
  return kCompactHead + kept;
}
// The compact form of rec (len bytes, at most 65535) at out; its size.
inline size_t CompactRecord(const char* rec, size_t len, char* out) { return PutCompact(rec, KeptBytes(rec, len), out); }

// Expands the compact record at in into len bytes at rec, blank filled;
// returns where the next compact record begins.
inline const char* ExpandRecord(const char* in, char* rec, size_t len) {
  uint16_t kept;
  std::memcpy(&kept, in, kCompactHead);
  std::memcpy(rec, in + kCompactHead, kept);
  std::memset(rec + kept, ' ', len - kept);
  return in + kCompactHead + kept;
}

}  // namespace rt

#endif  // QEM_RT_DBF_COMPACT_H_
