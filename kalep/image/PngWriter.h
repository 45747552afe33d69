#pragma once
// Encodes a Bitmap as a PNG image (grey or RGB, 8 or 16 bits a sample).

#include "kalep/image/Render.h"

#include <cstdint>
#include <vector>

namespace kalep {

// The PNG file's bytes. Throws kalep::Exception when the bitmap's size
// does not match its pixels or the encoder fails.
std::vector<std::uint8_t> encodePng(const Bitmap& bitmap);

}  // namespace kalep
