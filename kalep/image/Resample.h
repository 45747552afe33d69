#pragma once
// Scaling a Bitmap to another size for thumbnails and contact sheets: the
// size that fits a box with the aspect kept, and the resampling itself
// (area average along an axis that shrinks, bilinear along one that grows).

#include "kalep/image/Render.h"

#include <cstdint>

namespace kalep {

// A picture's size in pixels.
struct PictureSize {
    std::uint32_t width = 0;   // pixels a row
    std::uint32_t height = 0;  // rows
};

// The largest size with the aspect of width x height that fits inside
// boxWidth x boxHeight (boxHeight 0: only the width bounds it), at least one
// pixel each way. Grows the picture when the box is larger.
PictureSize fitInside(std::uint32_t width, std::uint32_t height, std::uint32_t boxWidth, std::uint32_t boxHeight);

// source resampled to width x height, samples and channels as the source
// has them. Throws kalep::Exception for a size of 0 or a malformed source.
Bitmap resample(const Bitmap& source, std::uint32_t width, std::uint32_t height);

}  // namespace kalep
