#pragma once
// Little-endian numbers of the file format, assembled from and into bytes in
// that order on any host. The one place that knows the byte order.

#include <cstdint>

namespace kalep {
namespace le {

inline std::uint16_t readUInt16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t readUInt32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline std::uint64_t readUInt64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(readUInt32(bytes)) |
           (static_cast<std::uint64_t>(readUInt32(bytes + 4)) << 32);
}

inline void writeUInt16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeUInt32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace le
}  // namespace kalep
