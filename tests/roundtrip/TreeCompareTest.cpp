// TreeCompare finds each kind of difference a round trip can make, says
// where it is, and ignores only what its options leave out.

#include "TreeCompare.h"

#include "kalep/Element.h"
#include "kalep/Sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kalep::Element;
using kalep::Sequence;
using kalep_test::compareTrees;
using kalep_test::TreeCompareOptions;

// (0008,0060) "OT", (0008,1115) with one item holding (0008,1155) "1.2.3",
// (7FE0,0010) with an empty item and a fragment item.
Sequence sampleTree() {
    Sequence tree;
    tree.addElement(Element(0x0008, 0x0060, "OT", 2));
    Element sequence(0x0008, 0x1115);
    Sequence item;
    item.addElement(Element(0x0008, 0x1155, "1.2.3\0", 6));
    sequence.addSequence(item);
    tree.addElement(sequence);
    Element pixels(0x7FE0, 0x0010);
    pixels.addSequence(Sequence());
    pixels.addSequence(Sequence("\xFF\xD8\xFF\xC3", 4));
    tree.addElement(pixels);
    return tree;
}

TEST(TreeCompare, EqualTreesHaveNoDifference) {
    EXPECT_TRUE(compareTrees(sampleTree(), sampleTree()).empty());
}

TEST(TreeCompare, ReportsEachKindOfDifferenceWithItsPlace) {
    struct Case {
        const char* change;
        std::function<void(Sequence&)> apply;
        const char* report;
    };
    const Case cases[] = {
        {"value byte", [](Sequence& t) { t.search(0x0008, 0x0060)->setData("OX", 2); },
         "(0008,0060): value differs at byte 1 of 2: 4f [58], expected 4f [54]\n"},
        {"value length", [](Sequence& t) { t.search(0x0008, 0x0060)->setData("OTOT", 4); },
         "(0008,0060): length 4, expected 2\n"},
        {"missing element", [](Sequence& t) { t.removeElement(0x0008, 0x0060); }, "(0008,0060): missing\n"},
        {"extra element", [](Sequence& t) { t.addElement(Element(0x0010, 0x0010, "A ", 2)); },
         "(0010,0010): not expected\n"},
        {"nested value",
         [](Sequence& t) { t.search(0x0008, 0x1115)->getSequence(0)->search(0x0008, 0x1155)->setData("1.2.4\0", 6); },
         "(0008,1115) item 0 (0008,1155): value differs at byte 4 of 6: 31 2e 32 2e [34] 00, expected 31 2e 32 2e "
         "[33] 00\n"},
        {"item count", [](Sequence& t) { t.search(0x0008, 0x1115)->removeSequence(0); },
         "(0008,1115): 0 items, expected 1\n"},
        {"fragment", [](Sequence& t) { t.search(0x7FE0, 0x0010)->getSequence(1)->setData("\xFF\xD8", 2); },
         "(7fe0,0010) item 1 (its own value): length 2, expected 4\n"},
        {"element in a fragment item",
         [](Sequence& t) { t.search(0x7FE0, 0x0010)->getSequence(0)->addElement(Element(0x0008, 0x0060)); },
         "(7fe0,0010) item 0 (0008,0060): not expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Sequence changed = sampleTree();
        c.apply(changed);
        EXPECT_EQ(c.report, compareTrees(sampleTree(), changed).report());
    }
}

TEST(TreeCompare, ComparesVRsUnlessTold) {
    // (0009,1001) is a private tag: it keeps the VR its file gave it.
    Sequence asDecimal;
    Element decimal(0x0009, 0x1001, "1.5 ", 4);
    decimal.setVR("DS");
    asDecimal.addElement(decimal);
    Sequence asUnknown;
    asUnknown.addElement(Element(0x0009, 0x1001, "1.5 ", 4));

    EXPECT_EQ("(0009,1001): VR UN, expected DS\n", compareTrees(asDecimal, asUnknown).report());
    TreeCompareOptions options;
    options.compareVRs = false;
    EXPECT_TRUE(compareTrees(asDecimal, asUnknown, options).empty());
}

TEST(TreeCompare, LeavesOutGroupLengthsAndTopLevelMetaOnlyWhenAsked) {
    Sequence withExtras = sampleTree();
    withExtras.addElement(Element(0x0008, 0x0000, "\x10\x00\x00\x00", 4));
    withExtras.addElement(Element(0x0002, 0x0010, "1.2\0", 4));
    withExtras.search(0x0008, 0x1115)->getSequence(0)->addElement(Element(0x0008, 0x0000, "\x08\x00\x00\x00", 4));

    EXPECT_EQ("(0002,0010): missing\n(0008,0000): missing\n(0008,1115) item 0 (0008,0000): missing\n",
              compareTrees(withExtras, sampleTree()).report());
    TreeCompareOptions options;
    options.skipExpectedGroupLengths = true;
    options.skipExpectedTopLevelMeta = true;
    EXPECT_TRUE(compareTrees(withExtras, sampleTree(), options).empty());
    // Only the expected side is filtered: the same elements appearing in
    // what was read back are still differences.
    EXPECT_EQ(3u, compareTrees(sampleTree(), withExtras, options).size());
    // Nested group 0002 is an ordinary element.
    Sequence nestedMeta = sampleTree();
    nestedMeta.search(0x0008, 0x1115)->getSequence(0)->addElement(Element(0x0002, 0x0010, "1.2\0", 4));
    EXPECT_EQ("(0008,1115) item 0 (0002,0010): missing\n", compareTrees(nestedMeta, sampleTree(), options).report());
}

TEST(TreeCompare, StopsAtTheLimit) {
    Sequence many;
    for (std::uint16_t element = 1; element <= 50; ++element) many.addElement(Element(0x0010, element, "AB", 2));
    TreeCompareOptions options;
    options.maxDifferences = 5;
    EXPECT_EQ(5u, compareTrees(many, Sequence(), options).size());
}

}  // namespace
