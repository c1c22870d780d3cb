/*
 * Searches, cuts, compares and formats text by bytes. SUBSTR and LEFT return views that last only
 * as long as the argument's bytes, while STR returns its characters by value. Positions out of
 * range are clamped or give an empty view.
 */
#include "rt/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace rt {

long AT(std::string_view needle, std::string_view s) {
  if (needle.empty()) return 0;
  if (needle.size() == 1) {
    const void* at = s.empty() ? nullptr : std::memchr(s.data(), needle[0], s.size());
    return at ? static_cast<const char*>(at) - s.data() + 1 : 0;
  }
  size_t p = s.find(needle);
  return p == std::string_view::npos ? 0 : static_cast<long>(p) + 1;
}

std::string_view SUBSTR(std::string_view s, long start) {
  return SUBSTR(s, start, static_cast<long>(s.size()));
}

// With five bytes, start -2 becomes 4, the last two; -9 becomes -3 and is then raised to 1.
std::string_view SUBSTR(std::string_view s, long start, long len) {
  if (start == 0) start = 1;
  // A negative start counts from the end.
  if (start < 0) start = static_cast<long>(s.size()) + start + 1;
  if (start < 1) start = 1;
  // Must precede substr, which throws past the end and would take a negative length as a huge one.
  if (len <= 0 || start > static_cast<long>(s.size())) return {};
  return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len));
}

std::string_view LEFT(std::string_view s, long k) {
  if (k <= 0) return {};
  return s.substr(0, static_cast<size_t>(k));
}

ShortText STR(long n) {
  // Digits are written from offset 10, leaving room in front to shift them back: 42 moves to
  // offsets 8 and 9, behind eight blanks.
  char buf[24];
  auto [end, ec] = std::to_chars(buf + 10, buf + sizeof buf, n);
  size_t len = static_cast<size_t>(end - (buf + 10));
  // A number too wide for 10 characters shows as asterisks.
  if (ec != std::errc() || len > 10) return ShortText("**********", 10);
  std::memmove(buf + 10 - len, buf + 10, len);
  FillBlanks(buf, 10 - len);
  return ShortText(buf, 10);
}

bool EQ(std::string_view a, std::string_view b) {
  // With exact comparison off, the right side decides the length compared.
  return a.substr(0, b.size()) == b && a.size() >= b.size();
}

}  // namespace rt
