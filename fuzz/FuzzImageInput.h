#pragma once
// The input form of the image decoder fuzz targets: four bytes choose the
// frame's shape, the rest is the codec stream. Shared with the seed writer.

#include "kalep/image/ImageAttributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalep_fuzz {

constexpr std::size_t shapeBytes = 4;

// Rows and columns 1-32, samples 1, 3 or 4, Bits Allocated from the given
// list, Bits Stored 1 to Bits Allocated (at least minimumStored), and
// whether the output is planar.
inline kalep::ImageAttributes shapeOf(const std::uint8_t* shape, const std::vector<std::uint32_t>& allocated,
                                      std::uint32_t minimumStored, bool& planar) {
    static const std::uint32_t samples[] = {1, 3, 4};
    static const char* const photometric[] = {"MONOCHROME2", "RGB", "CMYK"};
    kalep::ImageAttributes::Values values;
    values.rows = 1u + shape[0] % 32u;
    values.columns = 1u + shape[1] % 32u;
    values.samplesPerPixel = samples[shape[2] % 3];
    values.photometricInterpretation = photometric[shape[2] % 3];
    values.bitsAllocated = allocated[(shape[2] / 3u) % allocated.size()];
    values.bitsStored = minimumStored + (shape[3] & 0x3Fu) % (values.bitsAllocated - minimumStored + 1);
    values.highBit = values.bitsStored - 1;
    planar = (shape[3] & 0x80u) != 0;
    return kalep::ImageAttributes(values);
}

// The shape bytes that give these values (for the seeds).
inline std::vector<std::uint8_t> shapeBytesOf(std::uint32_t rows, std::uint32_t columns, std::uint32_t samplesIndex,
                                              std::uint32_t allocatedIndex, std::uint32_t storedOffset, bool planar) {
    return {static_cast<std::uint8_t>(rows - 1), static_cast<std::uint8_t>(columns - 1),
            static_cast<std::uint8_t>(samplesIndex + 3 * allocatedIndex),
            static_cast<std::uint8_t>(storedOffset | (planar ? 0x80 : 0))};
}

}  // namespace kalep_fuzz
