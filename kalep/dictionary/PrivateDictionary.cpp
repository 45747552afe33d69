// lookupPrivateTag and PrivateCreators: private tags by their creator.

#include "kalep/dictionary/PrivateDictionary.h"

#include "kalep/Element.h"
#include "kalep/dictionary/PrivateDictionaryTable.h"
#include "kalep/Sequence.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace kalep {

namespace {

// No creator in the table is this long; a longer value cannot match one.
constexpr std::size_t maxCreatorBytes = 256;

std::string trimmedCreator(std::string text) {
    // The explicit length 2 keeps the NUL in the set; without it the literal would end at the
    // space and trailing NUL padding would stay.
    const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
    if (end == std::string::npos) {
        return std::string();
    }
    text.erase(end + 1);
    // The search above found a byte that is no space, so find_first_not_of cannot give npos here.
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

// The index of the creator in the generated table, -1 when it is not there.
long creatorIndex(const std::string& creator) {
    const detail::PrivateCreatorRange* begin = detail::privateCreatorRanges;
    const detail::PrivateCreatorRange* end = begin + detail::privateCreatorRangeCount;
    // The binary search needs privateCreatorRanges sorted in strcmp order; a table in any other
    // order would miss creators it holds.
    const detail::PrivateCreatorRange* found =
        std::lower_bound(begin, end, creator, [](const detail::PrivateCreatorRange& range, const std::string& name) {
            return std::strcmp(range.creator, name.c_str()) < 0;
        });
    // lower_bound gives the first creator not below the wanted one, which may be a different name.
    // strcmp also stops at a NUL inside the value, so the whole string is compared again here.
    if (found == end || creator.size() != std::strlen(found->creator) || creator != found->creator) {
        return -1;
    }
    return static_cast<long>(found - begin);
}

// Tries the three kinds of entry from the most exact to the widest, each by its own binary search
// over the creator's entries. An index of -1 gives null, so callers pass on the result of
// creatorIndex without a check.
const PrivateTagInfo* lookupInRange(long index, std::uint16_t group, std::uint16_t element) {
    if (index < 0 || !isPrivateDataTag(group, element)) {
        return nullptr;
    }
    const detail::PrivateCreatorRange& range = detail::privateCreatorRanges[index];
    const detail::PrivateTagEntry* begin = detail::privateTagEntries + range.first;
    const detail::PrivateTagEntry* end = begin + range.count;
    using Key = std::tuple<unsigned, unsigned, unsigned>;
    // For (6001,1042) the keys are (0,6001,1042), (1,6001,0042) and (2,6000,0042), groups and
    // elements in hexadecimal. The order of this array is the order of preference.
    const Key keys[] = {
        Key{0u, group, element},
        Key{1u, group, element & 0x00FFu},
        Key{2u, group & 0xFF00u, element & 0x00FFu},
    };
    for (const Key& key : keys) {
        const detail::PrivateTagEntry* found =
            std::lower_bound(begin, end, key, [](const detail::PrivateTagEntry& entry, const Key& wanted) {
                return Key{entry.kind, entry.group, entry.element} < wanted;
            });
        if (found != end && Key{found->kind, found->group, found->element} == key) {
            return &found->info;
        }
    }
    return nullptr;
}

}  // namespace

bool isPrivateCreatorTag(std::uint16_t group, std::uint16_t element) {
    return group % 2 != 0 && element >= 0x0010 && element <= 0x00FF;
}

// Elements 0x0100 to 0x0FFF of an odd group are neither creators nor data elements, so they find
// no block.
bool isPrivateDataTag(std::uint16_t group, std::uint16_t element) {
    return group % 2 != 0 && element >= 0x1000;
}

const PrivateTagInfo* lookupPrivateTag(const std::string& creator, std::uint16_t group, std::uint16_t element) {
    return lookupInRange(creatorIndex(trimmedCreator(creator)), group, element);
}

PrivateCreators::PrivateCreators(const DataSet& item) {
    for (const DataElement& stored : item) {
        // Every element of a data set is stored as a classic element.
        const ElementBase& element = static_cast<const ElementBase&>(stored);
        const std::uint16_t group = element.groupID();
        const std::uint16_t number = element.elementID();
        // A creator read as a sequence names nothing.
        if (!isPrivateCreatorTag(group, number) || element.getSequenceCount() > 0) {
            continue;
        }
        // The cap bounds the memory taken however long the value is; the string is then cut to the
        // count readValue returns.
        std::string value(std::min<std::size_t>(element.valueLength(), maxCreatorBytes), '\0');
        value.resize(element.readValue(&value[0], 0, value.size()));
        std::string creator = trimmedCreator(std::move(value));
        if (creator.empty()) {
            continue;
        }
        // Looked up before creator is moved into the block below. A creator the table lacks is
        // still stored, with -1, so that creatorOf can name it while lookup gives null.
        const long range = creatorIndex(creator);
        blocks.push_back(Block{static_cast<std::uint32_t>(group) << 8 | number, std::move(creator), range});
    }
    // Items keep their elements in tag order; sorting keeps lookups right for
    // any other order too.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& a, const Block& b) { return a.key < b.key; });
}

const PrivateCreators::Block* PrivateCreators::find(std::uint16_t group, std::uint16_t element) const {
    if (!isPrivateDataTag(group, element)) {
        return nullptr;
    }
    // The high byte of the element is its block: (0029,1042) gives 0x2910, the key stored for the
    // creator element (0029,0010).
    const std::uint32_t key = static_cast<std::uint32_t>(group) << 8 | element >> 8;
    // When a creator tag occurs twice, the stable sort keeps the item's order and lower_bound
    // lands on the first, so the earlier creator wins.
    const auto found = std::lower_bound(blocks.begin(), blocks.end(), key,
                                        [](const Block& block, std::uint32_t wanted) { return block.key < wanted; });
    // The pointer leads into blocks, so it holds only as long as this object is neither changed
    // nor destroyed.
    return found != blocks.end() && found->key == key ? &*found : nullptr;
}

std::string PrivateCreators::creatorOf(std::uint16_t group, std::uint16_t element) const {
    const Block* block = find(group, element);
    return block ? block->creator : std::string();
}

const PrivateTagInfo* PrivateCreators::lookup(std::uint16_t group, std::uint16_t element) const {
    const Block* block = find(group, element);
    // The constructor has already found the creator's index, so a lookup here needs no trimming
    // and no search by name.
    return block ? lookupInRange(block->range, group, element) : nullptr;
}

}  // namespace kalep
