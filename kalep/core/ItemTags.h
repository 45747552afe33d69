#pragma once
// The tags of group FFFEH that frame items, sequences and the fragments of
// encapsulated pixel data in a file. They carry no VR, only a 32-bit length.

#include <cstdint>

namespace kalep {

constexpr std::uint16_t itemGroup = 0xFFFE;
constexpr std::uint16_t itemTag = 0xE000;                  // (FFFE,E000) Item
constexpr std::uint16_t itemDelimitationTag = 0xE00D;      // (FFFE,E00D) Item Delimitation Item
constexpr std::uint16_t sequenceDelimitationTag = 0xE0DD;  // (FFFE,E0DD) Sequence Delimitation Item

}  // namespace kalep
