// Attribute keywords both ways (keywordOf, tagOfKeyword) over the built-in
// and the current-edition tables, and parseTag's accepted forms and rejects.

#include "kalep/TagDictionary.h"

#include "CurrentDictionarySource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalep {
namespace {

using Tag = std::pair<std::uint16_t, std::uint16_t>;

std::string tagText(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof(text), "(%04X,%04X)", group, element);
    return text;
}

TEST(Keywords, NameTagsOfBothTablesBothWays) {
    struct Case {
        const char* keyword;
        Tag tag;
    };
    const std::vector<Case> cases = {
        // Built-in rows.
        {"PatientName", {0x0010, 0x0010}},
        {"PixelData", {0x7FE0, 0x0010}},
        {"FileMetaInformationGroupLength", {0x0002, 0x0000}},
        {"TransferSyntaxUID", {0x0002, 0x0010}},
        {"BloodSignalNulling", {0x0018, 0x9022}},  // a row the table repeats
        {"DigitalSignaturesSequence", {0xFFFA, 0xFFFA}},
        // Current-edition entries, retired and command group included.
        {"OtherPatientIDsSequence", {0x0010, 0x1002}},
        {"LanguageCodeSequence", {0x0008, 0x0006}},
        {"RecognitionCode", {0x0008, 0x0010}},
        {"CommandGroupLength", {0x0000, 0x0000}},
        // Repeating groups: the first tag of the range.
        {"OverlayData", {0x6000, 0x3000}},
        {"ZonalMap", {0x1010, 0x0000}},
        {"RowsForNthOrderCoefficients", {0x0028, 0x0410}},  // (0028,0400) is taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        ASSERT_TRUE(tagOfKeyword(c.keyword, group, element));
        EXPECT_EQ(Tag(group, element), c.tag);
        EXPECT_STREQ(keywordOf(c.tag.first, c.tag.second), c.keyword);
    }
    // Any tag of a repeating range has the range's keyword.
    EXPECT_STREQ(keywordOf(0x6002, 0x3000), "OverlayData");
    EXPECT_STREQ(keywordOf(0x601E, 0x0010), "OverlayRows");
}

TEST(Keywords, UnknownTagsAndKeywordsGiveNothing) {
    const std::vector<Tag> tags = {
        {0x0004, 0x0000},  // built-in row the current edition has no keyword for
        {0x6971, 0x0004},  // nameless built-in rows
        {0x0009, 0x0010},  // private
        {0x6001, 0x3000},  // private look-alike of a repeating group
        {0x0018, 0x0061},  // a retired entry without keyword
        {0xFFFE, 0xE000},  // item tag
        {0x0008, 0xFFF0},
    };
    for (const Tag& tag : tags) {
        EXPECT_STREQ(keywordOf(tag.first, tag.second), "") << tagText(tag.first, tag.second);
    }

    const std::vector<std::string> keywords = {
        "", "patientname", "PATIENTNAME", "PatientName ", " PatientName", "PatientNam",
        "PatientNameX", std::string("PatientName\0", 12), "Item", "0010,0010", "ZZZZ",
    };
    for (const std::string& keyword : keywords) {
        std::uint16_t group = 0x1234;
        std::uint16_t element = 0x5678;
        EXPECT_FALSE(tagOfKeyword(keyword, group, element)) << '"' << keyword << '"';
        EXPECT_EQ(Tag(group, element), Tag(0x1234, 0x5678));
    }
}

TEST(Keywords, EveryIndexedKeywordRoundTripsAndIsUnique) {
    const std::vector<kalep_test::SourceKeyword>& index = kalep_test::currentDictionarySource().keywordIndex;
    ASSERT_GT(index.size(), 4000u);
    std::set<Tag> tags;
    for (const kalep_test::SourceKeyword& row : index) {
        SCOPED_TRACE(row.keyword);
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        ASSERT_TRUE(tagOfKeyword(row.keyword, group, element));
        EXPECT_EQ(Tag(group, element), Tag(row.group, row.element));
        EXPECT_EQ(keywordOf(group, element), row.keyword);
        EXPECT_TRUE(tags.insert({group, element}).second) << "two keywords for one tag";
    }
}

TEST(Keywords, EveryBuiltInRowWithAKeywordIsIndexedByTag) {
    // Every built-in row but the repeat of (0018,9022), (0004,0000) and the
    // six nameless group 6971 rows has a keyword.
    std::set<Tag> withKeyword;
    for (int index = 0; index < builtinDictionaryRowCount; ++index) {
        const DictionaryRow& row = builtinDictionaryRows[index];
        if (keywordOf(row.group, row.element)[0] != '\0') {
            withKeyword.insert({row.group, row.element});
        }
    }
    EXPECT_EQ(withKeyword.size(), 1923u);
    const std::vector<kalep_test::SourceKeyword>& generated = kalep_test::currentDictionarySource().builtinKeywords;
    ASSERT_EQ(generated.size(), 1923u);
    for (const kalep_test::SourceKeyword& row : generated) {
        EXPECT_EQ(withKeyword.count({row.group, row.element}), 1u) << tagText(row.group, row.element);
        EXPECT_EQ(keywordOf(row.group, row.element), row.keyword);
    }
}

TEST(ParseTag, AcceptsTheFourForms) {
    struct Case {
        const char* text;
        Tag tag;
    };
    const std::vector<Case> cases = {
        {"0010,0010", {0x0010, 0x0010}},
        {"(0010,0010)", {0x0010, 0x0010}},
        {"00100010", {0x0010, 0x0010}},
        {"7fe0,0010", {0x7FE0, 0x0010}},
        {"(7Fe0,001a)", {0x7FE0, 0x001A}},
        {"FFFFFFFF", {0xFFFF, 0xFFFF}},
        {"0009,0010", {0x0009, 0x0010}},  // any tag parses, known or not
        {"PatientName", {0x0010, 0x0010}},
        {"OtherPatientIDsSequence", {0x0010, 0x1002}},
        {"OverlayData", {0x6000, 0x3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        ASSERT_TRUE(parseTag(c.text, group, element));
        EXPECT_EQ(Tag(group, element), c.tag);
    }
}

TEST(ParseTag, RejectsAnythingElseAndLeavesTheOutputsAlone) {
    const std::vector<std::string> texts = {
        "",
        "0010,001",
        "0010,00100",
        "010,0010",
        "(0010,0010",
        "0010,0010)",
        "[0010,0010]",
        "(0010,0010))",
        "0010;0010",
        "0010 0010",
        " 0010,0010",
        "0010, 0010",
        "001G,0010",
        "0x10,0x10",
        "0010001",
        "001000100",
        "0010-0010",
        "+010,0010",
        "patientname",
        std::string("0010,0010\0", 10),
        std::string("0010\0" "0010", 9),
    };
    for (const std::string& text : texts) {
        std::uint16_t group = 0x1234;
        std::uint16_t element = 0x5678;
        EXPECT_FALSE(parseTag(text, group, element)) << '"' << text << '"';
        EXPECT_EQ(Tag(group, element), Tag(0x1234, 0x5678)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace kalep
