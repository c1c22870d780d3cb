/*
 * Turns colour strings into colour bytes and back. The slot walk cuts its text at commas and hands
 * each part that is not blank to the spec parser, which ORs the letters' bits into one nibble per
 * side.
 */
#include "rt/console/colour.h"

#include <cctype>
#include <cstddef>

namespace rt {

Colour ParseColour(std::string_view spec) {
  int fg = 0, bg = 0;
  bool background = false, bright = false, blink = false;
  for (char raw : spec) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    int bits = -1;
    switch (c) {
      case 'N': bits = 0; break;
      case 'B': bits = 1; break;
      case 'G': bits = 2; break;
      case 'R': bits = 4; break;
      case 'W': bits = 7; break;
      case '+': bright = true; break;
      case '*': blink = true; break;
      case '/': background = true; break;
      default: break;  // not part of a colour code
    }
    if (bits >= 0) (background ? bg : fg) |= bits;
  }
  return static_cast<Colour>((fg | (bright ? 8 : 0)) | ((bg | (blink ? 8 : 0)) << 4));
}

void ApplyColourString(std::string_view text, ColourSlots* slots) {
  size_t slot = 0;
  while (slot < slots->size()) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    if (part.find_first_not_of(' ') != std::string_view::npos) (*slots)[slot] = ParseColour(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    ++slot;
  }
}

std::string_view ColourName(Colour c, char* buf8) {
  static const char* const kNames[] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  char* p = buf8;
  for (const char* s = kNames[c & 7]; *s;) *p++ = *s++;
  if (c & 0x08) *p++ = '+';
  if (c & 0x80) *p++ = '*';
  *p++ = '/';
  for (const char* s = kNames[(c >> 4) & 7]; *s;) *p++ = *s++;
  return std::string_view(buf8, static_cast<size_t>(p - buf8));
}

}  // namespace rt
