#include "rt/text.h"

#include <cstdio>

namespace rt {

std::string_view TRIM(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

long AT(std::string_view needle, std::string_view s) {
  if (needle.empty()) return 0;
  size_t p = s.find(needle);
  return p == std::string_view::npos ? 0 : static_cast<long>(p) + 1;
}

std::string_view SUBSTR(std::string_view s, long start) {
  return SUBSTR(s, start, static_cast<long>(s.size()));
}

std::string_view SUBSTR(std::string_view s, long start, long len) {
  if (start == 0) start = 1;
  // A negative start counts from the end.
  if (start < 0) start = static_cast<long>(s.size()) + start + 1;
  if (start < 1) start = 1;
  if (len <= 0 || start > static_cast<long>(s.size())) return {};
  return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len));
}

std::string_view LEFT(std::string_view s, long k) {
  if (k <= 0) return {};
  return s.substr(0, static_cast<size_t>(k));
}

std::string STR(long n) {
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%10ld", n);
  // A number too wide for 10 characters shows as asterisks.
  if (len > 10) return std::string(10, '*');
  return std::string(buf, static_cast<size_t>(len));
}

bool EQ(std::string_view a, std::string_view b) {
  // With exact comparison off, the right side decides the length compared.
  return a.substr(0, b.size()) == b && a.size() >= b.size();
}

}  // namespace rt
