/*
 * Rewrites date formats and file names to follow the settings, by plain text rules.
 */
#include "rt/runtime/settings.h"

namespace rt {

std::string WithCentury(std::string_view format, bool century) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    if (format[i] == 'y' || format[i] == 'Y') {
      size_t j = i;
      while (j < format.size() && (format[j] == 'y' || format[j] == 'Y')) ++j;
      // A run of any length counts as one year: "y" and "yyyy" both become "yy" with the century
      // off.
      out += century ? "yyyy" : "yy";
      i = j;
    } else {
      out += format[i++];
    }
  }
  return out;
}

std::string WithDefaultExt(const std::string& name, std::string_view ext) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // A dot in a directory does not count: "out.d/list" gets the extension, "list.prn" does not.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + std::string(ext);
}

}  // namespace rt
