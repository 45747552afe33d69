#pragma once
// Internal: the generated tables behind lookupCurrentEdition, keywordOf,
// tagOfKeyword and allowsSeveralVRs (CurrentDictionaryTable.cpp, written by
// scripts/gen_current_dictionary.py). Not part of the public API.

#include "kalep/TagDictionary.h"

#include <cstddef>
#include <cstdint>

namespace kalep {
namespace detail {

// A repeating-group entry: a tag t matches when (t & mask) == value. The
// info carries the first tag of the range that no exact entry takes.
struct RepeatingTagInfo {
    std::uint32_t value;
    std::uint32_t mask;
    TagInfo info;
};

// The repeating entries [first, first + count) whose group part is
// groupValue/groupMask.
struct RepeatingGroupRun {
    std::uint16_t groupValue;
    std::uint16_t groupMask;
    std::uint16_t first;
    std::uint16_t count;
};

struct TagKeyword {
    std::uint16_t group;
    std::uint16_t element;
    const char* keyword;
};

struct KeywordTag {
    const char* keyword;
    std::uint16_t group;
    std::uint16_t element;
};

struct TagMask {
    std::uint32_t value;
    std::uint32_t mask;
};

extern const TagInfo currentEditionEntries[];
extern const std::size_t currentEditionEntryCount;
extern const RepeatingTagInfo currentEditionRepeatingEntries[];
extern const std::size_t currentEditionRepeatingEntryCount;
extern const RepeatingGroupRun currentEditionRepeatingGroupRuns[];
extern const std::size_t currentEditionRepeatingGroupRunCount;
extern const std::uint32_t builtinTagsUnderRepeatingMasks[];
extern const std::size_t builtinTagsUnderRepeatingMaskCount;
extern const TagKeyword builtinKeywords[];
extern const std::size_t builtinKeywordCount;
extern const KeywordTag keywordIndex[];
extern const std::size_t keywordIndexCount;
extern const std::uint32_t severalVRTags[];
extern const std::size_t severalVRTagCount;
extern const TagMask severalVRMasks[];
extern const std::size_t severalVRMaskCount;

}  // namespace detail
}  // namespace kalep
