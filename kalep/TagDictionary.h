#pragma once
// The process-wide tag dictionary: tag to VR and name, built from the table
// compiled into the library (DictionaryTable.cpp). It exists exactly while it
// is acquired: the first getInstance() creates and loads it, the release()
// that brings the acquisition count to 0 frees it. Entries are bucketed by
// element number, so a lookup is one index plus a walk of a short list.
//
// Loading is cheap: the buckets of the built-in table are built once per
// process into an immutable index that every dictionary instance shares;
// addEntry() gives the instance its own copy of the one bucket it changes,
// which goes away with the instance.
//
// Next to it, free functions answer from static generated tables
// (CurrentDictionaryTable.cpp): the current-edition entries for tags the
// built-in table lacks, keywords both ways and the tags that allow several VRs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kalep {

// One row of the built-in table, 264 bytes.
struct DictionaryRow {
    // The tag.
    std::uint16_t group;
    std::uint16_t element;
    char vr[4];      // two letters and two 0x00 bytes
    char name[256];  // zero-terminated, zero-filled
};
static_assert(sizeof(DictionaryRow) == 264, "a dictionary row is 264 bytes");

// One entry of the dictionary: tag, VR and name.
struct DictionaryEntry {
    // The tag, its VR and its name.
    std::uint16_t group;
    std::uint16_t element;
    std::string vr;
    std::string name;
};

// The built-in table, in table order.
extern const DictionaryRow builtinDictionaryRows[];
extern const int builtinDictionaryRowCount;

// One entry of the current-edition dictionary. vr is a single VR: where the
// standard allows several, the one for implicit-VR data when nothing else
// decides: US for "US or SS", OW for LUT data ("US or OW", "US or SS or OW"),
// OW for Overlay Data and OB for the other "OB or OW" entries. name may be
// empty, keyword too (a few retired entries have neither).
struct TagInfo {
    // The tag.
    std::uint16_t group, element;
    // VR, name and keyword of the tag, and whether it is retired.
    const char* vr;
    const char* name;
    const char* keyword;
    bool retired;
};

// The functions below use static tables only: they need no acquisition, never
// allocate and are safe to call from any thread.

// The current-edition entry for a tag that the built-in table lacks; null
// otherwise (also for every private tag). A tag of a repeating group, such as
// (6002,3000), finds its range's entry, whose group and element are those of
// the first tag of the range that no exact entry takes, (6000,3000).
const TagInfo* lookupCurrentEdition(std::uint16_t group, std::uint16_t element);

// Keyword of a tag from either table ("PatientName"), "" when unknown.
const char* keywordOf(std::uint16_t group, std::uint16_t element);

// Tag of a keyword from either table; false when unknown. Case-sensitive. A
// repeating-group keyword gives the tag its entry carries ("OverlayData" is
// (6000,3000)).
bool tagOfKeyword(const std::string& keyword, std::uint16_t& group, std::uint16_t& element);

// "0010,0010", "(0010,0010)", "00100010" (hex digits of either case) or a
// keyword; false, with group and element untouched, when it is none of these.
bool parseTag(const std::string& text, std::uint16_t& group, std::uint16_t& element);

// Whether the standard allows more than one VR for the tag ("US or SS",
// "OB or OW", "US or OW", "US or SS or OW"), in either table, so that the VR
// a file carries must be kept rather than replaced by the dictionary's single
// choice. Needs no acquisition.
bool allowsSeveralVRs(std::uint16_t group, std::uint16_t element);

class TagDictionary {
public:
    // The entries of one element number.
    using Bucket = std::vector<DictionaryEntry>;

    virtual ~TagDictionary();
    TagDictionary(const TagDictionary&) = delete;
    TagDictionary& operator=(const TagDictionary&) = delete;

    // Acquires the dictionary, creating and loading it when the count is 0.
    // getInstance() and release() may be called from any thread.
    static TagDictionary* getInstance();
    // Gives up one acquisition; the last one frees the dictionary.
    static void release();

    // The entry for the tag, or null. Valid while the dictionary exists.
    const DictionaryEntry* lookup(std::uint16_t group, std::uint16_t element) const;
    // Appends to the bucket of the entry's element. Changes the instance all
    // holders share: not while other threads look tags up.
    void addEntry(const DictionaryEntry& entry);
    // Adds every row of the built-in table, in table order. The first load of
    // an instance only takes a reference to the shared built-in buckets.
    void load();

    // Introspection for tests and tools.
    static bool isPresent();
    static int getAcquisitionCount();
    const Bucket* getBucket(std::uint16_t element) const;

private:
    TagDictionary();

    struct BuiltinIndex;
    static const BuiltinIndex& builtinIndex();

    // The shared buckets of the built-in table; null until load().
    const BuiltinIndex* builtin;
    // The buckets addEntry() changed: a copy of the shared bucket (if any)
    // with the additions appended. They shadow the shared ones.
    std::map<std::uint16_t, Bucket> changedBuckets;
};

}  // namespace kalep
