// The process-wide tag dictionary and its acquisition count. The rows
// themselves live in DictionaryTable.cpp, generated from a table file.

#include "kalep/TagDictionary.h"

#include <cstring>

namespace kalep {

namespace {

// Block-scope static: it is constructed during the first acquisition, so it
// is destroyed after every static element that acquired the dictionary.
std::unique_ptr<TagDictionary>& instanceHolder() {
    static std::unique_ptr<TagDictionary> instance;
    return instance;
}

int acquisitionCount = 0;

std::string fixedField(const char* field, std::size_t width) {
    const void* zero = std::memchr(field, '\0', width);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width;
    return std::string(field, length);
}

}  // namespace

bool allowsSeveralVRs(std::uint16_t group, std::uint16_t element) {
    // Interim list of the common cases; to be replaced by the generated
    // current-edition table.
    if (group == 0x7FE0 && element == 0x0010) return true;  // Pixel Data: OB or OW
    if (group == 0x0028) {
        switch (element) {
        case 0x0106: case 0x0107: case 0x0108: case 0x0109:
        case 0x0110: case 0x0111: case 0x0120: case 0x1101:
        case 0x1102: case 0x1103: case 0x3002:
            return true;
        default:
            break;
        }
    }
    return false;
}

TagDictionary::TagDictionary() = default;

TagDictionary::~TagDictionary() = default;

TagDictionary* TagDictionary::getInstance() {
    std::unique_ptr<TagDictionary>& instance = instanceHolder();
    // Decided on the count, not the pointer: the count says whether anyone
    // holds the dictionary.
    if (acquisitionCount == 0) {
        instance.reset(new TagDictionary());
        instance->load();
    }
    ++acquisitionCount;
    return instance.get();
}

void TagDictionary::release() {
    // A release without an acquisition would drive the count negative and
    // make the next getInstance() hand out no dictionary at all.
    if (acquisitionCount == 0) {
        return;
    }
    --acquisitionCount;
    if (acquisitionCount == 0) {
        instanceHolder().reset();
    }
}

const DictionaryEntry* TagDictionary::lookup(std::uint16_t group, std::uint16_t element) const {
    const Bucket* bucket = buckets[element].get();
    if (!bucket) {
        return nullptr;
    }
    for (const DictionaryEntry& entry : *bucket) {
        if (entry.group == group) {
            return &entry;
        }
    }
    return nullptr;
}

void TagDictionary::addEntry(const DictionaryEntry& entry) {
    std::unique_ptr<Bucket>& bucket = buckets[entry.element];
    if (!bucket) {
        bucket = std::make_unique<Bucket>();
    }
    bucket->push_back(entry);
}

void TagDictionary::load() {
    for (int index = 0; index < builtinDictionaryRowCount; ++index) {
        const DictionaryRow& row = builtinDictionaryRows[index];
        addEntry(DictionaryEntry{row.group, row.element,
                                 fixedField(row.vr, sizeof(row.vr)),
                                 fixedField(row.name, sizeof(row.name))});
    }
}

bool TagDictionary::isPresent() {
    return instanceHolder() != nullptr;
}

int TagDictionary::getAcquisitionCount() {
    return acquisitionCount;
}

const TagDictionary::Bucket* TagDictionary::getBucket(std::uint16_t element) const {
    return buckets[element].get();
}

}  // namespace kalep
