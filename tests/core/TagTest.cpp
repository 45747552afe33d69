// Tag: the text forms it reads and writes, its order, and the private and
// group length questions, on tables of cases.

#include "kalep/core/Tag.h"
#include "kalep/core/Tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kalep {
namespace {

struct ParseCase {
    const char* text;
    std::optional<Tag> expected;
};

TEST(TagTest, ParsesTheHexFormsAndKeywords) {
    const ParseCase cases[] = {
        {"0010,0010", Tag(0x0010, 0x0010)},
        {"(0010,0010)", Tag(0x0010, 0x0010)},
        {"00100010", Tag(0x0010, 0x0010)},
        {"7fe0,0010", Tag(0x7FE0, 0x0010)},
        {"(FFFE,E000)", Tag(0xFFFE, 0xE000)},
        {"0009abCD", Tag(0x0009, 0xABCD)},
        {"PatientName", Tag(0x0010, 0x0010)},
        {"PixelData", Tag(0x7FE0, 0x0010)},
        // A keyword of the current edition only, and one of a repeating group.
        {"PrivateDataElementKeyword", Tag(0x0008, 0x030D)},
        {"OverlayData", Tag(0x6000, 0x3000)},
        // Not one of the forms.
        {"", std::nullopt},
        {"0010,001", std::nullopt},
        {"0010,00100", std::nullopt},
        {"(0010,0010", std::nullopt},
        {"0010;0010", std::nullopt},
        {"0010,00G0", std::nullopt},
        {"0010001", std::nullopt},
        {" 0010,0010", std::nullopt},
        {"patientname", std::nullopt},
        {"NoSuchKeyword", std::nullopt},
        {"(PatientName)", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(Tag::parse(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TagTest, FormatsAsUpperCaseHexInParentheses) {
    const std::pair<Tag, const char*> cases[] = {
        {Tag(0x0010, 0x0010), "(0010,0010)"},
        {Tag(0x7FE0, 0x0010), "(7FE0,0010)"},
        {Tag(0x0009, 0xabcd), "(0009,ABCD)"},
        {Tag(0, 0), "(0000,0000)"},
        {Tag(0xFFFF, 0xFFFF), "(FFFF,FFFF)"},
    };
    for (const auto& [tag, text] : cases) {
        EXPECT_EQ(tag.toString(), text);
        EXPECT_EQ(Tag::parse(text), tag) << text;
    }
}

TEST(TagTest, OrdersByGroupThenElement) {
    // The order of a data set: the group decides before the element, so
    // (0008,FFFF) comes before (0009,0000).
    std::vector<Tag> tags = {Tag(0x7FE0, 0x0010), Tag(0x0009, 0x0000), Tag(0x0008, 0xFFFF), Tag(0x0008, 0x0005),
                             Tag(0xFFFE, 0xE000), Tag(0x0002, 0x0010)};
    std::sort(tags.begin(), tags.end());
    const std::vector<Tag> expected = {Tag(0x0002, 0x0010), Tag(0x0008, 0x0005), Tag(0x0008, 0xFFFF),
                                       Tag(0x0009, 0x0000), Tag(0x7FE0, 0x0010), Tag(0xFFFE, 0xE000)};
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(Tag(0x0008, 0xFFFF).number(), 0x0008FFFFu);
    EXPECT_EQ(Tag::fromNumber(0x7FE00010u), Tag(0x7FE0, 0x0010));
    EXPECT_TRUE(Tag(1, 2) != Tag(2, 1));
    EXPECT_TRUE(Tag(1, 2) <= Tag(1, 2));
    EXPECT_TRUE(Tag(2, 0) > Tag(1, 0xFFFF));

    const std::unordered_set<Tag> set(tags.begin(), tags.end());
    EXPECT_EQ(set.size(), tags.size());
    EXPECT_EQ(set.count(Tag(0x0008, 0x0005)), 1u);
}

struct KindCase {
    Tag tag;
    bool isPrivate;
    bool isPrivateCreator;
    bool isGroupLength;
};

TEST(TagTest, TellsPrivateCreatorAndGroupLengthTags) {
    const KindCase cases[] = {
        {Tag(0x0010, 0x0010), false, false, false},
        {Tag(0x0009, 0x0010), true, true, false},     // the first creator slot
        {Tag(0x0009, 0x00FF), true, true, false},     // the last
        {Tag(0x0009, 0x000F), true, false, false},    // below the creators
        {Tag(0x0009, 0x0100), true, false, false},    // past the creators: a data element of block 01
        {Tag(0x0009, 0x1010), true, false, false},    // a data element of block 10
        {Tag(0x0029, 0x0000), true, false, true},     // a private group's length
        {Tag(0x0008, 0x0000), false, false, true},
        {Tag(0x0002, 0x0000), false, false, true},
        // Odd groups that may not be used are not private groups.
        {Tag(0x0001, 0x0010), false, false, false},
        {Tag(0x0003, 0x0010), false, false, false},
        {Tag(0x0005, 0x0010), false, false, false},
        {Tag(0x0007, 0x0010), false, false, false},
        {Tag(0xFFFF, 0x0010), false, false, false},
        {Tag(0xFFFE, 0xE000), false, false, false},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(c.tag.isPrivate(), c.isPrivate) << c.tag.toString();
        EXPECT_EQ(c.tag.isPrivateCreator(), c.isPrivateCreator) << c.tag.toString();
        EXPECT_EQ(c.tag.isGroupLength(), c.isGroupLength) << c.tag.toString();
    }
}

TEST(TagTest, ConstantsAreUsableAtCompileTime) {
    static_assert(tags::PatientName == Tag(0x0010, 0x0010));
    static_assert(tags::PixelData.group() == 0x7FE0 && tags::PixelData.element() == 0x0010);
    static_assert(tags::Rows < tags::Columns);
    static_assert(!tags::PatientName.isPrivate());
    // Built-in rows and current-edition rows both give constants.
    EXPECT_EQ(tags::SpecificCharacterSet, Tag(0x0008, 0x0005));
    EXPECT_EQ(tags::PrivateDataElementKeyword, Tag(0x0008, 0x030D));
    EXPECT_EQ(tags::ExtendedOffsetTable, Tag(0x7FE0, 0x0001));
    // A repeating group names its first group; the others are made from it.
    EXPECT_EQ(tags::OverlayData, Tag(0x6000, 0x3000));
    EXPECT_EQ(Tag(0x6002, tags::OverlayData.element()), Tag::parse("(6002,3000)"));
}

}  // namespace
}  // namespace kalep
