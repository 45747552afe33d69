#pragma once
// The writer's explicit VR little endian file re-encoded in the two native
// forms it does not write: deflated (the data set after the meta group one
// raw deflate stream) and explicit VR big endian (every number of the data
// set in big-endian order). The meta group stays explicit little endian and
// names the new syntax.

#include <cstdint>
#include <vector>

namespace kalep_tool {

// The deflated form of a Part 10 file in explicit VR little endian (the
// preamble, "DICM", the meta group, the data set). Throws
// std::runtime_error when the bytes are not such a file.
std::vector<std::uint8_t> deflatedFile(const std::vector<std::uint8_t>& explicitFile);

// The explicit VR big endian form of such a file: tags, lengths and the
// values of the number VRs (US SS OW AT: 2 bytes; UL SL FL OF OL: 4; FD OD
// SV UV OV: 8) swapped, through sequences and items. Throws
// std::runtime_error for bytes that are not such a file, and for what big
// endian cannot hold: encapsulated Pixel Data, and a UN value of undefined
// length (its items stay implicit VR little endian in any syntax).
std::vector<std::uint8_t> bigEndianFile(const std::vector<std::uint8_t>& explicitFile);

}  // namespace kalep_tool
