/*
 * Moves a directory's record offsets to a new file layout. relocateDirectoryOffsets() first
 * gathers the distinct nonzero offsets of the original in ascending order, then copies the data
 * set and has rewrite() replace each gathered offset by the entry of the same rank in
 * recordOffsets. Gathering must be complete before the first rewrite, because a rank depends on
 * the whole set. The data set passed in stays unchanged.
 */
#include "kalep/io/DirectoryOffsets.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/Sequence.h"

#include <algorithm>
#include <set>

namespace kalep {

namespace {

constexpr std::uint16_t directoryGroup = 0x0004;
constexpr std::uint16_t recordSequenceTag = 0x1220;
// At the top level: the first and the last record of the root entity.
constexpr std::uint16_t topLevelOffsets[] = {0x1200, 0x1202};
// In each record: the next record of its entity, the first of the one below.
constexpr std::uint16_t recordOffsetTags[] = {0x1400, 0x1420};

// The offset an element holds: a 4-byte number; none for another length.
bool offsetOf(const ElementBase* element, std::uint32_t& offset) {
    // An element that is missing or has another length is passed over both when gathering and when
    // rewriting, so the two passes agree on which elements count.
    if (element == nullptr || element->valueLength() != 4) {
        return false;
    }
    std::uint8_t bytes[4];
    if (element->readValue(bytes, 0, 4) != 4) {
        return false;
    }
    offset = le::readUInt32(bytes);
    return true;
}

[[noreturn]] void throwUnmatched(const char* message, Errc code, const char* description) {
    throw Exception(formatString("FileWriter.write(): %s (%04x,%04x)", message, directoryGroup, recordSequenceTag))
        .setTag(directoryGroup, recordSequenceTag)
        .setCode(code, description);
}

// Replaces the offset element's value with the new place of the record its
// old value named; 0 (no record) stays 0.
void rewrite(ElementBase* element, const std::vector<std::uint32_t>& oldOffsets,
             const std::vector<std::uint64_t>& recordOffsets) {
    std::uint32_t offset = 0;
    if (!offsetOf(element, offset) || offset == 0) {
        return;
    }
    // The search finds an exact match, because the copy holds the same offsets that were gathered.
    // With old offsets 400, 650 and 900 and new places 380, 700 and 1000, the value 650 has index
    // 1 and becomes 700.
    const auto found = std::lower_bound(oldOffsets.begin(), oldOffsets.end(), offset);
    const std::uint64_t now = recordOffsets[static_cast<std::size_t>(found - oldOffsets.begin())];
    // 4294967295 still fits in the four bytes; 4294967296 would be cut to 0, which means no
    // record, so it throws instead.
    if (now > 0xFFFFFFFFu) {
        throwUnmatched("4バイトで表せない位置にディレクトリレコードがあります", Errc::CannotEncode,
                       "a directory record lies beyond the reach of a 4-byte offset");
    }
    std::uint8_t bytes[4];
    le::writeUInt32(bytes, static_cast<std::uint32_t>(now));
    element->setData(bytes, 4);
}

}  // namespace

// A top-level element of a data set, as the classic element every stored one is.
const ElementBase* topLevel(const DataSet& data, std::uint16_t element) {
    const DataElement* found = data.find(Tag(directoryGroup, element));
    return found != nullptr ? static_cast<const ElementBase*>(found) : nullptr;
}
ElementBase* topLevel(DataSet& data, std::uint16_t element) {
    DataElement* found = data.find(Tag(directoryGroup, element));
    return found != nullptr ? static_cast<ElementBase*>(found) : nullptr;
}

const ElementBase* directoryRecords(const DataSet& data) { return topLevel(data, recordSequenceTag); }

std::unique_ptr<DataSet> relocateDirectoryOffsets(const DataSet& data,
                                                  const std::vector<std::uint64_t>& recordOffsets) {
    const ElementBase* records = directoryRecords(data);
    if (records == nullptr) {
        return nullptr;
    }
    // The set merges offsets that name the same record, such as the first and last record of a
    // root entity with one record, and it iterates in ascending order, as lower_bound() in
    // rewrite() needs.
    std::set<std::uint32_t> distinct;
    auto note = [&distinct](const ElementBase* element) {
        std::uint32_t offset = 0;
        if (offsetOf(element, offset) && offset != 0) {
            distinct.insert(offset);
        }
    };
    for (std::uint16_t tag : topLevelOffsets) {
        note(topLevel(data, tag));
    }
    for (const auto& record : *records->getSequences()) {
        for (std::uint16_t tag : recordOffsetTags) {
            note(record->search(directoryGroup, tag));
        }
    }
    // Tested before the counts are compared, so a directory whose offsets are all 0 gives null
    // instead of an exception, however many records it has.
    if (distinct.empty()) {
        return nullptr;
    }
    // Three records with only two distinct offsets throw here. Equal counts also keep the index in
    // rewrite() within recordOffsets.
    if (distinct.size() != recordOffsets.size()) {
        throwUnmatched("ディレクトリレコードのオフセットがレコードと一対一に対応しません", Errc::Malformed,
                       "the directory's record offsets do not match its records one to one");
    }
    const std::vector<std::uint32_t> oldOffsets(distinct.begin(), distinct.end());

    auto copy = std::make_unique<DataSet>(data);
    for (std::uint16_t tag : topLevelOffsets) {
        rewrite(topLevel(*copy, tag), oldOffsets, recordOffsets);
    }
    ElementBase* copiedRecords = topLevel(*copy, recordSequenceTag);
    // The records are fetched again from the copy, since those visited above belong to the
    // original.
    for (unsigned index = 0; index < static_cast<unsigned>(copiedRecords->getSequenceCount()); ++index) {
        SequenceBase* record = copiedRecords->getSequence(index);
        for (std::uint16_t tag : recordOffsetTags) {
            rewrite(record->search(directoryGroup, tag), oldOffsets, recordOffsets);
        }
    }
    return copy;
}

}  // namespace kalep
