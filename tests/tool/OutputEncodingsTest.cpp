// The writer's explicit VR file re-encoded deflated and in big endian: read
// back by the library's reader and written again in explicit VR, it gives
// the writer's bytes exactly, numbers of every size and nested items
// included; what big endian cannot hold, and bytes that are no such file,
// are refused.

#include "OutputEncodings.h"

#include "kalep/kalep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one data set in memory, writes it as an explicit VR little endian file, and uses those
// bytes as the reference for both re-encoders. The first test encodes the reference, reads the
// result back and writes it again with the same writer settings, so a number swapped wrongly or an
// item lost shows up as a byte difference. The second test feeds the re-encoders input they must
// refuse. The put helpers fill either the top level data set or a nested item, since both are
// passed as the same base type.
void put(kalep::SequenceBase& data, std::uint16_t group, std::uint16_t element, const char* vr, const Bytes& bytes) {
    kalep::Element value(group, element, bytes.data(), static_cast<int>(bytes.size()));
    value.setVR(vr);
    data.addElement(value);
}

void putText(kalep::SequenceBase& data, std::uint16_t group, std::uint16_t element, const char* text) {
    kalep::Element value(group, element);
    value.setString(text);
    data.addElement(value);
}

// Numbers of every size, text, bytes and a sequence of two items, one
// holding a sequence of its own.
std::unique_ptr<kalep::DicomData> sample() {
    auto data = std::make_unique<kalep::DicomData>();
    data->setMediaStorageSopClassUid("1.2.840.10008.5.1.4.1.1.7");
    data->setMediaStorageSopInstanceUid("2.25.1234");
    putText(*data, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    putText(*data, 0x0008, 0x0018, "2.25.1234");
    putText(*data, 0x0010, 0x0010, "Doe^Jane");
    // Four 16-bit numbers whose two bytes differ, so a missing swap is visible: 1, 2 is 0x0201 in
    // little endian and becomes 2, 1 in big endian.
    put(*data, 0x0018, 0x1310, "US", {1, 2, 3, 4, 5, 6, 7, 8});                          // Acquisition Matrix
    // An AT value is two 16-bit numbers, group 0028 then element 0010, so each half is swapped by
    // itself and not the four bytes as one number.
    put(*data, 0x0020, 0x9165, "AT", {0x28, 0x00, 0x10, 0x00});                          // a tag
    put(*data, 0x0018, 0x9089, "FD", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    // Seven characters, an odd length, whereas DICOM values take an even number of bytes; text
    // must also come through without being swapped.
    put(*data, 0x0028, 0x0030, "DS", {'0', '.', '5', '\\', '0', '.', '5'});
    kalep::Element sequence(0x0008, 0x1140);
    sequence.setVR("SQ");
    for (int i = 0; i < 2; ++i) {
        auto item = std::make_unique<kalep::Sequence>();
        putText(*item, 0x0008, 0x1150, "1.2.3");
        // The low byte is the item's index, giving 0x0200 and 0x0201, so the two items cannot be
        // exchanged unnoticed.
        put(*item, 0x0028, 0x0010, "US", {static_cast<std::uint8_t>(i), 2});
        put(*item, 0x0040, 0xA30A, "FL", {0, 0, 0x80, 0x3F});
        if (i == 1) {
            kalep::Element inner(0x0040, 0xA730);
            inner.setVR("SQ");
            auto innerItem = std::make_unique<kalep::Sequence>();
            put(*innerItem, 0x0040, 0xA124, "UL", {9, 8, 7, 6});
            inner.addSequence(std::move(innerItem));
            item->addElement(inner);
        }
        sequence.addSequence(std::move(item));
    }
    data->addElement(sequence);
    put(*data, 0x7FE0, 0x0010, "OW", {1, 2, 3, 4, 5, 6});
    return data;
}

// Both sides of the round trip go through this function with the same settings, so the comparison
// depends on the data set alone and not on the syntax it was read from.
Bytes explicitFile(const kalep::DicomData& data) {
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.1");
    Bytes bytes;
    writer.write(&data, bytes);
    return bytes;
}

TEST(OutputEncodings, ReadBackAndWrittenAgainTheyAreTheWritersFile) {
    const Bytes original = explicitFile(*sample());
    struct Case {
        const char* what;
        Bytes (*encode)(const Bytes&);
        const char* uid;
    };
    const Case cases[] = {{"deflated", kalep_tool::deflatedFile, "1.2.840.10008.1.2.1.99"},
                          {"big endian", kalep_tool::bigEndianFile, "1.2.840.10008.1.2.2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes encoded = c.encode(original);
        EXPECT_NE(encoded, original);
        // A deflated stream can end on an odd byte, and the file must still have an even length.
        EXPECT_EQ(encoded.size() % 2, 0u);
        kalep::DicomData back;
        kalep::FileReader reader;
        reader.read(&back, encoded.data(), encoded.size(), "encoded.dcm");
        // Shows that the file names its new syntax itself; the reader is given no hint about it.
        EXPECT_EQ(back.getTransferSyntaxUid(), c.uid);
        EXPECT_EQ(explicitFile(back), original);
    }
    // Big endian really swaps: the Acquisition Matrix's first number.
    const Bytes big = kalep_tool::bigEndianFile(original);
    // The element's header and its first two numbers in big endian: group 0018, element 1310, the
    // VR letters unswapped, length 0008, then 0x0201 and 0x0403 with the high byte first.
    const Bytes head = {0x00, 0x18, 0x13, 0x10, 'U', 'S', 0x00, 0x08, 2, 1, 4, 3};
    EXPECT_NE(std::search(big.begin(), big.end(), head.begin(), head.end()), big.end());
}

TEST(OutputEncodings, WhatCannotBeReEncodedIsRefused) {
    auto encapsulated = sample();
    kalep::Element pixelData(0x7FE0, 0x0010);
    // The first item of encapsulated pixel data is the offset table, which may be empty; the
    // fragment follows as the second item.
    pixelData.addSequence(std::make_unique<kalep::Sequence>());
    const Bytes fragment = {1, 2, 3, 4};
    pixelData.addSequence(std::make_unique<kalep::Sequence>(fragment.data(), 4));
    encapsulated->addElement(pixelData);
    kalep::FileWriter writer;
    writer.setImplicitVR(0);
    writer.setTransferSyntaxUid("1.2.840.10008.1.2.5");
    Bytes withFragments;
    writer.write(encapsulated.get(), withFragments);
    try {
        kalep_tool::bigEndianFile(withFragments);
        // Reached only if nothing was thrown. The try block stands in place of EXPECT_THROW
        // because the message is checked too.
        ADD_FAILURE() << "encapsulated pixel data in big endian";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("encapsulated pixel data"), std::string::npos) << error.what();
    }
    const Bytes original = explicitFile(*sample());
    // Pixel data is the last element with six bytes of value, so dropping three ends the file in
    // the middle of that value.
    const Bytes cut(original.begin(), original.end() - 3);
    // All zero bytes at the full length, so the refusal must come from the content and not from
    // the size.
    const Bytes noMarker(original.size(), 0);
    for (const Bytes* bad : {&cut, &noMarker}) {
        EXPECT_THROW(kalep_tool::bigEndianFile(*bad), std::runtime_error);
    }
    EXPECT_THROW(kalep_tool::deflatedFile(noMarker), std::runtime_error);
}

}  // namespace
