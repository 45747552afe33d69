// The process-wide tag dictionary and its acquisition count, the shared index
// of the built-in rows, and the lookups in the generated current-edition and
// keyword tables. The rows themselves live in DictionaryTable.cpp and
// CurrentDictionaryTable.cpp.

#include "kalep/TagDictionary.h"

#include "kalep/dictionary/CurrentDictionaryTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace kalep {

namespace {

// Block-scope static: it is constructed during the first acquisition, so it
// is destroyed after every static element that acquired the dictionary.
std::unique_ptr<TagDictionary>& instanceHolder() {
    static std::unique_ptr<TagDictionary> instance;
    return instance;
}

// Elements are created and destroyed on any thread. The count changes
// lock-free while it stays above 0; creating and freeing the instance (the
// count passing between 0 and 1) happen under the mutex.
std::mutex& lifecycleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<int> acquisitionCount{0};
std::atomic<TagDictionary*> currentInstance{nullptr};

std::string fixedField(const char* field, std::size_t width) {
    const void* zero = std::memchr(field, '\0', width);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width;
    return std::string(field, length);
}

constexpr std::uint32_t tagKey(std::uint16_t group, std::uint16_t element) {
    return (static_cast<std::uint32_t>(group) << 16) | element;
}

template <typename Row>
std::uint32_t rowKey(const Row& row) {
    return tagKey(row.group, row.element);
}

// Binary search of a table sorted by tag.
template <typename Row>
const Row* findByTag(const Row* rows, std::size_t count, std::uint32_t key) {
    const Row* end = rows + count;
    const Row* found = std::lower_bound(rows, end, key, [](const Row& row, std::uint32_t wanted) {
        return rowKey(row) < wanted;
    });
    return found != end && rowKey(*found) == key ? found : nullptr;
}

bool containsSorted(const std::uint32_t* values, std::size_t count, std::uint32_t key) {
    return std::binary_search(values, values + count, key);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Four hex digits at text[at..at+3].
bool parseHex4(const std::string& text, std::size_t at, std::uint16_t& value) {
    unsigned result = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        result = result * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<std::uint16_t>(result);
    return true;
}

bool parseGroupElement(const std::string& text, std::size_t groupAt, std::size_t elementAt,
                       std::uint16_t& group, std::uint16_t& element) {
    std::uint16_t parsedGroup = 0;
    std::uint16_t parsedElement = 0;
    if (!parseHex4(text, groupAt, parsedGroup) || !parseHex4(text, elementAt, parsedElement)) {
        return false;
    }
    group = parsedGroup;
    element = parsedElement;
    return true;
}

}  // namespace

// ---- Static tables -----------------------------------------------------------

const TagInfo* lookupCurrentEdition(std::uint16_t group, std::uint16_t element) {
    // Odd groups are private: the standard defines nothing there.
    if (group % 2 != 0) {
        return nullptr;
    }
    const std::uint32_t key = tagKey(group, element);
    if (const TagInfo* exact =
            findByTag(detail::currentEditionEntries, detail::currentEditionEntryCount, key)) {
        return exact;
    }
    // Only the run of repeating entries for this group is tested.
    for (std::size_t run = 0; run < detail::currentEditionRepeatingGroupRunCount; ++run) {
        const detail::RepeatingGroupRun& groupRun = detail::currentEditionRepeatingGroupRuns[run];
        if ((group & groupRun.groupMask) != groupRun.groupValue) {
            continue;
        }
        const detail::RepeatingTagInfo* entries = detail::currentEditionRepeatingEntries + groupRun.first;
        for (std::size_t i = 0; i < groupRun.count; ++i) {
            if ((key & entries[i].mask) == entries[i].value) {
                if (containsSorted(detail::builtinTagsUnderRepeatingMasks,
                                   detail::builtinTagsUnderRepeatingMaskCount, key)) {
                    return nullptr;
                }
                return &entries[i].info;
            }
        }
    }
    return nullptr;
}

const char* keywordOf(std::uint16_t group, std::uint16_t element) {
    if (const detail::TagKeyword* builtin =
            findByTag(detail::builtinKeywords, detail::builtinKeywordCount, tagKey(group, element))) {
        return builtin->keyword;
    }
    const TagInfo* current = lookupCurrentEdition(group, element);
    return current ? current->keyword : "";
}

bool tagOfKeyword(const std::string& keyword, std::uint16_t& group, std::uint16_t& element) {
    if (keyword.empty() || keyword.find('\0') != std::string::npos) {
        return false;
    }
    const detail::KeywordTag* begin = detail::keywordIndex;
    const detail::KeywordTag* end = begin + detail::keywordIndexCount;
    const char* wanted = keyword.c_str();
    const detail::KeywordTag* found =
        std::lower_bound(begin, end, wanted, [](const detail::KeywordTag& row, const char* text) {
            return std::strcmp(row.keyword, text) < 0;
        });
    if (found == end || std::strcmp(found->keyword, wanted) != 0) {
        return false;
    }
    group = found->group;
    element = found->element;
    return true;
}

bool parseTag(const std::string& text, std::uint16_t& group, std::uint16_t& element) {
    if (text.size() == 9 && text[4] == ',') {
        return parseGroupElement(text, 0, 5, group, element);
    }
    if (text.size() == 11 && text[0] == '(' && text[5] == ',' && text[10] == ')') {
        return parseGroupElement(text, 1, 6, group, element);
    }
    if (text.size() == 8 && parseGroupElement(text, 0, 4, group, element)) {
        return true;
    }
    return tagOfKeyword(text, group, element);
}

namespace {

// One bit per element number: set when some tag with that element number
// allows several VRs. Nearly every element of a data set is turned away by
// this one test, before the searches below.
class SeveralVRElementFilter {
public:
    SeveralVRElementFilter() : bits() {
        for (std::size_t i = 0; i < detail::severalVRTagCount; ++i) {
            set(static_cast<std::uint16_t>(detail::severalVRTags[i] & 0xFFFF));
        }
        for (std::size_t i = 0; i < detail::severalVRMaskCount; ++i) {
            const std::uint32_t elementMask = detail::severalVRMasks[i].mask & 0xFFFF;
            const std::uint32_t elementValue = detail::severalVRMasks[i].value & 0xFFFF;
            if (elementMask == 0xFFFF) {
                set(static_cast<std::uint16_t>(elementValue));
                continue;
            }
            for (std::uint32_t element = 0; element <= 0xFFFF; ++element) {
                if ((element & elementMask) == elementValue) {
                    set(static_cast<std::uint16_t>(element));
                }
            }
        }
    }

    bool mayHold(std::uint16_t element) const { return (bits[element / 64] >> (element % 64)) & 1u; }

private:
    void set(std::uint16_t element) { bits[element / 64] |= std::uint64_t{1} << (element % 64); }

    std::array<std::uint64_t, 65536 / 64> bits;
};

}  // namespace

bool allowsSeveralVRs(std::uint16_t group, std::uint16_t element) {
    static const SeveralVRElementFilter filter;
    if (group % 2 != 0 || !filter.mayHold(element)) {
        return false;
    }
    const std::uint32_t key = tagKey(group, element);
    if (containsSorted(detail::severalVRTags, detail::severalVRTagCount, key)) {
        return true;
    }
    for (std::size_t i = 0; i < detail::severalVRMaskCount; ++i) {
        if ((key & detail::severalVRMasks[i].mask) == detail::severalVRMasks[i].value) {
            return true;
        }
    }
    return false;
}

// ---- The shared built-in index -------------------------------------------------

// The buckets of the built-in table, built once per process and never changed.
struct TagDictionary::BuiltinIndex {
    std::vector<Bucket> buckets;
    // 1 + the index in buckets of each element number's bucket, 0 for none.
    std::array<std::uint16_t, 65536> slots{};

    BuiltinIndex() {
        // First the bucket sizes, so that every vector is allocated once.
        std::vector<std::uint16_t> sizes;
        for (int index = 0; index < builtinDictionaryRowCount; ++index) {
            std::uint16_t& slot = slots[builtinDictionaryRows[index].element];
            if (slot == 0) {
                sizes.push_back(0);
                slot = static_cast<std::uint16_t>(sizes.size());
            }
            ++sizes[slot - 1];
        }
        buckets.resize(sizes.size());
        for (std::size_t bucket = 0; bucket < sizes.size(); ++bucket) {
            buckets[bucket].reserve(sizes[bucket]);
        }
        for (int index = 0; index < builtinDictionaryRowCount; ++index) {
            const DictionaryRow& row = builtinDictionaryRows[index];
            buckets[slots[row.element] - 1].push_back(
                DictionaryEntry{row.group, row.element, fixedField(row.vr, sizeof(row.vr)),
                                fixedField(row.name, sizeof(row.name))});
        }
    }

    const Bucket* find(std::uint16_t element) const {
        const std::uint16_t slot = slots[element];
        return slot == 0 ? nullptr : &buckets[slot - 1];
    }
};

const TagDictionary::BuiltinIndex& TagDictionary::builtinIndex() {
    // Built on first use, which is during the first acquisition, so it
    // outlives every static element, like the instance holder.
    static const BuiltinIndex index;
    return index;
}

// ---- TagDictionary -----------------------------------------------------------

TagDictionary::TagDictionary() : builtin(nullptr), changedBuckets() {}

TagDictionary::~TagDictionary() = default;

TagDictionary* TagDictionary::getInstance() {
    // Someone holds it already: one more holder, no lock.
    int count = acquisitionCount.load(std::memory_order_acquire);
    while (count > 0) {
        if (acquisitionCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
            return currentInstance.load(std::memory_order_acquire);
        }
    }
    const std::lock_guard<std::mutex> lock(lifecycleMutex());
    // Decided on the count, not the pointer: the count says whether anyone
    // holds the dictionary.
    if (acquisitionCount.load(std::memory_order_acquire) == 0) {
        std::unique_ptr<TagDictionary>& instance = instanceHolder();
        instance.reset(new TagDictionary());
        instance->load();
        currentInstance.store(instance.get(), std::memory_order_release);
    }
    acquisitionCount.fetch_add(1, std::memory_order_acq_rel);
    return currentInstance.load(std::memory_order_acquire);
}

void TagDictionary::release() {
    // Not the last holder: one fewer, no lock.
    int count = acquisitionCount.load(std::memory_order_acquire);
    while (count > 1) {
        if (acquisitionCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
            return;
        }
    }
    const std::lock_guard<std::mutex> lock(lifecycleMutex());
    // A release without an acquisition would drive the count negative and
    // make the next getInstance() hand out no dictionary at all.
    if (acquisitionCount.load(std::memory_order_acquire) == 0) {
        return;
    }
    if (acquisitionCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        currentInstance.store(nullptr, std::memory_order_release);
        instanceHolder().reset();
    }
}

const DictionaryEntry* TagDictionary::lookup(std::uint16_t group, std::uint16_t element) const {
    const Bucket* bucket = getBucket(element);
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
    auto changed = changedBuckets.find(entry.element);
    if (changed == changedBuckets.end()) {
        const Bucket* shared = builtin ? builtin->find(entry.element) : nullptr;
        changed = changedBuckets.emplace(entry.element, shared ? *shared : Bucket()).first;
    }
    changed->second.push_back(entry);
}

void TagDictionary::load() {
    if (!builtin) {
        builtin = &builtinIndex();
        return;
    }
    // Loaded once already: the rows are added again, as into any bucket.
    for (int index = 0; index < builtinDictionaryRowCount; ++index) {
        const DictionaryRow& row = builtinDictionaryRows[index];
        addEntry(DictionaryEntry{row.group, row.element, fixedField(row.vr, sizeof(row.vr)),
                                 fixedField(row.name, sizeof(row.name))});
    }
}

bool TagDictionary::isPresent() {
    return currentInstance.load(std::memory_order_acquire) != nullptr;
}

int TagDictionary::getAcquisitionCount() {
    return acquisitionCount.load(std::memory_order_acquire);
}

const TagDictionary::Bucket* TagDictionary::getBucket(std::uint16_t element) const {
    if (!changedBuckets.empty()) {
        const auto changed = changedBuckets.find(element);
        if (changed != changedBuckets.end()) {
            return &changed->second;
        }
    }
    return builtin ? builtin->find(element) : nullptr;
}

}  // namespace kalep
