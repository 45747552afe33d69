// The built-in table as compiled into the library, the dictionary built from
// it (buckets by element number, lookups) and its load/free lifecycle driven
// by the acquisition count of the elements that hold it.

#include "kalep/Element.h"
#include "kalep/TagDictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalep {
namespace {

using Tag = std::pair<std::uint16_t, std::uint16_t>;

const std::string rightQuote = "\xE2\x80\x99";  // U+2019
const std::string micro = "\xCE\xBC";           // U+03BC

struct QuotedRow {
    std::uint16_t group;
    std::uint16_t element;
    const char* vr;
    std::string name;
};

std::vector<const DictionaryRow*> tableRows() {
    std::vector<const DictionaryRow*> rows;
    for (int index = 0; index < builtinDictionaryRowCount; ++index) {
        rows.push_back(&builtinDictionaryRows[index]);
    }
    return rows;
}

Tag tagOf(const DictionaryRow& row) { return {row.group, row.element}; }

std::string nameOf(const DictionaryRow& row) { return std::string(row.name); }

std::string vrOf(const DictionaryRow& row) { return std::string(row.vr, 2); }

std::vector<const DictionaryRow*> rowsWithTag(std::uint16_t group, std::uint16_t element) {
    std::vector<const DictionaryRow*> found;
    for (const DictionaryRow* row : tableRows()) {
        if (row->group == group && row->element == element) {
            found.push_back(row);
        }
    }
    return found;
}

std::string tagText(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof(text), "(%04X,%04X)", group, element);
    return text;
}

// Holds one acquisition for the lifetime of a test.
class DictionaryHold {
public:
    DictionaryHold() : dictionary(TagDictionary::getInstance()) {}
    ~DictionaryHold() { TagDictionary::release(); }
    DictionaryHold(const DictionaryHold&) = delete;
    DictionaryHold& operator=(const DictionaryHold&) = delete;
    const TagDictionary& operator*() const { return *dictionary; }
    const TagDictionary* operator->() const { return dictionary; }

private:
    TagDictionary* dictionary;
};

// ---------------------------------------------------------------------------
// The compiled table

TEST(BuiltinDictionaryTable, HoldsExactly1931Rows) {
    EXPECT_EQ(builtinDictionaryRowCount, 1931);
}

TEST(BuiltinDictionaryTable, GroupsAppearInTableOrderWithTheirRowCounts) {
    const std::vector<std::pair<std::uint16_t, int>> expected = {
        {0x0002, 10},  {0x0004, 20},  {0x0008, 136}, {0x0010, 33}, {0x0012, 10},
        {0x0018, 519}, {0x0020, 61},  {0x0022, 31},  {0x0028, 84}, {0x0032, 26},
        {0x0038, 21},  {0x003A, 28},  {0x0040, 184}, {0x0050, 8},  {0x0054, 79},
        {0x0060, 7},   {0x0070, 52},  {0x0088, 7},   {0x0100, 4},  {0x0400, 15},
        {0x2000, 21},  {0x2010, 26},  {0x2020, 11},  {0x2030, 2},  {0x2040, 12},
        {0x2050, 3},   {0x2100, 10},  {0x2110, 4},   {0x2120, 3},  {0x2130, 9},
        {0x2200, 16},  {0x3002, 22},  {0x3004, 23},  {0x3006, 46}, {0x3008, 77},
        {0x300A, 234}, {0x300C, 25},  {0x300E, 4},   {0x4008, 27}, {0x4FFE, 1},
        {0x5200, 2},   {0x5400, 7},   {0x5600, 2},   {0x7FE0, 1},  {0xFFFA, 1},
        {0xFFFC, 1},   {0x6971, 6},
    };
    ASSERT_EQ(expected.size(), 47u);

    // Runs of equal group numbers: each group must form one run, so the run
    // list is both the group order and the per-group count.
    std::vector<std::pair<std::uint16_t, int>> runs;
    for (const DictionaryRow* row : tableRows()) {
        if (runs.empty() || runs.back().first != row->group) {
            runs.push_back({row->group, 0});
        }
        ++runs.back().second;
    }
    EXPECT_EQ(runs, expected);
}

TEST(BuiltinDictionaryTable, UsesEachVrTheStatedNumberOfTimes) {
    const std::map<std::string, int> expected = {
        {"SQ", 349}, {"CS", 340}, {"DS", 308}, {"IS", 170}, {"LO", 157}, {"US", 103},
        {"SH", 81},  {"FD", 61},  {"TM", 46},  {"UL", 43},  {"UI", 43},  {"DA", 43},
        {"ST", 40},  {"PN", 24},  {"FL", 21},  {"LT", 20},  {"DT", 17},  {"SS", 16},
        {"OW", 11},  {"SL", 10},  {"OB", 9},   {"AE", 7},   {"AT", 7},   {"UT", 2},
        {"OF", 2},   {"AS", 1},
    };
    std::map<std::string, int> counts;
    for (const DictionaryRow* row : tableRows()) {
        ++counts[vrOf(*row)];
    }
    EXPECT_EQ(counts, expected);
}

TEST(BuiltinDictionaryTable, EveryRowIsZeroPaddedToItsFixedWidth) {
    for (const DictionaryRow* row : tableRows()) {
        SCOPED_TRACE(tagText(row->group, row->element));
        EXPECT_TRUE(row->vr[0] >= 'A' && row->vr[0] <= 'Z');
        EXPECT_TRUE(row->vr[1] >= 'A' && row->vr[1] <= 'Z');
        EXPECT_EQ(row->vr[2], '\0');
        EXPECT_EQ(row->vr[3], '\0');

        const char* end = static_cast<const char*>(std::memchr(row->name, '\0', sizeof(row->name)));
        ASSERT_NE(end, nullptr) << "name not terminated";
        const std::size_t used = static_cast<std::size_t>(end - row->name);
        const bool zeroFilled = std::all_of(row->name + used, row->name + sizeof(row->name),
                                            [](char c) { return c == '\0'; });
        EXPECT_TRUE(zeroFilled);
    }
}

TEST(BuiltinDictionaryTable, StartsWithGroup0002InFull) {
    const std::vector<QuotedRow> expected = {
        {0x0002, 0x0000, "UL", "Group Length"},
        {0x0002, 0x0001, "OB", "File Meta Information Version"},
        {0x0002, 0x0002, "UI", "Media Storage SOP Class UID"},
        {0x0002, 0x0003, "UI", "Media Storage SOP Instance UID"},
        {0x0002, 0x0010, "UI", "Transfer Syntax UID"},
        {0x0002, 0x0012, "UI", "Implementation Class UID"},
        {0x0002, 0x0013, "SH", "Implementation Version Name"},
        {0x0002, 0x0016, "AE", "Source Application Entity Title"},
        {0x0002, 0x0100, "UI", "Private Information Creator UID"},
        {0x0002, 0x0102, "OB", "Private Information"},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const DictionaryRow& row = builtinDictionaryRows[index];
        SCOPED_TRACE("row " + std::to_string(index));
        EXPECT_EQ(tagOf(row), Tag(expected[index].group, expected[index].element));
        EXPECT_EQ(vrOf(row), expected[index].vr);
        EXPECT_EQ(nameOf(row), expected[index].name);
    }
}

TEST(BuiltinDictionaryTable, EndsWithPixelDataTrailersAndTheNamelessGroup6971) {
    const int count = builtinDictionaryRowCount;
    const std::vector<QuotedRow> expected = {
        {0x7FE0, 0x0010, "OB", "Pixel Data"},
        {0xFFFA, 0xFFFA, "SQ", "Digital Signatures Sequence"},
        {0xFFFC, 0xFFFC, "OB", "Data Set Trailing Padding"},
        {0x6971, 0x0001, "US", ""},
        {0x6971, 0x0002, "OB", ""},
        {0x6971, 0x0003, "US", ""},
        {0x6971, 0x0004, "SQ", ""},
        {0x6971, 0x0005, "FL", ""},
        {0x6971, 0x0006, "CS", ""},
    };
    const int first = count - static_cast<int>(expected.size());
    for (std::size_t offset = 0; offset < expected.size(); ++offset) {
        const DictionaryRow& row = builtinDictionaryRows[first + static_cast<int>(offset)];
        SCOPED_TRACE("row " + std::to_string(first + static_cast<int>(offset)));
        EXPECT_EQ(tagOf(row), Tag(expected[offset].group, expected[offset].element));
        EXPECT_EQ(vrOf(row), expected[offset].vr);
        EXPECT_EQ(nameOf(row), expected[offset].name);
    }

    // The group 6971 rows are the only ones without a name.
    std::set<Tag> nameless;
    for (const DictionaryRow* row : tableRows()) {
        if (row->name[0] == '\0') {
            nameless.insert(tagOf(*row));
        }
    }
    const std::set<Tag> expectedNameless = {{0x6971, 1}, {0x6971, 2}, {0x6971, 3},
                                            {0x6971, 4}, {0x6971, 5}, {0x6971, 6}};
    EXPECT_EQ(nameless, expectedNameless);
}

TEST(BuiltinDictionaryTable, IsAscendingExceptTheRepeated9022AndTheTrailing6971Rows) {
    const std::vector<const DictionaryRow*> rows = tableRows();
    const int tailStart = builtinDictionaryRowCount - 6;  // the 6971 rows
    std::vector<int> repeats;
    for (int index = 1; index < tailStart; ++index) {
        const Tag previous = tagOf(*rows[index - 1]);
        const Tag current = tagOf(*rows[index]);
        if (current == previous) {
            repeats.push_back(index);
        } else {
            EXPECT_LT(previous, current) << "row " << index << " " << tagText(current.first, current.second);
        }
    }
    ASSERT_EQ(repeats.size(), 1u);
    const DictionaryRow& first = *rows[repeats[0] - 1];
    const DictionaryRow& second = *rows[repeats[0]];
    EXPECT_EQ(tagOf(second), Tag(0x0018, 0x9022));
    EXPECT_EQ(vrOf(first), "CS");
    EXPECT_EQ(vrOf(second), "CS");
    EXPECT_EQ(nameOf(first), "Blood Signal Nulling");
    EXPECT_EQ(nameOf(second), "Blood Signal Nulling");

    // The tail follows the last ascending row, (FFFC,FFFC), and is ascending itself.
    EXPECT_EQ(tagOf(*rows[tailStart - 1]), Tag(0xFFFC, 0xFFFC));
    for (int index = tailStart + 1; index < builtinDictionaryRowCount; ++index) {
        EXPECT_LT(tagOf(*rows[index - 1]), tagOf(*rows[index]));
    }

    // No tag other than (0018,9022) appears twice anywhere.
    std::map<Tag, int> occurrences;
    for (const DictionaryRow* row : rows) {
        ++occurrences[tagOf(*row)];
    }
    for (const auto& [tag, times] : occurrences) {
        EXPECT_EQ(times, tag == Tag(0x0018, 0x9022) ? 2 : 1) << tagText(tag.first, tag.second);
    }
}

TEST(BuiltinDictionaryTable, HoldsTheRowsTheToolkitAndItsChecksRelyOn) {
    const std::vector<QuotedRow> quoted = {
        {0x0004, 0x0000, "UL", "Group Length"},
        {0x0008, 0x0013, "TM", "Instance Creation Time"},
        {0x0008, 0x0016, "UI", "SOP Class UID"},
        {0x0008, 0x0018, "UI", "SOP Instance UID"},
        {0x0008, 0x0020, "DA", "Study Date"},
        {0x0008, 0x0030, "TM", "Study Time"},
        {0x0008, 0x0070, "LO", "Manufacturer"},
        {0x0008, 0x0082, "SQ", "Institution Code Sequence"},
        {0x0008, 0x0090, "PN", "Referring Physician" + rightQuote + "s Name"},
        {0x0008, 0x0092, "ST", "Referring Physician's Address"},
        {0x0008, 0x1070, "PN", "Operators" + rightQuote + " Name"},
        {0x0008, 0x1115, "SQ", "Referenced Series Sequence"},
        {0x0008, 0x1140, "SQ", "Referenced Image Sequence"},
        {0x0008, 0x1155, "UI", "Referenced SOP Instance UID"},
        {0x0010, 0x0010, "PN", "Patient" + rightQuote + "s Name"},
        {0x0010, 0x0020, "LO", "Patient ID"},
        {0x0010, 0x0030, "DA", "Patient's Birth Date"},
        {0x0018, 0x1600, "CS", "Shutter Shape"},
        {0x0018, 0x1622, "US", "Shutter Presentation Value"},
        {0x0018, 0x8150, "DS", "Exposure Time in " + micro + "S"},
        {0x0018, 0x8151, "DS", "X-Ray Tube Current in " + micro + "A"},
        {0x0018, 0x9022, "CS", "Blood Signal Nulling"},
        {0x0020, 0x000E, "UI", "Series Instance UID"},
        {0x0028, 0x3006, "OW", "LUT Data US or"},
        {0x0070, 0x0023, "CS", "Graphic Type"},
        {0x7FE0, 0x0010, "OB", "Pixel Data"},
    };
    for (const QuotedRow& expected : quoted) {
        SCOPED_TRACE(tagText(expected.group, expected.element));
        const std::vector<const DictionaryRow*> found = rowsWithTag(expected.group, expected.element);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(vrOf(*found[0]), expected.vr);
        EXPECT_EQ(nameOf(*found[0]), expected.name);
    }
}

TEST(BuiltinDictionaryTable, TagsWithSeveralAllowedVrsHoldTheChosenOne) {
    const std::vector<std::pair<Tag, const char*>> expected = {
        {{0x0028, 0x0106}, "SS"}, {{0x0028, 0x0107}, "SS"}, {{0x0028, 0x0108}, "SS"},
        {{0x0028, 0x0109}, "SS"}, {{0x0028, 0x0110}, "SS"}, {{0x0028, 0x0111}, "SS"},
        {{0x0028, 0x0120}, "SS"}, {{0x0028, 0x1101}, "SS"}, {{0x0028, 0x1102}, "SS"},
        {{0x0028, 0x1103}, "SS"}, {{0x0028, 0x3006}, "OW"}, {{0x5400, 0x0110}, "OW"},
        {{0x5400, 0x0112}, "OW"}, {{0x5400, 0x100A}, "OW"}, {{0x5400, 0x1010}, "OW"},
        {{0x7FE0, 0x0010}, "OB"},
    };
    for (const auto& [tag, vr] : expected) {
        SCOPED_TRACE(tagText(tag.first, tag.second));
        const std::vector<const DictionaryRow*> found = rowsWithTag(tag.first, tag.second);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(vrOf(*found[0]), vr);
    }
    // Every row of (0028,0106) to (0028,0120) and (0028,1101) to (0028,1103) is SS.
    for (const DictionaryRow* row : tableRows()) {
        if (row->group == 0x0028 && ((row->element >= 0x0106 && row->element <= 0x0120) ||
                                     (row->element >= 0x1101 && row->element <= 0x1103))) {
            EXPECT_EQ(vrOf(*row), "SS") << tagText(row->group, row->element);
        }
    }
}

TEST(BuiltinDictionaryTable, LeavesOutCommandRepeatingDelimiterAndRetiredEntries) {
    for (const DictionaryRow* row : tableRows()) {
        SCOPED_TRACE(tagText(row->group, row->element));
        EXPECT_NE(row->group, 0x0000);
        EXPECT_NE(row->group & 0xFF00, 0x5000);
        EXPECT_NE(row->group & 0xFF00, 0x6000);
        EXPECT_NE(row->group, 0xFFFE);
        if (row->element == 0x0000) {
            EXPECT_TRUE(row->group == 0x0002 || row->group == 0x0004);
        }
    }
    EXPECT_TRUE(rowsWithTag(0x0008, 0x0010).empty());
    EXPECT_TRUE(rowsWithTag(0x0020, 0x0030).empty());
    EXPECT_EQ(rowsWithTag(0x0002, 0x0000).size(), 1u);
    EXPECT_EQ(rowsWithTag(0x0004, 0x0000).size(), 1u);
}

TEST(BuiltinDictionaryTable, NonAsciiNamesAreExactlyTheTypographicApostrophesAndMicroSigns) {
    const std::set<Tag> expectedApostrophes = {
        {0x0008, 0x0090}, {0x0008, 0x0094}, {0x0008, 0x1050}, {0x0008, 0x1070},
        {0x0008, 0x1090}, {0x0010, 0x0010}, {0x0010, 0x0101}, {0x0010, 0x0102},
        {0x0010, 0x2154}, {0x0018, 0x1018}, {0x0018, 0x702B}, {0x0038, 0x0400},
        {0x0040, 0x0006}, {0x0040, 0x1102}, {0x0040, 0x1103}, {0x0040, 0x2009},
        {0x0040, 0x4036}, {0x0040, 0x4037}, {0x0070, 0x0084},
    };
    ASSERT_EQ(expectedApostrophes.size(), 19u);
    const std::set<Tag> expectedMicro = {{0x0018, 0x8150}, {0x0018, 0x8151}};

    std::set<Tag> apostrophes;
    std::set<Tag> micros;
    std::set<Tag> nonAscii;
    for (const DictionaryRow* row : tableRows()) {
        const Tag tag = tagOf(*row);
        std::string name = nameOf(*row);
        if (name.find(rightQuote) != std::string::npos) {
            apostrophes.insert(tag);
        }
        if (name.find(micro) != std::string::npos) {
            micros.insert(tag);
        }
        if (std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; })) {
            nonAscii.insert(tag);
        }
        // Once the two known characters are taken out, only ASCII remains.
        for (const std::string& known : {rightQuote, micro}) {
            for (std::size_t at; (at = name.find(known)) != std::string::npos;) {
                name.erase(at, known.size());
            }
        }
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; }))
            << tagText(tag.first, tag.second);
    }
    EXPECT_EQ(apostrophes, expectedApostrophes);
    EXPECT_EQ(micros, expectedMicro);
    EXPECT_EQ(nonAscii.size(), 21u);
}

// ---------------------------------------------------------------------------
// The loaded dictionary

TEST(TagDictionaryLookup, AnswersTheTagsCallersDependOn) {
    struct Case {
        std::uint16_t group;
        std::uint16_t element;
        const char* vr;  // null: not in the dictionary
        std::string name;
    };
    const std::vector<Case> cases = {
        {0x7FE0, 0x0010, "OB", "Pixel Data"},
        {0x0008, 0x0016, "UI", "SOP Class UID"},
        {0x0018, 0x1622, "US", "Shutter Presentation Value"},
        {0x0002, 0x0000, "UL", "Group Length"},
        {0x0004, 0x0000, "UL", "Group Length"},
        {0x6971, 0x0004, "SQ", ""},
        {0x0018, 0x9022, "CS", "Blood Signal Nulling"},
        {0x0010, 0x0010, "PN", "Patient" + rightQuote + "s Name"},
        {0x0018, 0x8151, "DS", "X-Ray Tube Current in " + micro + "A"},
        {0xFFFC, 0xFFFC, "OB", "Data Set Trailing Padding"},
        {0x0008, 0x0000, nullptr, ""},  // group length of a group that has none
        {0x0000, 0x0000, nullptr, ""},
        {0xFFFE, 0xE000, nullptr, ""},  // item tag
        {0xFFFE, 0xE0DD, nullptr, ""},  // sequence delimiter
        {0x0008, 0x0010, nullptr, ""},  // retired, left out
        {0x0011, 0x0010, nullptr, ""},  // walks the fullest bucket to its end
        {0x0008, 0xFFFF, nullptr, ""},  // element 0xFFFF has its own (empty) bucket
        {0xFFFF, 0xFFFF, nullptr, ""},
    };
    DictionaryHold dictionary;
    for (const Case& c : cases) {
        SCOPED_TRACE(tagText(c.group, c.element));
        const DictionaryEntry* entry = dictionary->lookup(c.group, c.element);
        if (!c.vr) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->group, c.group);
        EXPECT_EQ(entry->element, c.element);
        EXPECT_EQ(entry->vr, c.vr);
        EXPECT_EQ(entry->name, c.name);
    }
}

TEST(TagDictionaryLookup, FindsEveryRowOfTheTableAsItsFirstOccurrence) {
    DictionaryHold dictionary;
    std::set<Tag> seen;
    for (const DictionaryRow* row : tableRows()) {
        const DictionaryEntry* entry = dictionary->lookup(row->group, row->element);
        ASSERT_NE(entry, nullptr) << tagText(row->group, row->element);
        if (seen.insert(tagOf(*row)).second) {
            EXPECT_EQ(entry->vr, vrOf(*row));
            EXPECT_EQ(entry->name, nameOf(*row));
        }
    }
}

TEST(TagDictionaryLookup, RepeatedTagIsStoredTwiceButFoundOnceAtItsFirstEntry) {
    DictionaryHold dictionary;
    const TagDictionary::Bucket* bucket = dictionary->getBucket(0x9022);
    ASSERT_NE(bucket, nullptr);
    std::vector<const DictionaryEntry*> matches;
    for (const DictionaryEntry& entry : *bucket) {
        if (entry.group == 0x0018) {
            matches.push_back(&entry);
        }
    }
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(dictionary->lookup(0x0018, 0x9022), matches[0]);
    EXPECT_EQ(matches[0]->vr, "CS");
}

TEST(TagDictionaryBuckets, HoldEveryRowByElementNumberInTableOrder) {
    // Expected buckets built straight from the table.
    std::map<std::uint16_t, std::vector<const DictionaryRow*>> expected;
    for (const DictionaryRow* row : tableRows()) {
        expected[row->element].push_back(row);
    }

    DictionaryHold dictionary;
    int used = 0;
    std::size_t fullestSize = 0;
    std::vector<std::uint16_t> fullest;
    for (unsigned element = 0; element <= 0xFFFF; ++element) {
        const auto number = static_cast<std::uint16_t>(element);
        const TagDictionary::Bucket* bucket = dictionary->getBucket(number);
        const auto wanted = expected.find(number);
        if (!bucket) {
            EXPECT_EQ(wanted, expected.end()) << "missing bucket " << element;
            continue;
        }
        ++used;
        ASSERT_NE(wanted, expected.end()) << "unexpected bucket " << element;
        ASSERT_EQ(bucket->size(), wanted->second.size()) << "bucket " << element;
        for (std::size_t index = 0; index < bucket->size(); ++index) {
            const DictionaryEntry& entry = (*bucket)[index];
            const DictionaryRow& row = *wanted->second[index];
            EXPECT_EQ(entry.group, row.group);
            EXPECT_EQ(entry.element, row.element);
            EXPECT_EQ(entry.vr, vrOf(row));
            EXPECT_EQ(entry.name, nameOf(row));
        }
        if (bucket->size() > fullestSize) {
            fullestSize = bucket->size();
            fullest = {number};
        } else if (bucket->size() == fullestSize) {
            fullest.push_back(number);
        }
    }
    EXPECT_EQ(used, 1140);
    EXPECT_EQ(fullestSize, 31u);
    EXPECT_EQ(fullest, std::vector<std::uint16_t>{0x0010});
}

TEST(TagDictionaryBuckets, EntriesKeepTheirTwoLetterVrAndFullName) {
    DictionaryHold dictionary;
    for (unsigned element = 0; element <= 0xFFFF; ++element) {
        const TagDictionary::Bucket* bucket = dictionary->getBucket(static_cast<std::uint16_t>(element));
        if (!bucket) {
            continue;
        }
        for (const DictionaryEntry& entry : *bucket) {
            EXPECT_EQ(entry.vr.size(), 2u) << tagText(entry.group, entry.element);
            EXPECT_EQ(entry.name.find('\0'), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------
// Lifecycle. Other tests of this binary normally leave no element alive; the
// checks that need the dictionary absent at the start skip otherwise.

TEST(TagDictionaryLifecycle, ElementsAcquireAndReleaseOneEachIncludingCopies) {
    const int start = TagDictionary::getAcquisitionCount();
    {
        Element first(0x0008, 0x0020);
        EXPECT_EQ(TagDictionary::getAcquisitionCount(), start + 1);
        EXPECT_TRUE(TagDictionary::isPresent());
        {
            const std::uint8_t bytes[] = {'1', '2'};
            Element withValue(0x0010, 0x0010, bytes, 2);
            Element copy(first);
            const std::unique_ptr<ElementBase> cloned = first.clone();
            EXPECT_EQ(TagDictionary::getAcquisitionCount(), start + 4);
        }
        EXPECT_EQ(TagDictionary::getAcquisitionCount(), start + 1);
        EXPECT_TRUE(TagDictionary::isPresent());
    }
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), start);
    EXPECT_EQ(TagDictionary::isPresent(), start != 0);
}

TEST(TagDictionaryLifecycle, FirstElementLoadsAndLastElementFreesEveryTime) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "another holder keeps the dictionary alive";
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_FALSE(TagDictionary::isPresent());
        {
            Element element(0x7FE0, 0x0010);
            ASSERT_TRUE(TagDictionary::isPresent());
            EXPECT_EQ(TagDictionary::getAcquisitionCount(), 1);
            EXPECT_EQ(element.getVR(), "OB");
            EXPECT_EQ(element.getExplanation(), "Pixel Data");
        }
        EXPECT_FALSE(TagDictionary::isPresent());
        EXPECT_EQ(TagDictionary::getAcquisitionCount(), 0);
    }
}

TEST(TagDictionaryLifecycle, OneLiveElementKeepsTheSameDictionaryLoaded) {
    const int start = TagDictionary::getAcquisitionCount();
    const Element keeper(0x0008, 0x0016);
    DictionaryHold probe;
    const DictionaryEntry* pixelData = probe->lookup(0x7FE0, 0x0010);
    ASSERT_NE(pixelData, nullptr);
    for (int round = 0; round < 3; ++round) {
        {
            Element passing(0x0018, 0x1622);
            EXPECT_EQ(TagDictionary::getAcquisitionCount(), start + 3);
            EXPECT_EQ(passing.getVR(), "US");
        }
        // Never freed, hence never reloaded: the entry found before is still
        // the one the dictionary hands out.
        EXPECT_TRUE(TagDictionary::isPresent());
        EXPECT_EQ(probe->lookup(0x7FE0, 0x0010), pixelData);
        EXPECT_EQ(pixelData->name, "Pixel Data");
    }
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), start + 2);
    EXPECT_EQ(keeper.getVR(), "UI");
}

TEST(TagDictionaryLifecycle, NestedAcquisitionsShareOneInstanceUntilTheLastRelease) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "another holder keeps the dictionary alive";
    }
    TagDictionary* first = TagDictionary::getInstance();
    TagDictionary* second = TagDictionary::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), 2);
    TagDictionary::release();
    EXPECT_TRUE(TagDictionary::isPresent());
    EXPECT_NE(first->lookup(0x0002, 0x0010), nullptr);
    TagDictionary::release();
    EXPECT_FALSE(TagDictionary::isPresent());
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), 0);
}

TEST(TagDictionaryLifecycle, ReleaseWithoutAcquisitionLeavesTheCountAtZero) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "another holder keeps the dictionary alive";
    }
    TagDictionary::release();
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), 0);
    // The next acquisition still creates and loads a dictionary.
    TagDictionary* dictionary = TagDictionary::getInstance();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), 1);
    EXPECT_NE(dictionary->lookup(0x7FE0, 0x0010), nullptr);
    TagDictionary::release();
    EXPECT_FALSE(TagDictionary::isPresent());
}

TEST(TagDictionaryAddEntry, AppendsToTheBucketOfItsElementCreatingItWhenAbsent) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "the dictionary is shared; this test changes it and needs it to itself";
    }
    TagDictionary* dictionary = TagDictionary::getInstance();
    ASSERT_EQ(dictionary->getBucket(0xFFFF), nullptr);
    dictionary->addEntry({0x0009, 0xFFFF, "LO", "First"});
    dictionary->addEntry({0x0009, 0xFFFF, "SH", "Second"});
    dictionary->addEntry({0x0011, 0xFFFF, "UT", "Other Group"});

    const TagDictionary::Bucket* bucket = dictionary->getBucket(0xFFFF);
    ASSERT_NE(bucket, nullptr);
    ASSERT_EQ(bucket->size(), 3u);
    EXPECT_EQ((*bucket)[1].name, "Second");
    EXPECT_EQ(dictionary->lookup(0x0009, 0xFFFF)->name, "First");
    EXPECT_EQ(dictionary->lookup(0x0011, 0xFFFF)->vr, "UT");

    // Appending to an existing bucket puts the new entry last.
    const std::size_t before = dictionary->getBucket(0x0010)->size();
    dictionary->addEntry({0x0009, 0x0010, "LO", "Appended"});
    ASSERT_EQ(dictionary->getBucket(0x0010)->size(), before + 1);
    EXPECT_EQ(dictionary->getBucket(0x0010)->back().name, "Appended");

    // Freeing drops the additions; the next load is the built-in table again.
    TagDictionary::release();
    ASSERT_FALSE(TagDictionary::isPresent());
    DictionaryHold fresh;
    EXPECT_EQ(fresh->getBucket(0xFFFF), nullptr);
    EXPECT_EQ(fresh->getBucket(0x0010)->size(), 31u);
}

}  // namespace
}  // namespace kalep
