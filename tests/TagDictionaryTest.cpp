// The built-in table as compiled into the library, the dictionary built from
// it (buckets by element number, lookups) and its load/free lifecycle driven
// by the acquisition count of the elements that hold it; the current-edition
// table behind it and the tags that allow several VRs.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/TagDictionary.h"

#include "ByteBuilder.h"
#include "CurrentDictionarySource.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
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

TEST(TagDictionaryLifecycle, ReloadingSharesTheBuiltInEntriesInsteadOfRebuildingThem) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "another holder keeps the dictionary alive";
    }
    const DictionaryEntry* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        DictionaryHold dictionary;
        const DictionaryEntry* entry = dictionary->lookup(0x0010, 0x0010);
        ASSERT_NE(entry, nullptr);
        if (round == 0) {
            first = entry;
        }
        // Freed and loaded again, yet the very same entry: nothing was rebuilt.
        EXPECT_EQ(entry, first);
        EXPECT_EQ(dictionary->getBucket(0x0010)->size(), 31u);
    }
    EXPECT_FALSE(TagDictionary::isPresent());
}

TEST(TagDictionaryAddEntry, AChangedBucketKeepsItsBuiltInEntriesAndOtherInstancesNeverSeeTheAddition) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "the dictionary is shared; this test changes it and needs it to itself";
    }
    std::vector<std::pair<std::uint16_t, std::string>> original;
    {
        TagDictionary* dictionary = TagDictionary::getInstance();
        for (const DictionaryEntry& entry : *dictionary->getBucket(0x0010)) {
            original.push_back({entry.group, entry.name});
        }
        dictionary->addEntry({0x0019, 0x0010, "LO", "Private Creator"});
        const TagDictionary::Bucket* changed = dictionary->getBucket(0x0010);
        ASSERT_EQ(changed->size(), original.size() + 1);
        for (std::size_t index = 0; index < original.size(); ++index) {
            EXPECT_EQ((*changed)[index].group, original[index].first);
            EXPECT_EQ((*changed)[index].name, original[index].second);
        }
        EXPECT_EQ(dictionary->lookup(0x0010, 0x0010)->vr, "PN");
        EXPECT_EQ(dictionary->lookup(0x0019, 0x0010)->name, "Private Creator");
        TagDictionary::release();
    }
    DictionaryHold fresh;
    EXPECT_EQ(fresh->lookup(0x0019, 0x0010), nullptr);
    ASSERT_EQ(fresh->getBucket(0x0010)->size(), original.size());
    EXPECT_EQ(fresh->getBucket(0x0010)->back().name, original.back().second);
}

TEST(TagDictionaryAddEntry, LoadingAgainAddsEveryRowOnceMore) {
    if (TagDictionary::getAcquisitionCount() != 0) {
        GTEST_SKIP() << "the dictionary is shared; this test changes it and needs it to itself";
    }
    TagDictionary* dictionary = TagDictionary::getInstance();
    dictionary->load();
    EXPECT_EQ(dictionary->getBucket(0x0010)->size(), 62u);
    EXPECT_EQ(dictionary->getBucket(0x9022)->size(), 4u);
    EXPECT_EQ(dictionary->lookup(0x7FE0, 0x0010)->name, "Pixel Data");
    TagDictionary::release();
    DictionaryHold fresh;
    EXPECT_EQ(fresh->getBucket(0x0010)->size(), 31u);
}

TEST(TagDictionaryLifecycle, ElementsOnSeveralThreadsKeepTheCountExact) {
    const int start = TagDictionary::getAcquisitionCount();
    constexpr int threadCount = 8;
    constexpr int rounds = 20000;
    std::vector<int> wrongAnswers(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &wrongAnswers] {
            for (int round = 0; round < rounds; ++round) {
                // Often the only holder, so the dictionary is freed and
                // created again while other threads use theirs.
                const Element element(0x7FE0, 0x0010);
                if (element.getVR() != "OB") {
                    ++wrongAnswers[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongAnswers, std::vector<int>(threadCount, 0));
    EXPECT_EQ(TagDictionary::getAcquisitionCount(), start);
    EXPECT_EQ(TagDictionary::isPresent(), start != 0);
}

// ---------------------------------------------------------------------------
// The current-edition table

TEST(CurrentEditionDictionary, KnowsTagsNewerThanTheBuiltInTableIncludingRepeatingGroups) {
    struct Case {
        std::uint16_t group;
        std::uint16_t element;
        const char* vr;  // null: no current-edition entry
        const char* name;
        const char* keyword;
        bool retired;
        Tag entryTag;  // the tag the entry carries (the first of a repeating range)
    };
    const std::vector<Case> cases = {
        // Sequences added after the built-in edition.
        {0x0010, 0x1002, "SQ", "Other Patient IDs Sequence", "OtherPatientIDsSequence", false, {0x0010, 0x1002}},
        {0x0008, 0x0006, "SQ", "Language Code Sequence", "LanguageCodeSequence", false, {0x0008, 0x0006}},
        {0x0070, 0x0087, "SQ", "Alternate Content Description Sequence", "AlternateContentDescriptionSequence",
         false, {0x0070, 0x0087}},
        // Retired entries the built-in table left out.
        {0x0008, 0x0010, "SH", "Recognition Code", "RecognitionCode", true, {0x0008, 0x0010}},
        {0x0020, 0x0030, "DS", "Image Position", "ImagePosition", true, {0x0020, 0x0030}},
        // Command group.
        {0x0000, 0x0100, "US", "Command Field", "CommandField", false, {0x0000, 0x0100}},
        // A retired entry without name or keyword.
        {0x0018, 0x0061, "DS", "", "", true, {0x0018, 0x0061}},
        // Several VRs allowed: one is chosen.
        {0x0028, 0x0104, "US", "Smallest Valid Pixel Value", "SmallestValidPixelValue", true, {0x0028, 0x0104}},
        {0x0014, 0x3050, "OB", "Dark Current Counts", "DarkCurrentCounts", false, {0x0014, 0x3050}},
        {0x0028, 0x1200, "OW", "Gray Lookup Table Data", "GrayLookupTableData", true, {0x0028, 0x1200}},
        // Repeating groups and elements.
        {0x6000, 0x3000, "OW", "Overlay Data", "OverlayData", false, {0x6000, 0x3000}},
        {0x601E, 0x3000, "OW", "Overlay Data", "OverlayData", false, {0x6000, 0x3000}},
        {0x6002, 0x0010, "US", "Overlay Rows", "OverlayRows", false, {0x6000, 0x0010}},
        {0x50FE, 0x3000, "OB", "Curve Data", "CurveData", true, {0x5000, 0x3000}},
        {0x7F02, 0x0010, "OB", "Variable Pixel Data", "VariablePixelData", true, {0x7F00, 0x0010}},
        {0x0020, 0x31A5, "CS", "Source Image IDs", "SourceImageIDs", true, {0x0020, 0x3100}},
        {0x0028, 0x0422, "LO", "Coefficient Coding", "CoefficientCoding", true, {0x0028, 0x0412}},
        {0x1010, 0xBEEF, "US", "Zonal Map", "ZonalMap", true, {0x1010, 0x0000}},
        {0x1000, 0x0123, "US", "Huffman Table Triplet", "HuffmanTableTriplet", true, {0x1000, 0x0003}},
        // An exact entry wins over a repeating mask that also covers it.
        {0x0028, 0x0400, "LO", "Transform Label", "TransformLabel", true, {0x0028, 0x0400}},
        // Unknown: private (odd) groups, including look-alikes of repeating
        // groups, item tags, and tags the standard never defined.
        {0x6001, 0x3000, nullptr, "", "", false, {0, 0}},
        {0x0009, 0x0010, nullptr, "", "", false, {0, 0}},
        {0x6000, 0x3001, nullptr, "", "", false, {0, 0}},
        {0xFFFE, 0xE000, nullptr, "", "", false, {0, 0}},
        {0xFFFE, 0xE0DD, nullptr, "", "", false, {0, 0}},
        {0x0008, 0xFFF0, nullptr, "", "", false, {0, 0}},
        {0x0008, 0x0000, nullptr, "", "", false, {0, 0}},
        {0xFFFF, 0xFFFF, nullptr, "", "", false, {0, 0}},
        // The built-in table has these: no current-edition entry, even where a
        // repeating mask covers the tag.
        {0x7FE0, 0x0010, nullptr, "", "", false, {0, 0}},
        {0x0010, 0x0010, nullptr, "", "", false, {0, 0}},
        {0x0004, 0x0000, nullptr, "", "", false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tagText(c.group, c.element));
        const TagInfo* info = lookupCurrentEdition(c.group, c.element);
        if (!c.vr) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->vr, c.vr);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_STREQ(info->keyword, c.keyword);
        EXPECT_EQ(info->retired, c.retired);
        EXPECT_EQ(Tag(info->group, info->element), c.entryTag);
    }
}

// Every row of the generated table, as written in its source, is what the
// lookup answers for its tag (so the binary search finds each of them).
void expectLookupAnswers(const kalep_test::SourceTagInfo& row) {
    SCOPED_TRACE(tagText(row.group, row.element));
    const TagInfo* info = lookupCurrentEdition(row.group, row.element);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Tag(info->group, info->element), Tag(row.group, row.element));
    EXPECT_EQ(info->vr, row.vr);
    EXPECT_EQ(info->name, row.name);
    EXPECT_EQ(info->keyword, row.keyword);
    EXPECT_EQ(info->retired, row.retired);
}

TEST(CurrentEditionDictionary, HasNoEntryForAnyBuiltInTagAndFindsEachOfItsOwn) {
    std::set<Tag> builtin;
    for (const DictionaryRow* row : tableRows()) {
        EXPECT_EQ(lookupCurrentEdition(row->group, row->element), nullptr) << tagText(row->group, row->element);
        builtin.insert(tagOf(*row));
    }
    const kalep_test::CurrentDictionarySource& source = kalep_test::currentDictionarySource();
    ASSERT_GT(source.entries.size(), 2500u);
    for (const kalep_test::SourceTagInfo& row : source.entries) {
        expectLookupAnswers(row);
        EXPECT_EQ(builtin.count({row.group, row.element}), 0u) << tagText(row.group, row.element);
    }
    // Each repeating entry is found under the tag it carries.
    ASSERT_GT(source.repeatingEntries.size(), 80u);
    for (const kalep_test::SourceTagInfo& row : source.repeatingEntries) {
        expectLookupAnswers(row);
        EXPECT_EQ(builtin.count({row.group, row.element}), 0u) << tagText(row.group, row.element);
    }
}

TEST(CurrentEditionDictionary, ElementsUseItAfterTheBuiltInTable) {
    struct Case {
        std::uint16_t group;
        std::uint16_t element;
        const char* vr;
        std::string name;
        bool sequence;
    };
    const std::vector<Case> cases = {
        {0x0010, 0x1002, "SQ", "Other Patient IDs Sequence", true},
        {0x0008, 0x0006, "SQ", "Language Code Sequence", true},
        {0x6000, 0x3000, "OW", "Overlay Data", false},
        // The built-in table decides where it has the tag, single VR or not.
        {0x0028, 0x0106, "SS", "Smallest Image Pixel Value", false},
        {0x7FE0, 0x0010, "OB", "Pixel Data", false},
        {0x0010, 0x0010, "PN", "Patient" + rightQuote + "s Name", false},
        // Neither table knows these.
        {0x0009, 0x1002, "UN", "", false},
        {0x0008, 0xFFF0, "UN", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tagText(c.group, c.element));
        const Element element(c.group, c.element);
        EXPECT_EQ(element.getVR(), c.vr);
        EXPECT_EQ(element.getExplanation(), c.name);
        EXPECT_EQ(element.isSequenceVR(), c.sequence);
    }
}

TEST(CurrentEditionDictionary, ImplicitReaderTakesANewerSequenceTagAsASequence) {
    using kalep_test::ByteBuilder;
    ByteBuilder nested;
    nested.implicitElement(0x0010, 0x0020, kalep_test::text("OTHER-ID"));
    ByteBuilder items;
    items.itemUndefined(nested).item(nested);
    ByteBuilder file;
    file.partTen(kalep_test::kImplicitLittle)
        .implicitElement(0x0010, 0x0020, kalep_test::text("MAIN"))
        .implicitSequenceUndefined(0x0010, 0x1002, items)
        .implicitElement(0x0010, 0x1010, kalep_test::text("042Y"));
    const kalep_test::ScratchFile scratch(file);

    DicomData data;
    FileReader reader;
    try {
        reader.open(&data, scratch.path().c_str());
    } catch (const Exception& e) {
        FAIL() << e.getMessage();
    }
    const ElementBase* sequence = data.search(0x0010, 0x1002);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->getSequenceCount(), 2);
    for (unsigned index = 0; index < 2; ++index) {
        EXPECT_EQ(sequence->getSequence(index)->getString(0x0010, 0x0020), "OTHER-ID");
    }
    EXPECT_EQ(data.getString(0x0010, 0x1010), "042Y");
}

// ---------------------------------------------------------------------------
// Tags that allow several VRs

TEST(SeveralVRs, AreTheTagsWhoseStandardEntryNamesMoreThanOneVr) {
    const std::vector<std::pair<Tag, bool>> cases = {
        // Built-in tags: "OB or OW", "US or SS", "US or OW".
        {{0x7FE0, 0x0010}, true},  {{0x0028, 0x0106}, true}, {{0x0028, 0x0107}, true},
        {{0x0028, 0x0108}, true},  {{0x0028, 0x0109}, true}, {{0x0028, 0x0110}, true},
        {{0x0028, 0x0111}, true},  {{0x0028, 0x0120}, true}, {{0x0028, 0x1101}, true},
        {{0x0028, 0x1102}, true},  {{0x0028, 0x1103}, true}, {{0x0028, 0x3002}, true},
        {{0x0028, 0x3006}, true},  {{0x5400, 0x1010}, true}, {{0x0060, 0x3004}, true},
        // Current-edition tags, "US or SS or OW" among them.
        {{0x0028, 0x1200}, true},  {{0x0018, 0x9810}, true}, {{0x0040, 0x9211}, true},
        {{0x0014, 0x3050}, true},  {{0x0028, 0x0104}, true},
        // Repeating groups.
        {{0x6000, 0x3000}, true},  {{0x601E, 0x3000}, true}, {{0x5010, 0x200C}, true},
        {{0x7F00, 0x0010}, true},
        // One VR only, unknown or private.
        {{0x0028, 0x0010}, false}, {{0x0028, 0x0100}, false}, {{0x0010, 0x0010}, false},
        {{0x6000, 0x0010}, false}, {{0x6000, 0x0050}, false}, {{0x6001, 0x3000}, false},
        {{0x0009, 0x0010}, false}, {{0x7FE0, 0x0020}, false}, {{0xFFFE, 0xE000}, false},
    };
    for (const auto& [tag, several] : cases) {
        EXPECT_EQ(allowsSeveralVRs(tag.first, tag.second), several) << tagText(tag.first, tag.second);
    }
}

TEST(SeveralVRs, EveryListedTagIsKnownToOneOfTheTables) {
    const std::vector<std::uint32_t>& tags = kalep_test::currentDictionarySource().severalVRTags;
    ASSERT_GT(tags.size(), 30u);
    DictionaryHold dictionary;
    for (const std::uint32_t tag : tags) {
        const auto group = static_cast<std::uint16_t>(tag >> 16);
        const auto element = static_cast<std::uint16_t>(tag & 0xFFFF);
        SCOPED_TRACE(tagText(group, element));
        EXPECT_TRUE(allowsSeveralVRs(group, element));
        EXPECT_TRUE(dictionary->lookup(group, element) != nullptr ||
                    lookupCurrentEdition(group, element) != nullptr);
    }
}

}  // namespace
}  // namespace kalep
