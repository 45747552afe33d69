#pragma once
// Big-endian numbers, and the swap that brings the values of a big-endian
// file into the little-endian form every value has in memory. Which VRs hold
// multi-byte numbers, and of what size, is the VR trait table's swap unit.

#include "kalep/core/VR.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace kalep {
namespace be {

inline std::uint16_t readUInt16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline std::uint32_t readUInt32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// The size of the numbers a value of this VR is made of: 2 for US, SS, AT
// (a pair of 16-bit numbers) and OW; 4 for UL, SL, FL, OF, OL; 8 for FD, OD,
// OV, SV, UV; 1 (nothing to swap) for every other VR and for a code that is
// not a VR.
inline std::size_t numberSize(const char* vr) {
    if (vr == nullptr || vr[0] == '\0') return 1;
    const std::optional<VR> known = parseVR(vr[0], vr[1]);
    return known ? traitsOf(*known).swapUnit : 1;
}

// Reverses the bytes of every whole number of the value in place; a trailing
// part shorter than a number is left as it is.
inline void swapNumbers(std::uint8_t* bytes, std::size_t length, std::size_t size) {
    if (size < 2) return;
    for (std::size_t start = 0; start + size <= length; start += size) {
        for (std::size_t i = 0; i < size / 2; ++i) {
            std::swap(bytes[start + i], bytes[start + size - 1 - i]);
        }
    }
}

}  // namespace be
}  // namespace kalep
