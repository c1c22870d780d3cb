// Screen bytes as glyphs: code page 437, so control and high bytes show as
// symbols and never act on the terminal.
#ifndef QEM_RT_CONSOLE_CP437_H_
#define QEM_RT_CONSOLE_CP437_H_

#include <cstdint>

namespace rt {

// The Unicode code point of each code page 437 glyph.
char32_t Cp437(uint8_t byte);
// An ASCII stand-in, where the terminal cannot show Unicode.
char AsciiGlyph(uint8_t byte);

}  // namespace rt

#endif  // QEM_RT_CONSOLE_CP437_H_
