#pragma once
// A small fixed-width bitmap font of the printable ASCII characters, for
// labels drawn into pictures (contact sheets): 5 x 8 pixel glyphs, the
// bottom row for descenders, on a 6-pixel advance.

#include "kalep/image/Render.h"

#include <cstdint>
#include <string>

namespace kalep {

// A glyph's pixels across and down, and the step from one character to the next.
constexpr std::uint32_t glyphWidth = 5;
constexpr std::uint32_t glyphHeight = 8;
constexpr std::uint32_t glyphAdvance = 6;

// The eight rows of a character's glyph, the leftmost pixel in bit 4. A
// character outside 0x20-0x7E has the glyph of '?'.
const std::uint8_t* glyphRows(char character);

// text (UTF-8) as the font shows it: printable ASCII kept, every other
// character (a control, a UTF-8 sequence, a byte that is not UTF-8) one '?'.
std::string printableAscii(const std::string& text);

// Pixels a line of text takes across: the advance of each character, less
// the blank column after the last.
std::uint32_t textWidth(const std::string& text);

// Draws text (each byte a character, as printableAscii gives it) with the
// top-left corner of its first glyph at x, y, every channel of the set
// pixels at the bitmap's full value; the part outside the bitmap is left out.
void drawText(Bitmap& bitmap, long long x, long long y, const std::string& text);

}  // namespace kalep
