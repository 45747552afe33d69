// VR choices for implicit-VR data: US or SS by the Pixel Representation in
// effect at the element's own level (nearest enclosing item first), OB or OW
// for Pixel Data by Bits Allocated and encapsulation, private creators LO,
// and every tag the dictionary decides alone left as it is. An implicit-VR
// file read through the core readMemory gets the same choices.

#include "ByteBuilder.h"

#include "kalep/model/AmbiguousVR.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/io/Read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using kalep::Element;
using kalep::Sequence;

std::unique_ptr<Element> unsignedShort(std::uint16_t group, std::uint16_t number, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(value >> 8)};
    return std::make_unique<Element>(group, number, bytes, 2);
}

const kalep::ElementBase& at(const kalep::SequenceBase& item, std::uint16_t group, std::uint16_t number) {
    const kalep::ElementBase* found = item.search(group, number);
    if (found == nullptr) {
        throw std::runtime_error("element missing from the fixture");
    }
    return *found;
}

// A data set with Pixel Representation 1 at the top; a VOI LUT item that
// inherits it; a Modality LUT item with its own 0, holding a further item
// that inherits that 0.
TEST(AmbiguousVRTest, UsOrSsFollowsTheNearestPixelRepresentation) {
    Sequence dataSet;
    dataSet.addElement(unsignedShort(0x0028, 0x0103, 1));
    dataSet.addElement(unsignedShort(0x0028, 0x0106, 0xFFFF));

    auto voiItem = std::make_unique<Sequence>();
    voiItem->addElement(unsignedShort(0x0028, 0x3002, 4096));
    auto voi = std::make_unique<Element>(0x0028, 0x3010);
    voi->addSequence(std::move(voiItem));
    dataSet.addElement(std::move(voi));

    auto innerItem = std::make_unique<Sequence>();
    innerItem->addElement(unsignedShort(0x0028, 0x3002, 256));
    auto inner = std::make_unique<Element>(0x0028, 0x3010);
    inner->addSequence(std::move(innerItem));
    auto modalityItem = std::make_unique<Sequence>();
    modalityItem->addElement(unsignedShort(0x0028, 0x0103, 0));
    modalityItem->addElement(unsignedShort(0x0028, 0x0120, 0xFFFF));
    modalityItem->addElement(std::move(inner));
    auto modality = std::make_unique<Element>(0x0028, 0x3000);
    modality->addSequence(std::move(modalityItem));
    dataSet.addElement(std::move(modality));

    kalep::resolveAmbiguousVRs(dataSet);

    EXPECT_EQ(at(dataSet, 0x0028, 0x0106).getVR(), "SS");
    EXPECT_EQ(at(dataSet, 0x0028, 0x0106).getString(), "-1");
    EXPECT_EQ(at(*at(dataSet, 0x0028, 0x3010).getSequence(0), 0x0028, 0x3002).getVR(), "SS");
    const kalep::SequenceBase& modalityLut = *at(dataSet, 0x0028, 0x3000).getSequence(0);
    EXPECT_EQ(at(modalityLut, 0x0028, 0x0120).getVR(), "US");
    EXPECT_EQ(at(modalityLut, 0x0028, 0x0120).getString(), "65535");
    EXPECT_EQ(at(*at(modalityLut, 0x0028, 0x3010).getSequence(0), 0x0028, 0x3002).getVR(), "US");
    // Pixel Representation itself and the sequences are the dictionary's.
    EXPECT_FALSE(at(dataSet, 0x0028, 0x0103).hasKeptVR());
    EXPECT_FALSE(at(dataSet, 0x0028, 0x3000).hasKeptVR());
}

// The same data set as an implicit-VR file read through the core: the VRs
// and the numbers they give.
TEST(AmbiguousVRTest, TheCoreReadOfAnImplicitFileFollowsTheNearestPixelRepresentation) {
    using kalep_test::ByteBuilder;
    using kalep_test::le16;
    ByteBuilder voiItem;
    voiItem.implicitElement(0x0028, 0x3002, le16(4096));
    ByteBuilder innerItem;
    innerItem.implicitElement(0x0028, 0x3002, le16(256));
    ByteBuilder modalityItem;
    modalityItem.implicitElement(0x0028, 0x0103, le16(0)).implicitElement(0x0028, 0x0120, le16(0xFFFF));
    modalityItem.implicitSequenceUndefined(0x0028, 0x3010, ByteBuilder().itemUndefined(innerItem));
    ByteBuilder file = ByteBuilder().partTen(kalep_test::kImplicitLittle);
    file.implicitElement(0x0028, 0x0103, le16(1)).implicitElement(0x0028, 0x0106, le16(0xFFFF));
    file.implicitSequenceUndefined(0x0028, 0x3000, ByteBuilder().itemUndefined(modalityItem));
    file.implicitSequenceUndefined(0x0028, 0x3010, ByteBuilder().itemUndefined(voiItem));
    const kalep::DataSet data = kalep::readMemory(file.data(), file.size());

    ASSERT_NE(data.find(kalep::Tag(0x0028, 0x0106)), nullptr);
    EXPECT_EQ(data.find(kalep::Tag(0x0028, 0x0106))->vr(), kalep::VR::SS);
    EXPECT_EQ(data.number<int>(kalep::Tag(0x0028, 0x0106)), -1);
    const kalep::DataSet& voi = data.find(kalep::Tag(0x0028, 0x3010))->items()[0];
    EXPECT_EQ(voi.find(kalep::Tag(0x0028, 0x3002))->vr(), kalep::VR::SS);
    const kalep::DataSet& modalityLut = data.find(kalep::Tag(0x0028, 0x3000))->items()[0];
    EXPECT_EQ(modalityLut.find(kalep::Tag(0x0028, 0x0120))->vr(), kalep::VR::US);
    EXPECT_EQ(modalityLut.number<int>(kalep::Tag(0x0028, 0x0120)), 65535);
    const kalep::DataSet& inner = modalityLut.find(kalep::Tag(0x0028, 0x3010))->items()[0];
    EXPECT_EQ(inner.find(kalep::Tag(0x0028, 0x3002))->vr(), kalep::VR::US);
    EXPECT_EQ(data.find(kalep::Tag(0x0028, 0x0103))->vr(), kalep::VR::US);
}

TEST(AmbiguousVRTest, UsOrSsWithoutPixelRepresentationIsUs) {
    Sequence dataSet;
    dataSet.addElement(unsignedShort(0x0028, 0x0107, 0x8000));
    kalep::resolveAmbiguousVRs(dataSet);
    EXPECT_EQ(at(dataSet, 0x0028, 0x0107).getVR(), "US");
    EXPECT_EQ(at(dataSet, 0x0028, 0x0107).getString(), "32768");
}

TEST(AmbiguousVRTest, PixelDataIsOwAboveEightBitsAndObWhenEncapsulated) {
    struct Case {
        const char* what;
        int bitsAllocated;  // -1: absent
        bool encapsulated;
        const char* vr;
    };
    const Case cases[] = {
        {"16 bits", 16, false, "OW"},    {"32 bits", 32, false, "OW"},
        {"12 bits", 12, false, "OW"},    {"8 bits", 8, false, "OB"},
        {"1 bit", 1, false, "OB"},       {"no Bits Allocated", -1, false, "OW"},
        {"encapsulated 16 bits", 16, true, "OB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sequence dataSet;
        if (c.bitsAllocated >= 0) {
            dataSet.addElement(unsignedShort(0x0028, 0x0100, static_cast<std::uint16_t>(c.bitsAllocated)));
        }
        auto pixels = std::make_unique<Element>(0x7FE0, 0x0010, "\x01\x02\x03\x04", 4);
        if (c.encapsulated) {
            pixels->addSequence(std::make_unique<Sequence>());
            pixels->addSequence(std::make_unique<Sequence>("\xFF\xD8", 2));
        }
        dataSet.addElement(std::move(pixels));
        kalep::resolveAmbiguousVRs(dataSet);
        EXPECT_EQ(at(dataSet, 0x7FE0, 0x0010).getVR(), c.vr);
        EXPECT_TRUE(at(dataSet, 0x7FE0, 0x0010).hasKeptVR());
    }
}

// The other "OB or OW" and "US or OW" values: waveform samples by the
// Waveform Bits Allocated of their own item, the word-only kinds as OW.
TEST(AmbiguousVRTest, WaveformOverlayAndLookupTableValues) {
    struct Case {
        const char* what;
        int waveformBits;  // -1: absent
        std::uint16_t group;
        std::uint16_t element;
        const char* vr;
    };
    const Case cases[] = {
        {"8-bit waveform data", 8, 0x5400, 0x1010, "OB"},
        {"16-bit waveform data", 16, 0x5400, 0x1010, "OW"},
        {"16-bit channel minimum", 16, 0x5400, 0x0110, "OW"},
        {"8-bit waveform padding", 8, 0x5400, 0x100A, "OB"},
        {"waveform data without bits", -1, 0x5400, 0x1010, "OW"},
        {"overlay data of a repeating group", -1, 0x6002, 0x3000, "OW"},
        {"LUT data", -1, 0x0028, 0x3006, "OW"},
        {"gray lookup table data", -1, 0x0028, 0x1200, "OW"},
        {"US or SS in the item", 16, 0x0040, 0x9216, "US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = std::make_unique<Sequence>();
        if (c.waveformBits >= 0) {
            item->addElement(unsignedShort(0x5400, 0x1004, static_cast<std::uint16_t>(c.waveformBits)));
        }
        item->addElement(std::make_unique<Element>(c.group, c.element, "\x01\x02", 2));
        auto waveform = std::make_unique<Element>(0x5400, 0x0100);
        waveform->addSequence(std::move(item));
        Sequence dataSet;
        // Bits Allocated of the image does not decide waveform values.
        dataSet.addElement(unsignedShort(0x0028, 0x0100, 16));
        dataSet.addElement(std::move(waveform));
        kalep::resolveAmbiguousVRs(dataSet);
        const kalep::ElementBase& resolved = at(*at(dataSet, 0x5400, 0x0100).getSequence(0), c.group, c.element);
        EXPECT_EQ(resolved.getVR(), c.vr);
        EXPECT_TRUE(resolved.hasKeptVR());
    }
}

// Private creators become LO at any depth (SQ where one was read as a
// sequence); private data and every tag the dictionary decides alone are
// left alone.
TEST(AmbiguousVRTest, PrivateCreatorsAreLoAndDecidedTagsStay) {
    Sequence dataSet;
    dataSet.addElement(std::make_unique<Element>(0x0009, 0x0010, "MAKER ", 6));
    dataSet.addElement(std::make_unique<Element>(0x0009, 0x1001, "\x01\x02", 2));
    dataSet.addElement(std::make_unique<Element>(0x0010, 0x0010, "Doe^J ", 6));
    auto creatorWithItems = std::make_unique<Element>(0x0009, 0x0011);
    creatorWithItems->addSequence(std::make_unique<Sequence>());
    dataSet.addElement(std::move(creatorWithItems));
    auto item = std::make_unique<Sequence>();
    item->addElement(std::make_unique<Element>(0x0011, 0x00FF, "OTHER ", 6));
    item->addElement(unsignedShort(0x0028, 0x0010, 512));
    auto sequence = std::make_unique<Element>(0x0008, 0x1140);
    sequence->addSequence(std::move(item));
    dataSet.addElement(std::move(sequence));

    kalep::resolveAmbiguousVRs(dataSet);

    EXPECT_EQ(at(dataSet, 0x0009, 0x0010).getVR(), "LO");
    EXPECT_EQ(at(dataSet, 0x0009, 0x0010).getString(), "MAKER ");
    EXPECT_EQ(at(dataSet, 0x0009, 0x0011).getVR(), "SQ") << "read as a sequence, kept as one";
    const kalep::SequenceBase& nested = *at(dataSet, 0x0008, 0x1140).getSequence(0);
    EXPECT_EQ(at(nested, 0x0011, 0x00FF).getVR(), "LO");
    EXPECT_FALSE(at(dataSet, 0x0009, 0x1001).hasKeptVR());
    EXPECT_EQ(at(dataSet, 0x0009, 0x1001).getVR(), "UN");
    EXPECT_FALSE(at(dataSet, 0x0010, 0x0010).hasKeptVR());
    EXPECT_FALSE(at(nested, 0x0028, 0x0010).hasKeptVR());
    EXPECT_FALSE(at(dataSet, 0x0008, 0x1140).hasKeptVR());
}

}  // namespace
