// Items: elements kept in ascending tag order (both halves unsigned), one
// element per tag, lookup and removal, the item's own value, and deep copies
// of whole trees whose value bytes stay shared.

#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/TagDictionary.h"
#include "kalep/ValueStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kalep::Element;
using kalep::Sequence;
using Tag = std::pair<std::uint16_t, std::uint16_t>;

std::vector<Tag> tagsOf(const kalep::SequenceBase& item) {
    std::vector<Tag> tags;
    for (const auto& element : *item.getElements()) {
        tags.emplace_back(element->groupID(), element->elementID());
    }
    return tags;
}

std::string textOf(kalep::ElementBase& element) {
    return std::string(reinterpret_cast<const char*>(element.data()),
                       static_cast<std::size_t>(element.length()));
}

std::string describe(const std::vector<Tag>& tags) {
    std::string text;
    for (const Tag& tag : tags) {
        char one[16];
        std::snprintf(one, sizeof one, "(%04X,%04X)", tag.first, tag.second);
        text += one;
    }
    return text;
}

TEST(SequenceTest, AddElementKeepsAscendingUnsignedTagOrder) {
    struct Case {
        std::vector<Tag> added;
        std::vector<Tag> stored;
    };
    const Case cases[] = {
        {{{0x0010, 0x0010}, {0x0008, 0x0020}, {0x0008, 0x0016}},
         {{0x0008, 0x0016}, {0x0008, 0x0020}, {0x0010, 0x0010}}},
        {{{0xFFFE, 0xE000}, {0x7FE0, 0x0010}}, {{0x7FE0, 0x0010}, {0xFFFE, 0xE000}}},
        {{{0x7FE0, 0x0010}, {0xFFFE, 0xE000}}, {{0x7FE0, 0x0010}, {0xFFFE, 0xE000}}},
        {{{0x0008, 0xFFFF}, {0x0008, 0x0001}}, {{0x0008, 0x0001}, {0x0008, 0xFFFF}}},
        {{{0x0008, 0x8000}, {0x0008, 0x7FFF}, {0x0009, 0x0000}, {0x0008, 0xFFFF}},
         {{0x0008, 0x7FFF}, {0x0008, 0x8000}, {0x0008, 0xFFFF}, {0x0009, 0x0000}}},
        {{{0x0028, 0x0010}, {0x0010, 0x0020}, {0x0028, 0x0002}, {0x0000, 0x0000}},
         {{0x0000, 0x0000}, {0x0010, 0x0020}, {0x0028, 0x0002}, {0x0028, 0x0010}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("added " + describe(c.added));
        Sequence item;
        for (const Tag& tag : c.added) {
            item.addElement(Element(tag.first, tag.second));
        }
        EXPECT_EQ(tagsOf(item), c.stored);
        EXPECT_EQ(item.getElementCount(), static_cast<int>(c.stored.size()));
        EXPECT_EQ(item.getElements()->size(), c.stored.size());
    }
}

// Both insertion paths (a clone of a caller's element, the element itself)
// against a plain model of the rules: ascending tag order, the last element
// added for a tag wins. The orders exercise the append fast path, the front,
// the middle and replacement at either end.
TEST(SequenceTest, BothAddElementPathsKeepOrderAndLetTheLastOfATagWin) {
    struct Case {
        const char* name;
        std::vector<Tag> added;
    };
    std::vector<Tag> ascending;
    std::vector<Tag> descending;
    for (std::uint16_t i = 0; i < 40; ++i) {
        ascending.emplace_back(static_cast<std::uint16_t>(0x0008 + i / 8),
                               static_cast<std::uint16_t>(0x7FFA + i * 3));
    }
    descending.assign(ascending.rbegin(), ascending.rend());
    std::vector<Tag> scrambled;
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        scrambled.push_back(ascending[(i * 17) % ascending.size()]);
    }
    std::vector<Tag> repeated = scrambled;
    repeated.insert(repeated.end(), {ascending.front(), ascending.back(), ascending[20],
                                     ascending.back(), {0x0000, 0x0000}, {0xFFFF, 0xFFFF}});
    const Case cases[] = {
        {"ascending", ascending},
        {"descending", descending},
        {"scrambled", scrambled},
        {"duplicates at both ends and inside", repeated},
        {"same tag only", {{0x0010, 0x0010}, {0x0010, 0x0010}, {0x0010, 0x0010}}},
    };
    for (const Case& c : cases) {
        for (bool byMove : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byMove ? ", moved in" : ", cloned in"));
            std::map<Tag, std::string> expected;
            Sequence item;
            for (std::size_t i = 0; i < c.added.size(); ++i) {
                const Tag& tag = c.added[i];
                const std::string text = "V" + std::to_string(i);
                auto element = std::make_unique<Element>(tag.first, tag.second);
                element->setData(text.data(), static_cast<int>(text.size()));
                expected[tag] = text;
                if (byMove) {
                    item.addElement(std::move(element));
                } else {
                    item.addElement(*element);
                }
            }
            std::vector<Tag> expectedTags;
            for (const auto& entry : expected) {
                expectedTags.push_back(entry.first);
            }
            ASSERT_EQ(tagsOf(item), expectedTags);
            for (const auto& entry : expected) {
                kalep::ElementBase* stored = item.search(entry.first.first, entry.first.second);
                ASSERT_NE(stored, nullptr);
                std::string value = textOf(*stored);
                if (value.size() > entry.second.size()) {
                    value.resize(entry.second.size());  // the 0x00 pad of an odd value
                }
                EXPECT_EQ(value, entry.second) << describe({entry.first});
            }
        }
    }
}

TEST(SequenceTest, MovedInElementsAndItemsAreStoredThemselvesNotCopied) {
    Sequence item;
    auto element = std::make_unique<Element>(0x0008, 0x1140);
    auto inner = std::make_unique<Sequence>();
    inner->addElement(std::make_unique<Element>(0x0008, 0x1150));
    const kalep::SequenceBase* innerAddress = inner.get();
    element->addSequence(std::move(inner));
    const kalep::ElementBase* elementAddress = element.get();
    const int heldBefore = kalep::TagDictionary::getAcquisitionCount();
    item.addElement(std::move(element));

    EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), heldBefore) << "no element was cloned";
    EXPECT_EQ(item.search(0x0008, 0x1140), elementAddress);
    ASSERT_EQ(item.search(0x0008, 0x1140)->getSequenceCount(), 1);
    EXPECT_EQ(item.search(0x0008, 0x1140)->getSequence(0), innerAddress);

    // A replacing element taken by move frees the one it replaces.
    item.addElement(std::make_unique<Element>(0x0008, 0x1140));
    EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), heldBefore - 1);
    EXPECT_EQ(item.search(0x0008, 0x1140)->getSequenceCount(), 0);

    // Null pointers are ignored rather than stored.
    item.addElement(std::unique_ptr<kalep::ElementBase>());
    item.search(0x0008, 0x1140)->addSequence(std::unique_ptr<kalep::SequenceBase>());
    EXPECT_EQ(item.getElementCount(), 1);
    EXPECT_EQ(item.search(0x0008, 0x1140)->getSequenceCount(), 0);
}

TEST(SequenceTest, RangeForVisitsTheElementsInTagOrderAndCanEditThem) {
    Sequence item;
    for (const Tag& tag : std::vector<Tag>{{0x0010, 0x0010}, {0x0008, 0x0020}, {0x0010, 0x0020}}) {
        item.addElement(std::make_unique<Element>(tag.first, tag.second));
    }
    for (kalep::ElementBase& element : item) {
        element.setString(element.groupID() == 0x0008 ? "DATE" : "NAME");
    }
    std::vector<Tag> visited;
    std::vector<std::string> values;
    const Sequence& readOnly = item;
    for (const kalep::ElementBase& element : readOnly) {
        visited.emplace_back(element.groupID(), element.elementID());
        values.push_back(element.getString());
    }
    EXPECT_EQ(visited, tagsOf(item));
    EXPECT_EQ(values, (std::vector<std::string>{"DATE", "NAME", "NAME"}));
    const Sequence empty;
    EXPECT_TRUE(empty.begin() == empty.end());
}

TEST(SequenceTest, ATagAddedAgainReplacesTheFirstElementInPlace) {
    Sequence item;
    item.addElement(Element(0x0008, 0x0016));
    {
        Element first(0x0008, 0x0020);
        first.setString("20240101");
        item.addElement(first);
    }
    item.addElement(Element(0x0010, 0x0010));
    const int heldBefore = kalep::TagDictionary::getAcquisitionCount();
    {
        Element second(0x0008, 0x0020);
        second.setString("19991231");
        item.addElement(second);
    }
    // The replaced element was destroyed: no more elements hold the
    // dictionary than before.
    EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), heldBefore);
    EXPECT_EQ(tagsOf(item),
              (std::vector<Tag>{{0x0008, 0x0016}, {0x0008, 0x0020}, {0x0010, 0x0010}}));
    EXPECT_EQ(item.getString(0x0008, 0x0020), "19991231");
}

TEST(SequenceTest, SearchFindsTheStoredCopyAfterTheCallersElementIsGone) {
    Sequence item;
    const Element* passed = nullptr;
    {
        const Element local(0x0008, 0x0020);
        passed = &local;
        item.addElement(local);
        EXPECT_NE(item.search(0x0008, 0x0020), passed) << "addElement stores a clone";
    }
    kalep::ElementBase* found = item.search(0x0008, 0x0020);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->groupID(), 0x0008);
    EXPECT_EQ(found->elementID(), 0x0020);
    EXPECT_EQ(item.search(0x0020, 0x0008), nullptr);
    EXPECT_EQ(item.search(0x0008, 0x0021), nullptr);
    EXPECT_EQ(item.search(0x0000, 0x0000), nullptr);

    // The modifiable lookup edits the stored element; the read-only one sees it.
    found->setString("20240102");
    const Sequence& readOnly = item;
    EXPECT_EQ(readOnly.search(0x0008, 0x0020), found);
    EXPECT_EQ(readOnly.getString(0x0008, 0x0020), "20240102");
}

TEST(SequenceTest, RemoveElementDeletesOnlyThatTag) {
    Sequence item;
    for (const Tag& tag : std::vector<Tag>{{0x0008, 0x0016}, {0x0008, 0x0020}, {0x0010, 0x0010}}) {
        item.addElement(Element(tag.first, tag.second));
    }
    item.removeElement(0x0008, 0x0020);
    EXPECT_EQ(item.search(0x0008, 0x0020), nullptr);
    EXPECT_EQ(tagsOf(item), (std::vector<Tag>{{0x0008, 0x0016}, {0x0010, 0x0010}}));

    item.removeElement(0x0008, 0x0020);
    item.removeElement(0x0020, 0x0008);
    EXPECT_EQ(item.getElementCount(), 2);

    item.removeElement(0x0010, 0x0010);
    item.removeElement(0x0008, 0x0016);
    EXPECT_EQ(item.getElementCount(), 0);
    item.removeElement(0x0008, 0x0016);
    EXPECT_EQ(item.getElementCount(), 0);
}

TEST(SequenceTest, ANewItemHasNoElementsAndAnEmptyValueNotInMemory) {
    Sequence item;
    EXPECT_EQ(item.getElementCount(), 0);
    EXPECT_EQ(item.length(), 0);
    EXPECT_FALSE(item.getValue().isInMemory());
    std::uint8_t buffer[2] = {0xEE, 0xEE};
    EXPECT_EQ(item.getPart(buffer, 0, 2), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_NE(item.data(), nullptr);
    EXPECT_TRUE(item.getValue().isInMemory());
    EXPECT_EQ(item.length(), 0);
}

TEST(SequenceTest, AnItemsValueIsPaddedToEvenLengthLikeAnElements) {
    const std::uint8_t bytes[] = {0x61, 0x62, 0x63};
    Sequence constructed(bytes, 3);
    Sequence set;
    set.setData(bytes, 3);
    for (Sequence* item : {&constructed, &set}) {
        ASSERT_EQ(item->length(), 4);
        EXPECT_EQ(std::vector<std::uint8_t>(item->data(), item->data() + 4),
                  (std::vector<std::uint8_t>{0x61, 0x62, 0x63, 0x00}));
    }
    set.setData(nullptr, 0);
    EXPECT_EQ(set.length(), 0);
}

TEST(SequenceTest, ClearDeletesTheElementsAndEmptiesTheValue) {
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    Sequence item(bytes, 4);
    item.addElement(Element(0x0008, 0x0020));
    item.addElement(Element(0x0010, 0x0010));
    const int heldBefore = kalep::TagDictionary::getAcquisitionCount();

    item.clear();
    EXPECT_EQ(item.getElementCount(), 0);
    EXPECT_EQ(item.search(0x0008, 0x0020), nullptr);
    EXPECT_EQ(item.length(), 0);
    EXPECT_TRUE(item.getValue().isInMemory());
    EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), heldBefore - 2);
}

// A tree: a data set with a sequence element of two items; the first item
// holds a valued element and a nested sequence with one more item.
class SequenceTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Element referenced(0x0008, 0x1155);
        referenced.setUid("1.2.3.4.5");
        Sequence inner;
        inner.addElement(Element(0x0008, 0x1150));
        Element nested(0x0008, 0x1115);
        nested.addSequence(inner);

        Sequence first;
        first.addElement(referenced);
        first.addElement(nested);
        const std::uint8_t fragment[] = {0xCA, 0xFE};
        const Sequence second(fragment, 2);

        Element sequence(0x0008, 0x1140);
        sequence.addSequence(first);
        sequence.addSequence(second);
        root.addElement(sequence);
        Element date(0x0008, 0x0020);
        date.setString("20240101");
        root.addElement(date);
    }

    Sequence root;
};

TEST_F(SequenceTreeTest, ACopyIsDeepButSharesEveryValuesBytes) {
    Sequence copy(root);
    std::unique_ptr<kalep::SequenceBase> clone = root.clone();
    for (kalep::SequenceBase* duplicate : {static_cast<kalep::SequenceBase*>(&copy), clone.get()}) {
        ASSERT_EQ(tagsOf(*duplicate), tagsOf(root));
        kalep::ElementBase* sequence = duplicate->search(0x0008, 0x1140);
        kalep::ElementBase* original = root.search(0x0008, 0x1140);
        ASSERT_NE(sequence, nullptr);
        EXPECT_NE(sequence, original);
        ASSERT_EQ(sequence->getSequenceCount(), 2);
        EXPECT_NE(sequence->getSequence(0), original->getSequence(0));
        EXPECT_EQ(sequence->getSequence(1)->data(), original->getSequence(1)->data());

        kalep::ElementBase* uid = sequence->getSequence(0)->search(0x0008, 0x1155);
        kalep::ElementBase* originalUid = original->getSequence(0)->search(0x0008, 0x1155);
        ASSERT_NE(uid, nullptr);
        EXPECT_NE(uid, originalUid);
        EXPECT_EQ(uid->data(), originalUid->data());

        kalep::ElementBase* nested = sequence->getSequence(0)->search(0x0008, 0x1115);
        ASSERT_NE(nested, nullptr);
        ASSERT_EQ(nested->getSequenceCount(), 1);
        EXPECT_NE(nested->getSequence(0),
                  original->getSequence(0)->search(0x0008, 0x1115)->getSequence(0));
        EXPECT_NE(nested->getSequence(0)->search(0x0008, 0x1150), nullptr);
    }
}

TEST_F(SequenceTreeTest, ChangingACopyLeavesTheSourceTreeIntact) {
    Sequence copy(root);
    kalep::ElementBase* sequence = copy.search(0x0008, 0x1140);
    ASSERT_NE(sequence, nullptr);
    sequence->getSequence(0)->search(0x0008, 0x1155)->setUid("9.9");
    sequence->getSequence(0)->removeElement(0x0008, 0x1115);
    sequence->removeSequence(1);
    copy.search(0x0008, 0x0020)->setString("19990101");

    const kalep::ElementBase* original = root.search(0x0008, 0x1140);
    ASSERT_EQ(original->getSequenceCount(), 2);
    EXPECT_EQ(original->getSequence(0)->getString(0x0008, 0x1155), "1.2.3.4.5");
    EXPECT_NE(original->getSequence(0)->search(0x0008, 0x1115), nullptr);
    EXPECT_EQ(root.getString(0x0008, 0x0020), "20240101");
}

TEST_F(SequenceTreeTest, ACopyOutlivesItsSource) {
    auto source = std::make_unique<Sequence>(root);
    const Sequence copy(*source);
    source.reset();
    const kalep::ElementBase* sequence = copy.search(0x0008, 0x1140);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->getSequence(0)->getString(0x0008, 0x1155), "1.2.3.4.5");
    std::uint8_t fragment[2] = {};
    EXPECT_EQ(sequence->getSequence(1)->getPart(fragment, 0, 2), 2);
    EXPECT_EQ(fragment[0], 0xCA);
    EXPECT_EQ(textOf(*const_cast<Sequence&>(copy).search(0x0008, 0x0020)), "20240101");
}

}  // namespace
