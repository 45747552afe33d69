#pragma once
// Internal: the generated table behind lookupPrivateTag
// (PrivateDictionaryTable.cpp, written by scripts/gen_private_dictionary.py).
// Not part of the public API.

#include "kalep/dictionary/PrivateDictionary.h"

#include <cstddef>
#include <cstdint>

namespace kalep {
namespace detail {

// One entry of a creator. kind 0: the exact tag (group, element); kind 1:
// element low byte `element` in any block of `group`; kind 2: the same in
// any group g with (g & 0xFF00) == group.
struct PrivateTagEntry {
    std::uint8_t kind;
    std::uint16_t group;
    std::uint16_t element;
    PrivateTagInfo info;
};

// A creator and its entries [first, first + count), sorted by (kind, group, element).
struct PrivateCreatorRange {
    const char* creator;
    std::uint32_t first;
    std::uint32_t count;
};

extern const PrivateTagEntry privateTagEntries[];
extern const std::size_t privateTagEntryCount;
extern const PrivateCreatorRange privateCreatorRanges[];
extern const std::size_t privateCreatorRangeCount;

}  // namespace detail
}  // namespace kalep
