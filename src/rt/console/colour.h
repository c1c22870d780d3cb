// Screen colours: the colour byte, the five colour slots and the parser of
// colour strings. Pure.
#ifndef QEM_RT_CONSOLE_COLOUR_H_
#define QEM_RT_CONSOLE_COLOUR_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace rt {

// Colour byte: foreground in the low nibble (bit 3 bright), background in
// the high nibble (bit 7 blink). 0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 light grey.
using Colour = uint8_t;
constexpr Colour kColourWN = 0x07;  // W/N, light grey on black

// The five colour slots; slot 0 is the standard colour.
using ColourSlots = std::array<Colour, 5>;
constexpr ColourSlots kDefaultSlots = {0x07, 0x70, 0x00, 0x00, 0x70};

// Parses one colour spec such as "W+/R" or "gr*/b": colour letters N B G R W
// combine into one colour, "+" brightens the foreground, "*" sets blink,
// "/" switches to the background; anything else is skipped.
Colour ParseColour(std::string_view spec);
// Applies a colour string of comma-separated slots; slots the text does not
// reach, and empty ones, keep their value.
void ApplyColourString(std::string_view text, ColourSlots* slots);
// Formats a colour as a spec ("R/N", "W+/B").
std::string_view ColourName(Colour c, char* buf8);

}  // namespace rt

#endif  // QEM_RT_CONSOLE_COLOUR_H_
