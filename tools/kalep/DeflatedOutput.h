#pragma once
// A deflated explicit VR little endian file made from the writer's explicit
// VR little endian one: the file meta group names the deflated syntax, and
// the data set after it is one raw deflate stream.

#include <cstdint>
#include <vector>

namespace kalep_tool {

// The deflated form of a Part 10 file in explicit VR little endian (the
// preamble, "DICM", the meta group, the data set). Throws
// std::runtime_error when the bytes are not such a file.
std::vector<std::uint8_t> deflatedFile(const std::vector<std::uint8_t>& explicitFile);

}  // namespace kalep_tool
