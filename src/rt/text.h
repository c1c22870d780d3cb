// The text functions the job uses. Positions are 1-based; trimming removes
// trailing blanks only. Results that are parts of the argument are views
// into it.
#ifndef QEM_RT_TEXT_H_
#define QEM_RT_TEXT_H_

#include <string>
#include <string_view>

namespace rt {

// The text without its trailing blanks (0x20 only).
std::string_view TRIM(std::string_view s);
// 1-based position of the first occurrence of needle in s; 0 when absent.
long AT(std::string_view needle, std::string_view s);
// The part of s from 1-based start (0 counts as 1), to the end or len bytes.
std::string_view SUBSTR(std::string_view s, long start);
std::string_view SUBSTR(std::string_view s, long start, long len);
// The first k bytes of s; empty when k <= 0.
std::string_view LEFT(std::string_view s, long k);
// A whole number right-aligned in 10 characters.
std::string STR(long n);
// Texts joined into one, in a single allocation: the "+" of texts.
template <class... Parts>
std::string CAT(const Parts&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}
// The non-exact "=": a equals b when a begins with b (b empty is equal).
bool EQ(std::string_view a, std::string_view b);

}  // namespace rt

#endif  // QEM_RT_TEXT_H_
