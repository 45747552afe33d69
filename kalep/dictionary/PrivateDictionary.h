#pragma once
// The private data dictionary: VR and name of a private data element
// (gggg,xxyy), known by the private creator of its block, the value of
// (gggg,00xx) in the same item. The table is generated from a widely used
// collection of vendors' private dictionaries (PrivateDictionaryTable.cpp).

#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

class DataSet;

// What the private dictionary knows of one private data element.
struct PrivateTagInfo {
    // A single VR, "UN" where the dictionary gives none.
    const char* vr;
    // The name, "Unknown" for many entries whose meaning their maker never published.
    const char* name;
};

// A private creator element: odd group, element 0x0010-0x00FF.
bool isPrivateCreatorTag(std::uint16_t group, std::uint16_t element);
// A private data element: odd group, element 0x1000 and up (block 0x10-0xFF).
bool isPrivateDataTag(std::uint16_t group, std::uint16_t element);

// The entry for (group, element) in a block whose creator is `creator`
// (compared exactly, after leading and trailing spaces are removed); null
// unless the tag is a private data element, the creator is known and it has
// an entry for the tag. An entry for the exact tag comes first, then one for
// the element's low byte in any block of the group, then one for any group
// of the same high byte (60xx). Static tables: no acquisition, thread-safe.
const PrivateTagInfo* lookupPrivateTag(const std::string& creator, std::uint16_t group, std::uint16_t element);

// The private creators of one item (its own elements, not those of nested
// items), gathered once so that its elements can be looked up in turn.
class PrivateCreators {
public:
    // No creators: every lookup gives null.
    PrivateCreators() = default;
    explicit PrivateCreators(const DataSet& item);

    // The creator of the block holding (group, element), spaces trimmed; ""
    // when the item has none (or the tag is no private data element).
    std::string creatorOf(std::uint16_t group, std::uint16_t element) const;
    // lookupPrivateTag with the creator of the tag's block.
    const PrivateTagInfo* lookup(std::uint16_t group, std::uint16_t element) const;

private:
    struct Block {
        std::uint32_t key;  // group << 8 | block
        std::string creator;
        long range;  // index of the creator in the generated table, -1 if unknown
    };
    const Block* find(std::uint16_t group, std::uint16_t element) const;

    std::vector<Block> blocks;  // sorted by key
};

}  // namespace kalep
