// A VR an explicit file carries that is of another kind than the
// dictionary's (binary numbers for a text VR, or text for a binary one) is
// kept: read, shown and written back as the file had it, never as the
// other kind. A VR of the same kind still yields to the dictionary.

#include "ByteBuilder.h"

#include "kalep/core/Error.h"
#include "kalep/io/Read.h"
#include "kalep/core/Tags.h"
#include "kalep/io/Write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kalep {
namespace {

using kalep_test::ByteBuilder;

std::vector<std::uint8_t> floatBytes(float value) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

struct CarriedCase {
    const char* name;
    Tag tag;
    const char* carried;
    std::vector<std::uint8_t> value;
    VR expected;
};

TEST(FileVR, AVROfAnotherKindThanTheDictionarysIsKept) {
    const std::vector<CarriedCase> cases = {
        // DS in the dictionary, four bytes of a float in the file.
        {"FL for DS", tags::SpacingBetweenSlices, "FL", floatBytes(2.5f), VR::FL},
        // US in the dictionary, text in the file.
        {"IS for US", tags::Rows, "IS", {'5', '1', '2', ' '}, VR::IS},
        // Both text: the dictionary decides.
        {"LO for SH", tags::StationName, "LO", {'A', 'B'}, VR::SH},
        // Both binary: the dictionary decides.
        {"SS for UL", tags::SimpleFrameList, "SS", {1, 0, 0, 0}, VR::UL},
    };
    for (const CarriedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuilder file;
        file.partTen("1.2.840.10008.1.2.1")
            .explicitElement(c.tag.group(), c.tag.element(), c.carried,
                             std::string(c.value.begin(), c.value.end()));
        const DataSet read = readMemory(file.bytes());
        ASSERT_NE(read.find(c.tag), nullptr);
        EXPECT_EQ(read.find(c.tag)->vr(), c.expected);
        EXPECT_EQ(read.bytes(c.tag), c.value);
        // Written back, the header carries the same VR and the bytes stay.
        const DataSet back = readMemory(writeMemory(read));
        EXPECT_EQ(back.find(c.tag)->vr(), c.expected);
        EXPECT_EQ(back.bytes(c.tag), c.value);
    }
    ByteBuilder file;
    file.partTen("1.2.840.10008.1.2.1").explicitElement(0x0018, 0x0088, "FL", std::string("\x00\x00\x20\x40", 4));
    EXPECT_EQ(readMemory(file.bytes()).number<double>(tags::SpacingBetweenSlices), 2.5);
}

// A text value under a tag the dictionary knows as SQ is a value, not an
// empty sequence: it keeps its VR and bytes, is written back in explicit VR,
// and is refused in implicit VR, where every reader would take it for items.
TEST(FileVR, ATextValueUnderASequenceTagIsKeptAsText) {
    ByteBuilder file;
    file.partTen("1.2.840.10008.1.2.1")
        .explicitElement(0x0008, 0x1115, "LO", "ABCD")
        .explicitElement(0x0010, 0x0010, "PN", "Doe^J ");
    const DataSet read = readMemory(file.bytes());
    const DataElement* kept = read.find(tags::ReferencedSeriesSequence);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->vr(), VR::LO);
    EXPECT_EQ(read.text(tags::ReferencedSeriesSequence), "ABCD");
    EXPECT_TRUE(kept->items().empty());

    const DataSet back = readMemory(writeMemory(read));
    EXPECT_EQ(back.find(tags::ReferencedSeriesSequence)->vr(), VR::LO);
    EXPECT_EQ(back.text(tags::ReferencedSeriesSequence), "ABCD");

    try {
        writeMemory(read, WriteOptions().transferSyntax(TransferSyntax::ImplicitVRLittleEndian));
        ADD_FAILURE() << "an implicit VR write of the kept text was not refused";
    } catch (const Error& error) {
        EXPECT_EQ(error.errc(), Errc::CannotEncode);
        EXPECT_EQ(error.tag(), tags::ReferencedSeriesSequence);
    }
}

}  // namespace
}  // namespace kalep
