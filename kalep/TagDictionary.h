#pragma once
// The process-wide tag dictionary: tag to VR and name, built from the table
// compiled into the library (DictionaryTable.cpp). It exists exactly while it
// is acquired: the first getInstance() creates and loads it, the release()
// that brings the acquisition count to 0 frees it. Entries are bucketed by
// element number, so a lookup is one index plus a walk of a short list.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalep {

// One row of the built-in table, 264 bytes.
struct DictionaryRow {
    std::uint16_t group;
    std::uint16_t element;
    char vr[4];      // two letters and two 0x00 bytes
    char name[256];  // zero-terminated, zero-filled
};
static_assert(sizeof(DictionaryRow) == 264, "a dictionary row is 264 bytes");

struct DictionaryEntry {
    std::uint16_t group;
    std::uint16_t element;
    std::string vr;
    std::string name;
};

// The built-in table, in table order.
extern const DictionaryRow builtinDictionaryRows[];
extern const int builtinDictionaryRowCount;

// Whether the standard allows more than one VR for the tag ("US or SS",
// "OB or OW", ...), so that the VR a file carries must be kept rather than
// replaced by the dictionary's single choice. Needs no acquisition.
bool allowsSeveralVRs(std::uint16_t group, std::uint16_t element);

class TagDictionary {
public:
    using Bucket = std::vector<DictionaryEntry>;

    virtual ~TagDictionary();
    TagDictionary(const TagDictionary&) = delete;
    TagDictionary& operator=(const TagDictionary&) = delete;

    // Acquires the dictionary, creating and loading it when the count is 0.
    static TagDictionary* getInstance();
    // Gives up one acquisition; the last one frees the dictionary.
    static void release();

    // The entry for the tag, or null. Valid while the dictionary exists.
    const DictionaryEntry* lookup(std::uint16_t group, std::uint16_t element) const;
    void addEntry(const DictionaryEntry& entry);
    // Adds every row of the built-in table, in table order.
    void load();

    // Introspection for tests and tools.
    static bool isPresent();
    static int getAcquisitionCount();
    const Bucket* getBucket(std::uint16_t element) const;

private:
    TagDictionary();

    std::array<std::unique_ptr<Bucket>, 65536> buckets;
};

}  // namespace kalep
