// Element: its value states (empty, in memory, in the file), copies that
// share value bytes, clearing, the padded text setters, and the dictionary
// reference every element holds.

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/FileBackedValue.h"
#include "kalep/Sequence.h"
#include "kalep/TagDictionary.h"
#include "kalep/ValueStorage.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kalep::Element;
using kalep::Sequence;

std::vector<std::uint8_t> bytesOf(kalep::Element& element) {
    const std::uint8_t* bytes = element.data();
    return std::vector<std::uint8_t>(bytes, bytes + element.length());
}

std::string textOf(kalep::Element& element) {
    const std::uint8_t* bytes = element.data();
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(element.length()));
}

using kalep_test::ScratchFile;

TEST(ElementTest, ANewElementIsEmptyAndNotInMemoryUntilDataIsAskedFor) {
    Element element(0x0008, 0x0020);
    EXPECT_EQ(element.groupID(), 0x0008);
    EXPECT_EQ(element.elementID(), 0x0020);
    EXPECT_EQ(element.length(), 0);
    EXPECT_EQ(element.size(), 0);
    EXPECT_EQ(element.getSequenceCount(), 0);
    EXPECT_FALSE(element.getValue().isInMemory());
    std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(element.getPart(buffer, 0, 4), 0);
    EXPECT_EQ(element.getPart(buffer, 0, 0), 0);
    EXPECT_EQ(element.getPart(buffer, -1, 4), 0);
    EXPECT_EQ(buffer[0], 0xEE);

    const std::uint8_t* bytes = element.data();
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(element.length(), 0);
    EXPECT_TRUE(element.getValue().isInMemory());
    EXPECT_EQ(element.data(), bytes);
}

TEST(ElementTest, SetDataStoresAnEvenLengthCopyPaddedWithZero) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> stored;
    };
    const Case cases[] = {
        {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x63, 0x00}},
        {{0x61, 0x62}, {0x61, 0x62}},
        {{0x20}, {0x20, 0x00}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
        std::vector<std::uint8_t> input = c.input;
        Element element(0x0008, 0x0020);
        element.setData(input.data(), static_cast<int>(input.size()));
        input.assign(input.size(), 0x77);  // the element keeps no reference to the caller's bytes
        EXPECT_EQ(element.length(), static_cast<int>(c.stored.size()));
        EXPECT_TRUE(element.getValue().isInMemory());
        EXPECT_EQ(bytesOf(element), c.stored);

        Element constructed(0x0008, 0x0020, c.input.data(), static_cast<int>(c.input.size()));
        EXPECT_EQ(bytesOf(constructed), c.stored);
    }
}

TEST(ElementTest, EverySetDataMakesANewBufferSoCopiesStayApart) {
    const std::uint8_t original[] = {'A', 'B', 'C', 'D'};
    Element source(0x0010, 0x0010, original, 4);
    const std::uint8_t* sourceBytes = source.data();

    Element copy(source);
    EXPECT_EQ(copy.groupID(), 0x0010);
    EXPECT_EQ(copy.elementID(), 0x0010);
    EXPECT_EQ(copy.data(), sourceBytes) << "a copy shares the source's bytes";
    const std::unique_ptr<kalep::ElementBase> clone = source.clone();
    EXPECT_EQ(clone->data(), sourceBytes);

    const std::uint8_t replacement[] = {'W', 'X', 'Y', 'Z', '!', '!'};
    copy.setData(replacement, 6);
    EXPECT_EQ(textOf(copy), "WXYZ!!");
    EXPECT_EQ(source.data(), sourceBytes);
    EXPECT_EQ(textOf(source), "ABCD");
    EXPECT_EQ(clone->length(), 4);
    EXPECT_EQ(clone->data(), sourceBytes);
}

TEST(ElementTest, ACopyClonesEveryItemAndSharesTheirBytes) {
    Element source(0x0008, 0x1140);
    const std::uint8_t first[] = {1, 2};
    const std::uint8_t second[] = {3, 4};
    source.addSequence(Sequence(first, 2));
    source.addSequence(Sequence(second, 2));

    Element copy(source);
    ASSERT_EQ(copy.getSequenceCount(), 2);
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_NE(copy.getSequence(i), source.getSequence(i)) << "items are cloned, not shared";
        EXPECT_EQ(copy.getSequence(i)->data(), source.getSequence(i)->data());
    }
    copy.removeSequence(0);
    EXPECT_EQ(source.getSequenceCount(), 2);
    EXPECT_EQ(source.getSequence(0)->data()[0], 1);
}

TEST(ElementTest, ClearResetsTagItemsAndValueButKeepsTheValueInMemory) {
    const std::uint8_t bytes[] = {'2', '0', '2', '4', '0', '1', '0', '2'};
    Element element(0x0008, 0x0020, bytes, 8);
    for (int i = 0; i < 3; ++i) {
        element.addSequence(Sequence());
    }
    ASSERT_EQ(element.getSequenceCount(), 3);

    element.clear();
    EXPECT_EQ(element.groupID(), 0x0000);
    EXPECT_EQ(element.elementID(), 0x0000);
    EXPECT_EQ(element.getSequenceCount(), 0);
    EXPECT_EQ(element.getSequence(0), nullptr);
    EXPECT_EQ(element.length(), 0);
    EXPECT_TRUE(element.getValue().isInMemory());
    EXPECT_NE(element.data(), nullptr);
    // The element is still usable after clearing.
    element.setGroupID(0x0008);
    element.setElementID(0x0020);
    EXPECT_EQ(element.getVR(), "DA");
}

TEST(ElementTest, ClearOnAFileBackedValueForgetsTheFile) {
    const ScratchFile scratch("0123456789");
    kalep::DicomFile file(scratch.c_str());
    Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 2, 6);
    ASSERT_EQ(element.length(), 6);

    element.clear();
    EXPECT_EQ(element.length(), 0);
    EXPECT_FALSE(element.getValue().isInMemory());
    std::uint8_t buffer[6] = {};
    EXPECT_EQ(element.getPart(buffer, 0, 6), 0);
    EXPECT_NE(element.data(), nullptr);
    EXPECT_EQ(element.length(), 0);
}

// data() loads a file-backed value once, with the length padding of setData:
// an odd length gains a zero byte. Afterwards the file no longer matters.
TEST(ElementTest, DataLoadsAnOddFileBackedValueWithAPadByte) {
    const ScratchFile scratch("ABCDEFGH");
    kalep::DicomFile file(scratch.c_str());
    Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 1, 5);
    // The same even length the value has once loaded.
    EXPECT_EQ(element.length(), 6);

    const std::uint8_t* bytes = element.data();
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(element.getValue().isInMemory());
    EXPECT_EQ(textOf(element), std::string("BCDEF\0", 6));
    scratch.remove();
    EXPECT_EQ(element.data(), bytes);
    EXPECT_EQ(textOf(element), std::string("BCDEF\0", 6));
}

TEST(ElementTest, ACopyOfAFileBackedElementReadsTheSameStretchOfTheFile) {
    const ScratchFile scratch("0123456789");
    kalep::DicomFile file(scratch.c_str());
    Element element(0x7FE0, 0x0010);
    element.setFileValue(&file, 3, 4);
    const Element copy(element);
    EXPECT_FALSE(copy.getValue().isInMemory());
    char buffer[4] = {};
    ASSERT_EQ(copy.getPart(buffer, 0, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Loading the source leaves the copy in the file.
    element.data();
    EXPECT_FALSE(copy.getValue().isInMemory());
}

TEST(ElementTest, TextSettersPadToEvenLength) {
    struct Case {
        const char* text;
        bool isUid;
        std::string stored;
    };
    const Case cases[] = {
        {"ABC", false, "ABC "},
        {"ABCD", false, "ABCD"},
        {"", false, ""},
        {"RECTANGULAR", false, "RECTANGULAR "},
        {"1.2.3", true, std::string("1.2.3\0", 6)},
        {"1.23", true, "1.23"},
        {"", true, ""},
        {"1.2.840.10008.1.2", true, std::string("1.2.840.10008.1.2\0", 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isUid ? "setUid(\"" : "setString(\"") + c.text + "\")");
        Element element(0x0008, 0x0016);
        if (c.isUid) {
            element.setUid(c.text);
        } else {
            element.setString(c.text);
        }
        EXPECT_EQ(element.length(), static_cast<int>(c.stored.size()));
        EXPECT_EQ(textOf(element), c.stored);
    }
}

TEST(ElementTest, ItemIndexesOutOfRangeAreAnsweredQuietly) {
    Element element(0x0008, 0x1140);
    for (std::uint8_t marker = 0; marker < 3; ++marker) {
        element.addSequence(Sequence(&marker, 1));
    }
    ASSERT_EQ(element.getSequenceCount(), 3);
    ASSERT_EQ(element.getSequences()->size(), 3u);

    element.removeSequence(1);
    ASSERT_EQ(element.getSequenceCount(), 2);
    EXPECT_EQ(element.getSequence(0)->data()[0], 0);
    EXPECT_EQ(element.getSequence(1)->data()[0], 2);
    EXPECT_EQ((*element.getSequences())[1]->data()[0], 2);

    element.removeSequence(5);
    element.removeSequence(2);
    EXPECT_EQ(element.getSequenceCount(), 2);
    EXPECT_EQ(element.getSequence(2), nullptr);
    EXPECT_EQ(static_cast<const Element&>(element).getSequence(2), nullptr);
    EXPECT_EQ(element.getSequence(0xFFFFFFFFu), nullptr);
}

TEST(ElementTest, AddSequenceStoresACloneAtTheEnd) {
    Element element(0x0008, 0x1140);
    Sequence item;
    item.addElement(Element(0x0008, 0x1155));
    element.addSequence(item);
    item.addElement(Element(0x0008, 0x1150));  // changes the caller's item only

    ASSERT_EQ(element.getSequenceCount(), 1);
    EXPECT_NE(element.getSequence(0), &item);
    EXPECT_EQ(element.getSequence(0)->getElementCount(), 1);
    EXPECT_EQ(item.getElementCount(), 2);
}

// Every element holds one acquisition of the dictionary, its copies too; the
// dictionary lives exactly while some element does.
TEST(ElementTest, EveryElementHoldsTheDictionaryWhileItLives) {
    const int before = kalep::TagDictionary::getAcquisitionCount();
    {
        const Element first(0x0008, 0x0020);
        EXPECT_TRUE(kalep::TagDictionary::isPresent());
        EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), before + 1);
        const Element copy(first);
        const std::unique_ptr<kalep::ElementBase> clone = first.clone();
        EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), before + 3);
    }
    EXPECT_EQ(kalep::TagDictionary::getAcquisitionCount(), before);
    if (before == 0) {
        EXPECT_FALSE(kalep::TagDictionary::isPresent());
        const Element again(0x7FE0, 0x0010);
        EXPECT_TRUE(kalep::TagDictionary::isPresent());
        EXPECT_EQ(again.getExplanation(), "Pixel Data");
    }
}

}  // namespace
