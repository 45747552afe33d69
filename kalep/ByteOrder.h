#pragma once
// Big-endian numbers, and the swap that brings the values of a big-endian
// file into the little-endian form every value has in memory. Which VRs hold
// multi-byte numbers, and of what size, is decided here.

#include <cstddef>
#include <cstdint>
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
// OV, SV, UV; 1 (nothing to swap) for every other VR.
inline std::size_t numberSize(const char* vr) {
    if (vr == nullptr || vr[0] == '\0') return 1;
    const char a = vr[0];
    const char b = vr[1];
    auto is = [a, b](char x, char y) { return a == x && b == y; };
    if (is('U', 'S') || is('S', 'S') || is('A', 'T') || is('O', 'W')) return 2;
    if (is('U', 'L') || is('S', 'L') || is('F', 'L') || is('O', 'F') || is('O', 'L')) return 4;
    if (is('F', 'D') || is('O', 'D') || is('O', 'V') || is('S', 'V') || is('U', 'V')) return 8;
    return 1;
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
