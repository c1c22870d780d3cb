// Colour strings: any text sets the slots it reaches and nothing else.
#include <cstdint>
#include <string_view>

#include "rt/console/colour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  rt::ColourSlots slots = rt::kDefaultSlots;
  rt::ApplyColourString(text, &slots);
  char buf[8];
  for (rt::Colour c : slots) {
    std::string_view name = rt::ColourName(c, buf);
    // A colour's own name reads back as the same colour.
    if (rt::ParseColour(name) != c) __builtin_trap();
  }
  return 0;
}
